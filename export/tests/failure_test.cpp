// Exports that fail as a person meets them (a damaged recording, a full disk, a folder that
// can't be written), each told first in the person's words; and ffmpeg's own lines read for
// the reason they give.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "base/file.hpp"
#include "core/project.hpp"
#include "export/ffmpeg_failure.hpp"
#include "export/pipeline.hpp"
#include "export/tests/take_fixture.hpp"
#include "platform/tests/desktop.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

// Sorted, because a directory iterator gives its entries in no fixed order and the tests compare
// whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Exports the fixture project without its music, so that no song takes part in these tests. The
// cancel flag stays false for the whole run, so a failure seen by the caller doesn't come from a
// cancelled export.
base::Result<void> export_plain(const fs::path& take, const fs::path& output, bool gif = false) {
    core::Project project = export_test::fixture_project(export_test::fixture_events());
    project.music.clear();
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    return ex::export_with_cleanup(take, project, output, {.size = 320, .gif = gif}, progress, cancel);
}

}  // namespace

// Covers both ways of reading ffmpeg's output. ffmpeg_reason takes the first line that isn't blank
// and strips the bracketed source or the file path in front of it. unwritable_output looks for
// known causes and turns them into a sentence about the folder.
TEST(ExportFailure, FfmpegsReasonIsReadFromItsLines) {
    struct Case {
        std::string errors, reason;
    };
    // The first case has two lines, and the more exact first one wins over the general one after
    // it. In the second the path itself contains a colon and a space, so cutting at the first
    // colon would leave part of the path in the reason. Empty output gives an empty reason, for
    // which unreadable_recording below leaves out the colon and what follows it.
    const Case cases[] = {
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d5c3f0a0c0] moov atom not found\n"
         "file:/home/me/Videos/Vesperlark/Demo/screen.mov: Invalid data found when processing input",
         "moov atom not found"},
        {"file:/tmp/a b: c/screen.mov: Invalid data found when processing input", "Invalid data found when processing input"},
        {"  \n[h264 @ 0x1] Invalid NAL unit size (1 > 0).\n[h264 @ 0x1] Error splitting the input into NAL units.\n",
         "Invalid NAL unit size (1 > 0)."},
        {"[in#0 @ 0x2] Error opening input: End of file", "Error opening input: End of file"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ex::ffmpeg_reason(c.errors), c.reason) << c.errors;
    EXPECT_EQ(ex::unreadable_recording("[mov @ 0x1] moov atom not found"), "The recording can't be read: moov atom not found.");
    EXPECT_EQ(ex::unreadable_recording(""), "The recording can't be read.");

    // No sentence means that the lines say nothing known about the output, as with "Conversion
    // failed!". A used-up quota is told as a full disk, and a read-only file system in the same
    // words as a missing permission.
    const struct {
        std::string errors;
        std::optional<std::string> sentence;
    } outputs[] = {
        {"[out#0/mp4 @ 0x1] Error writing trailer: No space left on device", "The disk holding /v is full."},
        {"av_interleaved_write_frame(): Disk quota exceeded", "The disk holding /v is full."},
        {"[out#0/mp4 @ 0x1] Error opening output /v/.x.mp4: Read-only file system", "/v can't be written."},
        {"Could not open file : Permission denied", "/v can't be written."},
        {"Conversion failed!", std::nullopt},
    };
    for (const auto& c : outputs) EXPECT_EQ(ex::unwritable_output(c.errors, "/v"), c.sentence) << c.errors;
}

