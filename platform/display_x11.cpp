#include <gtk/gtk.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <vector>

#include "platform/display.hpp"
#include "platform/xcb_connection.hpp"

namespace platform {

namespace {

struct Display {
    DisplayRect rect;
    bool primary = false;
};

// RandR 1.5 monitors, also those set by hand without an output of their own (a wide screen
// split in two); an X server without monitors shows its whole screen as one display.
std::vector<Display> read_displays(const x11::Connection& x) {
    std::vector<Display> displays;
    xcb_connection_t* c = x.get();
    auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
    bool monitors = version && (version->major_version > 1 || version->minor_version >= 5);
    std::free(version);
    if (monitors) {
        auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 0), nullptr);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                if (m->width == 0 || m->height == 0) continue;
                displays.push_back({{m->x, m->y, m->x + int32_t(m->width), m->y + int32_t(m->height)}, m->primary != 0});
            }
            std::free(reply);
        }
    }
    if (displays.empty()) {
        const xcb_screen_t* s = x.screen();
        if (s->width_in_pixels && s->height_in_pixels)
            displays.push_back({{0, 0, int32_t(s->width_in_pixels), int32_t(s->height_in_pixels)}, true});
    }
    return displays;
}

}  // namespace

base::Result<DisplayRect> display_rect_at(int32_t x, int32_t y) {
    auto connection = TRY(x11::Connection::open());
    auto displays = read_displays(connection);
    if (displays.empty()) return base::fail("The X display reports no monitor");
    for (const auto& d : displays)
        if (d.rect.contains(x, y)) return d.rect;
    for (const auto& d : displays)
        if (d.primary) return d.rect;
    return displays.front().rect;
}

namespace {

// GTK lays windows out at one scale on an X display (GDK_SCALE or the desktop's setting).
double window_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return scale < 1 ? 1 : scale;
}

}  // namespace

std::vector<DisplayInfo> list_displays() {
    std::vector<DisplayInfo> out;
    auto connection = x11::Connection::open();
    if (!connection) return out;
    double dpi = 96 * window_scale();
    for (const auto& d : read_displays(*connection)) out.push_back({d.rect, dpi, d.primary});
    return out;
}

}  // namespace platform
