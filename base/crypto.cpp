/*
 * Wraps OpenSSL for SHA-256 digests, random tokens, Ed25519 signature checks and secret
 * comparison. Digests and tokens leave as hexadecimal through to_hex. Both Ed25519 functions parse
 * the key with read_ed25519_public_key, which hands them a key they must free. A Sha256 object is
 * fed by any number of update calls and ended by one finish_hex.
 */
#include "base/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace base {
namespace {

// Each byte gives two digits, high half first: 0xaf gives digits[10] and digits[15], so "af".
std::string to_hex(const unsigned char* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view data) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()); }

// Ends the digest, so neither update nor another finish may follow on the same object.
std::string Sha256::finish_hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
    return to_hex(md, len);
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

// The text is twice as long as the count: the default 16 bytes give 32 characters.
std::string random_token(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) std::abort();  // no entropy: nothing safe to do
    return to_hex(buf.data(), bytes);
}

namespace {

// The Ed25519 public key of the PEM text, or null.
EVP_PKEY* read_ed25519_public_key(std::string_view pem) {
    // The BIO takes its length as an int, so a longer text would be cut or turn negative in the
    // cast.
    if (pem.size() > INT_MAX) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The PEM reader accepts other kinds of key too, such as RSA, so the type is checked
    // afterwards.
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

}  // namespace

bool is_ed25519_public_key(std::string_view public_key_pem) {
    EVP_PKEY* key = read_ed25519_public_key(public_key_pem);
    // Freeing null does nothing, so no check is needed.
    EVP_PKEY_free(key);
    return key != nullptr;
}

// A signature that doesn't match is a false value, not an error; only an unusable key is an error.
Result<bool> verify_ed25519(std::string_view public_key_pem, std::string_view message, std::string_view signature) {
    EVP_PKEY* key = read_ed25519_public_key(public_key_pem);
    if (!key) return fail("the text holds no Ed25519 public key");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool valid = false;
    // Ed25519 signs the message itself, in one pass, with no digest of our choosing.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1)
        valid = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return valid;
}

bool equal_secrets(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes are settled first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base