TEST(ExportFailure, ADamagedRecordingSaysWhyItCantBeRead) {
    TempFolder library("damaged");
    const fs::path take = export_test::make_take(library.path());
    // Read once before the loop, because each case overwrites screen.mov and the cut-off case
    // needs the bytes of the intact recording.
    const std::string whole = *base::read_file(take / "screen.mov");
    struct Case {
        std::string name, bytes, starts;
    };
    // Only the cut-off file has its full reason checked. For the other two the test asks just for
    // the start of the sentence and leaves ffmpeg's own words open.
    const Case cases[] = {
        // The index (moov) sits at the end of ffmpeg's own MOV files: cut off, it's gone.
        {"cut off", whole.substr(0, whole.size() / 2), "The recording can't be read: moov atom not found."},
        {"empty", "", "The recording can't be read: "},
        {"garbage", std::string(200000, '\x5a'), "The recording can't be read: "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(base::write_file(take / "screen.mov", c.bytes));
        auto exported = export_plain(take, library / "Demo.mp4");
        ASSERT_FALSE(exported) << c.name;
        EXPECT_TRUE(exported.error().message.starts_with(c.starts)) << c.name << ": " << exported.error().message;
        // A recording that can't be read also yields no frames, but saying so would hide the
        // cause, so that wording must not appear anywhere in the message.
        EXPECT_EQ(exported.error().message.find("has no frames"), std::string::npos) << exported.error().message;
        // The take folder is the only entry left: no Demo.mp4 and no temporary beside it.
        EXPECT_EQ(names_in(library.path()), std::vector<std::string>{"Demo"}) << c.name;
    }
}

// Needs small file systems that the test can mount and fill, and is skipped with the reason where
// mounting fails. The message must start with the plain sentence and a space, which leaves room
// for details after it.
TEST(ExportFailure, AFullDiskAndAReadOnlyFolderAreNamed) {
    TempFolder library("unwritable");
    const fs::path take = export_test::make_take(library.path());
    for (bool gif : {false, true}) {
        // A new disk for each format, so what the MP4 export did to the first one can't affect the
        // GIF export.
        desktop::SmallDisk disk(1);
        if (!disk.mounted) GTEST_SKIP() << disk.why;
        disk.fill_until(64 * 1024);
        auto full = export_plain(take, disk.path / (gif ? "Demo.gif" : "Demo.mp4"), gif);
        ASSERT_FALSE(full);
        EXPECT_TRUE(full.error().message.starts_with("The disk holding " + disk.path.string() + " is full. "))
            << full.error().message;
        // Nothing half-written is left beside the filler.
        EXPECT_EQ(names_in(disk.path), std::vector<std::string>{"filler"});
    }

    desktop::SmallDisk read_only(1);
    if (!read_only.mounted) GTEST_SKIP() << read_only.why;
    // The disk is mounted writable first and then switched to read-only, so the export meets a
    // folder that exists but refuses new files.
    ASSERT_TRUE(base::run({.program = "mount", .arguments = {"-o", "remount,ro", read_only.path.string()}})->status.success());
    auto refused = export_plain(take, read_only.path / "Demo.mp4");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with(read_only.path.string() + " can't be written. "))
        << refused.error().message;
}

