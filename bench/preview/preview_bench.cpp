// The editor's preview on a long take, in the real WebKitGTK window on an X display of its
// own (Xvfb): from an edit (a zoom's scale, a frame choice) to the page holding the new frame
// track, the median of ten edits, on a 10-minute and a 2-hour take; and the peak memory of the
// web process that holds the page. Then the whole editor screen of a take in the window, and
// clicks on its Padding slider made by the X server (xdotool): from the click's event in the
// page to the picture painted with its new frame, the median of ten clicks, the first
// included, on a 2-hour and a 20 s take.
//   preview_bench [edits]
// The last four lines are `preview_update_ms_2h=N`, `preview_update_ms_10min=N`,
// `input_to_picture_ms_2h=N` and `input_to_picture_ms_20s=N`.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/editor/items.hpp"
#include "app/editor/media/feeds.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/screen/editor.hpp"
#include "app/editor/state.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/process.hpp"
#include "bench/support/window_bench.hpp"
#include "ui/runtime.hpp"
#include "ui/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesperlark;
using Clock = std::chrono::steady_clock;

// A take of `seconds` as the recorder leaves it: the pointer sampled 240 times a second,
// wandering, a click every 6 s, each with the zoom a new recording suggests for it.
struct Take {
    std::shared_ptr<const core::EventLog> events;
    core::Project project;
};

Take make_take(double seconds) {
    auto log = std::make_shared<core::EventLog>();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> step(-0.002f, 0.002f);
    float x = 0.5f, y = 0.5f;
    const size_t samples = static_cast<size_t>(seconds * 240);
    log->cursor.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        x = std::clamp(x + step(random), 0.05f, 0.95f);
        y = std::clamp(y + step(random), 0.05f, 0.95f);
        log->cursor.push_back({i / 240.0, x, y});
        if (i % 1440 == 360) log->clicks.push_back({i / 240.0, x, y, core::Button::Left});
    }
    core::Project project = core::Project::create(seconds, 1920, 1080, *log);
    return {std::move(log), std::move(project)};
}

struct Run {
    std::string name;
    Take take;
    fs::path project_path;
    int edits = 10;
    std::vector<double> ms;
    size_t values = 0;  // of the last track the page held
    bool done = false;
    bool failed = false;
};
Run* run = nullptr;

// What the page holds after each track it was given: the number of values, the output's size
// and the sum of the camera's sizes, enough to tell one track from the next.
constexpr const char* watch_text = R"(
const set = window.tm.setTrack;
window.tm.setTrack = (...given) => {
  set(...given);
  const t = window.tm.track;
  let cameras = 0;
  if (t) for (let i = 2; i < t.frames.length; i += 11) cameras += t.frames[i];
  channel.send(t ? [t.frames.length, t.width, t.height, cameras, window.tm._t || null] : null);
};
await new Promise(() => {});
)";

// Half the edits change a zoom's scale (as its slider's commit does), half choose another
// frame shape (as a click in the style panel does); each is committed and saved.
void edit(const editor::EditorState& state, int k) {
    // Each shape differs from the one before it (the take is 16:9, as its source).
    static constexpr core::Aspect shapes[] = {core::Aspect::Square, core::Aspect::Portrait9x16,
                                              core::Aspect::Landscape16x9, core::Aspect::Portrait9x16};
    if (k % 2 == 0) editor::set_zoom_scale(state, 0, 1.5 + 0.1 * (k / 2 + 1));
    else editor::set_style_aspect(state, shapes[(k / 2) % 4]);
    editor::commit_edit(state);
}

ui::Task drive(editor::EditorState state) {
    auto watch = ui::eval_channel(watch_text);
    auto first = co_await watch.recv();
    if (!first || !first->is_array()) {
        run->failed = true;
        run->done = true;
        co_return;
    }
    base::json::Value last = *first;
    for (int k = 0; k < run->edits; ++k) {
        Clock::time_point start = Clock::now();
        edit(state, k);
        auto held = co_await watch.recv();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!held || !held->is_array() || *held == last) {
            run->failed = true;
            break;
        }
        last = *held;
        run->ms.push_back(ms);
        std::fprintf(stderr, "page %s\n", base::json::to_compact(held->as_array()[4]).c_str());
        last.as_array().pop_back();
        std::fprintf(stderr, "%s edit %d: %.1f ms\n", run->name.c_str(), k, ms);
    }
    run->values = static_cast<size_t>(last.as_array()[0].as_double());
    run->done = true;
}

