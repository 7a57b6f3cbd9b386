// The hand-over of an export to Harborline: the file in the shared folder and the start of
// Harborline's executable (a small script that notes it was started).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>

#include "base/tests/support/children.hpp"
#include "support.hpp"
#include "transcribe/harborline.hpp"

using namespace vesperlark::transcribe;
using namespace transcribe_test;

namespace {

struct HandOver : ::testing::Test {
    Home home;
    fs::path exports = home.root / "Takes";
    fs::path video = exports / "My take.mp4";
    fs::path handoff = home.config / "quorvane" / "handoff" / "harborline-reshape.json";

    void SetUp() override {
        fs::create_directories(exports);
        ASSERT_TRUE(base::write_file(video, "video"));
        ASSERT_TRUE(base::write_file(exports / "My take.srt", "1\n"));
    }

    // A Harborline that writes a note when it starts; with a gate (a FIFO) it then keeps running
    // until the gate opens or it is killed, so that it can be seen among the test's children.
    fs::path install(const fs::path& folder, const std::string& note, const fs::path& gate = {}) {
        fs::create_directories(folder / "Harborline");
        fs::path exe = folder / "Harborline" / "harborline";
        std::string script = "#!/bin/sh\necho started > '" + note + "'\n";
        if (!gate.empty()) script += ": < '" + gate.string() + "'\n";
        EXPECT_TRUE(base::write_file_atomic(exe, script));
        ::chmod(exe.c_str(), 0755);
        return exe;
    }

    struct Child {
        pid_t pid = 0;
        fs::path script;  // what its shell runs
    };
    // The running children of this test process whose script lies in the test's home.
    std::vector<Child> children() const {
        std::vector<Child> found;
        for (pid_t pid : base::testing::children_of_this_process()) {
            const fs::path proc = fs::path("/proc") / std::to_string(pid);
            // "/bin/sh\0<script>\0"
            std::string line = base::read_file(proc / "cmdline").value_or("");
            size_t first_end = line.find('\0');
            if (first_end == std::string::npos) continue;
            fs::path script = line.substr(first_end + 1, line.find('\0', first_end + 1) - first_end - 1);
            if (script.string().starts_with(home.root.string())) found.push_back({pid, script});
        }
        return found;
    }
    static void await_file(const fs::path& file) {
        while (!fs::exists(file)) ::usleep(10'000);
    }
};

}  // namespace

TEST_F(HandOver, WritesTheFileAndStartsHarborlineFromTheLocalFolderFirst) {
    ::setenv("ProgramFiles", (home.root / "pf").c_str(), 1);
    fs::path gate = home.root / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    fs::path local = install(home.data / "Programs", (home.root / "local-started").string(), gate);
    install(home.root / "pf", (home.root / "pf-started").string(), gate);
    int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    auto written = hand_over_to_harborline(video, "My \"first\" take");
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, handoff);
    await_file(home.root / "local-started");

    std::string text = base::read_file(handoff).value();
    EXPECT_EQ(text.back(), '}');  // no line feed after the closing brace
    std::regex form(R"re(\{\n  "at": (\d+),\n  "from": "vesperlark",\n  "media": "(.*)",\n  "title": "My \\"first\\" take",\n  "transcript": "(.*)"\n\})re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, form)) << text;
    EXPECT_GE(std::stoll(m[1]), before);
    EXPECT_EQ(m[2], video.string());
    EXPECT_EQ(m[3], (exports / "My take.srt").string());
    // Only the first candidate was started: every program started has been by the time the
    // hand-over returns, and each one waits at the gate.
    std::vector<Child> started = children();
    for (const Child& child : started) ::kill(child.pid, SIGKILL);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].script, local);
    EXPECT_FALSE(fs::exists(home.root / "pf-started"));
}

TEST_F(HandOver, TheSecondPlaceAndNoPlace) {
    auto none = hand_over_to_harborline(video, "t");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "Open Harborline: it picks the video up when it opens.");
    EXPECT_TRUE(fs::exists(handoff));  // the file waits for Harborline

    ::setenv("ProgramFiles", (home.root / "pf").c_str(), 1);
    install(home.root / "pf", (home.root / "pf-started").string());
    ASSERT_TRUE(hand_over_to_harborline(video, "t").has_value());
    await_file(home.root / "pf-started");

    // Found but not startable: a folder where the executable should be.
    fs::create_directories(home.data / "Programs" / "Harborline" / "harborline");
    auto broken = hand_over_to_harborline(video, "t");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("Couldn't open Harborline: ")) << broken.error().message;
}

TEST_F(HandOver, RefusalsWriteNothing) {
    struct Case {
        std::function<void()> arrange;
        fs::path video;
        std::string expected;
    };
    std::vector<Case> cases = {
        {[] {}, exports / "Gone.mp4", (exports / "Gone.mp4").string() + " isn't there any more: export the take again."},
        {[&] { fs::remove(exports / "My take.srt"); }, video,
         "Export the video with captions first: Harborline drafts from its transcript."},
        {[&] {
             ASSERT_TRUE(base::write_file(exports / "My take.srt", "1\n"));
             ASSERT_TRUE(base::write_file(home.config / "quorvane", "a file where the folder goes"));
         },
         video, "Couldn't create " + (home.config / "quorvane" / "handoff").string() + ": "},
    };
    for (auto& c : cases) {
        c.arrange();
        auto r = hand_over_to_harborline(c.video, "t");
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
        EXPECT_FALSE(fs::exists(handoff));
    }
}

TEST(TakeTranscript, ReadsTheStoredTranscript) {
    fs::path take = make_temp_dir("take-transcript");
    EXPECT_FALSE(load_take_transcript(take).has_value());
    vesperlark::core::Transcript t{.language = "en", .model = "zephra usa", .segments = {{0, 1, "Hi."}}};
    ASSERT_TRUE(t.to_json(take / "transcript.json"));
    EXPECT_EQ(load_take_transcript(take).value(), t);
    fs::remove_all(take);
}
