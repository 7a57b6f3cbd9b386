/*
 * Draws the panel for one piece of music: its times, its place in the song, volume and fade, plus
 * the lowering under the voice that all the music shares. Sliders edit the project live and leave
 * the commit to the slider itself; the checkbox, the delete button and a change of song commit on
 * their own. The sound analysis matters here just for the messages under the lowering slider. A
 * new song is copied into the take before the project refers to it.
 */
#include <fmt/format.h>

#include "app/editor/actions/bridge.hpp"
#include "app/editor/items.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/shell/ffmpeg_help.hpp"
#include "app/store/take_files.hpp"
#include "core/music.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;
using Kind = SoundAnalysis::Kind;

std::string music_line(const core::Project& project, size_t index) {
    // The index must be valid, since at() throws for one past the end; the panel checks it before
    // calling.
    std::string line = "♪ " + project.music.at(index).name + " · ";
    // The piece is matched by its index in the project, not by its position among the tracks. One
    // that runs from 12 s to 30.5 s of the video reads "plays for 18.5 s of the video"; a piece
    // with no track falls through to the line below.
    for (const core::MusicTrack& track : core::music_on_timeline(project))
        if (track.index == index) return line + fmt::format("plays for {} s of the video", fixed(track.until - track.at, 1));
    return line + "all of it is cut from the video";
}

void on_change_song(const std::filesystem::path& folder, const EditorState& state, size_t index,
                    const std::vector<std::string>& files) {
    // There is nothing to do without a chosen file, and front() below needs at least one.
    if (files.empty()) return;
    auto copied = store::copy_into_take(folder, files.front(), "music");
    // A failed copy returns before any edit, so the piece keeps its old song, no undo step is
    // made, and the notice tells the user why.
    if (!copied) {
        state.notice.set("Can't use that song: " + copied.error().message);
        return;
    }
    // Both paths are handed over: the copy inside the take and the file the user picked.
    replace_music_song(state, index, std::move(*copied), files.front());
    commit_edit(state);
}

Element MusicPanel(const MusicPanelProps& props) {
    const EditorState& state = props.state;
    const core::Project& project = state.project.read();
    const size_t i = props.index;
    // The editor screen mounts the panel for an item that is there; a render that comes before
    // the screen's own after a removal shows nothing.
    if (i >= project.music.size()) return ui::empty();
    const core::Music& piece = project.music[i];
    const double duration = project.duration;
    const double start = piece.start, end = piece.end;

    // Start and stop are set as a pair, so each slider sends its own new value with the other end
    // as rendered.
    auto on_music_start = ui::Callback<double>([=](double v) { set_music_piece_times(state, i, v, end, duration); });
    auto on_music_stop = ui::Callback<double>([=](double v) { set_music_piece_times(state, i, start, v, duration); });
    auto on_music_from = ui::Callback<double>([=](double v) { set_music_from(state, i, v); });
    auto on_music_volume = ui::Callback<double>([=](double v) { set_music_volume(state, i, v); });
    auto on_music_fade = ui::Callback<double>([=](double v) { set_music_fade(state, i, v); });
    // This takes no index, because the lowering is one setting for the whole project.
    auto on_duck_toggle = [state](bool on) {
        set_duck_enabled(state, on);
        commit_edit(state);
    };
    auto on_delete_music = [state, i, selected = props.selected_music] {
        // Cleared before the removal, so that the selected index can't come to name the piece that
        // moves into this place.
        selected.set(std::nullopt);
        remove_music(state, i);
        commit_edit(state);
    };
    auto on_music_done = [selected = props.selected_music] { selected.set(std::nullopt); };
    // A range input holds its thumb within its maximum, so the range grows to fit a later starting
    // point: 750 gives a maximum of 750, while 120 leaves it at 600.
    const double from_max = piece.from > 600 ? piece.from : 600;  // a from that is not a number: 600

    std::optional<Element> ducking;
    if (project.duck) {
        auto on_duck_level = ui::Callback<double>([state](double v) { set_duck_level(state, v); });
        std::optional<Element> line;
        const SoundAnalysis& status = props.sound_analysis.read();
        // The status adds a line but never hides the slider, so the level can be set while the
        // analysis runs or after it fails.
        switch (status.kind) {
        case Kind::Idle:
        case Kind::Done: break;
        case Kind::Listening: line = hint("Listening for your voice…"); break;
        case Kind::NoSound: line = hint("This recording has no sound, so there's no voice to make room for."); break;
        case Kind::Failed: line = error_line(status.error); break;
        case Kind::FfmpegMissing:
            line = ui::fragment(error_line(status.error), ui::component(ffmpeg_help::FfmpegHelp),
                                el("button").on("click", [analysis = props.sound_analysis] {
                                    analysis.set(SoundAnalysis::idle());  // the preview feeds measure again
                                })("Try again"));
            break;
        }
        // The level is a fraction shown as a percent, so 0.25 reads "25%" and the slider runs from
        // 5% to 80%.
        ducking = ui::fragment(slider({"Under the voice", percent_text(*project.duck),
                                       static_cast<double>(*project.duck), 0.05, 0.8, 0.05, on_duck_level, state}),
                               std::move(line));
    }

    return el("div")(
        heading("Music " + std::to_string(i + 1)), hint(music_line(project, i)),
        el("div")(slider({"Starts at", mss_text(start), start, 0, duration, 0.05, on_music_start, state}),
                  slider({"Stops at", mss_text(end), end, 0, duration, 0.05, on_music_stop, state}),
                  slider({"From the song's", mss_text(piece.from), piece.from, 0, from_max, 0.5, on_music_from, state}),
                  slider({"Volume", percent_text(piece.volume), static_cast<double>(piece.volume), 0, 1, 0.01,
                          on_music_volume, state}),
                  slider({"Fade in and out", seconds_text(piece.fade, 1), piece.fade, 0, 5, 0.1, on_music_fade,
                          state})),
        check_row("Lower the music while I speak", project.duck.has_value(), false, on_duck_toggle,
                  "For all the music in this video"),
        std::move(ducking),
        el("div").cls("buttons")(
            el("button").on("click", [start] { actions::seek_preview(start); })("Go to start"),
            el("label").cls("button").attr("title", "Another song, playing at the same moments")(
                "Change song", el("input")
                                   .attr("type", "file")
                                   .attr("accept", "audio/*,.mp3,.m4a,.wav,.aac,.flac")
                                   .attr("hidden", true)
                                   .on("change", [folder = props.folder, state, i](const ui::Event& e) {
                                       // The file input is hidden inside a label styled as a
                                       // button; a click on the label reaches the input and opens
                                       // the file picker.
                                       on_change_song(folder, state, i, e.files);
                                   })),
            el("button").cls("danger").attr("title", "⌫").on("click", on_delete_music)("Delete"),
            el("button").on("click", on_music_done)("Done")),
        hint("The music starts and stops at these moments of the recording, wherever cuts and the speed put them in "
             "the video, and plays at its own speed in between."));
}

}  // namespace vesperlark::editor::panels
