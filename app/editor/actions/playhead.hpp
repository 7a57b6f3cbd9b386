#pragma once
// The actions at the playhead: a zoom, a split, a trim of what lies before or after, a hidden
// area, a chosen song, and the music key that ends the song under the playhead or starts the
// last one again there. Each makes one edit, commits it as one undo step, then selects what
// it added or tells the person, in the notice, why nothing happened.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/editor/selection.hpp"
#include "app/editor/state.hpp"
#include "core/cursor.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor::actions {

inline constexpr double zoom_length_at_playhead = 2.5;
inline constexpr float zoom_scale_at_playhead = 1.8f;
inline constexpr float song_volume_at_playhead = 0.3f;
inline constexpr double song_fade_at_playhead = 1.0;

inline constexpr const char* no_room_for_zoom = "There's no room for a zoom here: move the playhead to a gap.";
inline constexpr const char* too_close_to_split = "Too close to the start, the end or another split to split here.";
inline constexpr const char* no_room_for_music = "There's no room for music here: move the playhead.";
inline constexpr const char* no_song_yet = "Choose a song with + Music first.";

struct PlayheadActions {
    ui::Callback<> add_zoom_at_playhead;
    ui::Callback<> split_at_playhead;
    ui::Callback<bool> trim_at_playhead;  // true: what lies before the playhead
    ui::Callback<std::filesystem::path> add_song_at_playhead;
    ui::Callback<> toggle_music_at_playhead;
    ui::Callback<> add_mask_at_playhead;
};

// The six callbacks, each keeping copies of the handles it needs.
PlayheadActions playhead_action_callbacks(const std::filesystem::path& folder, const EditorState& state,
                                          std::shared_ptr<const core::EventLog> events, ui::Signal<double> playhead,
                                          const Selections& selections);

// The song picker's handlers: "+ Music" opens it; a pick closes it and adds the first song.
void on_add_music_click(ui::Signal<bool> picker_open);
void on_music_pick(ui::Signal<bool> picker_open, const PlayheadActions& actions,
                   const std::vector<std::string>& paths);
void on_music_pick_cancel(ui::Signal<bool> picker_open);

}  // namespace vesperlark::editor::actions
