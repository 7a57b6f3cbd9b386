#pragma once
// The preview feeds: what the page plays is computed here and pushed into its `window.tm`.
// The frame track (what the export renders, sampled at 30 a second of recording time for a
// 1920-pixel output) and the music with its ducking; the take's songs and background picture
// made reachable through the kit's media server; and the sound measured when ducking or
// noise reduction needs the loudness.
//
// A two-hour take's track holds 2.4 million numbers: about 10 MB as JSON, which the web view
// takes a second or more to evaluate as literals, and as long again to fetch through the
// window's scheme and parse. So the layout goes as JSON and the numbers as their 32-bit bytes
// in one base64 string, which the page decodes into a Float32Array: the same values, read
// in a few milliseconds. The push text is made on the blocking pool, one build at a time with
// only the newest project waiting, and pushed one evaluation at a time with only the newest
// text waiting: a slider drag over a long take costs the UI thread nothing and the page one
// push at a time, and the page always ends with the track of the last change.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "core/cursor.hpp"
#include "core/frame_track.hpp"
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
// The export's frame rate pushed to the page whenever it changes.
void preview_frame_rate_hook(ui::Signal<uint32_t> frame_rate);
// "window.tm && window.tm.setFrameRate(60)".
std::string frame_rate_push_text(uint32_t fps);

// The frame track of the project.
core::FrameTrack preview_track(const core::Project& project, const core::EventLog& events);
// "window.tm && window.tm.setTrack({}, '…')": the track's JSON with its frames left empty, and
// the frames as their little-endian 32-bit floats in base64. Without a JSON text the page is
// called with no track.
std::string track_push_text(core::FrameTrack track);
// "window.tm && window.tm.setLayout({})": the output's shape, the content box, its corners and
// its shadow as the project's track will have them (the track's JSON without its frames),
// made at once on the UI thread: a style change shows on the next frame of the page, while
// the whole track of a long take follows from the blocking pool.
std::string layout_push_text(const core::Project& project);
// The stage's shape and the content box of the project's first frame, in the page's own terms
// (the box in percent of the output, its corners in percent of the box): rendered with the
// stage, so the page's first frame with its track lays nothing out anew.
struct StageLayout {
    uint32_t width = 0, height = 0;
    double left = 0, top = 0, box_width = 100, box_height = 100;
    double radius_x = 0, radius_y = 0;
};
StageLayout stage_layout(const core::Project& project);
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
