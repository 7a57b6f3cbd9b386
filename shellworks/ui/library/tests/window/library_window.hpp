#pragma once
// The library views in the real WebKitGTK window on an X display of the caller's (Xvfb),
// worked by real input (xdotool) and read back from the page: a root with the two tabs the
// application gives them, in a scrolling pane as the application's. Shared by the window tests
// and the benchmark.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "shellworks/library/item.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/calendar.hpp"
#include "shellworks/ui/library/view.hpp"
#include "ui/runtime.hpp"
#include "ui/window.hpp"

namespace library_window {

namespace fs = std::filesystem;
namespace lib = shellworks::library;
namespace views = shellworks::views::library;

// Item i of a made library: listed i-th (one day, `updated` falling), titled "Item 00042".
inline lib::Item made_item(int i) {
    lib::Item item = lib::new_item(fmt::format("made:{}", i), "library", lib::MediaKind::Video,
                                   fmt::format("Item {:05}", i), lib::MediaStatus::Ready);
    item.date = "2026-12-01";
    item.files = {{fmt::format("/nowhere/clip-{}.mp4", i), lib::FileRole::Video}};
    item.tags = {"demo", fmt::format("week {}", i % 52)};
    item.updated = 2000000000 - static_cast<uint64_t>(i);
    return item;
}

// Writes `count` items straight into the folder (not ten thousand flushes).
inline bool make_library(const fs::path& folder, int count, const std::function<lib::Item(int)>& make = made_item) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        lib::Item item = make(i);
        auto text = lib::item_to_json(item);
        if (!text || !base::write_file(lib::item_file_path(folder, item.id), *text)) return false;
    }
    return true;
}

struct Tabs {
    ui::Signal<int> tab;  // 0 none, 1 library, 2 calendar
};
inline Tabs* tabs = nullptr;
inline std::function<ui::Task()> script;

inline ui::Element Root() {
    views::Items items = views::use_library();
    auto tab = ui::use_signal(0);
    ui::use_hook<bool>([tab] {
        tabs = new Tabs{tab};
        ui::spawn(script());
        return true;
    });
    views::LibraryProps props{
        .app = "vesperlark",
        .items = items,
        .on_open = ui::use_callback<std::string>([](std::string) {}),
        .opening = ui::use_hook<views::Opening>([] {
            auto fail = [](auto&&...) -> base::Result<void> { return base::fail("not here"); };
            return std::make_shared<const views::ItemOpening>(views::ItemOpening{
                .open_item = fail, .open_item_in_app = fail, .open_file = fail, .show_file = fail});
        }),
    };
    ui::Element pane;
    if (tab.read() == 1) pane = ui::component(views::LibraryView, props);
    else if (tab.read() == 2) pane = ui::component(views::PipelineCalendar, props);
    return ui::el("div")
        .style("display", "flex")
        .style("flex-direction", "column")
        .style("height", "100vh")(
            ui::el("div").style("display", "flex").style("gap", "8px").style("padding", "8px")(
                ui::el("button").id("tab-library").on("click", [tab] { tab.set(1); })("Library"),
                ui::el("button").id("tab-calendar").on("click", [tab] { tab.set(2); })("Calendar")),
            ui::el("div").cls("pane").style("flex", "1 1 auto").style("overflow", "auto").style("padding", "0 12px")(
                std::move(pane)));
}

// The window on the display in DISPLAY, running `run` until it calls done() or `limit` passes.
struct Session {
    ui::Window* window = nullptr;
    GMainLoop* loop = nullptr;
    bool finished = false;
    std::string failure;
};
inline Session* session = nullptr;

inline void prepare_environment() {
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (::getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

// Runs the window until the script ends; false when it didn't within `limit`.
inline bool run_window(std::function<ui::Task()> run, const fs::path& web_data, std::chrono::seconds limit) {
    Session s;
    session = &s;
    script = std::move(run);
    s.loop = g_main_loop_new(nullptr, FALSE);
    {
        ui::Window window({.title = "Vesperlark", .width = 1280, .height = 720, .data_folder = web_data});
        s.window = &window;
        window.mount(ui::component(Root));
        window.show();
        guint guard = g_timeout_add_seconds(static_cast<guint>(limit.count()), [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, s.loop);
        g_main_loop_run(s.loop);
        if (s.finished) g_source_remove(guard);
        s.window = nullptr;
    }
    g_main_loop_unref(s.loop);
    delete tabs;
    tabs = nullptr;
    session = nullptr;
    return s.finished;
}

inline void done() {
    session->finished = true;
    g_main_loop_quit(session->loop);
}

// One answer of a script evaluated in the page (it ends with `channel.send(value)`).
inline ui::Async<base::json::Value> ask(std::string text) {
    auto channel = ui::eval_channel(std::move(text));
    auto value = co_await channel.recv();
    co_return value ? *value : base::json::Value();
}

// Waits until the page's expression is true; false after a minute (a busy machine is slow).
inline ui::Async<bool> until(std::string expression) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        base::json::Value v = co_await ask("channel.send(!!(" + expression + "));");
        if (v.is_bool() && v.as_bool()) co_return true;
        co_await ui::sleep(std::chrono::milliseconds(25));
    }
    co_return false;
}

// Waits until the scrolling pane has held still for ten frames (the view scrolls smoothly).
inline ui::Async<bool> settled() {
    base::json::Value v = co_await ask(R"(
const p = document.querySelector('.pane');
let last = -1, still = 0;
const step = () => {
  if (p.scrollTop === last) { if (++still >= 10) { channel.send(true); return; } }
  else { still = 0; last = p.scrollTop; }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
)");
    co_return v.is_bool();
}

// Waits until the condition holds on our side; false after a minute.
inline ui::Async<bool> until_here(std::function<bool()> check) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (check()) co_return true;
        co_await ui::sleep(std::chrono::milliseconds(25));
    }
    co_return check();
}

inline void xdotool(std::vector<std::string> args) {
    (void)base::run({.program = "xdotool", .arguments = std::move(args)});
}

// xdotool's commands, one after the other. (Named before they are awaited: GCC 12 destroys a
// braced temporary made inside a co_await expression twice.)
using Commands = std::vector<std::vector<std::string>>;

// Real input, sent from the blocking pool so the window goes on running meanwhile.
inline ui::Async<bool> input(Commands commands) {
    auto job = ui::blocking([commands = std::move(commands)] {
        for (const auto& c : commands) xdotool(c);
    });
    (void)co_await job;
    co_return true;
}

inline std::vector<std::string> move_to(const std::pair<int, int>& p) {
    return {"mousemove", std::to_string(p.first), std::to_string(p.second)};
}

// The screen position of the centre of the first element that `selector` finds.
inline ui::Async<std::optional<std::pair<int, int>>> centre_of(std::string selector) {
    base::json::Value r = co_await ask("const e = document.querySelector(" + base::json::to_compact(base::json::Value(selector)) +
                                       "); if (!e) { channel.send(null); return; } e.scrollIntoView({block: 'nearest'});"
                                       " const r = e.getBoundingClientRect();"
                                       " channel.send([r.left + r.width / 2, r.top + r.height / 2]);");
    if (!r.is_array()) co_return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(session->window->view())), &x, &y);
    co_return std::make_pair(x + static_cast<int>(r.as_array()[0].as_double()),
                             y + static_cast<int>(r.as_array()[1].as_double()));
}

inline ui::Async<bool> click(std::string selector) {
    auto at = co_await centre_of(selector);
    if (!at) co_return false;
    Commands press{move_to(*at), {"click", "1"}};
    co_await input(press);
    co_return true;
}

}  // namespace library_window
