/*
 * Finds the take a tool call means and describes takes as JSON. resolve_take is the gate: it ties
 * the argument to a folder directly inside the library, has a half-made take repaired and checks
 * for the two needed files. resolve_clip_video finds a folder from an exported video's name and
 * then goes through the same gate. The loaders read from that folder on each call and keep nothing
 * between calls. take_summary joins the small JSON builders into one answer, and numbers are
 * rounded only on their way out.
 */
#include "app/mcp/one_take.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/mcp/arguments.hpp"
#include "app/store/recovery.hpp"
#include "app/store/path_text.hpp"
#include "app/store/take_files.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "core/file_name.hpp"
#include "core/time_map.hpp"

namespace vesperlark::mcp {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

// Follows symbolic links, so a link to a regular file counts. A missing path or a failed lookup
// gives false instead of an exception.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Absolute, with "." and ".." folded and no trailing separator, for comparing two folders.
std::string comparable(const fs::path& path) {
    // An empty path stands for the current folder here, as it does in same_folder.
    std::error_code ec;
    fs::path absolute = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
    // Normalizing works on the text alone and can leave a separator at the end: /v/x/.. becomes
    // /v/. The loop takes it off but stops at one character, so the root stays "/".
    std::string text = absolute.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The text comparison settles the common case. Only when it fails are symbolic links resolved, so
// a library reached through a link still matches its real path. weakly_canonical accepts parts
// that don't exist, and an error on either side counts as different folders.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (comparable(a) == comparable(b)) return true;
    std::error_code ea, eb;
    fs::path ca = fs::weakly_canonical(a.empty() ? fs::path(".") : a, ea);
    fs::path cb = fs::weakly_canonical(b.empty() ? fs::path(".") : b, eb);
    return !ea && !eb && comparable(ca) == comparable(cb);
}

// The take argument may only name a take of the library: a name is one plain folder name,
// and an absolute path must end in a folder that lies directly inside the library folder.
bool names_a_library_folder(std::string_view text, const fs::path& library) {
    // System calls end a path at its first NUL, so the folder opened could otherwise differ from
    // the text tested here.
    if (has_nul(text)) return false;
    fs::path path(text);
    if (!path.is_absolute()) return core::is_plain_file_name(text);
    auto parent = store::parent_of(path);
    auto name = store::final_name(path);
    // With the library at /v, /v/Demo passes, while /v/Demo/sub is refused because its parent is
    // /v/Demo.
    return parent && name && same_folder(*parent, library);
}

// Exactly one key is set, and its name tells the kind. The field first serves all three kinds, as
// the colour, the gradient's first colour or the picture, while second matters only for a
// gradient.
Value background_json(const core::Background& background) {
    Value out = Value::object();
    switch (background.kind) {
        case core::Background::Kind::Color: out["color"] = background.first; break;
        case core::Background::Kind::Gradient: out["gradient"] = Value(base::json::Array{background.first, background.second}); break;
        case core::Background::Kind::Image: out["picture"] = background.first; break;
    }
    return out;
}

// The switch has no default, so a compiler can warn when a new aspect lacks a case. The return
// after it covers a value that is none of the enumerators.
std::string_view aspect_text(core::Aspect aspect) {
    switch (aspect) {
        case core::Aspect::Source: return "screen";
        case core::Aspect::Landscape16x9: return "16:9";
        case core::Aspect::Portrait9x16: return "9:16";
        case core::Aspect::Square: return "1:1";
    }
    return "screen";
}

// The fractional settings are rounded for reading; the style itself keeps its full precision.
Value style_json(const core::Style& style) {
    Value out = Value::object();
    out["aspect"] = aspect_text(style.aspect);
    out["background"] = background_json(style.background);
    out["click_effect"] = style.click_effect;
    out["cursor_scale"] = round2(style.cursor_scale);
    out["cursor_smoothing"] = style.cursor_smoothing;
    out["hide_idle_cursor"] = style.hide_idle_cursor;
    out["padding"] = round2(style.padding);
    out["radius"] = round2(style.radius);
    out["shadow"] = style.shadow;
    return out;
}

// Null means that blank cutting isn't set for the project, which differs from set with no pauses
// found. Each cut is either kept or cut, so of 5 cuts with 2 marked keep, pauses_kept is 2 and
// pauses_cut is 3.
Value blank_cutting_json(const core::Project& project) {
    if (!project.blanks) return Value();
    uint64_t kept = 0;
    for (const core::Cut& cut : project.cuts) kept += cut.keep ? 1 : 0;
    Value out = Value::object();
    out["min_pause_secs"] = project.blanks->min_pause_secs;
    out["pauses_cut"] = static_cast<uint64_t>(project.cuts.size()) - kept;
    out["pauses_kept"] = kept;
    out["threshold_db"] = static_cast<double>(project.blanks->threshold_db);
    return out;
}

}  // namespace

