/*
 * Changes a take's stored project on behalf of the edit tools. An mcp_set_ function resolves the
 * folder and gathers what the edit needs, then its apply_ function opens the project under the
 * lock, changes the copy in memory and saves it as its last step. Any refusal returns before that
 * save, so the file keeps its former content even when earlier entries of the call were already
 * applied in memory. The lock ends with the apply_ function, and only then does answer_after build
 * the answer from the folder.
 */
#include "app/mcp/edits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/mcp/arguments.hpp"
#include "app/mcp/one_take.hpp"
#include "app/store/listing.hpp"
#include "app/store/loudness_cache.hpp"
#include "app/store/project_lock.hpp"
#include "base/json_number.hpp"
#include "base/unicode.hpp"
#include "core/time_map.hpp"
#include "core/zoom.hpp"

namespace vesperlark::mcp {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

// Never undefined, whatever a hand-edited project holds (a negative duration, say).
double clamp_to(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The lower bound is tested first, so reversed bounds still give a definite result: with 0 and -1,
// a value of 3 becomes -1 and -2 becomes 0. std::clamp has undefined behaviour for such bounds.
float clamp_to(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A 64-bit number as a 32-bit field holds it; beyond the 32-bit range, an infinity.
float narrow(double v) {
    // Casting a double beyond float's range is undefined behaviour, so those values are caught
    // before the cast. An infinity still clamps properly afterwards: a zoom scale of 1e300 ends up
    // as 4.
    constexpr double largest = std::numeric_limits<float>::max();
    if (v > largest) return std::numeric_limits<float>::infinity();
    if (v < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Keeps "not given" apart from any number, so that callers can fall back on the item's current
// value or on a default.
std::optional<float> narrow_arg(const Value& arguments, std::string_view key) {
    auto v = number_arg(arguments, key);
    if (!v) return std::nullopt;
    return narrow(*v);
}

// The take's project read under its lock, which stays held until the edit's write is done,
// so that another process's edit of the same take lands before this read or after this write.
struct Editing {
    store::ProjectLock lock;
    core::Project project;
};

base::Result<Editing> open_for_edit(const fs::path& folder) {
    // The lock is taken before the read; the other way round, an edit saved in between would be
    // overwritten by this one. If the load fails, the local lock is dropped on return.
    auto lock = store::lock_project(folder / "project.json");
    if (!lock) return base::fail("can't save the take's project: " + lock.error().message);
    core::Project project = TRY(load_take_project(folder));
    return Editing{.lock = std::move(*lock), .project = std::move(project)};
}

// Taking the whole Editing and not a bare project means the lock is still held while the file is
// written.
base::Result<void> save_project(const fs::path& folder, const Editing& edit) {
    auto saved = edit.project.save(folder / "project.json");
    if (!saved) return base::fail("can't save the take's project: " + saved.error().message);
    return {};
}

base::Result<std::vector<size_t>> item_indexes(std::span<const uint64_t> numbers, size_t count, std::string_view what) {
    std::vector<size_t> indexes;
    for (uint64_t n : numbers) {
        // Zero is refused before the subtraction, which would otherwise wrap round to a huge
        // index. With three items, numbers 3 and 1 give indexes 2 and 0, and 4 is refused.
        if (n == 0 || n > count) return base::fail(fmt::format("no {} {}: the take has {}", what, n, count));
        indexes.push_back(static_cast<size_t>(n - 1));
    }
    return indexes;
}

// Removes the numbered items, each naming the item it named before any removal of the call.
template <class T>
void remove_indexes(std::vector<T>& items, std::vector<size_t> indexes) {
    // Sorting and dropping duplicates allows erasing from the back, where each removal leaves the
    // smaller indexes valid. Indexes 2, 0, 2 become 0, 2, and item 2 goes before item 0. A
    // duplicate left in would erase a neighbour or reach past the end.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) items.erase(items.begin() + static_cast<ptrdiff_t>(*it));
}

ToolResult answer_after(const base::Result<fs::path>& folder, const base::Result<void>& applied) {
    // The caller's apply_ function has already returned by now, so its lock is gone and the answer
    // describes the saved state.
    if (!applied) return std::unexpected(applied.error());
    return take_answer(*folder);
}

std::optional<core::Cover> cover_of(std::string_view text) {
    if (text == "solid") return core::Cover::Solid;
    if (text == "blur") return core::Cover::Blur;
    return std::nullopt;
}

// A string "cover": Solid or Blur, or the refusal; nullopt when the key is not a string.
base::Result<std::optional<core::Cover>> cover_arg(const Value& entry) {
    const std::string* text = string_arg(entry, "cover");
    if (!text) return std::optional<core::Cover>();
    auto cover = cover_of(*text);
    if (!cover) return base::fail(fmt::format("cover is solid or blur, not {}", *text));
    return cover;
}

// All of these are exact in binary, so the speed given can be compared with == and needs no
// tolerance.
constexpr double speeds[] = {1.0, 1.25, 1.5, 2.0, 3.0};

std::string speeds_text() {
    std::string out = "[";
    for (double s : speeds) {
        // A length above 1 means that a number already follows the opening bracket, so a separator
        // is due.
        if (out.size() > 1) out += ", ";
        base::json::append_f64(out, s);
    }
    return out + "]";
}

}  // namespace

base::Result<std::vector<size_t>> zoom_numbers(std::span<const uint64_t> numbers, size_t count) {
    return item_indexes(numbers, count, "zoom");
}

base::Result<std::vector<size_t>> mask_numbers(std::span<const uint64_t> numbers, size_t count) {
    return item_indexes(numbers, count, "mask");
}

base::Result<core::Aspect> parse_aspect(std::string_view text) {
    if (text == "screen") return core::Aspect::Source;
    if (text == "16:9") return core::Aspect::Landscape16x9;
    if (text == "9:16") return core::Aspect::Portrait9x16;
    if (text == "1:1") return core::Aspect::Square;
    return base::fail(fmt::format("aspect is screen, 16:9, 9:16 or 1:1, not {}", text));
}

std::vector<std::string> gradient_colours(std::span<const Value> list) {
    std::vector<std::string> colours;
    // Entries that aren't strings don't count towards the two colours apply_set_style asks for: a
    // list of one string and one number yields one colour and is refused there.
    for (const Value& entry : list)
        if (entry.is_string()) colours.emplace_back(base::trim(entry.as_string()));
    return colours;
}

// ---- zooms ----

base::Result<void> apply_set_zooms(const fs::path& folder, const Value& arguments, const std::vector<core::Click>& clicks) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    const double duration = project.duration;
    // Suggestions replace the whole list before the count is taken, so update and remove numbers
    // in the same call refer to the suggested zooms, not the former ones.
    if (flag_arg(arguments, "suggest"))
        project.zooms = core::suggest_zooms(clicks, duration, 0.8, 1.5, 1.0, 1.8f);
    const size_t count = project.zooms.size();

    for (const Value& entry : list_arg(arguments, "update")) {
        auto number = item_number(entry.find("zoom"));
        if (!number) return base::fail("each update needs its zoom number");
        uint64_t n = *number;
        // A one-element span over the local number reuses the range check, so that a wrong number
        // fails with the same words in update and in remove.
        auto index = TRY(zoom_numbers(std::span(&n, 1), count));
        size_t i = index.front();
        core::Zoom& zoom = project.zooms[i];
        double start = number_arg(entry, "start").value_or(zoom.start);
        double end = number_arg(entry, "end").value_or(zoom.end);
        // Times that are missing fall back to the current ones, so an entry that only changes the
        // scale or position compares equal here and leaves the zoom's times untouched.
        if (start != zoom.start || end != zoom.end) core::set_zoom_times(project.zooms, i, start, end, duration);
        if (auto scale = narrow_arg(entry, "scale")) zoom.scale = clamp_to(*scale, 1.0f, 4.0f);
        if (auto x = narrow_arg(entry, "x")) zoom.x = clamp_to(*x, 0.0f, 1.0f);
        if (auto y = narrow_arg(entry, "y")) zoom.y = clamp_to(*y, 0.0f, 1.0f);
    }

    std::vector<uint64_t> removals = store::json_numbers(arguments.find("remove"));
    // The numbers are all checked before the first erase. Removal comes after the updates, whose
    // numbers would otherwise shift, and before the additions, which can then use the room it
    // frees.
    remove_indexes(project.zooms, TRY(zoom_numbers(removals, count)));

    // Refused additions are collected instead of ending the loop, so one answer names them all.
    // Zooms that did fit are dropped with them, because the save is never reached.
    std::vector<std::string> refusals;
    for (const Value& entry : list_arg(arguments, "add")) {
        auto given_start = number_arg(entry, "start");
        if (!given_start) return base::fail("each zoom added needs a start");
        // Without an end the zoom lasts 2.5 seconds, cut at the recording's end: a start of 9 in a
        // 10-second take gives 9 to 11.5, stored as 9 to 10.
        double end = number_arg(entry, "end").value_or(*given_start + 2.5);
        core::Zoom zoom{
            .start = clamp_to(*given_start, 0.0, duration),
            .end = clamp_to(end, 0.0, duration),
            .scale = clamp_to(narrow_arg(entry, "scale").value_or(1.8f), 1.0f, 4.0f),
            .x = clamp_to(narrow_arg(entry, "x").value_or(0.5f), 0.0f, 1.0f),
            .y = clamp_to(narrow_arg(entry, "y").value_or(0.5f), 0.0f, 1.0f),
        };
        if (!core::insert_zoom(project.zooms, zoom).first)
            refusals.push_back(fmt::format("{} s: starts inside another zoom, or too little room before the next",
                                           seconds_text(*given_start)));
    }
    if (!refusals.empty())
        return base::fail(fmt::format("Nothing was saved. Zooms not added: {}", fmt::join(refusals, "; ")));
    return save_project(folder, edit);
}

ToolResult mcp_set_zooms(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    // The clicks are read before the project is locked; they matter only when suggest is set.
    core::EventLog events = load_take_events(folder);
    return answer_after(folder, apply_set_zooms(folder, arguments, events.clicks));
}

// ---- hidden areas ----

base::Result<void> apply_set_masks(const fs::path& folder, const Value& arguments) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    const double duration = project.duration;
    // Taken before any change, this count is the range for both update and remove numbers; masks
    // are added only afterwards.
    const size_t count = project.masks.size();

    for (const Value& entry : list_arg(arguments, "update")) {
        auto number = item_number(entry.find("mask"));
        if (!number) return base::fail("each update needs its mask number");
        uint64_t n = *number;
        size_t i = TRY(mask_numbers(std::span(&n, 1), count)).front();
        core::Mask& mask = project.masks[i];
        double start = number_arg(entry, "start").value_or(mask.start);
        double end = number_arg(entry, "end").value_or(mask.end);
        // The new times are checked together with the stored ones: for a mask from 4 to 6, an
        // update that gives only an end of 3 is refused. Equal times are refused too.
        if (!(start < end))
            return base::fail(fmt::format("mask {}: its end must come after its start. Nothing was saved.", n));
        core::set_mask_times(mask, start, end, duration);
        // The rectangle is set as a whole, with any side not given taken from the mask as it
        // stands, so an entry can move a mask without repeating its size.
        core::set_mask_rect(mask, narrow_arg(entry, "x").value_or(mask.x), narrow_arg(entry, "y").value_or(mask.y),
                            narrow_arg(entry, "w").value_or(mask.w), narrow_arg(entry, "h").value_or(mask.h));
        if (auto cover = TRY(cover_arg(entry))) mask.cover = *cover;
    }

    std::vector<uint64_t> removals = store::json_numbers(arguments.find("remove"));
    remove_indexes(project.masks, TRY(mask_numbers(removals, count)));

    for (const Value& entry : list_arg(arguments, "add")) {
        auto start = number_arg(entry, "start");
        if (!start) return base::fail("each mask added needs its start");
        auto end = number_arg(entry, "end");
        if (!end) return base::fail("each mask added needs its end");
        // Only the start has to lie before the recording's end. In a 10-second take, 8 to 15
        // passes on to Mask::create, which is given the duration, while 10 to 12 is refused.
        if (!(*start < *end) || !(*start < duration))
            return base::fail(fmt::format("a mask from {} s to {} s isn't inside the {} s recording. Nothing was saved.",
                                          seconds_text(*start), seconds_text(*end), seconds_text(duration)));
        float rect[4];
        const char* keys[] = {"x", "y", "w", "h"};
        // Unlike an update, a new mask has no former values to fall back on, so all four sides are
        // required; the refusal names the first one missing.
        for (int k = 0; k < 4; ++k) {
            auto v = narrow_arg(entry, keys[k]);
            if (!v) return base::fail(fmt::format("each mask added needs its {}", keys[k]));
            rect[k] = *v;
        }
        // Without a string cover, a new mask is solid; an unknown word fails the whole call.
        core::Cover cover = TRY(cover_arg(entry)).value_or(core::Cover::Solid);
        project.masks.push_back(
            core::Mask::create(*start, *end, {.x = rect[0], .y = rect[1], .w = rect[2], .h = rect[3]}, cover, duration));
    }
    return save_project(folder, edit);
}

ToolResult mcp_set_masks(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    return answer_after(folder, apply_set_masks(folder, arguments));
}

// ---- clips ----

base::Result<void> apply_set_clips(const fs::path& folder, const Value& arguments) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    const double duration = project.duration;
    // Splits come first because everything below works on the clips they create. Entries that
    // aren't numbers are skipped.
    for (const Value& entry : list_arg(arguments, "split_at"))
        if (entry.is_number()) core::add_split(project.splits, duration, entry.as_double());

    // Splitting at the time puts a clip boundary there, so whole clips can be left out. In a
    // 10-second take already split at 4, a keep_from of 6 gives clips 0-4, 4-6 and 6-10 and
    // removes the first two. The small tolerance still matches a boundary that differs only by
    // rounding.
    if (auto from = number_arg(arguments, "keep_from")) {
        core::add_split(project.splits, duration, *from);
        for (const auto& [a, b] : core::clips_between_splits(project.splits, duration))
            if (b <= *from + 0.000001) core::add_range(project.removed, a, b);
    }
    // The mirror case, with clips computed afresh because keep_from may have added a split.
    // Continuing that example, a keep_until of 8 splits 6-10 and removes 8-10.
    if (auto until = number_arg(arguments, "keep_until")) {
        core::add_split(project.splits, duration, *until);
        for (const auto& [a, b] : core::clips_between_splits(project.splits, duration))
            if (a >= *until - 0.000001) core::add_range(project.removed, a, b);
    }

    // Clip numbers refer to this list, which already includes the splits made by this call.
    // Removing and restoring change only the removed ranges, so the numbers stay put for both
    // loops.
    const std::vector<core::Range> clips = core::clips_between_splits(project.splits, duration);
    auto clip_at = [&](uint64_t n) -> base::Result<core::Range> {
        if (n == 0 || n > clips.size())
            return base::fail(fmt::format("no clip {}: the take has {}", n, clips.size()));
        return clips[n - 1];
    };
    for (uint64_t n : store::json_numbers(arguments.find("remove"))) {
        auto [a, b] = TRY(clip_at(n));
        // A clip counts as left out when its midpoint lies in a removed range, so removing it
        // twice adds nothing.
        if (!core::midpoint_in_ranges(project.removed, a, b)) core::add_range(project.removed, a, b);
    }
    // Restoring runs after removing, so a clip number given in both lists ends up kept.
    for (uint64_t n : store::json_numbers(arguments.find("restore"))) {
        auto [a, b] = TRY(clip_at(n));
        if (core::midpoint_in_ranges(project.removed, a, b)) core::subtract_range(project.removed, a, b);
    }

    // Measured on the whole project, so clips left out by earlier calls count as well as those of
    // this one.
    if (core::total_length(core::kept_ranges(project)) <= 0)
        return base::fail("every clip would be left out: nothing would remain of the video. Nothing was saved.");
    return save_project(folder, edit);
}

ToolResult mcp_set_clips(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    return answer_after(folder, apply_set_clips(folder, arguments));
}

// ---- pause cutting ----

base::Result<void> apply_blanks_off(const fs::path& folder) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    // Only the parameters are cleared; the stored cuts stay in the project. The next switch-on
    // starts from the default parameters unless the call gives others.
    project.blanks.reset();
    return save_project(folder, edit);
}

