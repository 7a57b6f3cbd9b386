/*
 * Builds the page's top controls: the header with its buttons, a bare toolbar, and a badge for the
 * model in use. They hold no state; what is shown and what a click does come from the properties,
 * and handlers copy their callbacks so that they outlive the render. Header and Toolbar each bring
 * the style element along, so either works without the other.
 */
#include "shellworks/ui/header.hpp"

#include "shellworks/ui/flag.hpp"

extern const std::string_view shellworks_ui_header_css;

namespace shellworks::views::header {

using ui::component;
using ui::el;
using ui::Element;

namespace {

// A circle of radius 3 around (12, 12), drawn as two half arcs: from (12, 15) up to (12, 9) and
// back.
constexpr const char* gear_circle = "M12 15a3 3 0 100-6 3 3 0 000 6z";
constexpr const char* gear_ring =
    "M9.84 5.03L10.39 2.64L13.61 2.64L14.16 5.03L15.41 5.54L17.48 4.24L19.76 6.52L18.46 8.59L18.97 9.84L21.36 "
    "10.39L21.36 13.61L18.97 14.16L18.46 15.41L19.76 17.48L17.48 19.76L15.41 18.46L14.16 18.97L13.61 21.36L10.39 "
    "21.36L9.84 18.97L8.59 18.46L6.52 19.76L4.24 17.48L5.54 15.41L5.03 14.16L2.64 13.61L2.64 10.39L5.03 9.84L5.54 "
    "8.59L4.24 6.52L6.52 4.24L8.59 5.54Z";

Element stylesheet() { return el("style")(std::string(header_stylesheet())); }

Element settings_button(const ui::Callback<>& on_settings) {
    return el("button")
        .cls("kit-btn kit-icon")
        .attr("title", "Settings")
        .attr("aria-label", "Settings")
        .on("click", [on_settings] { on_settings(); })(
            el("svg").attr("viewBox", "0 0 24 24").attr("aria-hidden", "true")(el("path").attr("d", gear_circle),
                                                                               el("path").attr("d", gear_ring)));
}

}  // namespace

std::string_view header_stylesheet() { return shellworks_ui_header_css; }

Element Header(const HeaderProps& p) {
    std::optional<Element> mcp;
    // Without a callback mcp stays empty, so an application that offers no connection window has
    // no MCP button.
    if (p.on_mcp)
        mcp = el("button")
                  .cls("kit-btn")
                  .attr("title", "Use " + p.app.name + " from Claude Desktop or Claude Code")
                  .on("click", [cb = *p.on_mcp] { cb(); })("MCP");
    // A settings element from the caller takes the place of the gear button, and on_settings is
    // then not used.
    return ui::fragment({
        stylesheet(),
        el("header").cls("kit-header")(el("div").cls("kit-right")(
            p.settings ? *p.settings : settings_button(p.on_settings), std::move(mcp),
            el("a")
                .cls("kit-btn")
                .attr("href", p.app.contact_url)
                .attr("target", "_blank")
                .attr("title", "Ideas, bugs, questions: send them to the person who makes " + p.app.name)("Feedback"),
            p.trailing)),
    });
}

Element Toolbar(const ToolbarProps& p) {
    return ui::fragment({stylesheet(), el("div").cls("kit-toolbar")(p.children)});
}

// Adds no style element of its own, unlike Header and Toolbar. A missing region becomes an empty
// id, which RegionFlag draws as the grey field.
Element ModelBadge(const ModelBadgeProps& p) {
    return el("button")
        .cls("kit-btn kit-icon kit-model")
        .attr("title", p.label + " \u2014 " + p.detail)
        .attr("aria-label", p.label)
        .on("click", [cb = p.on_click] { cb(); })(
            component(flag::RegionFlag, {p.region.value_or("")}));
}

}  // namespace shellworks::views::header
