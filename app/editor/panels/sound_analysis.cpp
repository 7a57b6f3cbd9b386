/*
 * Runs the sound measurement as a spawned task and, once it yields a loudness, decides from the
 * project as it stands then whether to look for pauses.
 */
#include "app/editor/panels/sound_analysis.hpp"

#include "app/editor/operations.hpp"

namespace vesperlark::editor::panels {

void start_sound_analysis(const std::filesystem::path& folder, ui::Signal<SoundAnalysis> sound_analysis,
                          const EditorState& state, bool apply_blanks) {
    sound_analysis.set(SoundAnalysis::listening());
    ui::spawn(analyse_sound_task(folder, sound_analysis, state, apply_blanks));
}

ui::Task analyse_sound_task(std::filesystem::path folder, ui::Signal<SoundAnalysis> sound_analysis,
                            EditorState state, bool apply_blanks) {
    auto measuring = measure_sound(folder, sound_analysis);
    std::shared_ptr<const core::Loudness> loudness = co_await measuring;
    // A null loudness ends the task here, so blank detection never starts without a measurement.
    if (!loudness) co_return;
    // The project as it is now, not as it was when the measurement started.
    const core::Project& project = state.project.peek();
    // Existing cuts are left as they are unless apply_blanks asks for a new detection.
    if ((project.blanks && project.cuts.empty()) || apply_blanks) apply_blank_detection(state, *loudness);
}

}  // namespace vesperlark::editor::panels
