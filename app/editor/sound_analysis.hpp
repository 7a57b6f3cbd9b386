#pragma once
// The state of the take's loudness measurement, one reactive status per open take, and the
// measurement's steps that every starter shares: write_loudness_cache on the blocking pool,
// its outcome mapped onto the status. The inspector's panels start it for blank cutting;
// the preview feeds start it for ducking and noise reduction.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/loudness.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor {

struct SoundAnalysis {
    enum class Kind { Idle, Listening, Done, NoSound, Failed, FfmpegMissing };
    Kind kind = Kind::Idle;
    std::shared_ptr<const core::Loudness> loudness;  // Done
    std::string error;                               // Failed, FfmpegMissing

    static SoundAnalysis idle() { return {}; }
    static SoundAnalysis listening() { return {Kind::Listening, nullptr, {}}; }
    static SoundAnalysis done(std::shared_ptr<const core::Loudness> l) { return {Kind::Done, std::move(l), {}}; }
    static SoundAnalysis no_sound() { return {Kind::NoSound, nullptr, {}}; }
    static SoundAnalysis failed(std::string e) { return {Kind::Failed, nullptr, std::move(e)}; }
    static SoundAnalysis ffmpeg_missing(std::string e) { return {Kind::FfmpegMissing, nullptr, std::move(e)}; }

    // The same status; a Done compares its shared record, not the levels.
    bool operator==(const SoundAnalysis&) const = default;
};

// What the editor knows when it opens a take: Done with loudness.json when it reads, else Idle.
SoundAnalysis initial_sound_analysis(const std::filesystem::path& take_folder);

// Measures the take's sound on the blocking pool and writes the outcome into `status`. Gives
// the loudness when it was measured (so that a caller may go on with it), else none.
ui::Async<std::shared_ptr<const core::Loudness>> measure_sound(std::filesystem::path take_folder,
                                                               ui::Signal<SoundAnalysis> status);

}  // namespace vesperlark::editor
