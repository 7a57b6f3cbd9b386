#pragma once
// Hand-over files: small requests between the maker's applications on one computer, through
// a shared folder. The sender writes one JSON file named after the receiver and the request;
// the receiver takes it (reads and deletes it) and uses it only while it is fresh.
//
// Anyone who can write the folder can write such a file, so its "from" member only says what
// the sender claims: a receiver acts on nothing but what it validates itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace shellworks {

// How long a written file stays fresh.
inline constexpr int64_t kHandoffFreshSeconds = 3600;
// A hand-over names one thing to open; a file much larger than this is not one.
inline constexpr size_t kHandoffFileLimit = size_t(1) << 20;

// The shared folder: "quorvane/handoff" in the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config); nothing when there is none.
std::optional<std::filesystem::path> handoff_folder();
// "{app_id}-{name}.json" in the folder; nothing without a folder, or when the id or the name
// could leave it (a path separator or a NUL byte in it).
std::optional<std::filesystem::path> handoff_path(std::string_view app_id, std::string_view name);

// Writes the value for `to_app`, with "at" (now, in whole seconds) and "from" set when it is an
// object; gives the file's path. A reader sees the old file or the new one, never a part.
base::Result<std::filesystem::path> write_handoff(std::string_view to_app, std::string_view name,
                                                  std::string_view from_app, base::json::Value value);

// The fresh value of this application's file, or nothing. A file that is found is deleted in
// every case, so a stale or broken one is not seen again.
std::optional<base::json::Value> take_handoff(std::string_view app_id, std::string_view name);
// The same at a given time, in seconds since 1970 (negative: the clock reads before 1970).
std::optional<base::json::Value> take_handoff_at(std::string_view app_id, std::string_view name, int64_t now);

}  // namespace shellworks
