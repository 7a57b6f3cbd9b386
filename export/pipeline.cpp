#include "export/pipeline.hpp"

#include <fmt/format.h>

#include <cmath>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.hpp"
#include "core/cursor.hpp"
#include "core/file_name.hpp"
#include "core/loudness.hpp"
#include "core/music.hpp"
#include "core/time_map.hpp"
#include "export/captions.hpp"
#include "export/commands.hpp"
#include "export/private_folder.hpp"
#include "export/yuv.hpp"
#include "export/sound.hpp"
#include "export/staged_files.hpp"
#include "export/transcode.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/probe.hpp"
#include "render/compose.hpp"
#include "render/picture.hpp"
#include "render/scene.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {
namespace {

constexpr std::string_view no_frames = "The video has no frames: the recording is empty, or everything in it is cut";

// ffmpeg from the computer, else fetched with the download's progress shown.
base::Result<fs::path> find_or_fetch_ffmpeg(ExportProgress& progress, const std::atomic<bool>& cancel) {
    if (auto found = tools::find_ffmpeg()) return *found;
    progress.getting_ffmpeg.store(true, std::memory_order_relaxed);
    progress.total.store(1000, std::memory_order_relaxed);
    auto fetched = tools::ensure_ffmpeg(
        [&progress](float fraction) {
            const double thousandths = std::trunc(double(fraction) * 1000.0);
            progress.done.store(thousandths > 0 ? static_cast<uint64_t>(std::min(thousandths, 1.8e19)) : 0,
                                std::memory_order_relaxed);
        },
        [&cancel] { return cancel.load(std::memory_order_relaxed); });
    progress.getting_ffmpeg.store(false, std::memory_order_relaxed);
    if (cancel.load(std::memory_order_relaxed)) return base::fail(export_cancelled());
    return fetched;
}

// The sound graph and the music files, for an MP4 with sound.
struct Sound {
    std::optional<std::string> graph;
    std::vector<fs::path> music;
};

using Probe = std::shared_future<base::Result<tools::MediaProbe>>;

// A loudness the sound graph may need: the take's own, or one measured beside the probe
// rather than after it (both are runs of ffmpeg before the first frame).
struct LoudnessStep {
    bool wanted = false;
    std::optional<core::Loudness> cached;
    std::future<base::Result<std::optional<core::Loudness>>> measured;
};

LoudnessStep start_loudness(const fs::path& ffmpeg, const fs::path& take_folder, const fs::path& recording,
                            const core::Project& project, std::span<const core::MusicTrack> pieces) {
    LoudnessStep step;
    step.wanted = project.denoise || (!pieces.empty() && project.duck);
    if (!step.wanted) return step;
    if (auto loaded = core::Loudness::load(take_folder / "loudness.json")) step.cached = std::move(*loaded);
    else
        step.measured =
            std::async(std::launch::async, [ffmpeg, recording] { return decode_sound_f32(ffmpeg, recording); });
    return step;
}

// The timeline's kept ranges cut at the recording's end, when the probe tells its length:
// project.json may claim a longer duration than was recorded.
std::vector<core::Range> kept_in_recording(const std::vector<core::Range>& kept,
                                           const base::Result<tools::MediaProbe>& probed) {
    if (!probed || !probed->duration || !(*probed->duration > 0)) return kept;
    const double end = *probed->duration;
    std::vector<core::Range> within;
    for (const auto& [start, stop] : kept) {
        if (!(start < end)) break;
        within.emplace_back(start, std::min(stop, end));
    }
    return within;
}

// `kept` is the timeline's kept ranges as far as the recording goes; the music and the spans of
// speech it ducks under are placed on the timeline itself, the project's own ranges.
base::Result<Sound> sound_for(const fs::path& take_folder, const base::Result<tools::MediaProbe>& probed,
                              LoudnessStep& loudness_step, const core::Project& project,
                              const core::TimeMap& timeline, std::span<const core::MusicTrack> pieces,
                              const std::vector<core::Range>& kept, bool cut) {
    Sound sound;
    const double speed = timeline.speed();
    const size_t streams = TRY(probed).sound_streams;
    sound.music = music_file_paths(pieces, take_folder, project.music);
    for (size_t k = 0; k < pieces.size(); ++k) {
        std::error_code ec;
        if (!core::is_plain_file_name(project.music[pieces[k].index].file) || !fs::is_regular_file(sound.music[k], ec))
            return base::fail(fmt::format("The music file {} is missing from the take's folder.",
                                          sound.music[k].string()));
    }

    // Without a sound stream there is no loudness.
    std::optional<core::Loudness> loudness;
    if (streams > 0 && loudness_step.wanted) {
        if (loudness_step.cached) loudness = std::move(*loudness_step.cached);
        else loudness = TRY(loudness_step.measured.get());
    }
    std::optional<NoiseSettings> noise;
    if (project.denoise && loudness)
        if (auto floor = core::loudness_floor(*loudness)) noise = NoiseSettings{*project.denoise, *floor};
    std::optional<std::string> voice;
    if (streams > 0) voice = sound_graph(kept, cut, speed, streams, noise);
    std::optional<Ducking> ducking;
    if (!pieces.empty() && project.duck && loudness)
        ducking = Ducking{*project.duck, core::voice_ranges(project, *loudness, timeline)};
    sound.graph = music_filter(voice, streams, pieces, ducking, core::total_length(kept) / speed);
    return sound;
}

}  // namespace

