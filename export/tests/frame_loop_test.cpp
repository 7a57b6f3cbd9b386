/*
 * These tests pin down the export's frame loop, from the arithmetic of a crossfade up to whole
 * runs between real child processes. The main test decodes a generated take into memory, works out
 * every output frame on one thread with a plain reference loop, then demands the same bytes from
 * `render_frames` for several thread counts, pipe sizes and both pixel formats. A smaller fixture
 * serves the tests about cancelling, missing pipes and an empty recording, where the picture
 * doesn't matter. Decoder and encoder are spawned afresh for each run, because the loop closes the
 * pipe ends it was given.
 */
#include "export/frame_loop.hpp"

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <random>

#include "base/file.hpp"
#include "core/time_map.hpp"
#include "export/commands.hpp"
#include "export/tests/take_fixture.hpp"
#include "export/yuv.hpp"
#include "render/compose.hpp"
#include "render/compose_yuv.hpp"
#include "render/masks.hpp"
#include "render/scene.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace render = vesperlark::render;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

// The weight is the new frame's share out of 256, and the counter runs down, so the share grows.
// With six steps the fade is divided by seven: 256 * 1 / 7 is 36.57, cut down to 36, and the last
// step gives 256 * 6 / 7, or 219. Neither 0 nor 256 occurs, so each step of the fade mixes both
// pictures.
TEST(FrameLoop, CrossfadeWeights) {
    std::vector<uint32_t> weights;
    for (uint32_t counter = 6; counter >= 1; --counter) weights.push_back(ex::crossfade_weight(6, counter));
    EXPECT_EQ(weights, (std::vector<uint32_t>{36, 73, 109, 146, 182, 219}));
    EXPECT_EQ(ex::crossfade_weight(1, 1), 128u);

    // With a weight of 64 the held picture keeps 192 parts of 256. The first byte is (255 * 192 +
    // 0 * 64) / 256 = 191.25, stored as 191, and the second is 255 * 64 / 256 = 63.75, stored as
    // 63: the division truncates. Equal bytes, such as the alpha of 255, come through unchanged.
    std::vector<uint8_t> frame{0, 255, 100, 255};
    const std::vector<uint8_t> held{255, 0, 200, 255};
    ex::blend_frames(frame, held, 64);
    EXPECT_EQ(frame, (std::vector<uint8_t>{191, 63, 175, 255}));

    // A frame's worth runs in vector registers: every byte still as the formula says.
    std::mt19937 random(11);
    // 4099 is 4096 + 3, so whole vector registers leave a few bytes over and the tail is checked
    // as well.
    std::vector<uint8_t> wide(4099), from(4099);
    for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = uint8_t(random());
        from[i] = uint8_t(random());
    }
    // The weights include both ends of a six-step fade and the extremes 1 and 255, where a sum
    // held in too few bits would show.
    for (uint32_t a : {1u, 36u, 219u, 255u}) {
        std::vector<uint8_t> blended = wide;
        ex::blend_frames(blended, from, a);
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(blended[i], (from[i] * (256 - a) + wide[i] * a) / 256) << i << " a " << a;
    }
}

