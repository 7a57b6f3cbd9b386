// The library views served to a browser for the Playwright tests:
//   library_test_root --ws library    the library page
//   library_test_root --ws calendar   the pipeline calendar
// Both show the library of QUORVANE_LIBRARY as the application "vesperlark" with the library's
// real opening operations. It prints the page's address, then "open <value>" for each of the
// application's own items that a view opens, and runs until standard input closes.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "shellworks/app_identity.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/ui/library/calendar.hpp"
#include "shellworks/ui/library/view.hpp"
#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace {

namespace lib = shellworks::library;
namespace views = shellworks::views::library;

GMainLoop* loop = nullptr;

// The root: the items of the library and one of the two views over them.
struct RootProps {
    bool calendar = false;
    bool operator==(const RootProps&) const = default;
};

ui::Element Root(const RootProps& props) {
    views::LibraryProps library{
        .app = "vesperlark",
        .items = views::use_library(),
        .on_open = ui::use_callback<std::string>([](std::string open) {
            std::printf("open %s\n", open.c_str());
            std::fflush(stdout);
        }),
        .opening = ui::use_hook<views::Opening>([] {
            return std::make_shared<const views::ItemOpening>(views::ItemOpening{
                .open_item = lib::open_item,
                .open_item_in_app = lib::open_item_in_app,
                .open_file = lib::open_file_with_explorer,
                .show_file = lib::show_file_in_explorer,
            });
        }),
    };
    return props.calendar ? ui::component(views::PipelineCalendar, library)
                          : ui::component(views::LibraryView, library);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--ws") != 0 ||
        (std::strcmp(argv[2], "library") != 0 && std::strcmp(argv[2], "calendar") != 0)) {
        std::fprintf(stderr, "usage: %s --ws library|calendar\n", argv[0]);
        return 2;
    }
    shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64"});
    loop = g_main_loop_new(nullptr, FALSE);
    int rc = 0;
    {
        ui::WsHost host({.title = "Vesperlark 0.1.64"});
        auto url = host.start();
        if (!url) {
            std::fprintf(stderr, "%s\n", url.error().message.c_str());
            rc = 1;
        } else {
            host.mount(ui::component(Root, RootProps{.calendar = std::strcmp(argv[2], "calendar") == 0}));
            std::printf("%s\n", url->c_str());
            std::fflush(stdout);
            ui_test::quit_when_stdin_closes(loop);
            g_main_loop_run(loop);
        }
    }
    g_main_loop_unref(loop);
    return rc;
}