// A caption burned in from 20/30 s first shows on frame 20 at 30 frames a second, not frame 21.
TEST(ExportCaptions, ABurnedCaptionStartsOnTheFrameItsTimeFallsIn) {
    // Builds a take by hand from one flat colour, so that the caption is the only thing that can
    // change the picture from one frame to the next.
    TempFolder library("caption-frames");
    const fs::path take = library / "Flat";
    fs::create_directories(take);
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "color=c=0x204060:size=320x180:rate=30:duration=2", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", (take / "screen.mov").string()});
    core::Project project = core::Project::create(2.0, 320, 180, core::EventLog{});
    ASSERT_TRUE(project.save(take / "project.json"));
    core::Transcript transcript{.language = "en", .model = "test"};
    // 20/30 s is exactly the time of frame 20 at 30 frames a second, counted from 0. This is the
    // edge where a rounding error would delay the caption by one frame. It ends at 1.9 s, well
    // after the frames compared.
    transcript.segments = {{20.0 / 30, 1.9, "Frame twenty", std::nullopt}};
    ASSERT_TRUE(transcript.to_json(take / "transcript.json"));
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Flat.mp4";
    auto exported = ex::export_take_folder(take, output, {.size = 640, .fps = 30, .captions = ex::CaptionsMode::Burned},
                                           progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;

    // Decoded to gray, one byte for each pixel, so a frame is 640 × 360 = 230400 bytes and frame k
    // starts at k times that.
    base::RunOutput decoded = export_test::run_program(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", output.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_TRUE(decoded.status.success()) << decoded.errors;
    const size_t frame_bytes = 640 * 360;
    // At least 30 frames must be there before frames 19 and 20 are read by index.
    ASSERT_GE(decoded.output.size(), frame_bytes * 30);
    // Pixels far from the first frame's: the caption's letters, nothing else moves.
    auto changed = [&](size_t k) {
        size_t count = 0;
        // Counts the pixels whose gray level is more than 60 away from the same pixel in frame 0.
        // The wide margin keeps small differences from video compression out of the count. The
        // bytes go through uint8_t first, because a plain char may be signed and would turn bright
        // pixels into negative numbers.
        for (size_t i = 0; i < frame_bytes; ++i)
            if (std::abs(int(uint8_t(decoded.output[k * frame_bytes + i])) - int(uint8_t(decoded.output[i]))) > 60)
                ++count;
        return count;
    };
    // Frame 19 must show nothing of the caption and frame 20 must show its letters, so a caption
    // one frame early fails the first check and one frame late fails the second.
    EXPECT_EQ(changed(19), 0u);
    EXPECT_GT(changed(20), 100u);
}

// A GIF whose picture changes at a cut to still, flat colours: those colours come out right
// for as long as they show, not only in the frame where they first appear.
TEST(ExportGif, FlatColoursAfterACutStayRight) {
    TempFolder library("gif-cut");
    const fs::path take = library / "Cut";
    fs::create_directories(take);
    struct Patch {
        int x;
        uint8_t r, g, b;
    };
    // Four patches, each 80 pixels wide, fill the 320 pixels of the picture from left to right.
    const Patch patches[] = {{0, 200, 40, 40}, {80, 40, 160, 60}, {160, 230, 200, 40}, {240, 60, 80, 200}};
    std::string flat = "color=c=0x000000:size=320x180:rate=30:duration=2.5";
    for (const Patch& p : patches)
        flat += fmt::format(",drawbox=x={}:y=0:w=80:h=180:color=0x{:02x}{:02x}{:02x}:t=fill", p.x, p.r, p.g, p.b);
    // The moving test picture runs for 1.5 s and the flat patches for 2.5 s after it. Quality 0
    // makes x264 lossless and yuv444p keeps colour at full resolution, so a wrong colour in the
    // GIF can't be blamed on the recording.
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1.5", "-f", "lavfi", "-i", flat,
                            "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-c:v", "libx264",
                            "-pix_fmt", "yuv444p", "-qp", "0", (take / "screen.mov").string()});
    core::Project project = core::Project::create(4.0, 320, 180, core::EventLog{});
    // Without padding, rounded corners or shadow the recording fills the whole 320 × 180 output,
    // so a patch has the same coordinates in the GIF as in the recording.
    project.style.padding = 0;
    project.style.radius = 0;
    project.style.shadow = false;
    project.style.background = core::Background::color("#000000");
    // Removing 1.0 to 1.4 s leaves 3.6 s, about 54 frames at 15 a second. The flat part, which
    // starts at 1.5 s in the recording, then starts at about 1.1 s in the GIF.
    project.removed = {{1.0, 1.4}};
    ASSERT_TRUE(project.save(take / "project.json"));
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Cut.gif";
    auto exported = ex::export_take_folder(take, output, {.size = 320, .fps = 15, .gif = true}, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;

    base::RunOutput decoded = export_test::run_program(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", output.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_TRUE(decoded.status.success()) << decoded.errors;
    const size_t frame_bytes = 320 * 180 * 3;
    const size_t frames = decoded.output.size() / frame_bytes;
    // Guards the index frames - 30 below, which would wrap around if fewer frames had been
    // decoded.
    ASSERT_GE(frames, 40u);
    // The middle of each patch, averaged over a box that the dither's pattern evens out, in the
    // first flat frame, halfway and in the last.
    for (size_t k : {frames - 30, frames - 15, frames - 1}) {
        for (const Patch& p : patches) {
            double sum[3] = {0, 0, 0};
            int n = 0;
            // The box is 40 by 40 pixels, so 1600 are averaged. It keeps 20 pixels away from
            // either side of the patch, where the colours of two patches meet.
            for (int y = 70; y < 110; ++y)
                for (int x = p.x + 20; x < p.x + 60; ++x, ++n)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += uint8_t(decoded.output[k * frame_bytes + (size_t(y) * 320 + size_t(x)) * 3 + size_t(c)]);
            const uint8_t want[3] = {p.r, p.g, p.b};
            // The average of each channel may be off by 8 of 255 levels, which leaves room for
            // colour conversion and the limited palette but not for a colour taken from the
            // earlier picture.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sum[c] / n, want[c], 8.0) << "frame " << k << ", patch at " << p.x << ", channel " << c;
        }
    }
}
