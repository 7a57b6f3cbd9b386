#pragma once
// Digests and secrets, from OpenSSL.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Incremental SHA-256 for files too large to hold.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    std::string finish_hex();

private:
    void* ctx_;
};

// `bytes` bytes from the system's cryptographic source, as lower-case hexadecimal.
std::string random_token(size_t bytes = 16);

// Whether `signature` is a valid Ed25519 signature of `message` by the public key given as
// PEM text ("-----BEGIN PUBLIC KEY-----"). Fails when the text holds no Ed25519 public key.
Result<bool> verify_ed25519(std::string_view public_key_pem, std::string_view message, std::string_view signature);
// Whether the PEM text holds an Ed25519 public key.
bool is_ed25519_public_key(std::string_view public_key_pem);

// Compares two secrets in time that does not depend on where they differ.
bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace base
