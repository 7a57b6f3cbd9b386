/*
 * Changes the lists of the open project: zooms, masks, music, cuts, splits and removed ranges.
 * Every change goes through edit_project as a function on the Project, and items are named by
 * their index, which is checked inside that function, so an index past the end changes nothing.
 * Rules that involve an item's neighbours or the recording's length are left to the core
 * functions. The delete functions and set_mask_piece_rect also call commit_edit after their
 * change; the others don't.
 */
#include "app/editor/items.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "core/music.hpp"
#include "core/time_map.hpp"

namespace vesperlark::editor {

using core::Project;

namespace {

// An edit of item i of one list; nothing changes when i is past its end.
template <class List, class F>
void edit_item(const EditorState& state, List Project::*list, size_t i, F&& change) {
    // The index is checked against the list as it is during the edit, not as the caller last saw
    // it. The item is passed as a reference into the vector, so a change must not add to or erase
    // from the same list.
    edit_project(state, [&](Project& p) {
        auto& items = p.*list;
        if (i < items.size()) change(p, items[i]);
    });
}

// Erases item i. The items after it move down by one, so an index kept for any of them is out of
// date afterwards.
template <class List>
void erase_item(const EditorState& state, List Project::*list, size_t i) {
    edit_project(state, [&](Project& p) {
        auto& items = p.*list;
        if (i < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    });
}

}  // namespace

// ---- Zooms

void set_zoom_piece_times(const EditorState& state, size_t i, double start, double end, double duration) {
    // The core function takes the whole list, since the limits of one zoom depend on the others;
    // hence the index check here instead of edit_item.
    edit_project(state, [&](Project& p) {
        if (i < p.zooms.size()) core::set_zoom_times(p.zooms, i, start, end, duration);
    });
}

// The value is stored as given, only narrowed to float; no range is applied here. The same goes
// for x and y below.
void set_zoom_scale(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::zooms, i, [&](Project&, core::Zoom& z) { z.scale = static_cast<float>(value); });
}

void set_zoom_x(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::zooms, i, [&](Project&, core::Zoom& z) { z.x = static_cast<float>(value); });
}

void set_zoom_y(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::zooms, i, [&](Project&, core::Zoom& z) { z.y = static_cast<float>(value); });
}

void remove_zoom(const EditorState& state, size_t i) { erase_item(state, &Project::zooms, i); }

// The result is filled in by the function given to edit_project and read as soon as that returns,
// so the edit has to run at once and not later.
Inserted add_zoom(const EditorState& state, core::Zoom zoom) {
    Inserted result{false, 0};
    edit_project(state, [&](Project& p) { result = core::insert_zoom(p.zooms, zoom); });
    return result;
}

// Unlike remove_zoom, this also commits the edit.
void delete_zoom(const EditorState& state, size_t i) {
    erase_item(state, &Project::zooms, i);
    commit_edit(state);
}

// ---- Hidden areas

void set_mask_cover(const EditorState& state, size_t i, core::Cover cover) {
    edit_item(state, &Project::masks, i, [&](Project&, core::Mask& m) { m.cover = cover; });
}

// Only the mask itself is passed on, so its neighbours don't limit it, unlike the times of zooms
// and music.
void set_mask_piece_times(const EditorState& state, size_t i, double start, double end, double duration) {
    edit_item(state, &Project::masks, i,
              [&](Project&, core::Mask& m) { core::set_mask_times(m, start, end, duration); });
}

void remove_mask(const EditorState& state, size_t i) { erase_item(state, &Project::masks, i); }

// Places a solid mask in the middle of what the zoom shows at t, sized as a share of that view, so
// that it is in sight when zoomed in. With a view from x 0.5 of width 0.5 and a mask width of 0.2,
// x is 0.5 + 0.3 / 2 = 0.65.
size_t add_mask_at(const EditorState& state, double t) {
    size_t index = 0;
    edit_project(state, [&](Project& p) {
        core::Rect view = core::zoom_rect_at(p.zooms, t);
        float w = mask_width_of_view * view.w;
        float h = mask_height_of_view * view.h;
        core::Rect rect{view.x + (view.w - w) / 2, view.y + (view.h - h) / 2, w, h};
        // The mask is appended, so its index is the size before the push: with two masks there,
        // the new one is number 2.
        index = p.masks.size();
        p.masks.push_back(core::Mask::create(t, t + mask_length_at_playhead, rect, core::Cover::Solid, p.duration));
    });
    return index;
}