base::Result<void> export_take(const fs::path& take_folder, const core::Project& project, const fs::path& output_path,
                               const ExportOptions& options, ExportProgress& progress,
                               const std::atomic<bool>& cancel) {
    // The encoder may run in a folder of its own: every path handed to ffmpeg is absolute.
    std::error_code ec;
    const fs::path folder = fs::absolute(take_folder, ec);
    const fs::path output = fs::absolute(output_path, ec);

    // The kept ranges, the speed and the map between recording and edited time, made once here
    // and handed to every step that places something on the timeline.
    const core::TimeMap timeline(project);
    const std::vector<core::Range>& kept_in_project = timeline.kept();
    // Nothing kept: said before any ffmpeg runs (or is fetched), and before any file is written.
    if (kept_in_project.empty()) return base::fail(std::string(no_frames));

    const fs::path ffmpeg = TRY(find_or_fetch_ffmpeg(progress, cancel));
    if (cancel.load(std::memory_order_relaxed)) return base::fail(export_cancelled());

    const core::EventLog events = core::load_events(folder / "events.json");
    const fs::path recording = folder / "screen.mov";
    const uint32_t fps = std::max(options.fps, 1u);

    std::optional<render::PixelBuffer> picture;
    if (project.style.background.kind == core::Background::Kind::Image) {
        const std::string& name = project.style.background.first;
        if (!core::is_plain_file_name(name))
            return base::fail(
                fmt::format("Reading the background picture {}: The picture is not in the take's folder", name));
        auto loaded = render::load_background_picture(folder / name);
        if (!loaded) return base::fail(fmt::format("Reading the background picture {}: {}", name, loaded.error().message));
        picture = std::move(*loaded);
    }

    const render::Scene scene = render::Scene::create(project, events, timeline);
    const auto [width, height] = render::output_size(scene, options.size);
    const render::PreparedFrame prepared = TRY(render::prepare_frame(scene, width, height, picture ? &*picture : nullptr));
    const float box_width = render::camera_at(scene, 0, width, height).content.w;
    const auto [decode_width, decode_height] = decode_size(box_width, project.zooms, project.width, project.height);

    const double speed = timeline.speed();
    const double rate = double(fps) / speed;
    const bool cut = !(kept_in_project.size() == 1 &&
                       !(project.duration > kept_in_project[0].second - kept_in_project[0].first));

    // The recording's description (its sound streams, its colour matrix), the caption step and
    // the sound step run ffmpeg a few times before the first frame; they run side by side, and
    // a failure of the caption step is still the one told first.
    const Probe probe = std::async(std::launch::async, [&] { return tools::probe_media(ffmpeg, recording); }).share();
    std::future<base::Result<CaptionFiles>> caption_step;
    if (!options.gif && options.captions != CaptionsMode::Off)
        caption_step = std::async(std::launch::async, [&] {
            return write_caption_files(folder, timeline, output, options.captions, ffmpeg, fps);
        });
    const bool with_sound = !options.gif && !options.mute;
    std::vector<core::MusicTrack> pieces;
    if (with_sound) pieces = core::music_on_timeline(project, timeline);
    LoudnessStep loudness;
    if (with_sound) loudness = start_loudness(ffmpeg, folder, recording, project, pieces);
    // The picture, the sound graph and the progress all end with the recording.
    const std::vector<core::Range> kept = kept_in_recording(kept_in_project, probe.get());
    base::Result<Sound> sound_step = Sound{};
    if (with_sound && !kept.empty())
        sound_step = sound_for(folder, probe.get(), loudness, project, timeline, pieces, kept, cut);

    StagedFiles staged;
    std::optional<PrivateFolder> burn_folder;
    if (caption_step.valid()) {
        CaptionFiles captions = TRY(caption_step.get());
        staged = std::move(captions.files);
        burn_folder = std::move(captions.burn_folder);
    }
    Sound sound = TRY(std::move(sound_step));
    if (kept.empty()) return base::fail(std::string(no_frames));

    const uint64_t frames = expected_frames(core::total_length(kept), fps, speed);
    progress.total.store(options.gif ? frames * 2 : frames, std::memory_order_relaxed);
    progress.done.store(0, std::memory_order_relaxed);

    // A probe that failed leaves the decoder to tell what is wrong.
    // The picture is read as the common players read it, so the export shows the colours
    // the preview and other players show.
    const DecodedMatrix matrix =
        probe.get() && probe.get()->reads_as_bt709() ? DecodedMatrix::Bt709 : DecodedMatrix::Bt601;
    const TranscodeFrames f{.ffmpeg = ffmpeg,
                   .recording = recording,
                   .scene = scene,
                   .kept = kept,
                   .prepared = prepared,
                   .decode_width = decode_width,
                   .decode_height = decode_height,
                   .decoded_matrix = matrix,
                   .convert_colours = !(probe.get() && decodes_as_recorded(*probe.get(), matrix)),
                   .untagged_as_bt709 = probe.get() && probe.get()->untagged() && probe.get()->reads_as_bt709(),
                   .decode_rate = rate,
                   .crossfade = static_cast<uint32_t>(std::round(0.2 * fps))};
    const fs::path written = staged.stage(output);
    // ffmpeg names the file it writes; the person asked for the other one.
    auto told = [&staged](base::Result<void> ran) {
        if (!ran) ran.error().message = staged.naming_targets(std::move(ran.error().message));
        return ran;
    };

    if (options.gif) {
        // Two runs over the same frames: the palette first, then the frames mapped onto it.
        PrivateFolder work = TRY(PrivateFolder::create("vesperlark-palette-"));
        const fs::path palette = work.path() / "palette.png";
        TRYV(transcode(f, {.encoder_arguments = gif_palette_arguments(width, height, fps, palette), .output_folder = work.path()},
                      progress, cancel));
        const uint64_t first = progress.done.load(std::memory_order_relaxed);
        TRYV(told(transcode(f,
                           {.encoder_arguments = gif_encoder_arguments(width, height, fps, palette, written),
                            .output_folder = written.parent_path(),
                            .done_before = first},
                           progress, cancel)));
    } else {
        Mp4Encoder encoder{.width = width,
                           .height = height,
                           .fps = fps,
                           .recording = recording,
                           .music = sound.music,
                           .graph = sound.graph,
                           .mute = options.mute,
                           .burn = burn_folder.has_value(),
                           .output = written};
        std::optional<PrivateFolder> script_folder;
        if (sound.graph && sound.graph->size() > longest_graph_argument) {
            script_folder = TRY(PrivateFolder::create("vesperlark-graph-"));
            encoder.graph_script = script_folder->path() / "graph.txt";
            TRYV(base::write_file(*encoder.graph_script, *sound.graph));
        }
        std::optional<fs::path> encoder_folder;
        if (burn_folder) encoder_folder = burn_folder->path();
        auto ran = transcode(
            f,
            {.encoder_arguments = mp4_encoder_arguments(encoder),
             .output_folder = written.parent_path(),
             .encoder_folder = encoder_folder,
             .yuv420p = true},
            progress, cancel);
        if (burn_folder) burn_folder->remove();
        TRYV(told(std::move(ran)));
    }
    // The recording's length is known to the hundredth only, so a frame fewer than expected
    // may come: the export is whole all the same, and its progress ends full.
    const uint64_t written_frames = progress.done.load(std::memory_order_relaxed);
    if (written_frames < progress.total.load(std::memory_order_relaxed))
        progress.total.store(written_frames, std::memory_order_relaxed);
    return staged.commit();
}

base::Result<void> export_with_cleanup(const fs::path& take_folder, const core::Project& project,
                                       const fs::path& output, const ExportOptions& options, ExportProgress& progress,
                                       const std::atomic<bool>& cancel) {
    // What the export wrote lives under temporary names until it succeeds, and those are
    // removed when it fails; the files of an earlier export are never touched.
    return export_take(take_folder, project, output, options, progress, cancel);
}

base::Result<void> export_take_folder(const fs::path& take_folder, const fs::path& output,
                                      const ExportOptions& options, ExportProgress& progress,
                                      const std::atomic<bool>& cancel) {
    auto project = core::Project::load(take_folder / "project.json");
    if (!project) return std::unexpected(project.error().with_prefix("Reading the project: "));
    return export_with_cleanup(take_folder, *project, output, options, progress, cancel);
}

}  // namespace vesperlark::exporting
