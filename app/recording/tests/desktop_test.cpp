// The desktop parts of recording on an X display of the test's own: the notification-area item
// as a panel reads it over D-Bus, the global shortcut pressed with real X input, and the area
// picker's window worked with the real pointer.

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <functional>
#include <thread>

#include "app/recording/area_picker.hpp"
#include "app/recording/tests/support.hpp"
#include "app/recording/tray.hpp"
#include "base/tests/support/eventually.hpp"
#include "platform/global_shortcut.hpp"

using namespace vesperlark::recording;
using namespace recording_test;

namespace {

// Runs a program on a thread of its own while the main loop turns, so that it can talk to us.
std::string run_beside_loop(std::vector<std::string> args) {
    std::string program = args.front();
    args.erase(args.begin());
    std::optional<base::Result<base::RunOutput>> result;
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = base::run({.program = program, .arguments = args});
        done = true;
    });
    base::testing::eventually([&] { return done.load(); }, 20s, [] {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    });
    t.join();
    if (!*result) return "<" + result->error().message + ">";
    return (*result)->output + (*result)->errors;
}

void turn_loop(std::chrono::milliseconds length) {
    auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Turns the loop until `done` holds or a generous limit runs out; whether it held.
bool turn_until(const std::function<bool()>& done) {
    return base::testing::eventually(done, base::testing::patience, [] { turn_loop(10ms); });
}

// Asks for the item's properties until `wanted` is among them, as a panel reading it again would.
std::string item_properties_with(const std::string& name, const std::string& wanted) {
    std::string item;
    turn_until([&] {
        item = run_beside_loop({"gdbus", "call", "--session", "--dest", name, "--object-path",
                                "/org/ayatana/NotificationItem/vesperlark", "--method",
                                "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"});
        return item.find(wanted) != std::string::npos;
    });
    return item;
}

// Whether `script` comes out true in the page of `window`, asked again with the loop turning
// until it does or a generous limit runs out.
bool page_comes_to(GtkWindow* window, const char* script) {
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        // The answer outlives this wait if the page is slower than the limit.
        auto* answer = new std::optional<bool>;
        webkit_web_view_evaluate_javascript(
            view, script, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                *static_cast<std::optional<bool>*>(data) = value && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
            },
            answer);
        while (!*answer && std::chrono::steady_clock::now() < end) turn_loop(20ms);
        bool yes = answer->value_or(false);
        if (answer->has_value()) delete answer;
        if (yes) return true;
        turn_loop(50ms);
    }
    return false;
}

// The bus name of this process's connection, which carries the item and its menu.
std::string own_bus_name() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
    if (bus) g_object_unref(bus);
    return name;
}

}  // namespace

TEST(TrayOnTheBus, APanelReadsTheItemAndItsMenuAndPicksTheRecordItem) {
    desktop::XServer x(800, 600);
    SessionBus bus;
    start_gtk();
    int quits = 0;
    auto tray = build_tray([&] { ++quits; });
    ASSERT_TRUE(tray->icon);
    EXPECT_TRUE(tray->icon->has_picture());
    std::vector<int> picked;
    tray->menu->on_activate([&](int item) { picked.push_back(item); });

    std::string name = own_bus_name();
    ASSERT_FALSE(name.empty());
    std::string item = item_properties_with(name, "'Title': ");
    EXPECT_NE(item.find("'Title': <'Vesperlark'>"), std::string::npos) << item;
    EXPECT_NE(item.find("'IconName': <'vesperlark-tray'>"), std::string::npos) << item;
    EXPECT_NE(item.find("'Status': <'Active'>"), std::string::npos) << item;

    update_tray(*tray, CountingDown{Clock::now() + 2500ms}, std::string("MCP"));
    item = item_properties_with(name, "'Title': <'Vesperlark: recording");
    EXPECT_NE(item.find("'Title': <'Vesperlark: recording, started from MCP. Stop Recording stops it.'>"), std::string::npos)
        << item;
    EXPECT_NE(item.find("'XAyatanaLabel': <'\u25cf in 3 MCP'>"), std::string::npos) << item;

    std::string layout = run_beside_loop({"gdbus", "call", "--session", "--dest", name, "--object-path",
                                          "/org/ayatana/NotificationItem/vesperlark/Menu", "--method",
                                          "com.canonical.dbusmenu.GetLayout", "0", "5", "@as []"});
    size_t record = layout.find("'label': <'Cancel Recording'>");
    size_t show = layout.find("'label': <'Show Vesperlark'>");
    size_t separator = layout.find("'type': <'separator'>");
    size_t quit = layout.find("'label': <'_Quit'>");
    ASSERT_NE(record, std::string::npos) << layout;
    EXPECT_LT(record, show);
    EXPECT_LT(show, separator);
    EXPECT_LT(separator, quit) << layout;

    // The panel picks the first entry, as a person's click does.
    size_t open = layout.rfind("(", record);
    int id = std::atoi(layout.c_str() + open + 1);
    std::string event = run_beside_loop({"gdbus", "call", "--session", "--dest", name, "--object-path",
                                         "/org/ayatana/NotificationItem/vesperlark/Menu", "--method",
                                         "com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<0>", "0"});
    turn_until([&] { return !picked.empty(); });
    EXPECT_EQ(picked, std::vector<int>{tray->record_item}) << layout << event;

    update_tray(*tray, Saving{}, std::nullopt);
    EXPECT_EQ(tray->menu->text(tray->record_item), "Saving\u2026");
    EXPECT_FALSE(tray->menu->enabled(tray->record_item));
    EXPECT_EQ(tray->icon->title(), "saving");
    EXPECT_EQ(tray->icon->tooltip(), "Vesperlark");
    EXPECT_EQ(quits, 0);
}