// The composing threads follow the cores the export may use (taskset, a cgroup's cpuset), a
// quarter of them, one to four.
TEST(FrameLoop, DefaultThreadsFollowTheCoresAllowed) {
    // The affinity is saved first because the cases below narrow it for this thread, and later
    // tests in the same process need the full set back.
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    // The core numbers are collected rather than counted, since the allowed set may have gaps or
    // start above zero. Asking for a core outside it could make `sched_setaffinity` fail.
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &before)) cores.push_back(c);
    struct Case {
        size_t allowed;
        unsigned threads;
    };
    // One core gives a quarter that rounds to nothing and is raised to one thread; 12 cores give
    // three.
    for (const Case c : {Case{1, 1}, Case{4, 1}, Case{8, 2}, Case{12, 3}}) {
        // A machine with fewer cores can't stage this case, so it is passed over instead of
        // failing.
        if (cores.size() < c.allowed) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < c.allowed; ++i) CPU_SET(cores[i], &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(ex::default_compose_threads(), c.threads) << c.allowed << " cores";
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

// The frames of the loop by its definition, one after another on this thread: hidden areas,
// the crossfade after each cut from the picture written last, the composition; on the
// rasteriser's pixels, or (`yuv`) on the decoded planes brought to BT.709 and composed as yuv420p.
std::string frames_by_definition(const std::string& decoded, uint32_t dw, uint32_t dh, double rate,
                                 const std::vector<core::Range>& kept, const render::Scene& scene,
                                 const render::PreparedFrame& prepared, uint32_t k, bool yuv) {
    // Decoded frames lie back to back without headers, so this size is the only thing that
    // separates one from the next.
    const size_t bytes = ex::yuv420p_size(dw, dh);
    const uint32_t width = prepared.background.width(), height = prepared.background.height();
    std::vector<uint8_t> background(ex::yuv420p_size(width, height));
    // The background is converted once, outside the loop, because it is the same for every frame;
    // only the yuv420p path reads it.
    ex::bgra_to_yuv420p(prepared.background.bytes(), width, height, background);
    std::string out;
    std::vector<uint8_t> last, held;
    uint32_t counter = 0;
    bool cut = false;
    // The condition asks for a whole frame, so a partial one at the end of the data is ignored and
    // empty input gives an empty result.
    for (size_t i = 0; (i + 1) * bytes <= decoded.size(); ++i) {
        const double t = double(i) / rate;
        // `t` is a time in the recording, not in the output. A frame that is cut leaves nothing
        // but the flag behind, so a cut of any length starts one fade.
        if (!core::time_in_ranges(kept, t)) {
            cut = true;
            continue;
        }
        std::vector<uint8_t> frame(decoded.begin() + i * bytes, decoded.begin() + (i + 1) * bytes);
        // The colour matrix is changed before the hidden areas are drawn, because their fill
        // colour is already computed for the output. In the other order the fill would be
        // converted too and come out in a different shade.
        if (yuv) {
            ex::yuv420p_601_to_709(frame, dw, dh);
            render::apply_masks_yuv420p(frame, dw, dh, scene.project.masks, t, ex::yuv420p_colour(24, 24, 27));
        } else {
            std::vector<uint8_t> pixels(size_t{dw} * dh * 4);
            ex::yuv420p_to_bgra(frame, dw, dh, pixels);
            // From here on `frame` holds four bytes per pixel instead of planes, which is why
            // blending works on plain bytes and doesn't ask for the format.
            frame = std::move(pixels);
            render::apply_masks(frame, dw, dh, scene.project.masks, t);
        }
        // Nothing has been written yet when the recording opens with a cut, so the first picture
        // then appears without a fade.
        if (cut && !last.empty()) {
            // `last` may itself be a mixture. A second cut during a running fade therefore starts
            // from what was on screen, and the counter goes back to its full length.
            held = last;
            counter = k;
        }
        cut = false;
        if (counter > 0) {
            // The weight is taken before the counter drops: with `k` at 6 the first frame after a
            // cut uses counter 6, and the sixth uses 1.
            ex::blend_frames(frame, held, ex::crossfade_weight(k, counter));
            --counter;
        }
        // The picture is kept after blending but before composing. The fade thus mixes recorded
        // pictures only, while the camera and the background come fresh from this frame's own
        // time.
        last = frame;
        const render::FrameLayout layout = render::camera_at(scene, t, width, height);
        if (yuv) {
            std::vector<uint8_t> output(ex::yuv420p_size(width, height));
            render::compose_frame_yuv420p(prepared, background, layout, frame, dw, dh, output);
            out.append(reinterpret_cast<const char*>(output.data()), output.size());
            continue;
        }
        auto picture = render::PixelBuffer::wrap(frame, dw, dh);
        auto output = render::PixelBuffer::create(width, height);
        render::compose_frame(prepared, layout, *picture, *output);
        out.append(reinterpret_cast<const char*>(output->data()), output->size());
    }
    return out;
}

// The loop between a real decoder and an encoder that keeps the raw frames: any number of
// composing threads gives the bytes of the loop's definition, frame for frame, with cuts
// closer together than a crossfade. Frames larger than the encoder's pipe (its usual 64 KiB)
// are handed over as pages, which the threads must not draw on before the encoder has read
// them; in a pipe larger than a frame they are copied.
TEST(FrameLoop, ThreadsGiveTheBytesOfTheDefinition) {
    TempFolder folder("threads");
    const fs::path take = export_test::make_take(folder.path());
    core::Project project = *core::Project::load(take / "project.json");
    // Between 1.5 and 1.6 only a tenth of a second is kept. At 20 decoded frames a second that is
    // about two frames, far fewer than the six of a fade, so the next cut lands inside a running
    // one.
    project.removed = {{0.5, 0.75}, {1.0, 1.5}, {1.6, 1.65}, {3.0, 3.1}};
    const render::Scene scene = render::Scene::create(project, core::load_events(take / "events.json"));
    const auto [width, height] = render::output_size(scene, 320);
    const render::PreparedFrame prepared = *render::prepare_frame(scene, width, height, nullptr);
    const auto [dw, dh] =
        ex::decode_size(render::camera_at(scene, 0, width, height).content.w, project.zooms, 320, 180);
    const std::vector<core::Range> kept = core::kept_ranges(project);
    // A faster take is decoded at fewer frames per recorded second: at speed 1.5 this is 20, and
    // those 20 frames are then played at 30.
    const double rate = 30 / core::speed(project);
    const std::vector<std::string> decode = ex::decoder_arguments(take / "screen.mov", rate, dw, dh);

    // The reference is decoded with the same arguments as the decoder of each round below, so both
    // sides start from identical frames.
    const std::string decoded = export_test::run_program("ffmpeg", decode).output;
    const std::string as_pixels = frames_by_definition(decoded, dw, dh, rate, kept, scene, prepared, 6, false);
    const std::string as_yuv = frames_by_definition(decoded, dw, dh, rate, kept, scene, prepared, 6, true);
    // At 320x180 a frame takes 230400 bytes as bgra and 86400 as yuv420p. Both are above 65536 and
    // below 1 << 20, so each format can exercise both ways of handing a frame over.
    const size_t pixel_frame = size_t{width} * height * 4, yuv_frame = ex::yuv420p_size(width, height);
    // A short or empty reference would let the comparisons below pass with little to compare.
    ASSERT_GT(as_pixels.size() / pixel_frame, 50u);
    ASSERT_EQ(as_pixels.size() / pixel_frame, as_yuv.size() / yuv_frame);

    // A reader that takes a page at a time, slowly, so that a frame drawn on too early would
    // still be in the pipe when its buffer is drawn on again.
    const std::string slow_reader = "import sys, time\n"
                                    "out = open(sys.argv[1], 'wb')\n"
                                    "while block := sys.stdin.buffer.read1(4096):\n"
                                    "    out.write(block)\n"
                                    "    time.sleep(0.0005)\n";
    struct Round {
        unsigned threads;
        int pipe_size;
        bool slow = false;
        bool yuv = false;  // composed as yuv420p, for the MP4 encoder
    };
    // One thread shows the loop without concurrency. Four and seven make frames finish out of
    // order, and the slow rounds keep the pipe full while seven threads want buffers.
    for (const auto [threads, pipe_size, slow, yuv] :
         {Round{1, 65536}, Round{4, 65536}, Round{7, 65536}, Round{4, 1 << 20}, Round{7, 65536, true},
          Round{1, 65536, false, true}, Round{4, 65536, false, true}, Round{7, 1 << 20, false, true},
          Round{7, 65536, true, true}}) {
        const std::string& expected = yuv ? as_yuv : as_pixels;
        const size_t frame_bytes = yuv ? yuv_frame : pixel_frame;
        const fs::path out = folder / ("frames-" + std::to_string(threads) + "-" + std::to_string(pipe_size) +
                                       (slow ? "-slow" : "") + (yuv ? "-yuv" : "") + ".raw");
        auto decoder = base::Process::spawn({.program = "ffmpeg", .arguments = decode});
        // Raw frames go in and raw frames of the same format come out, so the file holds exactly
        // what the loop wrote.
        base::SpawnOptions reading{.program = "ffmpeg",
                                   .arguments = {"-v", "error", "-f", "rawvideo", "-pix_fmt", yuv ? "yuv420p" : "bgra",
                                                 "-s", std::to_string(width) + "x" + std::to_string(height), "-r",
                                                 "30", "-i", "-", "-f", "rawvideo", out.string()},
                                   .input = base::Stdio::Pipe,
                                   .output = base::Stdio::Null,
                                   .errors = base::Stdio::Null};
        // With `-c`, Python puts the script's first argument at `sys.argv[1]`, which is where the
        // reader finds its output file.
        if (slow) reading.program = "python3", reading.arguments = {"-c", slow_reader, out.string()};
        auto encoder = base::Process::spawn(reading);
        ASSERT_TRUE(decoder && encoder);
        // The kernel returns the capacity it really set and may round a request up. Both sizes are
        // powers of two, so equality shows that the round runs with the pipe it names.
        ASSERT_EQ(::fcntl(encoder->input_fd(), F_SETPIPE_SZ, pipe_size), pipe_size);
        // This ties each round to its path: in the 64 KiB pipe a frame must not fit with room to
        // spare, in the large one it must. Another frame size could otherwise leave a path
        // untested unnoticed.
        ASSERT_EQ(frame_bytes >= size_t(pipe_size), pipe_size == 65536);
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
                                      .yuv420p = yuv,
                                      .threads = threads});
        ASSERT_TRUE(ran) << ran.error().message;
        EXPECT_TRUE(decoder->wait()->success());
        // The encoder ends only when its input does, so this wait relies on the loop having closed
        // the pipe.
        EXPECT_TRUE(encoder->wait()->success());
        EXPECT_EQ(decoder->output_fd(), -1);
        EXPECT_EQ(encoder->input_fd(), -1);
        EXPECT_EQ(progress.done.load(), expected.size() / frame_bytes);
        // The file is read after the encoder has exited, as before that its last writes could be
        // missing.
        const std::string got = *base::read_file(out);
        ASSERT_EQ(got.size(), expected.size()) << threads << " " << pipe_size;
        // Comparing frame by frame names the ones that differ, where one comparison of everything
        // would only say that something does.
        for (size_t j = 0; j < got.size() / frame_bytes; ++j)
            EXPECT_EQ(got.compare(j * frame_bytes, frame_bytes, expected, j * frame_bytes, frame_bytes), 0)
                << "frame " << j << " with " << threads << " threads, a pipe of " << pipe_size << (yuv ? ", yuv" : "");
    }
}

