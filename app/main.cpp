// The program's entry: the single argument `mcp` serves the Model Context Protocol on the
// standard streams without opening a display; any other command line starts the window.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string_view>

#include <unistd.h>

#include "app/app.hpp"
#include "app/mcp/server.hpp"
#include "app/recording/session.hpp"
#include "app/store/leftovers.hpp"
#include "app/store/library.hpp"
#include "export/private_folder.hpp"
#include "app/shell/app_icon.hpp"
#include "app/shell/kit_http.hpp"
#include "app/shell/single_instance.hpp"
#include "app/store/library.hpp"
#include "app/version.hpp"
#include "app/views/background.hpp"
#include "app/views/main_window.hpp"
#include "appdata/data_folder.hpp"
#include "base/blocking_pool.hpp"
#include "base/work_to_end.hpp"
#include "ffmpeg/download.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/library/mcp.hpp"
#include "shellworks/link.hpp"
#include "shellworks/media_server.hpp"
#include "transcribe/gateway.hpp"
#include "ui/window.hpp"

// Last: its X11 macros (Bool, Status) would clash with the names above.
#include <gdk/gdkx.h>

namespace {

// The display gone (its X server ended or the connection broke) would end the program at once,
// by the toolkit's own handler. First the recording under way is finished as a stop would
// finish it, and exports and transcriptions end with their ffmpeg, removing what they staged.
int on_display_lost(Display*) {
    std::fputs("Vesperlark lost its connection to the display; what it was recording is saved.\n", stderr);
    base::end_all_work();
    vesperlark::recording::finish_recording_before_exit(std::chrono::seconds(30));
    (void)base::wait_for_work_to_end(std::chrono::seconds(30));
    (void)base::wait_for_blocking_jobs(std::chrono::seconds(30));
    ::_exit(1);
}


bool minimised(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED);
}

vesperlark::views::MainWindow main_window_of(GtkWindow* window) {
    return {
        .show = [window] { gtk_widget_show(GTK_WIDGET(window)); },
        .restore = [window] { gtk_window_deiconify(window); },
        .focus = [window] { gtk_window_present_with_time(window, GDK_CURRENT_TIME); },
        .minimised = [window] { return minimised(window); },
        .foreground = [window] { return gtk_window_is_active(window) != FALSE; },
        .visible = [window] { return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; },
        .native = 0,
    };
}

// "http://127.0.0.1:PORT" of the kit's media server, started here so that the page may load
// the editor's recording and songs from it; none when it can't start (the editor then plays
// them through the window's own media route).
std::vector<std::string> media_server_origins() {
    std::optional<std::string> url = shellworks::media_server_url(vesperlark::appdata::data_folder());
    if (!url) return {};
    shellworks::forget_media_url(*url);
    constexpr std::string_view scheme = "http://";
    return {url->substr(0, url->find('/', scheme.size()))};
}

