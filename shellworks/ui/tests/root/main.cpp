// The kit's test root, in one of two hosts:
//   kit_test_root --ws                 serves it to a browser; prints the page's address, runs
//                                      until standard input closes
//   kit_test_root --window DIR         shows it in the WebKitGTK window, works it with real X
//                                      input (xdotool), and writes screenshots into DIR
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/process.hpp"
#include "shellworks/ui/tests/root/kit_root.hpp"
#include "ui/runtime.hpp"
#include "ui/window.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace {

// Made in main before either mode starts. It lives at namespace level because the timeout's
// callback is a plain function pointer and can capture nothing.
GMainLoop* loop = nullptr;

// Returns 1 when the host cannot start, otherwise 0 once the loop was quit. The address is printed
// only after the root is mounted, so whoever reads it can open the page at once.
int serve() {
    // With a display, copies reach its clipboard.
    if (std::getenv("DISPLAY")) gtk_init_check(nullptr, nullptr);
    ui::WsHost host({.title = "Vesperlark"});
    auto url = host.start();
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().message.c_str());
        return 1;
    }
    host.mount(ui::component(kit_root::KitRoot));
    std::printf("%s\n", url->c_str());
    // Standard output is fully buffered when it goes to a pipe, so without the flush a waiting
    // reader would not get the address while the loop runs.
    std::fflush(stdout);
    ui_test::quit_when_stdin_closes(loop);
    g_main_loop_run(loop);
    return 0;
}

// ---- The window, worked by real input

struct Driver {
    // Borrowed: the window must outlive the coroutines that use the driver.
    ui::Window* window;
    std::string dir;
    int step = 0;
    int waited = 0;
    // Once set it stays set, so a failed click or snapshot also makes the next until report
    // failure.
    bool failed = false;
};

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// Clicks the centre of the first element matching `selector`, through the X server.
ui::Async<bool> click(Driver* d, std::string selector) {
    // The selector is pasted between single quotes and must contain none itself. One that matches
    // nothing makes the script throw before it sends a position.
    auto channel = d->window->runtime().eval_channel(
        "const r = document.querySelector(" + std::string("'") + selector + "'" +
        ").getBoundingClientRect(); channel.send([r.left + r.width / 2, r.top + r.height / 2]);");
    auto where = co_await channel.recv();
    if (!where || !where->is_array()) {
        d->failed = true;
        co_return false;
    }
    int x = 0, y = 0;
    // The script's position counts from the view's corner, the pointer's from the screen's. With
    // the view at x = 100 and a centre at 915.5, the fraction is cut off and the click lands at
    // 1015.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(d->window->view())), &x, &y);
    x += static_cast<int>(where->as_array()[0].as_double());
    y += static_cast<int>(where->as_array()[1].as_double());
    // Both runs share one job, so the pointer has moved before the button is pressed. Their
    // results are dropped; a click that had no effect shows up when the following until runs out.
    auto press = ui::blocking([x, y] {
        (void)base::run({.program = "xdotool", .arguments = {"mousemove", std::to_string(x), std::to_string(y)}});
        (void)base::run({.program = "xdotool", .arguments = {"click", "1"}});
    });
    co_await press;
    co_return true;
}

ui::Async<bool> key(std::string name) {
    auto press = ui::blocking([name] { (void)base::run({.program = "xdotool", .arguments = {"key", name}}); });
    co_await press;
    co_return true;
}

// Looks up to 400 times, 25 ms apart, so it gives up after about ten seconds. The condition is
// tested once more after the loop, to count a change during the last sleep.
ui::Async<bool> until(Driver* d, std::function<bool()> ready) {
    for (int i = 0; i < 400 && !ready(); ++i) co_await ui::sleep(std::chrono::milliseconds(25));
    if (!ready()) d->failed = true;
    co_return !d->failed;
}

ui::Async<bool> snapshot(Driver* d, std::string name) {
    co_await ui::sleep(std::chrono::milliseconds(400));  // let the page paint
    bool ok = false, done = false;
    // The callback writes to locals of this coroutine by reference, so the coroutine must not end
    // before done is set.
    d->window->snapshot(d->dir + "/" + name, [&](bool r) {
        ok = r;
        done = true;
    });
    while (!done) co_await ui::sleep(std::chrono::milliseconds(20));
    if (!ok) d->failed = true;
    co_return ok;
}

// Works the windows one after the other and quits the loop on every path out. Escape has to close
// the settings before the next button is clicked.
ui::Task drive(Driver* d) {
    std::function<bool()> page_ready = [d] { return d->window->runtime().ready() && kit_root::probe() != nullptr; };
    co_await until(d, page_ready);
    if (d->failed) co_return say("the page never became ready"), g_main_loop_quit(loop);
    say("ready");
    // Taken only now, because it is null before the root's first render.
    auto* probe = kit_root::probe();
    co_await ui::sleep(std::chrono::milliseconds(300));
    co_await click(d, "button[title=Settings]");
    std::function<bool()> settings_shown = [probe] { return probe->settings_open.peek(); };
    std::function<bool()> settings_gone = [probe] { return !probe->settings_open.peek(); };
    std::function<bool()> connect_shown = [probe] { return probe->connect_open.peek(); };
    co_await until(d, settings_shown);
    if (d->failed) co_return say("the gear did not open the settings"), g_main_loop_quit(loop);
    say("settings open");
    co_await snapshot(d, "kit-settings-window.png");
    co_await key("Escape");
    co_await until(d, settings_gone);
    if (d->failed) co_return say("Escape did not close the settings"), g_main_loop_quit(loop);
    say("settings closed");
    co_await click(d, "button[title^=Use]");
    co_await until(d, connect_shown);
    if (d->failed) co_return say("the MCP button did not open the connect window"), g_main_loop_quit(loop);
    say("connect open");
    co_await snapshot(d, "kit-connect-window.png");
    // A failed snapshot of the settings already ends the run at the next check; this one catches a
    // failure of the last snapshot.
    if (!d->failed) say("done");
    g_main_loop_quit(loop);
}

int show(const std::string& dir) {
    gtk_init(nullptr, nullptr);
    ui::Window window({.title = "Vesperlark", .width = 1100, .height = 760});
    window.mount(ui::component(kit_root::KitRoot));
    window.show();
    // The driver is a local that the coroutine uses by pointer; it stays valid because this
    // function does not return before the loop ends.
    Driver driver{&window, dir};
    ui::spawn(drive(&driver));
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
        say("timed out");
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }, nullptr);
    g_main_loop_run(loop);
    return driver.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    loop = g_main_loop_new(nullptr, FALSE);
    // Stays 2 when the arguments fit neither mode.
    int rc = 2;
    if (argc == 2 && std::strcmp(argv[1], "--ws") == 0) rc = serve();
    else if (argc == 3 && std::strcmp(argv[1], "--window") == 0) rc = show(argv[2]);
    else std::fprintf(stderr, "usage: %s --ws | --window DIR\n", argv[0]);
    g_main_loop_unref(loop);
    return rc;
}
