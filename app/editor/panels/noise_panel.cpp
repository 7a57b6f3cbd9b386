/*
 * Draws the background noise section: a checkbox that turns the reduction on or off and, while it
 * is on, a strength slider. The project's optional strength is the switch as well as the amount,
 * so an empty one means off.
 */
#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

Element NoisePanel(const NoisePanelProps& props) {
    const EditorState& state = props.state;
    const std::optional<float>& denoise = state.project.read().denoise;
    bool silent = props.sound_analysis.read().kind == SoundAnalysis::Kind::NoSound;

    auto on_reduce_noise_toggle = [state](bool on) {
        set_denoise_enabled(state, on);
        commit_edit(state);
    };
    std::optional<Element> below;
    // Tested before the strength: a take without sound gets this hint and a disabled box, even if
    // a strength is set.
    if (silent) {
        below = hint("This recording has no sound, so there's no noise to take out.");
    } else if (denoise) {
        // Edits without a commit, which the slider makes on release; a strength of 0.5 is shown as
        // "Medium".
        auto on_noise_strength = ui::Callback<double>([state](double v) { set_denoise_strength(state, v); });
        below = ui::fragment(
            slider({"Strength", strength_word(*denoise), static_cast<double>(*denoise), 0, 1, 0.05, on_noise_strength,
                    state}),
            hint("Takes the steady hum, hiss or fan out of your voice, not the music. It applies when you export: the "
                 "preview plays the sound as recorded."));
    }
    return el("div").cls("noise")(heading("Background noise"),
                                  check_row("Reduce background noise", denoise.has_value(), silent,
                                            on_reduce_noise_toggle),
                                  std::move(below));
}

}  // namespace vesperlark::editor::panels
