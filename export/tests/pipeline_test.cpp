/*
 * These tests run whole exports of a small generated take and judge the files that come out.
 * Streams are measured with ffprobe, pictures are decoded again and compared with a reference
 * composed directly from the recording, and folder listings show that no temporary file is left.
 * Most tests read the take from its folder, while those that need an altered project pass it in
 * memory. Exports that fail or are cancelled are checked for what they must not touch, above all
 * an earlier export under the same name.
 */
#include "export/pipeline.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "base/file.hpp"
#include "core/captions.hpp"
#include "core/chapters.hpp"
#include "core/time_map.hpp"
#include "export/captions.hpp"
#include "export/commands.hpp"
#include "export/sound.hpp"
#include "export/tests/take_fixture.hpp"
#include "render/compose.hpp"
#include "render/masks.hpp"
#include "render/scene.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace render = vesperlark::render;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

// For this 16:9 take a size of 480 means 480x270.
constexpr uint32_t test_size = 480;

// The result maps ffprobe's keys to their text. A stream that isn't there leaves the map empty,
// which the tests use to show that a video has no sound. `count` makes ffprobe decode the whole
// stream to number its frames, so it is asked for only where `nb_read_frames` is read.
std::map<std::string, std::string> probe(const fs::path& file, const std::string& stream, bool count = false) {
    std::vector<std::string> args = {"-v", "error", "-select_streams", stream};
    if (count) args.push_back("-count_frames");
    args.insert(args.end(), {"-show_entries",
                             "stream=codec_name,pix_fmt,width,height,color_space,color_primaries,color_transfer,"
                             "nb_read_frames,duration,sample_rate",
                             "-of", "default=nw=1", file.string()});
    base::RunOutput out = export_test::run_program("ffprobe", args);
    std::map<std::string, std::string> values;
    std::string_view rest = out.output;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        // The newline is dropped along with the line. A last line without one would make that a
        // byte too many, and `remove_prefix` beyond the end is undefined, hence the `min`.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (auto eq = line.find('='); eq != std::string_view::npos)
            values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return values;
}

// Every frame of a file as raw bgra at its own size, read back through the BT.709 matrix the
// export writes with.
std::string decode_export(const fs::path& file) {
    base::RunOutput out = export_test::run_program(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-vf",
                   "scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int", "-f",
                   "rawvideo", "-pix_fmt", "bgra", "-"});
    EXPECT_TRUE(out.status.success()) << out.errors;
    return out.output;
}

// The bytes lie in the order blue, green, red, so the BT.709 weights appear reversed. The fill
// colour {27, 24, 24} gives 1.95 + 17.16 + 5.10, about 24.2.
double luma(const uint8_t* bgra) { return 0.0722 * bgra[0] + 0.7152 * bgra[1] + 0.2126 * bgra[2]; }

// The PSNR of the luma, as video is measured: H.264's 4:2:0 chroma halves the colour's
// resolution by design, and the test picture's saturated bars show that most.
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // The result is in decibels, and higher means closer. The limit of 35 used below corresponds
    // to a mean square error of about 20.6, or roughly 4.5 levels of luma per pixel.
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        const double d = luma(&a[i]) - luma(&b[i]);
        sum += d * d;
        ++n;
    }
    const double mse = sum / double(std::max<size_t>(n, 1));
    // Identical pictures would divide by zero, so they get a fixed 99, above any limit the tests
    // ask for.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// What the export should have drawn: the recording decoded as the export decodes it, its
// hidden areas covered, composed at the layout of each time.
struct Reference {
    // `project` has to stay ahead of `scene`: members are constructed in the order of declaration,
    // and the scene is built from the project.
    core::Project project;
    render::Scene scene;
    uint32_t width = 0, height = 0, decode_width = 0, decode_height = 0;
    double rate = 0;
    std::string decoded;
    std::optional<render::PreparedFrame> prepared;

    Reference(const fs::path& take, uint32_t size, uint32_t fps)
        : project(*core::Project::load(take / "project.json")),
          scene(render::Scene::create(project, core::load_events(take / "events.json"))) {
        // The sizes depend on each other in this order: the output size comes from the scene, the
        // prepared frame needs it, and the decode size follows from how wide the recording appears
        // in that output.
        std::tie(width, height) = render::output_size(scene, size);
        prepared.emplace(*render::prepare_frame(scene, width, height, nullptr));
        std::tie(decode_width, decode_height) =
            ex::decode_size(render::camera_at(scene, 0, width, height).content.w, project.zooms, project.width,
                            project.height);
        // The output rate divided by the speed gives decoded frames per recorded second: 30 / 1.5
        // is 20.
        rate = fps / core::speed(project);
        base::RunOutput out = export_test::run_program(
            "ffmpeg", ex::decoder_arguments(take / "screen.mov", rate, decode_width, decode_height));
        decoded = export_test::decoded_as_bgra(out.output, decode_width, decode_height);
    }

