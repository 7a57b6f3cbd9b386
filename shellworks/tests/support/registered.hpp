#pragma once
// The identity the kit's tests register, with an HTTP function made of the curl program: the
// kit holds no client of its own, and the application's is not the kit's to use.

#include <atomic>
#include <thread>

#include "base/process.hpp"
#include "shellworks/app_identity.hpp"

namespace shellworks::testing {

// The requests the kit has handed to `curl_http_call`, counted as it hands them over (before
// any reaches a server): a test reads it to show that nothing was asked.
inline std::atomic<int> http_calls_made{0};

inline HttpPending curl_http_call(KitHttpRequest request) {
    ++http_calls_made;
    auto pending = base::make_channel<std::optional<HttpAnswer>>();
    std::thread([pending, request = std::move(request)] {
        double seconds = std::chrono::duration<double>(request.timeout).count();
        std::vector<std::string> arguments = {"--silent", "--show-error", "--output", "-", "--write-out", "\n%{http_code}",
                                              "--max-time", std::to_string(seconds), "--header",
                                              "User-Agent: " + request.user_agent};
        for (const auto& [name, value] : request.headers) {
            arguments.push_back("--header");
            arguments.push_back(std::string(name) + ": " + value);
        }
        if (request.method == HttpMethod::Post) arguments.insert(arguments.end(), {"--request", "POST"});
        if (request.body) {
            arguments.insert(arguments.end(), {"--header", "Content-Type: application/json", "--data-binary", "@-"});
        }
        arguments.push_back("--url");
        arguments.push_back(request.url);
        auto ran = base::run({.program = "curl", .arguments = std::move(arguments), .input = request.body});
        if (!ran || !ran->status.success()) {
            pending->send(std::nullopt);
            return;
        }
        size_t split = ran->output.rfind('\n');
        if (split == std::string::npos) {
            pending->send(std::nullopt);
            return;
        }
        HttpAnswer answer{.status = static_cast<uint16_t>(std::stoi(ran->output.substr(split + 1))),
                          .body = ran->output.substr(0, split)};
        pending->send(std::move(answer));
    }).detach();
    return pending;
}

// Registers "vesperlark", "Vesperlark", "0.1.64" with the curl function; every test that
// registers does so with these same values, so the order of tests changes nothing.
inline void register_test_app() {
    register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64", .http_call = curl_http_call});
}

// Runs the body in a freshly started copy of the test program, where nothing is registered yet.
#define IN_FRESH_PROCESS(...)                                                \
    do {                                                                      \
        auto fresh_body_ = [&] __VA_ARGS__;                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                       \
        EXPECT_EXIT(                                                          \
            {                                                                 \
                fresh_body_();                                                \
                std::exit(::testing::Test::HasFailure() ? 1 : 0);             \
            },                                                                \
            ::testing::ExitedWithCode(0), "");                                \
    } while (0)

}  // namespace shellworks::testing
