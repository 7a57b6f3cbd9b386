#pragma once
// The preview feeds: what the page plays is computed here and pushed into its `window.tm`.
// The frame track (what the export renders, sampled at 30 a second of recording time for a
// 1920-pixel output) and the music with its ducking; the take's songs and background picture
// made reachable through the kit's media server; and the sound measured when ducking or
// noise reduction needs the loudness.
//
// A two-hour take's track is about 10 MB of JSON; evaluating such a text as a script takes the
// web view a second or more, so the page fetches the track from the runtime's published data
// and parses it instead. The track is built on the blocking pool, one build at a time with
// only the newest project waiting, and pushed one at a time with only the newest waiting: a
// slider drag over a long take costs the UI thread nothing and the page one track at a time,
// and the page always ends with the track of the last change.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "core/cursor.hpp"
#include "core/project.hpp"
#include "ui/signal.hpp"

namespace vesperlark::editor::media {

inline constexpr double track_samples_per_second = 30.0;
inline constexpr uint32_t track_size_target = 1920;
inline constexpr double duck_ramp_seconds = 0.3;

// The picture's file name in the take folder and its media URL.
using BackgroundPicture = std::optional<std::pair<std::string, std::string>>;
// A song's file name in the take folder → its media URL.
using SongUrls = std::map<std::string, std::string>;

// The background picture, the songs, the loudness measurement and the music push. Gives the
// background picture's signal.
ui::Signal<BackgroundPicture> preview_media_hooks(const std::filesystem::path& folder, const EditorState& state,
                                                  ui::Signal<SoundAnalysis> sound_analysis,
                                                  ui::Signal<bool> protocol_fallback);

// The frame track, the preview script's one evaluation, and the track push.
void preview_track_hooks(const EditorState& state, std::shared_ptr<const core::EventLog> events);

// The frame track of the project as compact JSON.
std::string build_preview_track(const core::Project& project, const core::EventLog& events);
// The name the track is published under for the page to fetch ("data/preview-track").
inline constexpr const char* track_data_name = "preview-track";
// The push of the track published for the `number`th time: the page fetches and sets it, then
// answers on the evaluation's channel. Nothing happens while the page has no `window.tm`.
std::string track_push_text(uint64_t number);
// "window.tm && window.tm.setMusic({}, {})" with the pieces that have a URL and the ducking
// record (when ducking is on and the loudness known) or null.
std::string music_push_text(const core::Project& project, const SongUrls& song_urls, bool protocol_fallback,
                            const SoundAnalysis& sound_analysis);

// The path of a file the project names inside the take folder; none unless the name is one
// plain file name (no separator, not "." or "..", no NUL), so a project can't reach outside.
std::optional<std::filesystem::path> take_file(const std::filesystem::path& folder, const std::string& name);

// The preview page script, as compiled in.
std::string_view preview_script();

}  // namespace vesperlark::editor::media
