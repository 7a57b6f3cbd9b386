// The editor of one take served to headless Chromium, as the main window shows it:
//   editor_test_root FOLDER [server|protocol|none] [CHOICE_FILE]
// prints the page's address and serves until standard input closes. The recording reaches
// the page through the media server ("server"), through the page's own "/media/" route after
// the server's address is refused ("protocol"), or not at all ("none"). With CHOICE_FILE, a
// file input's chooser answers with the path written there (cancelled when the file is empty
// or missing).
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "app/editor/screen/editor.hpp"
#include "app/views/background.hpp"
#include "base/file.hpp"
#include "shellworks/media_server.hpp"
#include "ui/runtime.hpp"
#include "ui/tests/support/stdin_quit.hpp"
#include "ui/ws_host.hpp"

namespace {

GMainLoop* loop = nullptr;

// "http://127.0.0.1:PORT" of the kit's media server, started by a first registration.
std::string media_origin(const std::string& folder) {
    auto url = shellworks::media_server_url(folder + "/project.json");
    if (!url) return {};
    shellworks::forget_media_url(*url);
    return url->substr(0, url->find('/', std::strlen("http://")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_test_root FOLDER [server|protocol|none] [CHOICE_FILE]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::string route = argc > 2 ? argv[2] : "server";
    loop = g_main_loop_new(nullptr, FALSE);
    ui::WsHostOptions options{.title = "Vesperlark"};
    if (route == "server") options.media_origins = {media_origin(folder)};
    // The page's own "/media/" route answers as the main window's does.
    if (route != "none") options.media = vesperlark::views::media_protocol_thread;
    if (argc > 3) {
        std::string choice_file = argv[3];
        options.choose_files = [choice_file](const ui::FileRequest&,
                                             std::function<void(std::vector<std::string>)> done) {
            auto text = base::read_file(choice_file);
            std::string path = text ? *text : std::string();
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
            done(path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
        };
    }
    ui::WsHost host(std::move(options));
    auto url = host.start();
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().message.c_str());
        return 1;
    }
    host.mount(ui::fragment(ui::el("style")(std::string(vesperlark::app_stylesheet())),
                            ui::el("div").cls("app").style("height", "100vh")(
                                ui::el("main").cls("main")(vesperlark::editor::editor_of(folder)))));
    std::printf("%s\n", url->c_str());
    std::fflush(stdout);
    ui_test::quit_when_stdin_closes(loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
