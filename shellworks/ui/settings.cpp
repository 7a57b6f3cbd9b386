/*
 * Builds the settings overlay and its general section as element trees. The window hands its theme
 * and app labels to the section and puts the application's own sections after it; Escape, the
 * close button and a click on the backdrop all end in on_close. The section reads the theme's
 * light signal, which decides which of its two buttons is marked.
 */
#include "shellworks/ui/settings.hpp"

#include "shellworks/ui/escape.hpp"
#include "shellworks/ui/header.hpp"

namespace shellworks::views::settings {

using ui::component;
using ui::el;
using ui::Element;

Element SettingsWindow(const SettingsWindowProps& p) {
    escape::use_escape([on_close = p.on_close] { on_close(); });
    auto close = [on_close = p.on_close] { on_close(); };
    // The window's empty click handler is there to stop the click: without it a click inside would
    // go on to the backdrop and close the settings.
    return ui::fragment({
        el("style")(std::string(header::header_stylesheet())),
        el("div").cls("kit-set-backdrop").on("click", close)(
            el("div").cls("kit-set-window").on("click", [] {}, {.stop_propagation = true})(
                el("div").cls("kit-set-head")(
                    el("h2")("Settings"),
                    el("button").cls("kit-set-close").attr("title", "Close (Esc)").on("click", close)("\u00d7")),
                component(SettingsGeneral, {p.theme, p.app}), p.children)),
    });
}

Element SettingsGeneral(const SettingsGeneralProps& p) {
    bool light = p.theme.light.read();
    theme::Theme t = p.theme;
    std::optional<Element> version;
    // With an empty version the whole row is left out.
    if (!p.app.version.empty())
        version = el("div").cls("kit-set-row")(el("span").cls("kit-set-label")("Version"),
                                               el("span").cls("kit-set-muted")(p.app.name + " v" + p.app.version));
    // The stylesheet comes along here too, for when the section is used outside the window.
    return ui::fragment({
        el("style")(std::string(header::header_stylesheet())),
        el("div").cls("kit-set-general")(
            el("div").cls("kit-set-row")(
                el("span").cls("kit-set-label")("Appearance"),
                el("div").cls("kit-set-seg")(
                    el("button").cls(light ? "" : "kit-on").on("click", [t, light] {
                        // toggle_theme switches to the other theme instead of setting one, so
                        // pressing the button already in force must do nothing.
                        if (light) theme::toggle_theme(t);
                    })("Dark"),
                    el("button").cls(light ? "kit-on" : "").on("click", [t, light] {
                        if (!light) theme::toggle_theme(t);
                    })("Light"))),
            std::move(version)),
    });
}

}  // namespace shellworks::views::settings
