#pragma once
// The blank-cutting side of the take's sound analysis: the measurement started from the
// blanks panel, which, when it succeeds, may also find the pauses and commit them.

#include <filesystem>

#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor::panels {

// Sets Listening and starts analyse_sound_task, owned by the component that calls it. Each
// caller checks the status first.
void start_sound_analysis(const std::filesystem::path& folder, ui::Signal<SoundAnalysis> sound_analysis,
                          const EditorState& state, bool apply_blanks);

// Measures the take's sound into the status; with a loudness, when blank cutting is on without
// pauses yet, or when asked (`apply_blanks`), finds the pauses and commits them as one step.
ui::Task analyse_sound_task(std::filesystem::path folder, ui::Signal<SoundAnalysis> sound_analysis,
                            EditorState state, bool apply_blanks);

}  // namespace vesperlark::editor::panels