base::Result<void> apply_set_blanks(const fs::path& folder, const Value& arguments, const core::Loudness& loudness) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    // Starting from the stored parameters lets a call change one of them and keep the other.
    // Values out of range are clamped, not refused: a threshold of -100 becomes -80.
    core::BlankParams params = project.blanks.value_or(core::default_blank_params());
    if (auto threshold = number_arg(arguments, "threshold_db")) params.threshold_db = narrow(clamp_to(*threshold, -80.0, -10.0));
    if (auto pause = number_arg(arguments, "min_pause_secs")) params.min_pause_secs = clamp_to(*pause, 0.2, 10.0);
    // Detection receives the former cuts along with the loudness, and its result replaces the
    // list.
    project.cuts = core::detect_blank_cuts(project.cuts, loudness, project.duration, params);
    project.blanks = params;
    return save_project(folder, edit);
}

ToolResult mcp_set_blanks(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    auto on = bool_arg(arguments, "on");
    if (!on) return base::fail("on is required");
    // Switching off is answered before any sound is looked at, so it works for a take without
    // sound too.
    if (!*on) return answer_after(folder, apply_blanks_off(folder));

    // Any failure to load the cache, not just a missing file, leads to a new measurement. This
    // happens before apply_set_blanks takes the project lock, so measuring doesn't hold up other
    // edits.
    auto cached = core::Loudness::load(folder / "loudness.json");
    core::Loudness loudness;
    if (cached) {
        loudness = std::move(*cached);
    } else {
        auto measured = store::write_loudness_cache(folder);
        if (!measured) return base::fail("can't measure the sound: " + measured.error().message);
        // The result has two layers: the outer one tells whether measuring worked, the inner one
        // is empty when there is no sound. Hence the double dereference below.
        if (!*measured) return base::fail("this recording has no sound, so there are no pauses to find");
        loudness = std::move(**measured);
    }
    return answer_after(folder, apply_set_blanks(folder, arguments, loudness));
}