// For example, 1.237 becomes 123.7, then 124, then 1.24.
double round2(double x) { return std::round(x * 100) / 100; }

// A file name on disk may hold bytes that aren't UTF-8, which JSON text can't carry. They are
// replaced, so for such a name the text differs from the real path.
std::string path_text(const fs::path& path) { return base::sanitize_utf8(path.native()); }

Value path_list(std::span<const fs::path> paths) {
    Value list = Value::array();
    for (const fs::path& path : paths) list.push_back(path_text(path));
    return list;
}

// The steps go from the text to the disk: the name is tested before any file is looked at, the
// repair runs only on a folder that passed, and project.json is looked for last. A caller can
// therefore find the folder changed by the repair even when this fails.
base::Result<fs::path> resolve_take(const Value& arguments) {
    const std::string* given = string_arg(arguments, "take");
    // An argument of blanks alone counts as missing. The view points into the string held by
    // arguments, so it needs no copy.
    std::string_view take = given ? base::trim(*given) : std::string_view();
    if (take.empty()) return base::fail("take is required");
    fs::path library = store::library_folder();
    fs::path path(take);
    fs::path folder = path.is_absolute() ? path : library / path;
    // A name outside the library and a folder without screen.mov get the same message, which
    // points to list_takes.
    if (!names_a_library_folder(take, library) || !is_regular(folder / "screen.mov"))
        return base::fail(fmt::format("no take {} (list_takes gives them)", take));
    // A take a crash left half made is repaired as a listing would.
    if (store::repair_take(folder).repair == store::TakeRepair::Removed)
        return base::fail(fmt::format("no take {} (list_takes gives them)", take));
    // Looked for after the repair, so the answer reflects the folder as the repair left it.
    if (!is_regular(folder / "project.json"))
        return base::fail(fmt::format("{} has no project yet: open it once in Vesperlark", take));
    return folder;
}

// Uses the same UTF-8 cleaning as the video's stem in resolve_clip_video, so that
// find_take_of_video compares like with like.
std::string take_folder_name(const fs::path& folder) {
    return base::sanitize_utf8(store::final_name(folder).value_or(std::string()));
}

base::Result<core::Project> load_take_project(const fs::path& folder) {
    auto project = core::Project::load(folder / "project.json");
    if (!project) return base::fail("can't read the take's project: " + project.error().message);
    // Moves the project out of the local result, which is about to go away, instead of copying its
    // lists.
    return std::move(*project);
}

core::EventLog load_take_events(const fs::path& folder) { return core::load_events(folder / "events.json"); }

// A take whose project isn't loaded is still listed, only without its times and zoom count. The
// size is in whole megabytes: 12,600,000 bytes show as 13, and 400,000 as 0.
Value take_list_item(const store::Take& take) {
    Value item = Value::object();
    item["exported"] = path_list(store::list_take_exports(take.folder));
    item["size_mb"] = std::round(static_cast<double>(take.size) / 1'000'000.0);
    item["take"] = take.name;
    if (take.recovered) item["recovered"] = store::recovered_text(take.name);
    if (take.project) {
        item["recording_secs"] = round2(take.project->duration);
        item["video_secs"] = round2(core::edited_duration(*take.project));
        item["zooms"] = static_cast<uint64_t>(take.project->zooms.size());
    }
    return item;
}

// Keeps the order in which scan_takes gives the takes.
Value mcp_list_takes() {
    Value takes = Value::array();
    for (const store::Take& take : store::scan_takes()) takes.push_back(take_list_item(take));
    Value answer = Value::object();
    answer["library"] = path_text(store::library_folder());
    answer["takes"] = std::move(takes);
    return answer;
}

// Numbers count from 1 in the order of the span, so they hold only until an edit adds, removes or
// reorders zooms.
Value zoom_item_json(std::span<const core::Zoom> zooms) {
    Value list = Value::array();
    uint64_t number = 0;
    for (const core::Zoom& zoom : zooms) {
        Value item = Value::object();
        item["end"] = round2(zoom.end);
        item["scale"] = round2(zoom.scale);
        item["start"] = round2(zoom.start);
        item["x"] = round2(zoom.x);
        item["y"] = round2(zoom.y);
        item["zoom"] = ++number;
        list.push_back(std::move(item));
    }
    return list;
}

// Each cover other than Blur is told as solid, so a new kind of cover needs its own text here.
Value mask_item_json(std::span<const core::Mask> masks) {
    Value list = Value::array();
    uint64_t number = 0;
    for (const core::Mask& mask : masks) {
        Value item = Value::object();
        item["cover"] = mask.cover == core::Cover::Blur ? "blur" : "solid";
        item["end"] = round2(mask.end);
        item["h"] = round2(mask.h);
        item["mask"] = ++number;
        item["start"] = round2(mask.start);
        item["w"] = round2(mask.w);
        item["x"] = round2(mask.x);
        item["y"] = round2(mask.y);
        list.push_back(std::move(item));
    }
    return list;
}

