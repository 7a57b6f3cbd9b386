#pragma once
// One take as the MCP tools see it: the take argument turned into the take's folder, the
// take's files read afresh on every call, and the answers that describe takes (list_takes,
// get_take, and the answer every edit tool gives after its change).

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/store/library.hpp"
#include "base/json_value.hpp"
#include "base/result.hpp"
#include "core/project.hpp"

namespace vesperlark::mcp {

// The folder of the take named by the arguments' "take": a plain name inside the take
// library, or the absolute path of a folder that lies directly inside it. The folder must hold
// the regular files screen.mov and project.json.
base::Result<std::filesystem::path> resolve_take(const base::json::Value& arguments);

// The folder's last path component as text (invalid UTF-8 replaced by U+FFFD); empty when
// the path has none.
std::string take_folder_name(const std::filesystem::path& folder);

// project.json of the folder, or "can't read the take's project: {error}".
base::Result<core::Project> load_take_project(const std::filesystem::path& folder);

// events.json of the folder; empty when it is missing, unreadable or damaged.
core::EventLog load_take_events(const std::filesystem::path& folder);

// The answer of list_takes.
base::json::Value mcp_list_takes();
base::json::Value take_list_item(const store::Take& take);

// The answer of get_take: the summary, or {"error", "take"} when project.json can't be read.
base::json::Value take_answer(const std::filesystem::path& folder);
base::json::Value take_summary(const std::filesystem::path& folder, const core::Project& project);

// The numbered items of get_take; the n-th element is number n, the number the edit tools take.
base::json::Value zoom_item_json(std::span<const core::Zoom> zooms);
base::json::Value mask_item_json(std::span<const core::Mask> masks);
base::json::Value clip_list_item(std::span<const core::Range> clips, std::span<const core::Range> removed);

// The take of an exported video given as the arguments' "video": among the take folders
// beside the video, the one with the longest name that is the video's stem or begins it
// followed by a blank; then resolved as a take argument.
base::Result<std::filesystem::path> resolve_clip_video(const base::json::Value& arguments);

// Goes on with the scan of the video's folder, keeping the longest matching take name.
std::filesystem::path find_take_of_video(std::filesystem::directory_iterator& entries, std::filesystem::path best,
                                         const std::string& stem);

// Answer numbers: x rounded to two decimals (halves away from zero), in 64-bit floats.
double round2(double x);
// A path as JSON text.
std::string path_text(const std::filesystem::path& path);
base::json::Value path_list(std::span<const std::filesystem::path> paths);

}  // namespace vesperlark::mcp