int run_window() {
    // No failure here stops the window: guard problems leave it unguarded.
    vesperlark::shell::InstanceOutcome guard =
        vesperlark::shell::start_single_instance(vesperlark::appdata::data_folder(), vesperlark::store::check_take_name);
    if (guard.kind == vesperlark::shell::InstanceKind::ShownOther) return 0;

    // The name the desktop matches the window with: the menu entry's file name, which is the
    // Wayland application id and the X11 window's instance name (its StartupWMClass).
    g_set_prgname("example.quorvane.Vesperlark");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Vesperlark can't open its window without a display; with the single argument mcp it serves "
                   "assistants instead.\n",
                   stderr);
        return 1;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
    std::optional<ui::WindowIcon> icon;
    if (auto image = vesperlark::shell::window_icon_image())
        icon = ui::WindowIcon{std::move(image->pixels), static_cast<int>(image->width), static_cast<int>(image->height)};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Ending the process by a signal goes through the same end as closing the window, from
    // before the window can be seen: a signal that comes while it opens ends the loop at once.
    static bool signalled = false;  // a quit before the loop runs would be forgotten by it
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, [](gpointer data) -> gboolean {
            signalled = true;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_CONTINUE;
        }, loop);
    {
        ui::Window window({.title = "Vesperlark " + std::string(vesperlark::app_version),
                           .width = 1280,
                           .height = 820,
                           .icon = std::move(icon),
                           .background = std::array<uint8_t, 4>{24, 24, 27, 255},
                           .data_folder = vesperlark::appdata::data_folder(),
                           .scheme = "vesperlark",
                           .media = vesperlark::views::media_protocol_thread,
                           .media_origins = media_server_origins(),
                           .open_link = [](const std::string& link) { (void)shellworks::open_link(link); },
                           .on_close = [loop] { g_main_loop_quit(loop); }});
        GtkWindow* native = window.window();
        gtk_widget_realize(GTK_WIDGET(native));
        vesperlark::views::MainWindow main_window = main_window_of(native);
        main_window.quit = [loop] { g_main_loop_quit(loop); };
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native)); gdk && GDK_IS_X11_WINDOW(gdk))
            main_window.native = GDK_WINDOW_XID(gdk);
        vesperlark::views::set_main_window(std::move(main_window));
        window.mount(ui::component(vesperlark::App));
        window.show();
        if (!signalled) g_main_loop_run(loop);
        // An export or a transcription still running is cancelled, so that its ffmpeg ends
        // and what it staged goes, rather than being cut off as the process ends.
        base::end_all_work();
        // A recording is saved as a stop saves it. The display may be gone already: a session
        // bus that ends with the X server is closed, and the bus library answers with SIGTERM.
        vesperlark::recording::finish_recording_before_exit(std::chrono::seconds(30));
        vesperlark::views::set_main_window({});
    }
    // The window is off the screen while they end.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    (void)base::wait_for_work_to_end(std::chrono::seconds(30));
    // Then the pool's jobs, the window's last saves among them: its workers are detached, and
    // one still running as main returns would be cut off while the exit destroys what it uses.
    (void)base::wait_for_blocking_jobs(std::chrono::seconds(30));
    g_main_loop_unref(loop);
    return 0;  // the guard's lock is released as `guard` goes
}

}  // namespace

int main(int argc, char** argv) {
    // The gateway's credential stays in this process only: taken out of the environment before
    // any thread or child (the web view's processes, ffmpeg) can see it.
    if (auto refused = vesperlark::transcribe::take_credential_from_environment()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(refused->size()), refused->data());
        std::fflush(stderr);
    }
    shellworks::register_app({.id = "vesperlark",
                              .name = "Vesperlark",
                              .version = vesperlark::app_version,
                              .http_call = vesperlark::shell::kit_http_call});
    // The maker's services, from the services file and the environment; a problem with them is
    // said on standard error and leaves that setting as it was.
    constexpr std::string_view release_key = "ffmpeg_release_url";
    const auto addresses = shellworks::load_services_settings(std::array{release_key});
    if (auto release = addresses.find(release_key); release != addresses.end()) {
        vesperlark::tools::ReleaseSource source = vesperlark::tools::release_source();
        source.base_address = release->second;
        vesperlark::tools::set_release_source(std::move(source));
    }
    // The kit serves the shared library's tools after ours and asks them first on every call.
    shellworks::provide_mcp_library(shellworks::library::mcp_library());
    // What a run that was killed half way left of ours goes before anything new is written.
    vesperlark::store::sweep_leftovers(vesperlark::store::library_folder());
    vesperlark::exporting::sweep_private_folders(vesperlark::exporting::private_folder_prefixes);
    if (argc >= 2 && std::string_view(argv[1]) == "mcp") {
        vesperlark::mcp::run_mcp_server(vesperlark::mcp::mcp_server());
        (void)base::wait_for_blocking_jobs(std::chrono::seconds(30));
        return 0;
    }
    return run_window();
}