// Whether a clip is left out is decided at its midpoint, 15 for a clip from 10 to 20, so a removed
// range that touches only an edge doesn't mark it. The test uses the exact times, not the rounded
// ones.
Value clip_list_item(std::span<const core::Range> clips, std::span<const core::Range> removed) {
    Value list = Value::array();
    uint64_t number = 0;
    for (const auto& [start, end] : clips) {
        Value item = Value::object();
        item["clip"] = ++number;
        item["end"] = round2(end);
        item["left_out"] = core::midpoint_in_ranges(removed, start, end);
        item["start"] = round2(start);
        list.push_back(std::move(item));
    }
    return list;
}

// The project comes from the caller, while the clicks and the exports are read from the folder.
// The two must belong to the same take.
Value take_summary(const fs::path& folder, const core::Project& project) {
    Value out = Value::object();
    out["take"] = take_folder_name(folder);
    out["folder"] = path_text(folder);
    out["recording_secs"] = round2(project.duration);
    out["video_secs"] = round2(core::edited_duration(project));
    out["size_px"] = Value(base::json::Array{Value(project.width), Value(project.height)});
    out["clicks"] = static_cast<uint64_t>(load_take_events(folder).clicks.size());
    out["zooms"] = zoom_item_json(project.zooms);
    out["masks"] = mask_item_json(project.masks);
    out["clips"] = clip_list_item(core::clips_between_splits(project.splits, project.duration), project.removed);
    // This key and noise_reduction are present even when the feature is off, with null as their
    // value.
    out["blank_cutting"] = blank_cutting_json(project);
    out["speed"] = core::speed(project);
    out["noise_reduction"] = project.denoise ? Value(round2(*project.denoise)) : Value();
    out["music_pieces"] = static_cast<uint64_t>(project.music.size());
    out["style"] = style_json(project.style);
    out["exported"] = path_list(store::list_take_exports(folder));
    return out;
}

// A project that can't be read becomes an ordinary answer with an error key, not a failed call, so
// the caller still learns which take it concerns.
Value take_answer(const fs::path& folder) {
    auto project = load_take_project(folder);
    if (project) return take_summary(folder, *project);
    Value out = Value::object();
    out["error"] = project.error().message;
    out["take"] = take_folder_name(folder);
    return out;
}

// Advances the caller's iterator, and best carries the longest match so far, so a scan can start
// from an earlier result. An empty best means no match yet.
fs::path find_take_of_video(fs::directory_iterator& entries, fs::path best, const std::string& stem) {
    std::string best_name = best.empty() ? std::string() : take_folder_name(best);
    const fs::directory_iterator end;
    std::error_code ec;
    // Stepping with an error code keeps a failed read of the folder from throwing; the scan then
    // ends with the best match found up to there.
    for (; entries != end; entries.increment(ec)) {
        if (ec) break;
        const fs::path& folder = entries->path();
        if (!is_regular(folder / "screen.mov")) continue;
        std::string name = take_folder_name(folder);
        // The blank after the name stops Demo from claiming a video called Demolition, and the
        // size test keeps the index inside the stem. For the stem "Demo 2 clip" both Demo and
        // "Demo 2" match, and the longer one wins below.
        bool matches = name == stem || (stem.size() > name.size() && stem.starts_with(name) && stem[name.size()] == ' ');
        if (matches && !name.empty() && name.size() > best_name.size()) {
            // best and best_name must change together, since the next folder is measured against
            // best_name.
            best = folder;
            best_name = std::move(name);
        }
    }
    return best;
}

// Only the folder of the video is opened. The video itself isn't looked for, so its name alone
// decides the match.
base::Result<fs::path> resolve_clip_video(const Value& arguments) {
    const std::string* given = string_arg(arguments, "video");
    std::string_view video = given ? base::trim(*given) : std::string_view();
    if (video.empty()) return base::fail("give take or video");
    if (has_nul(video)) return base::fail(fmt::format("no take beside {} that it was exported from", video));
    fs::path path(video);
    // A bare file name has no parent part and is refused here.
    auto parent = store::parent_of(path);
    if (!parent) return base::fail("video is an absolute path");
    std::string stem = base::sanitize_utf8(store::stem_of(store::final_name(path).value_or(std::string())));
    std::error_code ec;
    fs::directory_iterator entries(*parent, ec);
    if (ec) return base::fail(fmt::format("{}: {}", path_text(*parent), base::os_error_text(ec.value())));
    fs::path found = find_take_of_video(entries, {}, stem);
    if (found.empty()) return base::fail(fmt::format("no take beside {} that it was exported from", video));
    Value take = Value::object();
    // Made absolute because resolve_take reads a relative path as a plain name inside the library.
    take["take"] = path_text(fs::absolute(found, ec));
    // Going through resolve_take applies the library, repair and project tests to the match too,
    // so a take folder found beside a video outside the library is still refused.
    return resolve_take(take);
}

}  // namespace vesperlark::mcp