// ---- style ----

base::Result<void> apply_set_style(const fs::path& folder, const Value& arguments) {
    Editing edit = TRY(open_for_edit(folder));
    core::Project& project = edit.project;
    core::Style& style = project.style;
    if (const std::string* colour = string_arg(arguments, "background_color"))
        style.background = core::Background::color(std::string(base::trim(*colour)));
    // Read after the plain colour, so the gradient wins when a call gives both. A value that isn't
    // an array counts as not given.
    if (const Value* gradient = arguments.find("background_gradient"); gradient && gradient->is_array()) {
        std::vector<std::string> colours = gradient_colours(gradient->as_array());
        if (colours.size() != 2) return base::fail("background_gradient takes two colours");
        style.background = core::Background::gradient(std::move(colours[0]), std::move(colours[1]));
    }
    if (auto padding = number_arg(arguments, "padding")) style.padding = narrow(clamp_to(*padding, 0.0, 0.3));
    if (auto radius = number_arg(arguments, "radius")) style.radius = narrow(clamp_to(*radius, 0.0, 0.1));
    if (auto shadow = bool_arg(arguments, "shadow")) style.shadow = *shadow;
    // An unknown aspect ends the call here, and the style changes made above are lost with the
    // local project.
    if (const std::string* aspect = string_arg(arguments, "aspect")) style.aspect = TRY(parse_aspect(*aspect));
    if (auto scale = number_arg(arguments, "cursor_scale")) style.cursor_scale = narrow(clamp_to(*scale, 0.5, 4.0));
    if (auto smoothing = number_arg(arguments, "cursor_smoothing")) style.cursor_smoothing = clamp_to(*smoothing, 0.0, 0.5);
    if (auto click = bool_arg(arguments, "click_effect")) style.click_effect = *click;
    if (auto hide = bool_arg(arguments, "hide_idle_cursor")) style.hide_idle_cursor = *hide;
    if (auto speed = number_arg(arguments, "speed")) {
        // Speed is refused rather than moved to the nearest choice: 1.1 fails the whole call with
        // the list of speeds.
        if (std::find(std::begin(speeds), std::end(speeds), *speed) == std::end(speeds))
            return base::fail("speed is one of " + speeds_text());
        project.speed = *speed;
    }
    if (auto reduce = bool_arg(arguments, "reduce_noise")) {
        // Switching on keeps a strength that is already set and otherwise starts at 0.5; switching
        // off discards the strength.
        if (!*reduce) project.denoise.reset();
        else if (!project.denoise) project.denoise = 0.5f;
    }
    // Read last, a strength sets noise reduction by itself and overrides whatever reduce_noise did
    // in the same call.
    if (auto strength = number_arg(arguments, "noise_strength")) project.denoise = narrow(clamp_to(*strength, 0.0, 1.0));
    return save_project(folder, edit);
}

ToolResult mcp_set_style(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    return answer_after(folder, apply_set_style(folder, arguments));
}

}  // namespace vesperlark::mcp
