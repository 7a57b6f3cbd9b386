#pragma once
// The main window as the views reach it: made visible, restored and focused from the
// background tasks and the open action. The program's entry puts the real window here once,
// before the root component mounts; a host without a native window (tests) puts its own.

#include <functional>

namespace vesperlark::views {

struct MainWindow {
    std::function<void()> show;           // make it visible (a minimised window stays minimised)
    std::function<void()> restore;        // un-minimise
    std::function<void()> focus;          // bring it to the front with the keyboard focus
    std::function<bool()> minimised;
    std::function<bool()> foreground;     // it has the focus already
    std::function<bool()> visible;
    std::function<void()> quit;           // ends the event loop, and so the application
    unsigned long native = 0;             // the X window, 0 when there is none
};

void set_main_window(MainWindow window);
const MainWindow& main_window();

// Visible, restored when asked and minimised, and brought to the front with the focus
// unless it is minimised or in front already.
void bring_main_window_forward(bool restore);

}  // namespace vesperlark::views
