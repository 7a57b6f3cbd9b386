#pragma once
// The edit operations on the take's lists of items: zooms, hidden areas, music items, clips
// (splits and the ranges left out of the video) and the keep marks of the pauses. Each is one
// edit of the editor state and leaves the commit to its caller, except the four that the
// preview's messages and keys call alone (delete_zoom, delete_mask, delete_music and
// set_mask_piece_rect), which commit by themselves. None reads or changes a selection.
//
// An index names an item of its list as the list is now; an index past the end changes
// nothing (undo, redo and the reload of project.json can shorten a list under a selection).
// All times are seconds of the recording.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "app/editor/state.hpp"
#include "core/project.hpp"
#include "core/zoom.hpp"

namespace vesperlark::editor {

inline constexpr double mask_length_at_playhead = 3.0;
inline constexpr float mask_width_of_view = 0.25f;
inline constexpr float mask_height_of_view = 0.08f;
inline constexpr double shortest_music_end = 0.5;  // an item ended sooner after its start goes
inline constexpr double shortest_trim = 1e-6;

// What an insertion gives: whether it went in, and the position it took or would have taken.
using Inserted = std::pair<bool, size_t>;

// Zooms.
void set_zoom_piece_times(const EditorState& state, size_t i, double start, double end, double duration);
void set_zoom_scale(const EditorState& state, size_t i, double value);
void set_zoom_x(const EditorState& state, size_t i, double value);
void set_zoom_y(const EditorState& state, size_t i, double value);
void remove_zoom(const EditorState& state, size_t i);
Inserted add_zoom(const EditorState& state, core::Zoom zoom);
void delete_zoom(const EditorState& state, size_t i);  // commits

// Hidden areas.
void set_mask_cover(const EditorState& state, size_t i, core::Cover cover);
void set_mask_piece_times(const EditorState& state, size_t i, double start, double end, double duration);
void remove_mask(const EditorState& state, size_t i);
// A solid area in the middle of what is visible at t, 3 s long; appended last. Gives its index.
size_t add_mask_at(const EditorState& state, double t);
void set_mask_piece_rect(const EditorState& state, size_t i, float x, float y, float w, float h);  // commits
void delete_mask(const EditorState& state, size_t i);                                              // commits

// Music.
void set_music_piece_times(const EditorState& state, size_t i, double start, double end, double duration);
void set_music_from(const EditorState& state, size_t i, double value);
void set_music_volume(const EditorState& state, size_t i, double value);
void set_music_fade(const EditorState& state, size_t i, double value);
// Item i plays the copy `file` of the song at `chosen`, from its beginning.
void replace_music_song(const EditorState& state, size_t i, std::string file, const std::filesystem::path& chosen);
void remove_music(const EditorState& state, size_t i);
Inserted add_music(const EditorState& state, core::Music item);
// Item i ends at t, or goes when t lies less than 0.5 s after its start.
void end_music_at(const EditorState& state, size_t i, double t);
void delete_music(const EditorState& state, size_t i);  // commits

// Clips and pauses.
// Leaves the clip [a, b] out of the video, or puts it back when its midpoint is left out.
void toggle_clip_removed(const EditorState& state, double a, double b);
// A split at t, and everything before t (or after it) left out.
void trim_at(const EditorState& state, double t, bool before);
bool split_clip_at(const EditorState& state, double t);
void toggle_cut_keep(const EditorState& state, size_t i);

// The name a song file shows: its name without the last extension, as valid text.
std::string song_name_of(const std::filesystem::path& chosen);

}  // namespace vesperlark::editor
