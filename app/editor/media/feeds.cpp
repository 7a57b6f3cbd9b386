/*
 * Turns the project into script calls on the page's `window.tm` and has the page evaluate them.
 * One group of effects finds media URLs for the picture and the songs, starts the sound
 * measurement and pushes the music. The other sends a changed layout at once, builds the frame
 * track on the blocking pool, puts its text into a signal and delivers it from there. Builds and
 * deliveries each have a busy flag and one waiting slot, held in shared records that the hooks and
 * their tasks own together.
 */
#include "app/editor/media/feeds.hpp"

#include <bit>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "core/file_name.hpp"
#include "core/frame_track.hpp"
#include "core/music.hpp"
#include "render/scene.hpp"
#include "shellworks/media_server.hpp"
#include "ui/runtime.hpp"

extern const std::string_view vesperlark_preview_js;

namespace vesperlark::editor::media {

namespace fs = std::filesystem;
using base::json::Value;

std::string_view preview_script() { return vesperlark_preview_js; }

// The name is checked before the join because `folder / name` drops the folder altogether when the
// name is an absolute path.
std::optional<fs::path> take_file(const fs::path& folder, const std::string& name) {
    if (!core::is_plain_file_name(name)) return std::nullopt;
    return folder / name;
}

namespace {

// The numbers as their little-endian 32-bit floats, in base64.
std::string frames_base64(std::span<const float> frames) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> little;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(frames.data()), frames.size_bytes());
    // On a little-endian machine the floats' own memory is read in place, without a copy.
    // Elsewhere the lowest byte is written first, so 1.0f (bits 0x3F800000) gives 00 00 80 3F on
    // both.
    if constexpr (std::endian::native != std::endian::little) {
        little.resize(frames.size_bytes());
        for (size_t i = 0; i < frames.size(); ++i) {
            uint32_t bits = std::bit_cast<uint32_t>(frames[i]);
            for (size_t b = 0; b < 4; ++b) little[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
        bytes = little;
    }
    // Filled with '=' beforehand, so the padding needs no code of its own. Four bytes give (4 + 2)
    // / 3 * 4 = 8 characters: six are overwritten below and the last two stay '='. No bytes give
    // an empty text.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        // Three bytes make 24 bits, cut into four groups of six. The top group needs no mask, as v
        // stays below 2^24. The bytes 00 00 80 make v = 128 and pick the digits at 0, 0, 2 and 0.
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        o[0] = digits[v >> 18];
        o[1] = digits[(v >> 12) & 63];
        o[2] = digits[(v >> 6) & 63];
        o[3] = digits[v & 63];
    }
    // One or two bytes are left unless the number of floats is a multiple of three. One byte fills
    // two characters and two bytes fill three. A last byte 3F makes v = 0x3F0000 and picks the
    // digits at 15 and 48.
    if (size_t rest = bytes.size() - i) {
        uint32_t v = uint32_t{bytes[i]} << 16 | (rest > 1 ? uint32_t{bytes[i + 1]} << 8 : 0);
        o[0] = digits[v >> 18];
        o[1] = digits[(v >> 12) & 63];
        if (rest > 1) o[2] = digits[(v >> 6) & 63];
    }
    return out;
}

// Both the direct track and the background build go through here, so they share one sample rate
// and one output size.
core::FrameTrack track_of(const render::Scene& scene) {
    auto [width, height] = render::output_size(scene, track_size_target);
    return scene.track(track_samples_per_second, width, height);
}

}  // namespace

core::FrameTrack preview_track(const core::Project& project, const core::EventLog& events) {
    return track_of(render::Scene::create(project, events));
}

std::string track_push_text(core::FrameTrack track) {
    // The numbers are taken out before the track is serialized, so the JSON carries an empty list
    // and they travel as base64 alone. That text holds no quote and no backslash, so it can stand
    // between single quotes as it is.
    const std::vector<float> frames = std::exchange(track.frames, {});
    const std::string head = core::serialize_frame_track(track);
    if (head.empty()) return "window.tm && window.tm.setTrack()";
    std::string text = "window.tm && window.tm.setTrack(" + head + ", '";
    text += frames_base64(frames);
    text += "')";
    return text;
}

std::string layout_push_text(const core::Project& project) {
    // Without the pointer's events the scene holds only what the layout is made of.
    const render::Scene bare = render::Scene::create(project, core::EventLog{});
    // The same size target as in track_of: the layout sent ahead has to agree with the track that
    // follows it, or the picture would shift when the track arrives.
    auto [width, height] = render::output_size(bare, track_size_target);
    const render::FrameLayout first = render::camera_at(bare, 0, width, height);
    core::FrameTrack head{.fps = track_samples_per_second,
                          .width = width,
                          .height = height,
                          .content = first.content,
                          .radius = first.radius,
                          .shadow = first.shadow};
    const std::string text = core::serialize_frame_track(head);
    // An empty result tells preview_track_hooks to push nothing and to keep the layout it
    // remembers.
    if (text.empty()) return {};
    return "window.tm && window.tm.setLayout(" + text + ")";
}