ui::Element BenchRoot() {
    auto state = ui::use_hook<editor::EditorState>(
        [] { return editor::EditorState::create(run->take.project, run->project_path); });
    editor::media::preview_track_hooks(state, run->take.events);
    ui::use_hook<bool>([state] {
        ui::spawn(drive(state));
        return true;
    });
    return ui::el("div").id("bench")("preview bench");
}

// ---- From a click in the window to the painted picture

struct InputRun {
    std::string name;
    int clicks = 10;
    std::string window;  // the X window's id, for xdotool
    std::vector<double> ms;
    bool done = false;
    bool failed = false;
};
InputRun* input_run = nullptr;

// The page's side: the time of each press (the event's own time stamp), and the first frame
// after the content box took a new place, once that frame has been painted (the next frame's
// start); then, once the page holds the whole track of that edit, that it has settled, so
// that each click is measured as a single edit is. It answers first with the Padding
// slider's place in the window.
constexpr const char* input_watch_text = R"(
const content = () => document.getElementById('tm-content');
const place = () => { const c = content(); return c ? `${c.style.left} ${c.style.top} ${c.style.width}` : ''; };
let pressed = null, last = null;
document.addEventListener('pointerdown', (e) => { pressed = e.timeStamp; last = place(); }, true);
const look = () => {
  const now = place();
  if (pressed !== null && now !== last) {
    const from = pressed;
    pressed = null;
    requestAnimationFrame(() => {
      channel.send(performance.now() - from);
      const settled = () => (window.tm.pending ? setTimeout(settled, 20) : channel.send('settled'));
      settled();
    });
  }
  requestAnimationFrame(look);
};
for (;;) {
  const slider = document.querySelector('.inspector input[type=range]');
  if (slider && window.tm && window.tm.track && place()) {
    const r = slider.getBoundingClientRect();
    channel.send([r.left, r.top + r.height / 2, r.width]);
    break;
  }
  await new Promise((r) => setTimeout(r, 50));
}
requestAnimationFrame(look);
await new Promise(() => {});
)";

ui::Task click_padding() {
    auto watch = ui::eval_channel(input_watch_text);
    auto slider = co_await watch.recv();
    if (!slider || !slider->is_array()) {
        input_run->failed = input_run->done = true;
        co_return;
    }
    const double left = slider->as_array()[0].as_double(), y = slider->as_array()[1].as_double(),
                 width = slider->as_array()[2].as_double();
    // Places along the track, each far enough from the one before to be another value.
    static constexpr double at[] = {0.7, 0.25, 0.55, 0.1, 0.85, 0.4, 0.65, 0.2, 0.9, 0.35};
    for (int k = 0; k < input_run->clicks; ++k) {
        const double x = left + width * at[k % 10];
        auto clicked = base::Process::spawn({.program = "xdotool",
                                             .arguments = {"mousemove", "--window", input_run->window,
                                                           std::to_string(static_cast<int>(x)),
                                                           std::to_string(static_cast<int>(y)), "click", "1"},
                                             .errors = base::Stdio::Null});
        auto painted = co_await watch.recv();
        if (clicked) (void)clicked->wait();
        if (!painted || !painted->is_number()) {
            input_run->failed = true;
            break;
        }
        input_run->ms.push_back(painted->as_double());
        std::fprintf(stderr, "%s click %d: %.1f ms\n", input_run->name.c_str(), k, painted->as_double());
        auto settled = co_await watch.recv();
        if (!settled) {
            input_run->failed = true;
            break;
        }
    }
    input_run->done = true;
}

ui::Element InputRoot(const vesperlark::editor::EditorRootProps& props) {
    ui::use_hook<bool>([] {
        ui::spawn(click_padding());
        return true;
    });
    return ui::fragment(ui::el("style")(std::string(vesperlark::app_stylesheet())),
                        ui::el("div").cls("app").style("height", "100vh")(
                            ui::el("main").cls("main")(vesperlark::editor::editor_of(props.folder))));
}

