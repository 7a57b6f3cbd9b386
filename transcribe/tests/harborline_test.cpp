// The hand-over of an export to Harborline: the file in the shared folder and the start of
// Harborline's executable (a small script that notes it was started).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>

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

    // A Harborline that writes a note when it starts.
    fs::path install(const fs::path& folder, const std::string& note) {
        fs::create_directories(folder / "Harborline");
        fs::path exe = folder / "Harborline" / "harborline";
        EXPECT_TRUE(base::write_file(exe, "#!/bin/sh\necho started > '" + note + "'\n"));
        ::chmod(exe.c_str(), 0755);
        return exe;
    }
    static void await_file(const fs::path& file) {
        while (!fs::exists(file)) ::usleep(10'000);
    }
};

}  // namespace

TEST_F(HandOver, WritesTheFileAndStartsHarborlineFromTheLocalFolderFirst) {
    ::setenv("ProgramFiles", (home.root / "pf").c_str(), 1);
    install(home.data / "Programs", (home.root / "local-started").string());
    install(home.root / "pf", (home.root / "pf-started").string());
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
    // Only the first candidate was started.
    ::usleep(200'000);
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