    size_t decoded_bytes() const { return size_t{decode_width} * decode_height * 4; }

    // Decoded frame index and time of output frame j.
    std::pair<size_t, double> source_of(size_t j) const {
        // Output frames are counted by walking the decoded ones and skipping those that are cut.
        // With ten cut frames ahead of it, output frame 25 is decoded frame 35. The loop has no
        // end of its own, so `j` must be a frame that the export really has.
        const auto kept = core::kept_ranges(project);
        size_t written = 0;
        for (size_t i = 0;; ++i) {
            const double t = double(i) / rate;
            if (!core::time_in_ranges(kept, t)) continue;
            if (written++ == j) return {i, t};
        }
    }

    // Passing false for `masks` gives the same picture with nothing hidden, as a measure of what
    // the masks took away. There is no crossfade here, so a frame shortly after a cut isn't a fair
    // one to compare.
    std::vector<uint8_t> frame(size_t j, bool masks = true) const {
        const auto [i, t] = source_of(j);
        // The masks are drawn into this copy, so `decoded` stays intact and frames can be asked
        // for in any order, more than once.
        std::vector<uint8_t> source(decoded.begin() + i * decoded_bytes(), decoded.begin() + (i + 1) * decoded_bytes());
        if (masks) render::apply_masks(source, decode_width, decode_height, project.masks, t);
        auto picture = render::PixelBuffer::wrap(source, decode_width, decode_height);
        auto out = render::PixelBuffer::create(width, height);
        render::compose_frame(*prepared, render::camera_at(scene, t, width, height), *picture, *out);
        // The pixels are copied out because the buffer ends with this function.
        return {out->data(), out->data() + out->size()};
    }
};

