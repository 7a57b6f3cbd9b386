/*
 * Makes the edits that happen at the playhead: zooms, splits, trims, masks and songs.
 * playhead_action_callbacks wraps the helpers in callbacks that read the playhead when they are
 * called and pass that time on. A helper makes its change through the shared EditorState, calls
 * commit_edit, and then adjusts the selection or sets a notice saying why nothing was added. Songs
 * come in two ways, from a picked file that is first copied into the take, or by starting again
 * one the project already has.
 */
#include "app/editor/actions/playhead.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/editor/items.hpp"
#include "app/store/take_files.hpp"
#include "core/music.hpp"

namespace vesperlark::editor::actions {

namespace fs = std::filesystem;

namespace {

// Used as the end of a new song, whose length isn't known here. An item still carrying it doesn't
// pass the end <= t test in continuation_at.
constexpr double open_end = std::numeric_limits<double>::infinity();

void add_zoom_here(const EditorState& state, const core::EventLog& events, double t, const Selections& s) {
    std::optional<core::Point> p = events.cursor_at(t);
    // The end is held to the recording's duration, so a zoom added at 59 in a recording of 60 ends
    // at 60 at the latest. Without a cursor position at t the zoom centres on 0.5, 0.5.
    core::Zoom zoom{.start = t,
                    .end = std::min(t + zoom_length_at_playhead, state.project.peek().duration),
                    .scale = zoom_scale_at_playhead,
                    .x = p ? p->x : 0.5f,
                    .y = p ? p->y : 0.5f};
    auto [inserted, index] = add_zoom(state, zoom);
    commit_edit(state);
    if (!inserted) {
        state.notice.set(no_room_for_zoom);
        return;
    }
    // The mask selection has to go because delete_selected looks at masks before zooms: left in
    // place, Delete would remove the old mask instead of the new zoom.
    s.selected_mask.set(std::nullopt);
    s.selected_zoom.set(index);
}

void split_here(const EditorState& state, double t) {
    bool added = split_clip_at(state, t);
    commit_edit(state);
    if (!added) state.notice.set(too_close_to_split);
}

void trim_here(const EditorState& state, double t, bool before, const Selections& s) {
    trim_at(state, t, before);
    commit_edit(state);
    // The selected pair names a clip as it was before the trim, so it is dropped rather than left
    // pointing into changed clips.
    s.selected_clip.set(std::nullopt);
}

void add_mask_here(const EditorState& state, double t, const Selections& s) {
    // Adding a mask has no refusal to handle, so the new index is selected directly once the other
    // kinds are cleared.
    size_t index = add_mask_at(state, t);
    commit_edit(state);
    s.selected_zoom.set(std::nullopt);
    s.selected_clip.set(std::nullopt);
    s.selected_music.set(std::nullopt);
    s.selected_mask.set(index);
}

// The song that the music key starts again at t: the latest item that has ended by t (going
// on from where it stopped playing), else the last item (from the song's beginning).
std::optional<core::Music> continuation_at(const core::Project& project, double t) {
    const auto& music = project.music;
    if (music.empty()) return std::nullopt;
    size_t source = music.size() - 1;
    bool ended = false;
    // Walking from the back finds the last entry that has ended, which is the latest one as long
    // as the list is in time order. An item ending exactly at t counts as ended.
    for (size_t i = music.size(); i-- > 0;) {
        if (music[i].end <= t) {
            source = i;
            ended = true;
            break;
        }
    }
    // The time played comes from the timeline, not from end minus start. An item with from = 5
    // whose piece runs from 10 to 22 has played 12, so the continuation starts at 17 in the song.
    // Without a matching piece played stays 0.
    double played = 0;
    for (const core::MusicTrack& piece : core::music_on_timeline(project))
        if (piece.index == source) played = piece.until - piece.at;
    const core::Music& from = music[source];
    return core::Music{.file = from.file,
                       .name = from.name,
                       .start = t,
                       .end = open_end,
                       .from = ended ? from.from + played : 0.0,
                       .volume = from.volume,
                       .fade = from.fade};
}

void toggle_music_here(const EditorState& state, double t, const Selections& s) {
    const core::Project& project = state.project.peek();
    // The continuation is a copy made before any edit, so it doesn't depend on the project
    // reference once the state changes.
    std::optional<core::Music> next = continuation_at(project, t);
    // Music sounding at t means the key ends it there; otherwise the key starts a song.
    if (auto i = core::music_index_at(project.music, t)) {
        end_music_at(state, *i, t);
        commit_edit(state);
        s.selected_music.set(std::nullopt);
        return;
    }
    if (!next) {
        state.notice.set(no_song_yet);
        return;
    }
    // The song that starts again isn't selected, unlike one added from a file.
    auto [inserted, index] = add_music(state, std::move(*next));
    commit_edit(state);
    (void)index;
    if (!inserted) state.notice.set(no_room_for_music);
}

void add_song_here(const fs::path& folder, const EditorState& state, double t, const fs::path& chosen,
                   const Selections& s) {
    // The copy comes first, and a failure returns before the project is touched. The project then
    // stores the name of the copy, not the path the person chose.
    auto copied = store::copy_into_take(folder, chosen, "music");
    if (!copied) {
        state.notice.set("Can't use that song: " + copied.error().message);
        return;
    }
    std::string name = song_name_of(chosen);
    // Falls back to the copied file's name so the item isn't left without a label.
    if (name.empty()) name = *copied;
    auto [inserted, index] = add_music(state, core::Music{.file = *copied,
                                                          .name = std::move(name),
                                                          .start = t,
                                                          .end = open_end,
                                                          .from = 0,
                                                          .volume = song_volume_at_playhead,
                                                          .fade = song_fade_at_playhead});
    commit_edit(state);
    if (!inserted) {
        state.notice.set(no_room_for_music);
        return;
    }
    s.selected_zoom.set(std::nullopt);
    s.selected_clip.set(std::nullopt);
    s.selected_mask.set(std::nullopt);
    s.selected_music.set(index);
}

}  // namespace

// The callbacks hold their own copies of the folder, state and signals, and a share of the event
// log, so they don't rely on the caller's variables staying alive.
PlayheadActions playhead_action_callbacks(const fs::path& folder, const EditorState& state,
                                          std::shared_ptr<const core::EventLog> events, ui::Signal<double> playhead,
                                          const Selections& selections) {
    return {
        .add_zoom_at_playhead = [state, events, playhead, selections] {
            add_zoom_here(state, *events, playhead.peek(), selections);
        },
        .split_at_playhead = [state, playhead] { split_here(state, playhead.peek()); },
        .trim_at_playhead = [state, playhead, selections](bool before) {
            trim_here(state, playhead.peek(), before, selections);
        },
        .add_song_at_playhead = [folder, state, playhead, selections](fs::path chosen) {
            add_song_here(folder, state, playhead.peek(), chosen, selections);
        },
        .toggle_music_at_playhead = [state, playhead, selections] {
            toggle_music_here(state, playhead.peek(), selections);
        },
        .add_mask_at_playhead = [state, playhead, selections] {
            add_mask_here(state, playhead.peek(), selections);
        },
    };
}

void on_add_music_click(ui::Signal<bool> picker_open) { picker_open.set(true); }

// The picker closes even when nothing was chosen, and of several paths just the first is used.
void on_music_pick(ui::Signal<bool> picker_open, const PlayheadActions& actions,
                   const std::vector<std::string>& paths) {
    picker_open.set(false);
    if (!paths.empty()) actions.add_song_at_playhead(fs::path(paths.front()));
}

void on_music_pick_cancel(ui::Signal<bool> picker_open) { picker_open.set(false); }

}  // namespace vesperlark::editor::actions
