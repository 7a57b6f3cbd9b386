#pragma once
// Failures as values: every fallible operation returns Result<T>.

#include <expected>
#include <string>
#include <utility>

namespace base {

enum class ErrorKind { Plain, Cancelled, FfmpegMissing };

struct Error {
    ErrorKind kind = ErrorKind::Plain;
    std::string message;

    static Error plain(std::string message) { return {ErrorKind::Plain, std::move(message)}; }
    static Error cancelled(std::string message = "Cancelled") { return {ErrorKind::Cancelled, std::move(message)}; }
    static Error ffmpeg_missing(std::string message) { return {ErrorKind::FfmpegMissing, std::move(message)}; }

    // The same failure with the failing step in front: "Starting ffmpeg: " + message.
    Error with_prefix(std::string_view prefix) const& { return {kind, std::string(prefix) + message}; }

    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error::plain(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace base

// TRY(expr): the value of a Result, or return its error from the enclosing function.
#define TRY(expr)                                                                   \
    ({                                                                              \
        auto&& try_result_ = (expr);                                                \
        if (!try_result_) return std::unexpected(std::move(try_result_).error());   \
        std::move(try_result_).value();                                             \
    })

// TRYV(expr): the same for a Result<void>.
#define TRYV(expr)                                                                  \
    do {                                                                            \
        auto&& try_result_ = (expr);                                                \
        if (!try_result_) return std::unexpected(std::move(try_result_).error());   \
    } while (0)