// This is a view and not a copy, so `frames` must outlive it. Nothing is checked against the
// length, which is why callers first assert the total size.
std::span<const uint8_t> frame_of(const std::string& frames, size_t j, size_t bytes) {
    return {reinterpret_cast<const uint8_t*>(frames.data()) + j * bytes, bytes};
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the expected lists are written sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// The output pixel of a point of the recording, through the layout's camera.
std::pair<int, int> to_output(const render::FrameLayout& layout, float x, float y) {
    // Points are fractions of the recording's width and height. The camera's rectangle is
    // stretched over the content's: with the whole recording in view and content 480 wide from 0,
    // x = 0.08 lands on 38.4, cut down to pixel 38. A zoomed camera spreads the same points
    // further apart.
    return {int(layout.content.x + (x - layout.camera.x) / layout.camera.w * layout.content.w),
            int(layout.content.y + (y - layout.camera.y) / layout.camera.h * layout.content.h)};
}

// How much the picture changes from one pixel to the next inside a rectangle: a smear takes
// the detail away.
double detail(std::span<const uint8_t> frame, uint32_t width, std::pair<int, int> from, std::pair<int, int> to) {
    // Each pixel is compared with its right and lower neighbours. The last column and row are left
    // out so that no neighbour lies outside the rectangle, where an edge would count as detail. A
    // flat area gives 0.
    double sum = 0;
    size_t n = 0;
    for (int y = from.second; y + 1 < to.second; ++y)
        for (int x = from.first; x + 1 < to.first; ++x) {
            const uint8_t* p = &frame[(size_t(y) * width + size_t(x)) * 4];
            sum += std::abs(luma(p) - luma(p + 4)) + std::abs(luma(p) - luma(p + size_t(width) * 4));
            ++n;
        }
    return sum / double(std::max<size_t>(n, 1));
}

// Runs with TMPDIR pointing at a folder of the test's own, so that what an export leaves in
// the temporary folder can be seen.
class PrivateTemp {
public:
    // An instance belongs before the export in a test, so that the variable is set when the export
    // looks for it. Declared after the library's folder it is also destroyed before it, and TMPDIR
    // doesn't outlast the folder it names.
    explicit PrivateTemp(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        const char* old = std::getenv("TMPDIR");
        // The text is copied at once because `setenv` may invalidate the pointer that `getenv`
        // returned.
        if (old) old_ = old;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~PrivateTemp() {
        // A variable that wasn't set before is removed again; setting it to an empty text would be
        // a different state.
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    fs::path folder_;
    std::optional<std::string> old_;
};

TEST(Export, EveryEffectToMp4) {
    TempFolder library("every-effect");
    const fs::path take = export_test::make_take(library.path());
    const fs::path output = library / "Demo 480p.mp4";
    PrivateTemp temp(library / "tmp");
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto exported = ex::export_take_folder(
        take, output, {.size = test_size, .fps = 30, .captions = ex::CaptionsMode::Files}, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;

    // 70 frames at 30 a second are 2.33 seconds of output, which at speed 1.5 stands for 3.5
    // seconds of recording.
    EXPECT_EQ(progress.total.load(), 70u);
    EXPECT_EQ(progress.done.load(), 70u);
    EXPECT_EQ(ex::export_progress_fraction(progress), 1.0f);
    // Only the video and its captions are left, and nothing in the temporary folder.
    EXPECT_EQ(names_in(library.path()),
              (std::vector<std::string>{"Demo", "Demo 480p.mp4", "Demo 480p.srt", "Demo 480p.vtt", "tmp"}));
    // An empty listing shows that the export removed its working files itself, as `PrivateTemp`
    // deletes nothing.
    EXPECT_TRUE(names_in(library / "tmp").empty());

    // The reference needs the same size and rate as the export, or its frames would lie at other
    // times and in other places.
    Reference reference(take, test_size, 30);
    auto video = probe(output, "v:0", true);
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    // Without these three tags a player has to guess the matrix, and may show shifted colours even
    // though the pixels are right.
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["width"], std::to_string(reference.width));
    EXPECT_EQ(video["height"], std::to_string(reference.height));
    EXPECT_EQ(reference.width, 480u);
    EXPECT_EQ(reference.height, 270u);
    EXPECT_EQ(video["nb_read_frames"], "70");
    auto sound = probe(output, "a:0");
    EXPECT_EQ(sound["codec_name"], "aac");
    // Picture and sound are cut and sped up by separate means, so their equal length shows that
    // both applied the same ranges and speed.
    EXPECT_NEAR(std::stod(sound["duration"]), std::stod(video["duration"]), 0.05);

    const auto kept = core::kept_ranges(reference.project);
    // Each caption starts on the frame its time falls in: 0.0667 s is frame 2 at 30 fps, shown from 0.066.
    auto segments = core::segments_on_frames(core::segments_on_timeline(export_test::fixture_transcript(), kept, 1.5), 30);
    // Frame 2 starts at 0.06667 s. Rounded to the nearest millisecond this would be 0.067, just
    // after the frame begins, and the caption would miss it; 0.066 includes it.
    EXPECT_EQ(segments[0].start, 0.066);
    EXPECT_EQ(*base::read_file(library / "Demo 480p.srt"), core::write_srt(segments));
    EXPECT_EQ(*base::read_file(library / "Demo 480p.vtt"), core::write_vtt(segments));

    // Frames before the cut, in the zoom, and with a click ring match the composition.
    const std::string frames = decode_export(output);
    const size_t bytes = size_t{reference.width} * reference.height * 4;
    // The size is asserted first, as `frame_of` would otherwise reach past the end of a shorter
    // file.
    ASSERT_EQ(frames.size(), 70 * bytes);
    // The comparison has a limit and not equality, because H.264 loses some detail even where the
    // composition is exact.
    for (size_t j : {0, 5, 15, 30, 40, 42, 48, 69}) {
        const std::vector<uint8_t> expected = reference.frame(j);
        EXPECT_GE(psnr(frame_of(frames, j, bytes), expected), 35.0) << "frame " << j;
    }

    // The solid hidden area is "#18181b"; the blurred one is smeared.
    const auto [i, t] = reference.source_of(5);
    (void)i;
    const render::FrameLayout layout = render::camera_at(reference.scene, t, reference.width, reference.height);
    const auto frame = frame_of(frames, 5, bytes);
    // The corners go through this frame's own layout, because the camera decides where a part of
    // the recording appears in the output.
    const auto solid_from = to_output(layout, 0.08f, 0.08f), solid_to = to_output(layout, 0.22f, 0.22f);
    double sums[3] = {0, 0, 0};
    size_t count = 0;
    for (int y = solid_from.second; y < solid_to.second; ++y)
        for (int x = solid_from.first; x < solid_to.first; ++x) {
            const uint8_t* p = &frame[(size_t(y) * reference.width + size_t(x)) * 4];
            // Luma is stored for each pixel, so each one can be held to the fill's 24.2 within 4
            // levels. One uncovered pixel is enough to fail.
            EXPECT_NEAR(luma(p), luma(std::array<uint8_t, 4>{27, 24, 24, 255}.data()), 4.0);
            for (int c = 0; c < 3; ++c) sums[c] += p[c];
            ++count;
        }
    ASSERT_GT(count, 100u);
    // Colour is kept at half the resolution and varies more from pixel to pixel, so it is checked
    // as an average over the area, in the order blue, green, red.
    EXPECT_NEAR(sums[0] / double(count), 27, 6);
    EXPECT_NEAR(sums[1] / double(count), 24, 6);
    EXPECT_NEAR(sums[2] / double(count), 24, 6);
    const auto blur_from = to_output(layout, 0.62f, 0.57f), blur_to = to_output(layout, 0.88f, 0.83f);
    // The same frame is composed without masks to learn how much detail there was to hide at this
    // spot.
    const std::vector<uint8_t> unhidden = reference.frame(5, false);
    const double open = detail(unhidden, reference.width, blur_from, blur_to);
    const double smeared = detail(frame, reference.width, blur_from, blur_to);
    // A spot that was flat to begin with would make any blur look successful, so it has to show
    // real detail first.
    EXPECT_GT(open, 5.0);
    // The limit is relative, since the amount of detail depends on the picture: 40 percent of what
    // was there is the most that may remain.
    EXPECT_LT(smeared, open * 0.4) << open << " " << smeared;
}

TEST(Export, BurnedCaptionsAndAPrivateCaptionsFolder) {
    TempFolder library("burned");
    const fs::path take = export_test::make_take(library.path());
    PrivateTemp temp(library / "tmp");
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const ex::ExportOptions files{.size = 320, .fps = 30, .captions = ex::CaptionsMode::Files, .mute = true};
    ex::ExportOptions burned = files;
    // The two sets of options differ in the captions alone, so a difference between the pictures
    // can come only from them.
    burned.captions = ex::CaptionsMode::Burned;
    ASSERT_TRUE(ex::export_take_folder(take, library / "files.mp4", files, progress, cancel));
    auto exported = ex::export_take_folder(take, library / "burned.mp4", burned, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_TRUE(names_in(library / "tmp").empty());
    // Burning captions into an MP4 doesn't replace the caption files; they are written too.
    EXPECT_TRUE(fs::exists(library / "burned.srt"));
    EXPECT_TRUE(fs::exists(library / "burned.vtt"));
    // `mute` leaves the video without a sound stream, not with a silent one.
    EXPECT_FALSE(probe(library / "files.mp4", "a:0").count("codec_name"));

    // The caption's box darkens the lower middle of the picture; the rest stays as it was.
    const std::string plain = decode_export(library / "files.mp4");
    const std::string drawn = decode_export(library / "burned.mp4");
    ASSERT_EQ(plain.size(), drawn.size());
    const uint32_t w = 320, h = 180;
    const size_t bytes = size_t{w} * h * 4;
    // The count is of colour values and not pixels, so one pixel can add three. Differences up to
    // 40 are ignored, since the two files are encoded separately and vary slightly everywhere.
    auto differing = [&](size_t j, uint32_t top, uint32_t bottom) {
        size_t count = 0;
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The cast to `uint8_t` on the next line is needed because `char` may be
                    // signed: a byte of 200 would be read as -56 and bright pixels would compare
                    // wrongly.
                    const size_t at = j * bytes + (size_t(y) * w + x) * 4 + c;
                    if (std::abs(int(uint8_t(plain[at])) - int(uint8_t(drawn[at]))) > 40) ++count;
                }
        return count;
    };
    // Frame 10 at 30 a second is a third of a second in. The caption should appear in rows 135 to
    // 179, and the upper half should show next to nothing of it.
    EXPECT_GT(differing(10, h * 3 / 4, h), 200u);  // during "Hello and welcome."
    EXPECT_LT(differing(10, 0, h / 2), 20u);
}

TEST(Export, GifLoopsAndHoldsNoFramesInMemory) {
    TempFolder library("gif");
    const fs::path take = export_test::make_take(library.path());
    PrivateTemp temp(library / "tmp");
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Demo.gif";
    auto exported = ex::export_take_folder(
        take, output, {.size = 160, .fps = 15, .captions = ex::CaptionsMode::Burned, .gif = true}, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;
    // Two runs over the same 35 frames: the palette, then the picture.
    EXPECT_EQ(progress.total.load(), 70u);
    EXPECT_EQ(progress.done.load(), 70u);
    // Unlike the MP4 with burned captions, the GIF gets no caption files beside it.
    EXPECT_EQ(names_in(library.path()), (std::vector<std::string>{"Demo", "Demo.gif", "tmp"}));
    EXPECT_TRUE(names_in(library / "tmp").empty());
    auto video = probe(output, "v:0", true);
    EXPECT_EQ(video["codec_name"], "gif");
    EXPECT_EQ(video["width"], "160");
    EXPECT_EQ(video["height"], "90");
    // 2.33 seconds at 15 frames a second are 35.
    EXPECT_EQ(video["nb_read_frames"], "35");
    EXPECT_TRUE(probe(output, "a").empty());
    const std::string gif = *base::read_file(output);
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end. After the 11 letters come a block length of 3, a 1 that marks the loop
    // setting, and a 16-bit count whose value 0 means without end.
    const std::string loop_forever = std::string("NETSCAPE2.0\x03\x01\x00\x00", 15);
    EXPECT_NE(gif.find(loop_forever), std::string::npos);
}

TEST(Export, CancelLeavesNothingAndKeepsAnEarlierExport) {
    TempFolder library("cancel");
    const fs::path take = export_test::make_take(library.path());
    PrivateTemp temp(library / "tmp");
    const fs::path output = library / "Demo.mp4";
    const auto companions = ex::caption_file_paths(output);
    // The video and only one of its two caption files exist beforehand. The test can then tell
    // both mistakes apart: touching an old file, and leaving a new one.
    ASSERT_TRUE(base::write_file(output, "an earlier export"));
    ASSERT_TRUE(base::write_file(companions[0], "its captions"));
    const ex::ExportOptions options{.size = 320, .fps = 30, .captions = ex::CaptionsMode::Burned};

    // The first round is cancelled before it begins, the second while frames are being written,
    // when working files already exist.
    for (bool early : {true, false}) {
        ex::ExportProgress progress;
        std::atomic<bool> cancel{early};
        // The thread is declared after the progress and the flag it reads, so it is joined before
        // they go. With `early` set its loop ends at once.
        std::jthread canceller([&] {
            while (!cancel && progress.done.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = true;
        });
        auto exported = ex::export_take_folder(take, output, options, progress, cancel);
        ASSERT_FALSE(exported);
        // Cancelling has a kind of its own, so a caller can tell a user's wish from a failure
        // without reading the text.
        EXPECT_EQ(exported.error().kind, base::ErrorKind::Cancelled);
        EXPECT_EQ(exported.error().message, "Export cancelled");
        EXPECT_EQ(*base::read_file(output), "an earlier export");
        EXPECT_EQ(*base::read_file(companions[0]), "its captions");
        EXPECT_FALSE(fs::exists(companions[1]));
        // The missing .vtt and the unchanged names show that results are moved into place only at
        // the end, with no partial file under another name.
        EXPECT_EQ(names_in(library.path()), (std::vector<std::string>{"Demo", "Demo.mp4", "Demo.srt", "tmp"}));
        EXPECT_TRUE(names_in(library / "tmp").empty());
    }
}

TEST(Export, AFailingEncoderKeepsAnEarlierExport) {
    TempFolder library("encoder-fails");
    const fs::path take = export_test::make_take(library.path());
    // The take's music is overwritten with text. The file is present, so the check for missing
    // music passes and the fault shows only once ffmpeg opens it.
    ASSERT_TRUE(base::write_file(take / "song.m4a", "not a song"));
    const fs::path output = library / "Demo.mp4";
    ASSERT_TRUE(base::write_file(output, "an earlier export"));
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto exported = ex::export_take_folder(take, output, {.size = 320, .captions = ex::CaptionsMode::Files}, progress,
                                           cancel);
    ASSERT_FALSE(exported);
    // A broken pipe to the encoder must not be mistaken for a cancelled export.
    EXPECT_EQ(exported.error().kind, base::ErrorKind::Plain);
    // The encoder can't open the song: the loop's write fails, followed by ffmpeg's reason.
    EXPECT_NE(exported.error().message.find("song.m4a"), std::string::npos) << exported.error().message;
    EXPECT_EQ(*base::read_file(output), "an earlier export");
    EXPECT_EQ(names_in(library.path()), (std::vector<std::string>{"Demo", "Demo.mp4"}));
}

TEST(Export, RefusalsBeforeAnyFfmpegRuns) {
    TempFolder library("refusals");
    const fs::path take = export_test::make_take(library.path());
    const core::EventLog events = export_test::fixture_events();
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Demo.mp4";

    struct Case {
        // Each case alters a fresh project, so one change can't hide behind another.
        std::function<void(core::Project&)> change;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](core::Project& p) { p.removed = {{0, 4}}; },
         "The video has no frames: the recording is empty, or everything in it is cut"},
        {[](core::Project& p) { p.duration = 0; },
         "The video has no frames: the recording is empty, or everything in it is cut"},
        {[](core::Project& p) { p.music[0].file = "gone.m4a"; },
         "The music file " + (take / "gone.m4a").string() + " is missing from the take's folder."},
        {[](core::Project& p) { p.music[0].file = "../Demo/song.m4a"; },
         "The music file " + (take / "../Demo/song.m4a").string() + " is missing from the take's folder."},
        {[](core::Project& p) { p.style.background = core::Background::image("../outside.png"); },
         "Reading the background picture ../outside.png: The picture is not in the take's folder"},
    };
    // The third and fourth cases share a message on purpose: `../Demo/song.m4a` leads back into
    // the take's own folder, but a path that steps outside is refused like a file that doesn't
    // exist.
    for (const Case& c : cases) {
        core::Project project = export_test::fixture_project(events);
        c.change(project);
        auto exported = ex::export_with_cleanup(take, project, output, {.size = 320}, progress, cancel);
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error().message, c.message);
        // The total is set when the frames have been counted, so zero shows that the refusal came
        // before any work.
        EXPECT_EQ(progress.total.load(), 0u) << c.message;
        EXPECT_EQ(names_in(library.path()), (std::vector<std::string>{"Demo"}));
    }

    // A folder without a project fails at an earlier step, while its project is being read, and
    // the text says so.
    auto no_project = ex::export_take_folder(library / "Nothing", output, {}, progress, cancel);
    ASSERT_FALSE(no_project);
    EXPECT_TRUE(no_project.error().message.starts_with("Reading the project: ")) << no_project.error().message;
}

TEST(Export, WithoutSoundOrCutsAVideoOfItsOwnLength) {
    TempFolder library("silent");
    const fs::path take = export_test::make_take(library.path(), "Silent", false);
    // The altered project is handed over in memory, so the one saved in the take's folder plays no
    // part.
    core::Project project = export_test::fixture_project(export_test::fixture_events());
    project.removed.clear();
    project.speed = 1;
    // With a silent recording and no music there is nothing left to make a sound from.
    project.music.clear();
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Silent.mp4";
    auto exported = ex::export_with_cleanup(take, project, output, {.size = 320, .fps = 0}, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message;
    // fps 0 counts as 1: four frames for four seconds.
    EXPECT_EQ(progress.total.load(), 4u);
    EXPECT_EQ(probe(output, "v:0", true)["nb_read_frames"], "4");
    // The video then has no sound stream at all, where a silent one would also have been possible.
    EXPECT_TRUE(probe(output, "a").empty());
}

TEST(Export, ParseCaptionsModeAndProgress) {
    // The text has to match exactly: a capital letter, a trailing space or nothing at all gives no
    // mode instead of a nearby one.
    const std::vector<std::pair<std::string, std::optional<ex::CaptionsMode>>> cases{
        {"off", ex::CaptionsMode::Off}, {"files", ex::CaptionsMode::Files}, {"burned", ex::CaptionsMode::Burned},
        {"Burned", std::nullopt},       {"", std::nullopt},                 {"files ", std::nullopt}};
    for (const auto& [text, mode] : cases) EXPECT_EQ(ex::parse_captions_mode(text), mode) << text;

    ex::ExportProgress progress;
    // Before the frames are counted the total is zero, and the fraction is 0 instead of the result
    // of a division by zero.
    EXPECT_EQ(ex::export_progress_fraction(progress), 0.0f);
    progress.total = 200;
    progress.done = 50;
    EXPECT_EQ(ex::export_progress_fraction(progress), 0.25f);
    // More frames may be done than were promised. 300 of 200 is held at 1, so a progress bar never
    // overshoots.
    progress.done = 300;
    EXPECT_EQ(ex::export_progress_fraction(progress), 1.0f);
    EXPECT_FALSE(ex::export_progress_getting_ffmpeg(progress));
    progress.getting_ffmpeg = true;
    EXPECT_TRUE(ex::export_progress_getting_ffmpeg(progress));
}

}  // namespace

namespace {

// A graph longer than a command line's argument may be goes to ffmpeg as a file.
TEST(Export, AVeryLongSoundGraphGoesThroughAFile) {
    TempFolder library("long-graph");
    const fs::path take = export_test::make_take(library.path());
    PrivateTemp temp(library / "tmp");
    core::Project project = export_test::fixture_project(export_test::fixture_events());
    // Music, noise removal and speed are taken out so that the cuts alone make up the graph,
    // matching the plain arguments given to `sound_graph` below.
    project.music.clear();
    project.denoise.reset();
    project.speed = 1;
    project.removed.clear();
    // Each cut lasts 1.5 ms and a new one starts every 3.5 ms. The last starts at 3.9465 s, still
    // within the four seconds, and together they remove 1.65 s, leaving 2.35.
    for (int i = 0; i < 1100; ++i) project.removed.push_back({0.1 + i * 0.0035, 0.1 + i * 0.0035 + 0.0015});
    const auto kept = core::kept_ranges(project);
    // Linux refuses a single argument of 128 KiB or more. The assertion keeps the test meaningful:
    // if graphs became shorter, it would fail here and not pass without using the file.
    ASSERT_GT(ex::sound_graph(kept, true, 1, 1, std::nullopt)->size(), size_t{128 * 1024});

    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    const fs::path output = library / "Long.mp4";
    auto exported = ex::export_with_cleanup(take, project, output, {.size = 160, .fps = 10}, progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message.substr(0, 400);
    // The sound's length shows that the whole graph arrived, since a truncated one would fail or
    // keep the wrong amount.
    EXPECT_NEAR(std::stod(probe(output, "a:0")["duration"]), core::total_length(kept), 0.1);
    // The file with the graph has to go as well once ffmpeg has read it.
    EXPECT_TRUE(names_in(library / "tmp").empty());
}

}  // namespace

namespace {

// project.json may claim more than was recorded (edited by hand, or by an older writer): the
// output follows the recording, its picture and its sound end together, and the progress
// reaches its end.
TEST(Export, ADurationLongerThanTheRecordingEndsWithTheRecording) {
    TempFolder library("long-duration");
    const fs::path take = export_test::make_take(library.path());
    struct Case {
        std::string name;
        bool music;
        double speed;
        std::vector<core::Range> removed;
        double length;  // of the output, in seconds
    } cases[] = {
        {"music", true, 1, {}, 4},
        {"no music", false, 1, {}, 4},
        {"a cut and speed 1.5", true, 1.5, {{1.0, 1.5}}, 3.5 / 1.5},
        {"cut after the recording's end", false, 1, {{100, 200}}, 4},
    };
    // All cases write to the same output, so each one after the first also replaces an earlier
    // export.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Project project = export_test::fixture_project(export_test::fixture_events());
        // An hour is claimed for a recording of four seconds, so an export that trusted the number
        // would differ in length and in frame count.
        project.duration = 3600;
        project.speed = c.speed;
        project.removed = c.removed;
        if (!c.music) project.music.clear();
        // The project is saved because `export_take_folder` reads it from the take, as it would
        // read a file edited by hand.
        ASSERT_TRUE(project.save(take / "project.json"));
        ex::ExportProgress progress;
        std::atomic<bool> cancel{false};
        const fs::path output = library / "Demo.mp4";
        auto exported = ex::export_take_folder(take, output, {.size = 160, .fps = 30}, progress, cancel);
        ASSERT_TRUE(exported) << exported.error().message.substr(0, 400);
        // For the cut at speed 1.5 the length is 3.5 / 1.5, or 2.33 seconds: only what exists is
        // cut and sped up.
        EXPECT_NEAR(std::stod(probe(output, "v:0")["duration"]), c.length, 0.05);
        EXPECT_NEAR(std::stod(probe(output, "a:0")["duration"]), c.length, 0.1);
        // The count is rounded up, as a started frame is still shown. The small subtraction keeps
        // a product such as 70.00000000000001 from becoming 71.
        EXPECT_EQ(progress.total.load(), uint64_t(std::ceil(c.length * 30 - 1e-9)));
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }

    // The recording's length is the longer of its picture and its sound: when the sound runs
    // on, fewer frames come than that length promises, and a finished export still ends full.
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=4", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=4.3", "-map", "0", "-map", "1", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", (take / "screen.mov").string()});
    core::Project project = export_test::fixture_project(export_test::fixture_events());
    project.duration = 3600;
    project.speed = 1;
    project.removed.clear();
    project.music.clear();
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto exported = ex::export_with_cleanup(take, project, library / "Demo.mp4", {.size = 160, .fps = 30}, progress,
                                            cancel);
    ASSERT_TRUE(exported) << exported.error().message.substr(0, 400);
    EXPECT_NEAR(std::stod(probe(library / "Demo.mp4", "v:0")["duration"]), 4, 0.05);
    // The sound's 4.3 seconds promise 129 frames at 30 a second, but the picture has only 120. The
    // total comes down to what was written, so the progress ends full without claiming frames that
    // don't exist.
    EXPECT_EQ(progress.done.load(), 120u);
    EXPECT_EQ(progress.total.load(), 120u);
}

// A name that fits the file system is exported under it, however long: the temporary names
// the export writes under first fit whenever the final names do. What fails names the file
// that was asked for.
TEST(Export, ALongNameThatFitsIsExported) {
    TempFolder library("long-name");
    const fs::path take = export_test::make_take(library.path());
    std::string stem = "Demo ";
    for (int i = 0; i < 122; ++i) stem += "\xc3\xbc";  // ü: two bytes
    stem += "xx";
    // The stem is 5 + 244 + 2 = 251 bytes, and the extension brings it to 255, the longest name
    // common Linux file systems take. The limit counts bytes, so the two-byte letters also catch
    // code that counts characters.
    ASSERT_EQ(stem.size() + 4, 255u);
    const fs::path output = library / (stem + ".mp4");
    ex::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto exported = ex::export_take_folder(take, output, {.size = 160, .fps = 15, .captions = ex::CaptionsMode::Files},
                                           progress, cancel);
    ASSERT_TRUE(exported) << exported.error().message.substr(0, 400);
    // The caption files have extensions of the same length, so their names are at the limit too.
    EXPECT_EQ(names_in(library.path()), (std::vector<std::string>{"Demo", stem + ".mp4", stem + ".srt", stem + ".vtt"}));
    EXPECT_EQ(probe(output, "v:0")["codec_name"], "h264");

    // One letter is exchanged and none added, which keeps the GIF's name at 255 bytes but
    // different from the MP4's. The letter removed is a plain x, so no two-byte character is
    // split.
    const fs::path gif = library / (stem.substr(0, stem.size() - 1) + "g.gif");
    auto as_gif = ex::export_take_folder(take, gif, {.size = 80, .fps = 5, .gif = true}, progress, cancel);
    ASSERT_TRUE(as_gif) << as_gif.error().message.substr(0, 400);
    EXPECT_EQ(probe(gif, "v:0")["codec_name"], "gif");

    // The first failure is a name one byte over the limit, the second a folder that doesn't exist.
    // For the second no opening text is demanded, and the empty `start` matches any message.
    struct Failure {
        fs::path output;
        std::string start;  // of the failure's text
    } failures[] = {
        {library / (stem + "y.mp4"), "Writing " + (library / (stem + "y.mp4")).string() + ": File name too long"},
        {library / "missing folder" / "Demo.mp4", ""},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.output.string());
        auto failed = ex::export_take_folder(take, f.output, {.size = 160, .fps = 15}, progress, cancel);
        ASSERT_FALSE(failed);
        const std::string& message = failed.error().message;
        EXPECT_TRUE(message.starts_with(f.start)) << message;
        // The full path has to appear even when the failing step worked on another name, because
        // the requested path is the only one the user knows.
        EXPECT_NE(message.find(f.output.string()), std::string::npos) << message;
        EXPECT_EQ(message.find("exporting"), std::string::npos) << message;
    }
    // The listing is the same as after the two successful exports, so neither failure left a file
    // or created the missing folder.
    EXPECT_EQ(names_in(library.path()),
              (std::vector<std::string>{"Demo", stem.substr(0, stem.size() - 1) + "g.gif", stem + ".mp4",
                                        stem + ".srt", stem + ".vtt"}));
}

}  // namespace
