/*
 * Draws the inspector section that cuts pauses out of a take, and handles its checkbox and two
 * sliders. Blank cutting needs a measured loudness, so a tick is applied at once when the shared
 * sound analysis already holds one, and otherwise starts the analysis. Edits go through the
 * editor's operations to the project, and the next render takes the sliders and the summary from
 * there.
 */
#include <fmt/format.h>

#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/editor/panels/sound_analysis.hpp"
#include "app/shell/ffmpeg_help.hpp"
#include "core/time_map.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;
using Kind = SoundAnalysis::Kind;

namespace {

// The change reaches the project only while the loudness is known.
void apply_blank_params(const EditorState& state, ui::Signal<SoundAnalysis> sound_analysis,
                        const std::function<void(core::BlankParams&)>& change) {
    const SoundAnalysis& status = sound_analysis.peek();
    // A finished analysis may still carry no loudness, so both are tested before the dereference
    // below; without one the slider's edit is dropped.
    if (status.kind != Kind::Done || !status.loudness) return;
    // No commit here: the slider that calls this commits when it is let go, so a whole drag
    // becomes one undo step.
    update_blank_params(state, change, *status.loudness);
}

}  // namespace

std::string blanks_summary(const core::Project& project) {
    // A cut marked keep stays in the list but takes nothing out, so it isn't counted: three cuts
    // with one kept read "2 cuts".
    size_t cut = 0;
    for (const core::Cut& c : project.cuts)
        if (!c.keep) ++cut;
    std::vector<core::Range> kept = core::kept_ranges(project);
    // Both lengths lose their fractions: two cuts that leave 75.5 s of a 90 s recording read "2
    // cuts · 1:30 → 1:15".
    return fmt::format("{} · {} → {}. The hatched stretches on the timeline are cut; click one to keep it.",
                       cut == 1 ? std::string("1 cut") : fmt::format("{} cuts", cut), mss_text(project.duration),
                       mss_text(core::total_length(kept)));
}

void on_cut_pauses_toggle(const BlanksPanelProps& props, bool checked) {
    const EditorState& state = props.state;
    // Turning it off needs no loudness, so this comes before the status is looked at.
    if (!checked) {
        disable_blank_cutting(state);
        commit_edit(state);
        return;
    }
    const SoundAnalysis& status = props.sound_analysis.peek();
    switch (status.kind) {
    case Kind::Done:
        if (!status.loudness) return;
        enable_blank_cutting(state, *status.loudness);
        commit_edit(state);
        return;
    case Kind::Idle:
    case Kind::Failed:
    // With no loudness to work from, this branch makes no edit or commit of its own; it hands the
    // state to the analysis instead.
    case Kind::FfmpegMissing: start_sound_analysis(props.folder, props.sound_analysis, state, true); return;
    case Kind::Listening:
    case Kind::NoSound: return;  // the box is disabled then
    }
}

Element BlanksPanel(const BlanksPanelProps& props) {
    const EditorState& state = props.state;
    // Once per mount: a take whose blank cutting was turned on without a stored loudness (from
    // outside the window) is measured now.
    ui::use_hook<bool>([&] {
        // Testing for Idle keeps a remount from starting a second analysis while one runs, or from
        // repeating one that has ended.
        if (state.project.peek().blanks && props.sound_analysis.peek().kind == Kind::Idle)
            start_sound_analysis(props.folder, props.sound_analysis, state, false);
        return true;
    });
    const core::Project& project = state.project.read();
    const SoundAnalysis& status = props.sound_analysis.read();

    std::optional<Element> line;
    switch (status.kind) {
    case Kind::Idle:
    case Kind::Done: break;
    case Kind::Listening: line = hint("Listening to the recording…"); break;
    case Kind::NoSound: line = hint("This recording has no sound, so there are no pauses to find."); break;
    case Kind::Failed: line = error_line(status.error); break;
    case Kind::FfmpegMissing:
        line = ui::fragment(error_line(status.error), ui::component(ffmpeg_help::FfmpegHelp),
                            el("button").on("click", [props] {
                                start_sound_analysis(props.folder, props.sound_analysis, props.state, true);
                            })("Try again"));
        break;
    }

    std::optional<Element> tuning;
    if (project.blanks) {
        const core::BlankParams& params = *project.blanks;
        // The slider works in double, while the threshold is held in single precision, hence the
        // cast.
        auto on_silence_threshold = ui::Callback<double>([state, analysis = props.sound_analysis](double v) {
            apply_blank_params(state, analysis, [v](core::BlankParams& p) { p.threshold_db = static_cast<float>(v); });
        });
        auto on_min_pause = ui::Callback<double>([state, analysis = props.sound_analysis](double v) {
            apply_blank_params(state, analysis, [v](core::BlankParams& p) { p.min_pause_secs = v; });
        });
        tuning = ui::fragment(slider({"Silence below", db_text(params.threshold_db),
                                      static_cast<double>(params.threshold_db), -60, -25, 1, on_silence_threshold,
                                      state}),
                              slider({"Pauses longer than", seconds_text(params.min_pause_secs, 1),
                                      params.min_pause_secs, 0.3, 3, 0.1, on_min_pause, state}),
                              hint(blanks_summary(project)));
    }

    bool disabled = status.kind == Kind::Listening || status.kind == Kind::NoSound;
    // The status serves as the checkbox's identity. A tick that starts an analysis may leave the
    // project unchanged, and the next status then makes a new box that shows the project's state
    // and not the tick.
    return el("div").cls("blanks")(
        heading("Blanks"),
        check_row("Cut the pauses", project.blanks.has_value(), disabled,
                  [props](bool checked) { on_cut_pauses_toggle(props, checked); }, std::nullopt,
                  std::to_string(static_cast<int>(status.kind))),
        std::move(line), std::move(tuning));
}

}  // namespace vesperlark::editor::panels
