/*
 * Supplies the take's loudness to the editor, from loudness.json when that loads and otherwise by
 * a measurement. `measure_sound` waits for the blocking job, then peels its outcome layer by layer
 * and sets the status once on whichever path it ends.
 */
#include "app/editor/sound_analysis.hpp"

#include "app/store/loudness_cache.hpp"

namespace vesperlark::editor {

SoundAnalysis initial_sound_analysis(const std::filesystem::path& take_folder) {
    auto loaded = core::Loudness::load(take_folder / "loudness.json");
    if (!loaded) return SoundAnalysis::idle();
    return SoundAnalysis::done(std::make_shared<const core::Loudness>(std::move(*loaded)));
}

ui::Async<std::shared_ptr<const core::Loudness>> measure_sound(std::filesystem::path take_folder,
                                                               ui::Signal<SoundAnalysis> status) {
    // The job holds its own copy of the folder and never touches `status`, which is set only after
    // the wait. Listening isn't set here.
    auto job = ui::blocking([take_folder] { return store::write_loudness_cache(take_folder); });
    auto outcome = co_await job;
    if (!outcome) {  // the job itself failed
        status.set(SoundAnalysis::failed(outcome.error().message));
        co_return nullptr;
    }
    auto& measured = *outcome;
    if (!measured) {
        const base::Error& e = measured.error();
        status.set(e.kind == base::ErrorKind::FfmpegMissing ? SoundAnalysis::ffmpeg_missing(e.message)
                                                            : SoundAnalysis::failed(e.message));
        co_return nullptr;
    }
    // The measurement succeeded but holds no loudness: the take has no sound, which isn't an
    // error.
    if (!*measured) {
        status.set(SoundAnalysis::no_sound());
        co_return nullptr;
    }
    auto loudness = std::make_shared<const core::Loudness>(std::move(**measured));
    status.set(SoundAnalysis::done(loudness));
    co_return loudness;
}

}  // namespace vesperlark::editor