// The test take, composed at 64x36 without pointer events: what the loop works on when a
// test is about its pipes.
struct SmallTake {
    explicit SmallTake(const char* tag) : folder(tag) {}
    // The order of these members matters: each initialiser reads the ones above it, from the
    // folder to the take, its project, the scene and the prepared frame. Moving one up would make
    // it read a member that isn't constructed yet.
    TempFolder folder;
    fs::path take = export_test::make_take(folder.path());
    core::Project project = *core::Project::load(take / "project.json");
    render::Scene scene = render::Scene::create(project, {});
    render::PreparedFrame prepared = *render::prepare_frame(scene, 64, 36, nullptr);
    std::vector<core::Range> kept = core::kept_ranges(project);

    // Atomics can't be copied, so the result refers to the caller's `cancel`, which has to outlive
    // the run. Fields that aren't named here keep the defaults of `RenderFrames`.
    ex::RenderFrames loop(base::Process& decoder, base::Process& encoder, ex::ExportProgress& progress,
                          std::atomic<bool>& cancel, double decode_rate = 0) const {
        ex::RenderFrames frames{.decoder = decoder,
                                .encoder = encoder,
                                .scene = scene,
                                .kept = kept,
                                .prepared = prepared,
                                .decode_width = 64,
                                .decode_height = 36,
                                .progress = progress,
                                .cancel = cancel};
        // Zero means that the caller doesn't care about the rate, and the struct's own default
        // stays.
        if (decode_rate > 0) frames.decode_rate = decode_rate;
        return frames;
    }
};

