// The file picker served to a browser for the Playwright tests, asked for a take's music as the
// editor asks for it, on the library of QUORVANE_LIBRARY:
//   picker_test_root --ws
// It prints the page's address, then "choose multiple=<0|1> accept=<list>" for each opening of
// the file chooser, "pick <path>" for each path handed back (one line each) and "cancel", and
// runs until standard input closes. The chooser answers with the paths written one a line in
// the file named by PICKER_TEST_CHOOSE (an empty or missing file: cancelled).
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "shellworks/app_identity.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/ui/picker/picker.hpp"
#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace {

namespace lib = shellworks::library;
namespace picker = shellworks::views::picker;

GMainLoop* loop = nullptr;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void choose(const ui::FileRequest& request, std::function<void(std::vector<std::string>)> done) {
    say(std::string("choose multiple=") + (request.multiple ? "1" : "0") + " accept=" + request.accept);
    std::vector<std::string> paths;
    if (const char* answers = std::getenv("PICKER_TEST_CHOOSE")) {
        std::ifstream in(answers);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) paths.push_back(line);
    }
    done(std::move(paths));
}

ui::Element Root() {
    picker::FilePickerProps props = picker::picker_extensions(
        picker::picker_roles(picker::file_picker_props("vesperlark", "Music for this video"),
                             {lib::FileRole::Audio, lib::FileRole::Source}),
        {"mp3", "m4a", "wav", "aac", "flac"});
    props.on_pick = ui::use_callback<std::vector<std::filesystem::path>>([](std::vector<std::filesystem::path> paths) {
        for (const auto& p : paths) say("pick " + p.string());
    });
    props.on_cancel = ui::use_callback([] { say("cancel"); });
    props.opening = ui::use_hook<shellworks::views::library::Opening>([] {
        return std::make_shared<const shellworks::views::library::ItemOpening>(
            shellworks::views::library::ItemOpening{.show_file = lib::show_file_in_explorer});
    });
    return ui::component(picker::FilePicker, std::move(props));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--ws") != 0) {
        std::fprintf(stderr, "usage: %s --ws\n", argv[0]);
        return 2;
    }
    shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64"});
    loop = g_main_loop_new(nullptr, FALSE);
    int rc = 0;
    {
        ui::WsHost host({.title = "Vesperlark 0.1.64", .choose_files = choose});
        auto url = host.start();
        if (!url) {
            std::fprintf(stderr, "%s\n", url.error().message.c_str());
            rc = 1;
        } else {
            host.mount(ui::component(Root));
            say(*url);
            ui_test::quit_when_stdin_closes(loop);
            g_main_loop_run(loop);
        }
    }
    g_main_loop_unref(loop);
    return rc;
}
