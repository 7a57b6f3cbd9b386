#pragma once
// What the take store's tests share: a folder of their own, environment variables given back
// afterwards, and fixtures made by the real ffmpeg.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"

namespace store_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("vesperlark-") + tag + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

// Sets environment variables for one test and puts the old values back.
using base::testing::Environment;

// Everything a process writes to its output pipe until it closes it; then waits for it.
inline std::string output_to_end(base::Process& process) {
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(process.output_fd(), buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    (void)process.wait();
    return output;
}

inline std::string run_ok(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    EXPECT_TRUE(r.has_value()) << r.error().message;
    if (!r) return {};
    EXPECT_TRUE(r->status.success()) << program << ": " << r->errors;
    return r->output;
}

// A short video made by ffmpeg: the test picture at the size given, with a tone unless
// `sound` is false.
inline void make_video(const fs::path& path, const std::string& size = "320x240", double seconds = 2,
                       bool sound = true) {
    std::vector<std::string> arguments = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
    if (sound) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                                           "-c:a", "aac"});
    }
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-shortest", path.string()});
    run_ok("ffmpeg", arguments);
}

}  // namespace store_test