StageLayout stage_layout(const core::Project& project) {
    const render::Scene bare = render::Scene::create(project, core::EventLog{});
    auto [width, height] = render::output_size(bare, track_size_target);
    const render::FrameLayout first = render::camera_at(bare, 0, width, height);
    const auto& c = first.content;
    // These four values are divisors below. Written as !(c.w > 0), the test also catches NaN. The
    // default result has no size and a box that fills the whole output.
    if (width == 0 || height == 0 || !(c.w > 0) || !(c.h > 0)) return {};
    // The radius is divided by the box's width and height separately, so the corner stays round.
    // In a 1920-pixel-wide output, a box 960 by 600 at x = 480 with a radius of 24 gives left 25,
    // box_width 50, radius_x 2.5 and radius_y 4.
    return {.width = width,
            .height = height,
            .left = double(c.x) / width * 100,
            .top = double(c.y) / height * 100,
            .box_width = double(c.w) / width * 100,
            .box_height = double(c.h) / height * 100,
            .radius_x = double(first.radius) / c.w * 100,
            .radius_y = double(first.radius) / c.h * 100};
}

std::string music_push_text(const core::Project& project, const SongUrls& song_urls, bool protocol_fallback,
                            const SoundAnalysis& sound_analysis) {
    Value pieces = Value::array();
    for (const core::MusicTrack& piece : core::music_on_timeline(project)) {
        // The piece refers to its music item by position, so the position is checked before the
        // item's file name is looked up. A piece whose song has no URL yet is left out of this
        // push.
        if (piece.index >= project.music.size()) continue;
        auto found = song_urls.find(project.music[piece.index].file);
        if (found == song_urls.end()) continue;
        Value object = piece.to_json();
        if (!object.is_object()) continue;
        object["url"] = protocol_fallback ? shellworks::media_protocol_path(found->second) : found->second;
        pieces.push_back(std::move(object));
    }
    std::string duck = "null";
    if (project.duck && sound_analysis.kind == SoundAnalysis::Kind::Done && sound_analysis.loudness) {
        Value record = Value::object();
        double level = static_cast<double>(*project.duck);
        // JSON has no form for NaN or infinity, so such a level goes out as an empty value instead
        // of a number.
        record["level"] = std::isfinite(level) ? Value(level) : Value();
        record["ramp"] = duck_ramp_seconds;
        Value spans = Value::array();
        for (const core::Range& span : core::voice_ranges(project, *sound_analysis.loudness))
            spans.push_back(Value(base::json::Array{Value(span.first), Value(span.second)}));
        record["spans"] = std::move(spans);
        duck = base::json::to_compact(record);
    }
    return "window.tm && window.tm.setMusic(" + base::json::to_compact(pieces) + ", " + duck + ")";
}

std::string frame_rate_push_text(uint32_t fps) {
    return "window.tm && window.tm.setFrameRate(" + std::to_string(fps) + ")";
}

