#pragma once
// The page theme: dark or light, following the system's preference until the person picks one.
// Shown by the "light" class on the page's body; never stored.

#include "ui/runtime.hpp"

namespace shellworks::views::theme {

struct Theme {
    ui::Signal<bool> light;   // the light theme is shown
    ui::Signal<bool> chosen;  // the person picked a theme: the system is no longer followed
    bool operator==(const Theme&) const = default;
};

// Hook of the application's root view: makes the flags, follows the system, shows the class.
Theme use_theme();
// The task that feeds the system's preference into `light` while nothing was chosen.
ui::Task use_system_theme(Theme theme);
// The effect that puts the body's "light" class in step with `light`.
void apply_light_class(const Theme& theme);
// The person's pick: chosen from now on, and the other theme.
void toggle_theme(const Theme& theme);

}  // namespace shellworks::views::theme
