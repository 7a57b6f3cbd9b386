#include "app/views/main_window.hpp"

namespace vesperlark::views {

namespace {

// Set once on the UI thread before anything reads it; read only there.
MainWindow& stored() {
    static MainWindow window;
    return window;
}

}  // namespace

void set_main_window(MainWindow window) { stored() = std::move(window); }

const MainWindow& main_window() { return stored(); }

void bring_main_window_forward(bool restore) {
    const MainWindow& w = stored();
    if (w.show) w.show();
    bool minimised = w.minimised && w.minimised();
    if (restore && minimised && w.restore) {
        w.restore();
        minimised = false;
    }
    if (minimised) return;
    if (w.foreground && w.foreground()) return;
    if (w.focus) w.focus();
}

}  // namespace vesperlark::views
