// The recording driver on a headless GNOME session on Wayland: the real capture worker reading
// the screen-cast portal's stream, the real control channel served by this process as the
// window, a second process asking it as the `mcp` process does, and the portal's dialog answered
// over the accessibility bus as a person would.

#include <gtest/gtest.h>

#include "app/recording/session.hpp"
#include "app/recording/tests/support.hpp"
#include "appdata/settings_store.hpp"
#include "core/cursor.hpp"
#include "platform/screen_cast.hpp"
#include "platform/tests/wayland_session.hpp"
#include "ui/runtime.hpp"

using namespace vesperlark::recording;
using namespace recording_test;
using base::json::Value;
namespace core = vesperlark::core;

namespace {

// The desktop of one test's window: its home and a GNOME session with someone at it.
struct WaylandDesktop {
    Home home;
    desktop::WaylandSession session{true};  // with PipeWire's PulseAudio server, as Debian's desktop has
    desktop::Person person;
};

struct WaylandWindow : WaylandDesktop, RecordingWindow {
    std::vector<fs::path> refreshed;

    WaylandWindow() : RecordingWindow(home.data, 120s) {
        ::setenv("GDK_BACKEND", "wayland", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        static bool gtk = gtk_init_check(nullptr, nullptr);
        EXPECT_TRUE(gtk) << "GTK can't open the Wayland display";
        serve();
        world->show_main_window = [] {};
        world->refresh_take = [this](const fs::path& f) { refreshed.push_back(f); };
        view.settings.set(vesperlark::appdata::load_settings());
        open();
    }
    bool processing_is(std::string_view text) const { return view.processing.peek() == std::optional<std::string>(std::string(text)); }
};

core::EventLog events_of(const fs::path& folder) {
    auto text = base::read_file(folder / "events.json");
    EXPECT_TRUE(text) << "events.json";
    if (!text) return {};
    auto log = base::json::from_json<core::EventLog>(*text);
    EXPECT_TRUE(log) << *text;
    return log ? *log : core::EventLog{};
}

}  // namespace

TEST(WaylandRecordingSession, AnAssistantsFirstRecordingAsksForTheScreenOnceAndTheWindowsNextOneDoesNot) {
    WaylandWindow w;
    ASSERT_TRUE(w.session.ready());
    // Where the pointer is when the recording begins comes with the stream's first picture.
    ASSERT_TRUE(w.person.done("pointer 480 270"));

    ClientCall start(w.home.data, "start", R"({"countdown_secs":0,"max_duration_secs":60})", "MCP", 120000);
    ASSERT_TRUE(w.wait([&] { return w.processing_is(choose_screen_text); })) << w.state();
    ASSERT_TRUE(w.person.done("answer share"));
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    const Value answered = start.answer();
    const Value* snapshot = answered.find("ok");
    ASSERT_TRUE(snapshot) << start.line();
    std::string id = *snapshot->string_at("recording_id");
    EXPECT_FALSE(w.processing_is(choose_screen_text));
    // The choice is kept where the next start finds it, also after the window is gone.
    ASSERT_TRUE(w.view.settings.peek().screen_cast_token);
    EXPECT_EQ(vesperlark::appdata::load_settings().screen_cast_token, w.view.settings.peek().screen_cast_token);

    Value stopped = w.ask("stop");
    const Value* outcome = stopped.find("ok");
    ASSERT_TRUE(outcome) << compact(stopped);
    EXPECT_EQ(outcome->find("clicks")->as_uint(), 0u);
    ASSERT_TRUE(w.wait_state("idle"));
    // A busy machine's dropped frames may be told after it.
    ASSERT_TRUE(w.view.stop_notice.peek());
    EXPECT_EQ(w.view.stop_notice.peek()->rfind(std::string(wayland_clicks_text), 0), 0u) << *w.view.stop_notice.peek();
    fs::path folder = w.home.library / id;
    EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));
    core::EventLog log = events_of(folder);
    EXPECT_TRUE(log.clicks.empty());
    bool seen = std::any_of(log.cursor.begin(), log.cursor.end(), [](const core::CursorSample& s) {
        return std::abs(s.x - 0.25) < 0.01 && std::abs(s.y - 0.25) < 0.01;
    });
    EXPECT_TRUE(seen) << "the pointer at a quarter of the screen isn't in events.json";

    // From the window now: nobody answers a dialog, and the clicks aren't told again.
    w.parts->toggle_recording(true);
    ASSERT_TRUE(w.wait_state("recording"));
    EXPECT_FALSE(w.processing_is(choose_screen_text));
    w.parts->toggle_recording(true);
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_EQ(w.view.error_line.peek(), std::nullopt);
    EXPECT_EQ(w.view.stop_notice.peek().value_or("").find(std::string(wayland_clicks_text)), std::string::npos);
    ASSERT_TRUE(w.view.selected.peek());
    EXPECT_TRUE(fs::is_regular_file(*w.view.selected.peek() / "screen.mov"));
}

TEST(WaylandRecordingSession, ACancelledDialogSaysSoAndLeavesNoTakeAndNoRecordingState) {
    WaylandWindow w;
    ASSERT_TRUE(w.session.ready());
    w.parts->toggle_recording(true);
    ASSERT_TRUE(w.wait([&] { return w.processing_is(choose_screen_text); })) << w.state();
    EXPECT_EQ(w.state(), "starting");
    ASSERT_TRUE(w.view.current_take.peek());
    fs::path folder = *w.view.current_take.peek();
    ASSERT_TRUE(w.person.done("answer cancel"));
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_EQ(w.view.error_line.peek(), std::optional<std::string>(std::string(platform::screen_choice_cancelled_text)));
    EXPECT_FALSE(w.processing_is(choose_screen_text));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(w.refreshed, std::vector<fs::path>{folder});
    EXPECT_FALSE(w.view.settings.peek().screen_cast_token);

    // An assistant's start that is cancelled there answers with the same sentence.
    ClientCall start(w.home.data, "start", R"({"countdown_secs":0})", "MCP", 120000);
    ASSERT_TRUE(w.wait([&] { return w.processing_is(choose_screen_text); }));
    ASSERT_TRUE(w.person.done("answer cancel"));
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    const Value refused = start.answer();
    const std::string* error = refused.string_at("error");
    ASSERT_TRUE(error) << start.line();
    EXPECT_EQ(*error, platform::screen_choice_cancelled_text);
    Value status = w.ask("status");
    EXPECT_EQ(*status.find("ok")->string_at("state"), "idle") << compact(status);
    EXPECT_FALSE(status.find("ok")->find("last_recording")) << compact(status);
}
