/*
 * Walks GDK's monitors in GDK's order and turns each one's scaled geometry and scale factor into a
 * rectangle and a DPI.
 */
#include <gtk/gtk.h>

#include "platform/display.hpp"

namespace platform {

std::vector<DisplayInfo> list_displays() {
    std::vector<DisplayInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        // GDK gives the geometry in its own (scaled) pixels.
        int scale = gdk_monitor_get_scale_factor(monitor);
        // A scale of 0 would empty the rectangle and zero the DPI.
        if (scale < 1) scale = 1;
        DisplayInfo info;
        // Both edges are scaled, so x 1920 and width 1280 at scale 2 span 3840 to 6400.
        info.rect = {geometry.x * scale, geometry.y * scale, (geometry.x + geometry.width) * scale,
                     (geometry.y + geometry.height) * scale};
        info.dpi = 96.0 * scale;
        info.primary = gdk_monitor_is_primary(monitor);
        out.push_back(info);
    }
    return out;
}

}  // namespace platform