void set_mask_piece_rect(const EditorState& state, size_t i, float x, float y, float w, float h) {
    edit_item(state, &Project::masks, i, [&](Project&, core::Mask& m) { core::set_mask_rect(m, x, y, w, h); });
    commit_edit(state);
}

void delete_mask(const EditorState& state, size_t i) {
    erase_item(state, &Project::masks, i);
    commit_edit(state);
}

// ---- Music

void set_music_piece_times(const EditorState& state, size_t i, double start, double end, double duration) {
    edit_project(state, [&](Project& p) {
        if (i < p.music.size()) core::set_music_times(p.music, i, start, end, duration);
    });
}

void set_music_from(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::music, i, [&](Project&, core::Music& m) { m.from = value; });
}

void set_music_volume(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::music, i, [&](Project&, core::Music& m) { m.volume = static_cast<float>(value); });
}

void set_music_fade(const EditorState& state, size_t i, double value) {
    edit_item(state, &Project::music, i, [&](Project&, core::Music& m) { m.fade = value; });
}

// Drops the folder and the last ending only: "My.Song.mp3" gives "My.Song". A file name may hold
// bytes that aren't valid UTF-8, so it is sanitized before it becomes text of the project.
std::string song_name_of(const std::filesystem::path& chosen) {
    return base::sanitize_utf8(chosen.filename().stem().string());
}

// The stored file and the shown name come from different arguments: file goes into the project as
// it is, and chosen only supplies the name. The start within the song returns to 0, because the
// old one may lie past the new song's end. The piece's place, volume and fade stay.
void replace_music_song(const EditorState& state, size_t i, std::string file, const std::filesystem::path& chosen) {
    edit_item(state, &Project::music, i, [&](Project&, core::Music& m) {
        m.file = std::move(file);
        m.name = song_name_of(chosen);
        m.from = 0;
    });
}

void remove_music(const EditorState& state, size_t i) { erase_item(state, &Project::music, i); }

Inserted add_music(const EditorState& state, core::Music item) {
    Inserted result{false, 0};
    edit_project(state, [&](Project& p) { result = core::insert_music(p.music, std::move(item), p.duration); });
    return result;
}

// Ends a piece at t, or erases it when too little would be left. A t before the piece's start
// gives a negative length: with a start of 10 and t at 8 it is -2, which is below any positive
// limit.
void end_music_at(const EditorState& state, size_t i, double t) {
    edit_project(state, [&](Project& p) {
        if (i >= p.music.size()) return;
        if (t - p.music[i].start < shortest_music_end) {
            p.music.erase(p.music.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            core::set_music_times(p.music, i, p.music[i].start, t, p.duration);
        }
    });
}

void delete_music(const EditorState& state, size_t i) {
    erase_item(state, &Project::music, i);
    commit_edit(state);
}

// ---- Clips and pauses

void toggle_clip_removed(const EditorState& state, double a, double b) {
    // The midpoint decides for the whole piece, so partial overlaps have a clear answer: with 3 to
    // 6 removed, the piece 2 to 6 has its middle at 4, counts as removed and comes back whole.
    edit_project(state, [&](Project& p) {
        if (core::midpoint_in_ranges(p.removed, a, b)) core::subtract_range(p.removed, a, b);
        else core::add_range(p.removed, a, b);
    });
}

// Removes everything on one side of t and puts a split there. With a duration of 10 and t at 4,
// before removes 0 to 4, otherwise 4 to 10.
void trim_at(const EditorState& state, double t, bool before) {
    edit_project(state, [&](Project& p) {
        (void)core::add_split(p.splits, p.duration, t);  // too close to an end or a split: the trim still happens
        double start = before ? 0.0 : t;
        double end = before ? t : p.duration;
        // At the very start or end the range is empty or tiny and is not added.
        if (end - start > shortest_trim) core::add_range(p.removed, start, end);
    });
}

// False means that core::add_split refused the place and the splits are unchanged.
bool split_clip_at(const EditorState& state, double t) {
    bool added = false;
    edit_project(state, [&](Project& p) { added = core::add_split(p.splits, p.duration, t); });
    return added;
}

// The cut stays in the list either way; only its keep mark flips, so a second call restores it.
void toggle_cut_keep(const EditorState& state, size_t i) {
    edit_item(state, &Project::cuts, i, [](Project&, core::Cut& c) { c.keep = !c.keep; });
}

}  // namespace vesperlark::editor
