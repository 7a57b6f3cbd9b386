#pragma once
// What the export's tests share: folders of their own, fixtures made by the real ffmpeg, and
// ffmpeg runs whose failure the test reports.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/process.hpp"
#include "export/yuv.hpp"

namespace export_test {

namespace fs = std::filesystem;

// A folder of this test's own, removed at the end.
class TempFolder {
public:
    explicit TempFolder(const char* tag) {
        std::string pattern =
            (fs::temp_directory_path() / (std::string("vesperlark-export-test-") + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline base::RunOutput run_program(const std::string& program, std::vector<std::string> arguments) {
    auto ran = base::run({.program = program, .arguments = std::move(arguments)});
    EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error().message);
    return ran ? *ran : base::RunOutput{};
}

// The decoder's yuv420p frames, one after another, as the rasteriser's pixels (what the frame
// loop hands to the hidden areas and the composition).
inline std::string decoded_as_bgra(const std::string& yuv, uint32_t width, uint32_t height,
                                   vesperlark::exporting::DecodedMatrix matrix = {}) {
    const size_t in = vesperlark::exporting::yuv420p_size(width, height), out = size_t{width} * height * 4;
    std::string bgra(yuv.size() / in * out, '\0');
    for (size_t i = 0; i < yuv.size() / in; ++i)
        vesperlark::exporting::yuv420p_to_bgra({reinterpret_cast<const uint8_t*>(yuv.data()) + i * in, in}, width,
                                               height, {reinterpret_cast<uint8_t*>(bgra.data()) + i * out, out}, matrix);
    return bgra;
}

// Runs ffmpeg (quiet, overwriting) and expects it to succeed.
inline void ffmpeg_ok(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-v", "error", "-nostdin", "-y"});
    base::RunOutput out = run_program("ffmpeg", arguments);
    ASSERT_TRUE(out.status.success()) << out.errors;
}

struct Recording {
    int width = 320;
    int height = 180;
    int fps = 30;
    double seconds = 4;
    int sound_streams = 1;  // each a sine of its own pitch
    std::string codec = "libx264";
};

// A screen recording made by ffmpeg: a moving test picture with sine tones.
inline void make_recording(const fs::path& path, const Recording& r = {}) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) + ":rate=" + std::to_string(r.fps) +
            ":duration=" + std::to_string(r.seconds)};
    for (int i = 0; i < r.sound_streams; ++i)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(440 + 220 * i) +
                                     ":sample_rate=48000:duration=" + std::to_string(r.seconds)});
    for (int i = 0; i <= r.sound_streams; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(), {"-c:v", r.codec, "-pix_fmt", "yuv420p"});
    if (r.sound_streams > 0) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(path.string());
    ffmpeg_ok(args);
}

// A song: a sine tone of its own.
inline void make_song(const fs::path& path, double seconds, int frequency = 660) {
    ffmpeg_ok({"-f", "lavfi", "-i",
               "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" + std::to_string(seconds),
               "-c:a", "aac", path.string()});
}

}  // namespace export_test
