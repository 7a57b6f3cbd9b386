#pragma once
// A root view made of the kit's header, toolbar, settings window and connect window, as an
// application would put them together; shown by the browser and window tests.

#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace kit_root {

struct Probe {
    ui::Signal<bool> settings_open;
    ui::Signal<bool> connect_open;
};

// The root's signals, once it rendered.
Probe* probe();

ui::Element KitRoot();

}  // namespace kit_root