TEST(GlobalShortcut, CtrlShift2RunsOnThePressOnly) {
    desktop::XServer x(640, 480);
    start_gtk();
    int pressed = 0;
    platform::GlobalShortcut shortcut("<Ctrl><Shift>2", [&] { ++pressed; });
    ASSERT_TRUE(shortcut.registered());
    desktop::run("xdotool", {"keydown", "ctrl+shift+2"});
    EXPECT_TRUE(turn_until([&] { return pressed == 1; }));
    // The release and another chord do nothing: the X server hands their events over before
    // those of the next press, so by the time that press has run they have been seen.
    desktop::run("xdotool", {"keyup", "ctrl+shift+2"});
    desktop::run("xdotool", {"key", "ctrl+2"});
    desktop::run("xdotool", {"key", "ctrl+shift+2"});
    EXPECT_TRUE(turn_until([&] { return pressed >= 2; }));
    EXPECT_EQ(pressed, 2);
}

TEST(AreaPickerWindow, CoversTheDisplayUnderThePointerAndSendsTheDraggedArea) {
    desktop::XServer x(1600, 600);
    // Two displays side by side at 100 %.
    desktop::run("xrandr", {"--setmonitor", "left", "800/211x600/158+0+0", "screen"});
    desktop::run("xrandr", {"--setmonitor", "right", "800/211x600/158+800+0", "none"});
    start_gtk();
    auto displays = platform::list_displays();
    ASSERT_EQ(displays.size(), 2u);
    desktop::XServer::move_pointer(1000, 300);

    auto areas = base::make_channel<AreaMessage>();
    open_area_picker(base::Sender<AreaMessage>(areas));
    GtkWindow* picker = nullptr;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!picker && std::chrono::steady_clock::now() < end) {
        turn_loop(50ms);
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                std::string_view(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "Choose the area to record")
                picker = GTK_WINDOW(l->data);
        g_list_free(all);
    }
    ASSERT_TRUE(picker);
    EXPECT_FALSE(gtk_window_get_decorated(picker));
    EXPECT_FALSE(gtk_window_get_resizable(picker));
    // Wait until it is on screen where it belongs and its page has drawn the overlay.
    int wx = -1, wy = -1, ww = 0, wh = 0;
    end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        turn_loop(100ms);
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(picker))) {
            gdk_window_get_origin(gdk, &wx, &wy);
            ww = gdk_window_get_width(gdk);
            wh = gdk_window_get_height(gdk);
        }
        if (wx == 800 && wy == 0 && ww == 800 && wh == 600) break;
    }
    EXPECT_EQ(wx, 800);
    EXPECT_EQ(wy, 0);
    EXPECT_EQ(ww, 800);
    EXPECT_EQ(wh, 600);
    // The page has drawn the picker, with its handlers, and given it the keyboard.
    ASSERT_TRUE(page_comes_to(picker, "document.activeElement?.classList.contains('picker') === true"));

    desktop::run("xdotool", {"mousemove", "900", "100"});
    desktop::run("xdotool", {"mousedown", "1"});
    turn_loop(200ms);
    for (int step = 1; step <= 5; ++step) {
        desktop::run("xdotool", {"mousemove", std::to_string(900 + step * 60), std::to_string(100 + step * 40)});
        turn_loop(60ms);
    }
    desktop::run("xdotool", {"mouseup", "1"});
    std::optional<AreaMessage> message;
    end = std::chrono::steady_clock::now() + 10s;
    while (!message && std::chrono::steady_clock::now() < end) {
        turn_loop(50ms);
        message = areas->try_recv();
    }
    ASSERT_TRUE(message);
    ASSERT_TRUE(*message);
    EXPECT_EQ(**message, (Area{900, 100, 300, 200}));
    // It closed itself.
    EXPECT_TRUE(turn_until([] {
        bool open = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            open |= std::string_view(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "Choose the area to record";
        g_list_free(all);
        return !open;
    }));
}