// A take folder as the recorder leaves it: a short recording (the preview's picture is not
// what this measures), the project and the pointer's events for `seconds`.
bool write_take(const fs::path& folder, const Take& take, const fs::path& recording) {
    fs::create_directories(folder);
    std::error_code failed;
    fs::copy_file(recording, folder / "screen.mov", fs::copy_options::overwrite_existing, failed);
    return !failed && take.project.save(folder / "project.json").has_value() &&
           base::write_file(folder / "events.json", base::json::to_json(*take.events)).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    int edits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto display = bench::Display::start("1280x820x24");
    if (!display) return 1;
    fs::path folder = fs::temp_directory_path() / ("preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    struct Result {
        std::string name;
        double median_ms;
        double peak_mb;
        size_t values;
    };
    std::vector<Result> results;
    bool failed = false;
    for (auto [name, seconds] : {std::pair<std::string, double>{"10min", 600}, {"2h", 7200}}) {
        Run r{.name = name, .take = make_take(seconds), .project_path = folder / (name + ".json"), .edits = edits};
        run = &r;
        {
            ui::Window window({.title = "Preview bench", .width = 1280, .height = 800, .data_folder = folder / name});
            window.mount(ui::component(BenchRoot));
            window.show();
            // Ends when the edits are done, or after five minutes with what was measured.
            if (!bench::run_until([] { return run->done; }, std::chrono::minutes(5))) run->failed = true;
            results.push_back({name, bench::median(r.ms), bench::web_process_mb("VmHWM"), r.values});
            failed = failed || r.failed;
        }
        run = nullptr;
    }
    // The editor screen of a take, clicked.
    std::vector<std::pair<std::string, double>> input_ms;
    const fs::path recording = folder / "screen.mov";
    auto made = base::run({.program = "ffmpeg",
                           .arguments = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20",
                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov",
                                         recording.string()}});
    if (!made || !made->status.success()) {
        std::fprintf(stderr, "Can't make the recording with ffmpeg\n");
        failed = true;
    }
    for (auto [name, seconds] : {std::pair<std::string, double>{"2h", 7200}, {"20s", 20}}) {
        if (!made || !made->status.success()) break;
        const fs::path take = folder / ("take-" + name);
        if (!write_take(take, make_take(seconds), recording)) {
            std::fprintf(stderr, "Can't write the %s take\n", name.c_str());
            failed = true;
            continue;
        }
        InputRun r{.name = name, .clicks = edits};
        input_run = &r;
        {
            const std::string title = "Preview bench " + name;
            ui::Window window({.title = title, .width = 1280, .height = 820, .data_folder = folder / ("web-" + name)});
            window.mount(ui::component(InputRoot, vesperlark::editor::EditorRootProps{take}));
            window.show();
            for (int i = 0; i < 200 && r.window.empty(); ++i) {
                auto found = base::run({.program = "xdotool", .arguments = {"search", "--name", "^" + title + "$"}});
                if (found && !found->output.empty()) r.window = found->output.substr(0, found->output.find('\n'));
                if (r.window.empty()) g_main_context_iteration(nullptr, FALSE);
            }
            // A busy machine takes a while to read a long take's events and build its first track.
            if (!bench::run_until([] { return input_run->done; }, std::chrono::minutes(10))) input_run->failed = true;
        }
        input_run = nullptr;
        failed = failed || r.failed || r.window.empty();
        input_ms.emplace_back(name, bench::median(r.ms));
    }

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (failed) std::fprintf(stderr, "the page did not take every edit's track, or a click's picture\n");
    for (const Result& r : results)
        std::printf("take %s: %zu values, web process peak %.0f MB\n", r.name.c_str(), r.values, r.peak_mb);
    std::printf("web_process_peak_mb_2h=%.0f\n", results[1].peak_mb);
    std::printf("web_process_peak_mb_10min=%.0f\n", results[0].peak_mb);
    std::printf("preview_update_ms_2h=%.0f\n", results[1].median_ms);
    std::printf("preview_update_ms_10min=%.0f\n", results[0].median_ms);
    for (const auto& [name, ms] : input_ms) std::printf("input_to_picture_ms_%s=%.0f\n", name.c_str(), ms);
    return failed ? 1 : 0;
}
