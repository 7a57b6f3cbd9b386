// Real clients of the media server: ffmpeg reading a recording from its middle over HTTP,
// and Debian's headless Chromium playing and seeking a <video>.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "base/file.hpp"
#include "base/process.hpp"
#include "media_test_support.hpp"
#include "shellworks/media_server.hpp"

using namespace media_test;

namespace {

// Ten seconds of moving picture with sound, its index at the end as a recorder leaves it.
std::filesystem::path make_recording(const TempDir& dir) {
    std::filesystem::path out = dir.path / "screen.mov";
    auto made = base::run({.program = "ffmpeg",
                           .arguments = {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v",
                                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a",
                                         "aac", "-y", out.string()}});
    EXPECT_TRUE(made && made->status.success()) << (made ? made->errors : made.error().message);
    return out;
}

}  // namespace

TEST(MediaClients, FfmpegSeeksIntoTheMiddleOverHttp) {
    TempDir dir;
    std::filesystem::path recording = make_recording(dir);
    auto url = shellworks::media_server_url(recording);
    ASSERT_TRUE(url);

    auto frame_at = [&](const std::string& input, const std::string& png, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-nostdin", "-ss", "6.5", "-i", input, "-frames:v", "1", "-y", png};
        args.insert(args.begin(), extra.begin(), extra.end());
        return base::run({.program = "ffmpeg", .arguments = args});
    };
    auto remote = frame_at(*url, (dir.path / "remote.png").string(), {"-v", "debug"});
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->status.success()) << remote->errors.substr(remote->errors.size() > 4000 ? remote->errors.size() - 4000 : 0);
    auto local = frame_at(recording.string(), (dir.path / "local.png").string(), {"-v", "error"});
    ASSERT_TRUE(local && local->status.success());
    // The frame read over HTTP is the one read from the disk.
    EXPECT_EQ(base::read_file(dir.path / "remote.png").value(), base::read_file(dir.path / "local.png").value());

    // Besides the start and the index at the end, ffmpeg asked for a range that begins in the
    // middle of the recording, where the frames of 6.5 s lie.
    uint64_t size = std::filesystem::file_size(recording);
    std::regex asked(R"(Range: bytes=(\d+)-)");
    std::vector<uint64_t> starts;
    for (std::sregex_iterator it(remote->errors.begin(), remote->errors.end(), asked), end; it != end; ++it)
        starts.push_back(std::stoull((*it)[1]));
    bool middle = std::any_of(starts.begin(), starts.end(), [&](uint64_t s) { return s > size / 4 && s < size * 9 / 10; });
    EXPECT_TRUE(middle) << ::testing::PrintToString(starts) << " of " << size;
}

TEST(MediaClients, HeadlessChromiumPlaysAndSeeksAVideo) {
    TempDir dir;
    std::filesystem::path recording = make_recording(dir);
    auto url = shellworks::media_server_url(recording);
    ASSERT_TRUE(url);
    auto run = base::run({.program = "node",
                          .arguments = {std::string(SOURCE_DIR) + "/shellworks/tests/chromium_video.mjs", *url, "7"},
                          .cwd = std::filesystem::path(SOURCE_DIR)});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->status.success()) << run->output << run->errors;
    std::cout << run->output;
}
