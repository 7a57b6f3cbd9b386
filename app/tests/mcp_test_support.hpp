#pragma once
// What the MCP tools' tests share: a take library of the test's own (VESPERLARK_LIBRARY,
// QUORVANE_LIBRARY and XDG_DATA_HOME inside a fresh folder), takes made in it from a video
// that the real ffmpeg makes, and calls of the tools through the dispatcher.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mcp/dispatch.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"
#include "core/project.hpp"

namespace mcp_test {

namespace fs = std::filesystem;
namespace core = vesperlark::core;
using base::json::Value;

inline Value parse(std::string_view text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : Value();
}

inline std::string read_bytes(const fs::path& path) { return base::read_file(path).value_or("<unreadable>"); }

inline void run_ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-v", "error", "-nostdin", "-y"});
    auto run = base::run({.program = "ffmpeg", .arguments = std::move(arguments)});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(run->status.success()) << run->errors;
}

// A short recording made by ffmpeg: a test picture with a tone that pauses from 1 s to 3 s.
inline void make_recording(const fs::path& path, double seconds = 4) {
    std::string d = std::to_string(seconds);
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + d, "-f", "lavfi", "-i",
                "aevalsrc=if(between(t\\,1\\,3)\\,0\\,0.5*sin(2*PI*440*t)):s=48000:d=" + d, "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mov", path.string()});
}

// A silent recording.
inline void make_silent_recording(const fs::path& path) {
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "-f", "mov", path.string()});
}

// A fresh folder with the take library, the shared media library and the data folder in it.
class Library {
public:
    Library() { fs::create_directories(root_ / "takes"); }

    const fs::path& root() const { return root_; }
    fs::path folder() const { return root_ / "takes"; }
    fs::path take(std::string_view name) const { return folder() / name; }

    // A take folder with a recording made by ffmpeg (made once per process, then copied) and
    // the project given; none when `project` is empty.
    fs::path add_take(std::string_view name, const std::optional<core::Project>& project) const {
        fs::path folder = take(name);
        fs::create_directories(folder);
        fs::copy_file(recording(), folder / "screen.mov", fs::copy_options::overwrite_existing);
        if (project) {
            EXPECT_TRUE(project->save(folder / "project.json"));
        }
        return folder;
    }

    static const fs::path& recording() {
        static const fs::path path = [] {
            fs::path p = fs::path(::testing::TempDir()) / ("mcp-recording-" + std::to_string(::getpid()) + ".mov");
            make_recording(p);
            return p;
        }();
        return path;
    }

private:
    base::testing::TempHome home_{{.tag = "mcp",
                                   .home = std::nullopt,
                                   .config = std::nullopt,
                                   .paths = {{"VESPERLARK_LIBRARY", "takes"}, {"QUORVANE_LIBRARY", "shared"}}}};
    fs::path root_ = home_.root;
};

// A 60 s recording's project of 1920 × 1080 with the default style and nothing edited.
inline core::Project plain_project(double duration = 60) {
    core::Project project;
    project.duration = duration;
    project.width = 1920;
    project.height = 1080;
    return project;
}

// A tool call through the dispatcher: the answer's compact text, or the failure sentence
// behind "error: ".
inline std::string call_with(std::string_view tool, const Value& arguments) {
    auto result = vesperlark::mcp::dispatch_tool(tool, arguments);
    if (!result) return "error: " + result.error().message;
    return base::json::to_compact(*result);
}

inline std::string call(std::string_view tool, std::string_view arguments) { return call_with(tool, parse(arguments)); }

}  // namespace mcp_test