namespace {

// ---- The media hooks

void serve_background_picture(const fs::path& folder, const EditorState& state,
                              ui::Signal<BackgroundPicture> background_picture) {
    // The project is read, while the signal set further down is only peeked, so this effect does
    // not depend on its own result.
    const core::Background& background = state.project.read().style.background;
    std::optional<std::string> wanted;
    if (background.kind == core::Background::Kind::Image) wanted = background.first;
    const BackgroundPicture& current = background_picture.peek();
    if (!wanted && !current) return;
    // The same picture keeps its URL, so edits elsewhere in the project don't make the page load
    // it again.
    if (wanted && current && current->first == *wanted) return;
    if (current) shellworks::forget_media_url(current->second);
    if (!wanted) {
        background_picture.set(std::nullopt);
        return;
    }
    // Without a plain file name or a URL the signal becomes empty. The test above then no longer
    // stops the next run, which tries the same picture again.
    std::optional<std::string> url;
    if (auto path = take_file(folder, *wanted)) url = shellworks::media_server_url(*path);
    if (url) background_picture.set(std::pair(*wanted, *url));
    else background_picture.set(std::nullopt);
}

void serve_project_songs(const fs::path& folder, const EditorState& state, ui::Signal<SongUrls> song_urls) {
    std::vector<std::string> files;
    for (const core::Music& item : state.project.read().music) files.push_back(item.file);
    for (const std::string& file : files) {
        // The map is peeked anew on each pass, so a file used by two items gets one URL. Entries
        // are not removed here: a song deleted and brought back by undo finds its URL still in
        // place.
        if (song_urls.peek().contains(file)) continue;
        auto path = take_file(folder, file);
        if (!path) continue;
        std::optional<std::string> url = shellworks::media_server_url(*path);
        if (!url) continue;  // no media server: tried again at the next change
        song_urls.update([&](SongUrls& urls) { urls.emplace(file, *url); });
    }
}

// The folder is taken by value because the task goes on after its caller has returned, and a
// reference could dangle at the await.
ui::Task preview_sound_task(fs::path folder, ui::Signal<SoundAnalysis> sound_analysis) {
    auto measuring = measure_sound(folder, sound_analysis);
    (void)co_await measuring;
}

void measure_loudness_when_needed(const fs::path& folder, const EditorState& state,
                                  ui::Signal<SoundAnalysis> sound_analysis) {
    const core::Project& project = state.project.read();
    if (!project.duck && !project.denoise) return;
    // The state leaves Idle before the task is spawned. Another run of this effect, whether from
    // this very set or from an edit, stops here and starts no second measurement.
    if (sound_analysis.read().kind != SoundAnalysis::Kind::Idle) return;
    sound_analysis.set(SoundAnalysis::listening());
    ui::spawn(preview_sound_task(folder, sound_analysis));
}

void push_music_to_preview(const EditorState& state, ui::Signal<SongUrls> song_urls,
                           ui::Signal<SoundAnalysis> sound_analysis, ui::Signal<bool> protocol_fallback) {
    const core::Project& project = state.project.read();
    const SongUrls& urls = song_urls.read();
    // The fallback flag matters only to pieces that have a URL.
    bool fallback = false;
    for (const core::Music& item : project.music)
        if (urls.contains(item.file)) {
            // Read inside the loop, so that while no song has a URL a change of the flag gives no
            // reason for another push. One match is enough.
            fallback = protocol_fallback.read();
            break;
        }
    ui::eval(music_push_text(project, urls, fallback, sound_analysis.read()));
}

// ---- The frame track

// One build at a time on the blocking pool; while one runs, only the newest project waits.
// Each build takes over the last one's scene: the pointer's path of a long take is most of it.
struct TrackBuilds {
    // Set by the effect in preview_track_hooks before it spawns build_tracks, and cleared by that
    // task as its last step.
    bool running = false;
    std::optional<core::Project> next;
    // Null before the first build, while a build has taken the scene, and after a build that gave
    // no result.
    std::shared_ptr<render::Scene> scene;
};

struct BuiltTrack {
    std::string text;
    std::shared_ptr<render::Scene> scene;
};

BuiltTrack build_track_push(const core::Project& project, const core::EventLog& events,
                            std::shared_ptr<render::Scene> previous) {
    // The previous scene is moved from and is of no further use, so the caller must hand over one
    // that nobody else reads. The new scene is returned to take its place.
    auto scene = std::make_shared<render::Scene>(previous ? render::Scene::create(project, events, std::move(*previous))
                                                          : render::Scene::create(project, events));
    return {track_push_text(track_of(*scene)), scene};
}

ui::Task build_tracks(std::shared_ptr<TrackBuilds> builds, std::shared_ptr<const core::EventLog> events,
                      core::Project project, ui::Signal<std::optional<std::string>> track_json) {
    for (;;) {
        // The scene is taken out of the shared record here, before the job starts, so the job
        // works on its own captures and touches neither the record nor a signal. The captured
        // pointer keeps the event log alive meanwhile.
        auto job = ui::blocking([project = std::move(project), events, previous = std::exchange(builds->scene, nullptr)] {
            return build_track_push(project, *events, previous);
        });
        auto built = co_await job;
        // Only a track that differs from the last one reaches the page.
        if (built) {
            // A build without a result skips this: the page keeps its last track and the next
            // build makes its scene from scratch.
            builds->scene = std::move(built->scene);
            if (track_json.peek() != built->text) track_json.set(std::move(built->text));
        }
        // If B and then C arrive while A is built, C has replaced B and is built next. There is no
        // await between this test and clearing the flag, so no project can slip into the slot
        // unnoticed.
        if (!builds->next) break;
        project = std::move(*builds->next);
        builds->next.reset();
    }
    builds->running = false;
}

// One push evaluated by the page at a time; while one is in the page, only the newest waits.
// The page tells that it has taken a push by answering on a channel evaluated after it.
struct TrackPushes {
    bool in_flight = false;
    std::optional<std::string> waiting;
    // A layout sent ahead, until the page has painted it: a long take's track keeps the page
    // busy for a while, and the layout shows first.
    std::shared_ptr<ui::EvalChannel> layout_painted;
};

inline constexpr const char* track_taken_text = "channel.send('track taken');";
// Two frames after the layout, or a moment later where the page draws no frames (a hidden
// window).
inline constexpr const char* layout_painted_text =
    "let told = false; const tell = () => { if (!told) { told = true; channel.send('layout painted'); } };"
    "requestAnimationFrame(() => requestAnimationFrame(tell)); setTimeout(tell, 300);";

ui::Task deliver_tracks(std::shared_ptr<TrackPushes> pushes, std::string text) {
    for (;;) {
        // Taken out of the record so that it is awaited once. A layout sent during the wait leaves
        // a new channel for the next round. What recv gives is ignored, so the track goes out
        // whatever the answer.
        if (auto painted = std::exchange(pushes->layout_painted, nullptr)) (void)co_await painted->recv();
        ui::eval(std::move(text));
        ui::EvalChannel taken = ui::eval_channel(track_taken_text);
        (void)co_await taken.recv();
        if (!pushes->waiting) break;
        text = std::move(*pushes->waiting);
        pushes->waiting.reset();
    }
    pushes->in_flight = false;
}

void push_track_to_preview(ui::Signal<std::optional<std::string>> track_json, std::shared_ptr<TrackPushes> pushes) {
    const std::optional<std::string>& text = track_json.read();
    if (!text) return;  // nothing built yet
    // deliver_tracks picks the waiting text up after the current push, and a newer text overwrites
    // an older one.
    if (pushes->in_flight) {
        pushes->waiting = *text;
        return;
    }
    // Set before the spawn, so a run that comes before the task has started already queues its
    // text.
    pushes->in_flight = true;
    ui::spawn(deliver_tracks(pushes, *text));
}

}  // namespace