TEST(FrameLoop, MissingPipesAndCancellation) {
    const SmallTake small("pipes");
    ex::ExportProgress progress;
    // The flag is up before the loop starts, so the run has to notice it without any progress
    // being made first.
    std::atomic<bool> cancel{true};

    auto decoder = base::Process::spawn({.program = "ffmpeg",
                                         .arguments = ex::decoder_arguments(small.take / "screen.mov", 20, 64, 36)});
    auto encoder = base::Process::spawn({.program = "cat", .input = base::Stdio::Pipe, .output = base::Stdio::Null});
    ASSERT_TRUE(decoder && encoder);
    auto cancelled = ex::render_frames(small.loop(*decoder, *encoder, progress, cancel, 20));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), base::Error::cancelled("Export cancelled"));
    (void)decoder->wait();
    (void)encoder->wait();

    // A process without the pipe the loop needs.
    auto silent = base::Process::spawn({.program = "true", .output = base::Stdio::Null});
    auto other = base::Process::spawn({.program = "true", .output = base::Stdio::Null});
    ASSERT_TRUE(silent && other);
    // Both processes lack their pipe and `cancel` is still true. The decoder's output is
    // nevertheless what gets reported, so that check comes ahead of the others.
    EXPECT_EQ(ex::render_frames(small.loop(*silent, *other, progress, cancel)).error().message, "decoder output");
}

TEST(FrameLoop, AnEmptyRecordingHasNoFrames) {
    const SmallTake small("empty");
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    // `true` exits without writing, so the loop meets the end of the stream where the first frame
    // should be.
    auto decoder = base::Process::spawn({.program = "true", .output = base::Stdio::Pipe});
    auto encoder = base::Process::spawn({.program = "cat", .input = base::Stdio::Pipe, .output = base::Stdio::Null});
    ASSERT_TRUE(decoder && encoder);
    auto ran = ex::render_frames(small.loop(*decoder, *encoder, progress, cancel));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "The video has no frames: the recording is empty, or everything in it is cut");
}

}  // namespace
