// Ed25519 signatures made by the openssl program, checked by ours.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace {

// A temporary folder through which the openssl program and the test exchange keys, message and
// signature as files. It's removed with everything in it when the object goes.
struct Keys {
    fs::path dir;
    Keys() {
        // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "base-crypto-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Keys() { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    // An ASSERT here leaves this method but not the test that called it: the failure is recorded
    // and the test goes on.
    void openssl(std::vector<std::string> arguments) const {
        auto r = base::run({.program = "openssl", .arguments = std::move(arguments)});
        ASSERT_TRUE(r.has_value()) << r.error().message;
        ASSERT_TRUE(r->status.success()) << r->errors;
    }
    std::string read(const char* name) const { return base::read_file(dir / name).value(); }
};

}  // namespace

TEST(Ed25519, SignaturesOfTheOpensslProgramCheckAgainstItsKey) {
    Keys k;
    k.openssl({"genpkey", "-algorithm", "ed25519", "-out", k.path("a.key")});
    k.openssl({"pkey", "-in", k.path("a.key"), "-pubout", "-out", k.path("a.pub")});
    k.openssl({"genpkey", "-algorithm", "ed25519", "-out", k.path("b.key")});
    k.openssl({"pkey", "-in", k.path("b.key"), "-pubout", "-out", k.path("b.pub")});
    // A well-formed public key of another algorithm, for the refusals at the end.
    k.openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", k.path("ec.key")});
    k.openssl({"pkey", "-in", k.path("ec.key"), "-pubout", "-out", k.path("ec.pub")});
    std::string message = "an installer\n" + std::string(100000, 'x');
    ASSERT_TRUE(base::write_file(k.dir / "message", message));
    // With -rawin openssl takes the file as the message itself and not as a digest made
    // beforehand.
    k.openssl({"pkeyutl", "-sign", "-rawin", "-inkey", k.path("a.key"), "-in", k.path("message"), "-out", k.path("sig")});
    std::string signature = k.read("sig");
    ASSERT_EQ(signature.size(), 64u);

    EXPECT_EQ(base::verify_ed25519(k.read("a.pub"), message, signature), true);
    std::string changed = message;
    // One flipped bit is enough: the 's' of "installer" (0x73) becomes 'r' (0x72).
    changed[5] ^= 1;
    struct Case {
        const char* what;
        std::string key, message, signature;
    };
    // A usable key with a signature that doesn't match gives the value false. An error wouldn't
    // compare equal to false, so these rows also show that a signature of the wrong length isn't
    // reported as an error.
    for (const Case& c : std::vector<Case>{{"another message", k.read("a.pub"), changed, signature},
                                           {"another key", k.read("b.pub"), message, signature},
                                           {"a short signature", k.read("a.pub"), message, signature.substr(0, 63)},
                                           {"no signature", k.read("a.pub"), message, ""},
                                           {"an empty message", k.read("a.pub"), "", signature}})
        EXPECT_EQ(base::verify_ed25519(c.key, c.message, c.signature), false) << c.what;

    // Without a usable key there is no verdict but an error. The private key a.key is refused too,
    // although it belongs to the very pair that signed.
    for (std::string key : {std::string(), std::string("not a key"), k.read("ec.pub"), k.read("a.key")}) {
        auto checked = base::verify_ed25519(key, message, signature);
        ASSERT_FALSE(checked.has_value()) << key;
        EXPECT_EQ(checked.error().message, "the text holds no Ed25519 public key");
    }
}
