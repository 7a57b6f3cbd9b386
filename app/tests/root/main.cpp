// The main window's root served to a browser for the Playwright tests:
//   app_test_root --ws app           the root component
//   app_test_root --ws ffmpeg-help   the ffmpeg help alone
// It prints the page's address, then one line per request of the views to the window
// ("window show", "window restore", "window focus"), and runs until standard input closes.
// A file input's chooser answers with the path written in the file named by APP_TEST_CHOOSE
// (an empty file: cancelled). With a DISPLAY, GTK is set up so the clipboard is the display's.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.hpp"
#include "app/shell/ffmpeg_help.hpp"
#include "app/views/main_window.hpp"
#include "shellworks/app_identity.hpp"
#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace {

GMainLoop* loop = nullptr;

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

void choose(const ui::FileRequest&, std::function<void(std::vector<std::string>)> done) {
    std::vector<std::string> paths;
    if (const char* answers = std::getenv("APP_TEST_CHOOSE")) {
        std::ifstream in(answers);
        std::string line;
        if (std::getline(in, line) && !line.empty()) paths.push_back(line);
    }
    done(std::move(paths));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--ws") != 0) {
        std::fprintf(stderr, "usage: %s --ws app|ffmpeg-help\n", argv[0]);
        return 2;
    }
    shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64"});
    if (std::getenv("DISPLAY")) gtk_init_check(nullptr, nullptr);
    loop = g_main_loop_new(nullptr, FALSE);
    vesperlark::views::set_main_window({.show = [] { say("window show"); },
                                        .restore = [] { say("window restore"); },
                                        .focus = [] { say("window focus"); },
                                        .minimised = [] { return false; },
                                        .foreground = [] { return false; }});
    int rc = 0;
    {
        ui::WsHost host({.title = "Vesperlark 0.1.64", .choose_files = choose});
        auto url = host.start();
        if (!url) {
            std::fprintf(stderr, "%s\n", url.error().message.c_str());
            return 1;
        }
        if (std::strcmp(argv[2], "ffmpeg-help") == 0)
            host.mount(ui::fragment(ui::el("style")(std::string(vesperlark::app_stylesheet())),
                                    ui::component(vesperlark::ffmpeg_help::FfmpegHelp)));
        else host.mount(ui::component(vesperlark::App));
        say(url->c_str());
        ui_test::quit_when_stdin_closes(loop);
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    return rc;
}
