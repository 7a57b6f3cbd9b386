#pragma once
// Digests and secrets, from OpenSSL.

#include <cstddef>
#include <string>
#include <string_view>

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

// Compares two secrets in time that does not depend on where they differ.
bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace base