ui::Signal<BackgroundPicture> preview_media_hooks(const fs::path& folder, const EditorState& state,
                                                  ui::Signal<SoundAnalysis> sound_analysis,
                                                  ui::Signal<bool> protocol_fallback) {
    auto background_picture = ui::use_signal(BackgroundPicture());
    ui::use_effect([folder, state, background_picture] { serve_background_picture(folder, state, background_picture); });
    // Filled by the next effect and read by the music push, so a song's new URL leads to another
    // push that includes its pieces.
    auto song_urls = ui::use_signal(SongUrls());
    ui::use_effect([folder, state, song_urls] { serve_project_songs(folder, state, song_urls); });
    ui::use_effect([folder, state, sound_analysis] { measure_loudness_when_needed(folder, state, sound_analysis); });
    ui::use_page_effect([state, song_urls, sound_analysis, protocol_fallback] {
        push_music_to_preview(state, song_urls, sound_analysis, protocol_fallback);
    });
    // The page's "/media/" requests are answered by the window's media responder, which every
    // window of the application is made with.
    return background_picture;
}

void preview_track_hooks(const EditorState& state, std::shared_ptr<const core::EventLog> events) {
    auto track_json = ui::use_signal(std::optional<std::string>());
    // These records outlast a single render, and the spawned tasks hold their own pointers to
    // them.
    auto builds = ui::use_hook<std::shared_ptr<TrackBuilds>>([] { return std::make_shared<TrackBuilds>(); });
    auto layout = ui::use_hook<std::shared_ptr<std::string>>([] { return std::make_shared<std::string>(); });
    auto pushes = ui::use_hook<std::shared_ptr<TrackPushes>>([] { return std::make_shared<TrackPushes>(); });
    ui::use_effect([state, events, builds, track_json, layout, pushes] {
        const core::Project& project = state.project.read();
        // The layout goes ahead of the track when it changed: a style edit on a long take
        // shows at once rather than after the whole track is built and fetched.
        if (std::string text = layout_push_text(project); !text.empty() && text != *layout) {
            if (!layout->empty()) {  // the first track carries the first layout
                ui::eval(text);
                // A newer layout replaces the channel of an older one still unawaited, so the
                // track waits for the latest layout alone.
                pushes->layout_painted = std::make_shared<ui::EvalChannel>(ui::eval_channel(layout_painted_text));
            }
            *layout = std::move(text);
        }
        // The project is copied into the slot, where a later edit overwrites it. The running task
        // looks there when its build ends.
        if (builds->running) {
            builds->next = project;
            return;
        }
        builds->running = true;
        ui::spawn(build_tracks(builds, events, project, track_json));
    });
    // A hook's initial value is made once, so later renders don't evaluate the script again. The
    // value itself is of no interest.
    ui::use_hook<bool>([] {
        ui::eval(std::string(preview_script()));
        return true;
    });
    ui::use_page_effect([track_json, pushes] { push_track_to_preview(track_json, pushes); });
}

void preview_frame_rate_hook(ui::Signal<uint32_t> frame_rate) {
    // Reading the signal inside the effect is what makes a later change push again.
    ui::use_page_effect([frame_rate] { ui::eval(frame_rate_push_text(frame_rate.read())); });
}

}  // namespace vesperlark::editor::media
