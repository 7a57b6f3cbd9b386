#include "export/frame_loop.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "core/time_map.hpp"
#include "export/commands.hpp"
#include "export/tests/take_fixture.hpp"
#include "render/compose.hpp"
#include "render/scene.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace render = vesperlark::render;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

TEST(FrameLoop, CrossfadeWeights) {
    std::vector<uint32_t> weights;
    for (uint32_t counter = 6; counter >= 1; --counter) weights.push_back(ex::crossfade_weight(6, counter));
    EXPECT_EQ(weights, (std::vector<uint32_t>{36, 73, 109, 146, 182, 219}));
    EXPECT_EQ(ex::crossfade_weight(1, 1), 128u);

    std::vector<uint8_t> frame{0, 255, 100, 255};
    const std::vector<uint8_t> held{255, 0, 200, 255};
    ex::blend_frames(frame, held, 64);
    EXPECT_EQ(frame, (std::vector<uint8_t>{191, 63, 175, 255}));
}

// The loop between a real decoder and an encoder that writes each frame's digest: any number
// of composing threads gives the bytes that one thread gives, frame for frame.
TEST(FrameLoop, ThreadsGiveTheBytesOfOneThread) {
    TempFolder folder("threads");
    const fs::path take = export_test::make_take(folder.path());
    core::Project project = *core::Project::load(take / "project.json");
    project.removed = {{0.5, 0.75}, {1.0, 1.5}, {1.6, 1.65}, {3.0, 3.1}};  // crossfades, one cut inside another's
    const render::Scene scene = render::Scene::create(project, core::load_events(take / "events.json"));
    const auto [width, height] = render::output_size(scene, 320);
    const render::PreparedFrame prepared = *render::prepare_frame(scene, width, height, nullptr);
    const auto [dw, dh] =
        ex::decode_size(render::camera_at(scene, 0, width, height).content.w, project.zooms, 320, 180);
    const std::vector<core::Range> kept = core::kept_ranges(project);
    const double rate = 30 / core::speed(project);

    auto digests = [&](unsigned threads) {
        const fs::path out = folder / ("frames-" + std::to_string(threads) + ".md5");
        auto decoder = base::Process::spawn({.program = "ffmpeg",
                                             .arguments = ex::decoder_arguments(take / "screen.mov", rate, dw, dh)});
        auto encoder = base::Process::spawn(
            {.program = "ffmpeg",
             .arguments = {"-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                           std::to_string(width) + "x" + std::to_string(height), "-r", "30", "-i", "-", "-f",
                           "framemd5", out.string()},
             .input = base::Stdio::Pipe,
             .output = base::Stdio::Null,
             .errors = base::Stdio::Null});
        EXPECT_TRUE(decoder && encoder);
        decoder->close_errors();
        ex::ExportProgress progress;
        std::atomic<bool> cancel{false};
        auto ran = ex::render_frames({.decoder = *decoder,
                                      .encoder = *encoder,
                                      .scene = scene,
                                      .kept = kept,
                                      .prepared = prepared,
                                      .decode_width = dw,
                                      .decode_height = dh,
                                      .decode_rate = rate,
                                      .crossfade = 6,
                                      .progress = progress,
                                      .cancel = cancel,
                                      .threads = threads});
        EXPECT_TRUE(ran) << ran.error().message;
        EXPECT_TRUE(decoder->wait()->success());
        EXPECT_TRUE(encoder->wait()->success());
        EXPECT_EQ(decoder->output_fd(), -1);
        EXPECT_EQ(encoder->input_fd(), -1);
        EXPECT_EQ(progress.done.load(), ex::expected_frames(core::total_length(kept), 30, core::speed(project)));
        return *base::read_file(out);
    };
    const std::string one = digests(1);
    EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 50);
    EXPECT_EQ(digests(4), one);
    EXPECT_EQ(digests(7), one);
}

TEST(FrameLoop, MissingPipesAndCancellation) {
    TempFolder folder("pipes");
    const fs::path take = export_test::make_take(folder.path());
    const core::Project project = *core::Project::load(take / "project.json");
    const render::Scene scene = render::Scene::create(project, {});
    const render::PreparedFrame prepared = *render::prepare_frame(scene, 64, 36, nullptr);
    const std::vector<core::Range> kept = core::kept_ranges(project);
    ex::ExportProgress progress;
    std::atomic<bool> cancel{true};

    auto decoder = base::Process::spawn({.program = "ffmpeg",
                                         .arguments = ex::decoder_arguments(take / "screen.mov", 20, 64, 36)});
    auto encoder = base::Process::spawn({.program = "cat", .input = base::Stdio::Pipe, .output = base::Stdio::Null});
    ASSERT_TRUE(decoder && encoder);
    ex::RenderFrames loop{.decoder = *decoder,
                          .encoder = *encoder,
                          .scene = scene,
                          .kept = kept,
                          .prepared = prepared,
                          .decode_width = 64,
                          .decode_height = 36,
                          .decode_rate = 20,
                          .progress = progress,
                          .cancel = cancel};
    auto cancelled = ex::render_frames(loop);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), base::Error::cancelled("Export cancelled"));
    (void)decoder->wait();
    (void)encoder->wait();

    // A process without the pipe the loop needs.
    auto silent = base::Process::spawn({.program = "true", .output = base::Stdio::Null});
    auto other = base::Process::spawn({.program = "true", .output = base::Stdio::Null});
    ASSERT_TRUE(silent && other);
    ex::RenderFrames missing{.decoder = *silent,
                             .encoder = *other,
                             .scene = scene,
                             .kept = kept,
                             .prepared = prepared,
                             .decode_width = 64,
                             .decode_height = 36,
                             .progress = progress,
                             .cancel = cancel};
    EXPECT_EQ(ex::render_frames(missing).error().message, "decoder output");
}

TEST(FrameLoop, AnEmptyRecordingHasNoFrames) {
    TempFolder folder("empty");
    const fs::path take = export_test::make_take(folder.path());
    const core::Project project = *core::Project::load(take / "project.json");
    const render::Scene scene = render::Scene::create(project, {});
    const render::PreparedFrame prepared = *render::prepare_frame(scene, 64, 36, nullptr);
    const std::vector<core::Range> kept = core::kept_ranges(project);
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto decoder = base::Process::spawn({.program = "true", .output = base::Stdio::Pipe});
    auto encoder = base::Process::spawn({.program = "cat", .input = base::Stdio::Pipe, .output = base::Stdio::Null});
    ASSERT_TRUE(decoder && encoder);
    auto ran = ex::render_frames({.decoder = *decoder,
                                  .encoder = *encoder,
                                  .scene = scene,
                                  .kept = kept,
                                  .prepared = prepared,
                                  .decode_width = 64,
                                  .decode_height = 36,
                                  .progress = progress,
                                  .cancel = cancel});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "The video has no frames: the recording is empty, or everything in it is cut");
}

}  // namespace
