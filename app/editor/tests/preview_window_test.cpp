// The frame track reaching the real WebKitGTK page: the preview feeds in a window on an X
// display of the test's own (Xvfb), each track pushed as the application pushes it: the
// layout as JSON, the numbers as base64 32-bit floats that the page decodes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "app/editor/items.hpp"
#include "app/editor/media/feeds.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/state.hpp"
#include "platform/tests/desktop.hpp"
#include "render/scene.hpp"
#include "ui/runtime.hpp"
#include "ui/window.hpp"

namespace {

using namespace vesperlark;
using base::json::Value;
namespace fs = std::filesystem;

// A minute of recording: the pointer sampled 240 times a second, a click every 6 s with the
// zoom a new recording suggests for it.
struct Take {
    std::shared_ptr<const core::EventLog> events;
    core::Project project;
};

Take minute_take() {
    auto log = std::make_shared<core::EventLog>();
    for (size_t i = 0; i < 60 * 240; ++i) {
        float x = 0.2f + 0.6f * static_cast<float>(i % 2400) / 2400.0f, y = 0.3f + 0.001f * static_cast<float>(i % 300);
        log->cursor.push_back({i / 240.0, x, y});
        if (i % 1440 == 360) log->clicks.push_back({i / 240.0, x, y, core::Button::Left});
    }
    core::Project project = core::Project::create(60, 1920, 1080, *log);
    return {std::move(log), std::move(project)};
}

// What the test holds while the window runs.
struct WindowRun {
    const Take& take;
    fs::path project_path;
    std::function<ui::Task(editor::EditorState)> script;
};
WindowRun* run = nullptr;

ui::Element Root() {
    auto state = ui::use_hook<editor::EditorState>(
        [] { return editor::EditorState::create(run->take.project, run->project_path); });
    editor::media::preview_track_hooks(state, run->take.events);
    ui::use_hook<bool>([state] {
        ui::spawn(run->script(state));
        return true;
    });
    return ui::el("div")("preview");
}

// The page's side, evaluated after the preview script: every track the page was given (its
// count), and how many of them were the same as the one before.
constexpr const char* watch_text = R"(
const tm = window.tm;
const set = tm.setTrack;
let given = 0, repeated = 0, last = null;
tm.setTrack = (...track) => {
  set(...track);
  const t = tm.track;
  const key = `${t.width}x${t.height}:${t.frames.reduce((a, v) => a + v, 0)}`;
  given += 1;
  if (key === last) repeated += 1;
  last = key;
  channel.send({ given, repeated });
};
await new Promise(() => {});
)";

// The track the page holds, every number as the page reads it.
constexpr const char* held_text = R"(
const t = window.tm.track;
channel.send(JSON.stringify({ ...t, frames: Array.from(t.frames) }));
)";

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty());
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (::getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display at " << x.display();
    }

    // Runs the window with `script` until it ends (it sets `finished`), or two minutes pass.
    void run_window(std::function<ui::Task(editor::EditorState)> script) {
        WindowRun r{.take = take, .project_path = dir.path / "project.json", .script = std::move(script)};
        run = &r;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        loop_ = loop;
        {
            ui::Window window({.title = "Preview", .width = 1000, .height = 700, .data_folder = dir.path / "web"});
            window.mount(ui::component(Root));
            window.show();
            guint guard = g_timeout_add_seconds(120, [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            }, loop);
            g_main_loop_run(loop);
            if (!finished) ADD_FAILURE() << "the page did not answer within two minutes";
            else g_source_remove(guard);
        }
        g_main_loop_unref(loop);
        loop_ = nullptr;
        run = nullptr;
    }
    void finish() {
        finished = true;
        g_main_loop_quit(loop_);
    }

    desktop::XServer x{1280, 800};
    desktop::TempDir dir;
    Take take = minute_take();
    GMainLoop* loop_ = nullptr;
    bool finished = false;
};

// The page's numbers against the model's record: each frame value exactly the f32 the model
// holds, and the layout's fields.
void expect_same_track(Value page, const core::FrameTrack& model) {
    EXPECT_EQ(page["fps"].as_double(), model.fps);
    EXPECT_EQ(page["width"].as_double(), model.width);
    EXPECT_EQ(page["height"].as_double(), model.height);
    EXPECT_EQ(static_cast<float>(page["content"]["x"].as_double()), model.content.x);
    EXPECT_EQ(static_cast<float>(page["content"]["w"].as_double()), model.content.w);
    EXPECT_EQ(static_cast<float>(page["radius"].as_double()), model.radius);
    EXPECT_EQ(page["duration"].as_double(), model.duration);
    EXPECT_EQ(page["skips"].as_array().size(), model.skips.size());
    const auto& frames = page["frames"].as_array();
    ASSERT_EQ(frames.size(), model.frames.size());
    size_t differing = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].as_double() != static_cast<double>(model.frames[i])) ++differing;
    EXPECT_EQ(differing, 0u) << "of " << frames.size() << " values";
}

core::FrameTrack model_track(const core::Project& project, const core::EventLog& events) {
    render::Scene scene = render::Scene::create(project, events);
    auto [width, height] = render::output_size(scene, editor::media::track_size_target);
    return scene.track(editor::media::track_samples_per_second, width, height);
}

TEST_F(PreviewWindow, AfterRapidEditsThePageHoldsTheNewestTrackAsTheModelHasIt) {
    Value seen;
    std::string held;
    core::Project last;
    run_window([&](editor::EditorState state) -> ui::Task {
        auto watch = ui::eval_channel(watch_text);
        auto first = co_await watch.recv();
        if (!first) co_return finish();
        // Twenty edits, a main-loop turn apart, while the page fetches the first of them: a
        // zoom's scale dragged and the frame's shape chosen, as a slider and a click do.
        for (int k = 0; k < 20; ++k) {
            if (k % 5 == 4) editor::set_style_aspect(state, k % 10 == 4 ? core::Aspect::Square : core::Aspect::Portrait9x16);
            else editor::set_zoom_scale(state, 0, 1.2 + 0.05 * k);
            co_await ui::sleep(std::chrono::milliseconds(0));
        }
        editor::commit_edit(state);
        last = state.project.peek();
        core::FrameTrack newest = model_track(last, *take.events);
        // Wait until the page holds the newest track: its width and its last zoom's camera.
        for (;;) {
            auto ask = ui::eval_channel(held_text);
            auto text = co_await ask.recv();
            if (!text || !text->is_string()) co_return finish();
            auto parsed = base::json::parse(text->as_string());
            if (parsed && (*parsed)["width"].as_double() == newest.width &&
                (*parsed)["frames"].as_array().size() == newest.frames.size() &&
                static_cast<float>((*parsed)["frames"].as_array()[11 * 30 * 2 + 2].as_double()) ==
                    newest.frames[11 * 30 * 2 + 2]) {
                held = text->as_string();
                break;
            }
            auto next = co_await watch.recv();  // the next track given
            if (!next) co_return finish();
            seen = *next;
        }
        while (auto more = watch.try_recv()) seen = *more;
        finish();
    });
    ASSERT_FALSE(held.empty()) << "the page never held the newest track";
    auto page = base::json::parse(held);
    ASSERT_TRUE(page.has_value());
    expect_same_track(*page, model_track(last, *take.events));
    ASSERT_TRUE(seen.is_object()) << "the page reported no track after the edits";
    EXPECT_EQ(seen["repeated"].as_double(), 0) << "the page was given the same track twice in a row";
}

}  // namespace
