// The editor of one take served to headless Chromium, as the main window shows it:
//   editor_test_root FOLDER [server|protocol|none]
// prints the page's address and serves until standard input closes. The recording reaches
// the page through the media server ("server"), through the page's own "/media/" route after
// the server's address is refused ("protocol"), or not at all ("none").
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "app/editor/editor.hpp"
#include "shellworks/media_server.hpp"
#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace {

GMainLoop* loop = nullptr;

ui::MediaResponse respond(const ui::MediaRequest& request) {
    shellworks::MediaResponse answer = shellworks::media_protocol_respond({request.path, request.headers});
    ui::MediaResponse response{.status = answer.status, .headers = std::move(answer.headers)};
    auto body = std::make_shared<std::string>(std::move(answer.body));
    auto at = std::make_shared<size_t>(0);
    response.read = [body, at](std::span<char> buffer) -> std::ptrdiff_t {
        size_t n = std::min(buffer.size(), body->size() - *at);
        std::memcpy(buffer.data(), body->data() + *at, n);
        *at += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    return response;
}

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
        std::fprintf(stderr, "usage: editor_test_root FOLDER [server|protocol|none]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::string route = argc > 2 ? argv[2] : "server";
    loop = g_main_loop_new(nullptr, FALSE);
    ui::WsHostOptions options{.title = "Vesperlark"};
    if (route == "server") options.media_origins = {media_origin(folder)};
    if (route != "none") options.media = respond;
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
