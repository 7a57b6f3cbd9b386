/*
 * Keeps two shared flags for the page's theme: a script's messages and the person's toggle write
 * them, and an effect carries the result to the body's class.
 */
#include "shellworks/ui/theme.hpp"

namespace shellworks::views::theme {

Theme use_theme() {
    Theme theme = ui::use_hook<Theme>([] { return Theme{ui::Signal<bool>(false), ui::Signal<bool>(false)}; });
    ui::use_task([theme] { return use_system_theme(theme); });
    apply_light_class(theme);
    return theme;
}

ui::Task use_system_theme(Theme theme) {
    // The promise that never resolves keeps the script running, so its listener can go on sending
    // after the first answer.
    auto channel = ui::eval_channel(
        "const query = window.matchMedia('(prefers-color-scheme: light)');"
        "channel.send(query.matches);"
        "query.addEventListener('change', (e) => channel.send(e.matches));"
        "await new Promise(() => {});");
    while (auto message = co_await channel.recv()) {
        if (!message->is_bool()) break;
        // Messages still arrive after a pick, but no longer change the theme.
        if (!theme.chosen.peek()) theme.light.set(message->as_bool());
    }
}

void apply_light_class(const Theme& theme) {
    ui::use_page_effect([light = theme.light] {
        ui::eval(std::string("document.body.classList.toggle('light', ") + (light.read() ? "true" : "false") + ");");
    });
}

void toggle_theme(const Theme& theme) {
    // Set before the flip, so the system's preference cannot overwrite the pick.
    theme.chosen.set(true);
    theme.light.set(!theme.light.peek());
}

}  // namespace shellworks::views::theme
