/*
 * Puts the kit's parts together into one page whose own state is four signals: two for the open
 * windows, one for the tab and one for the region. Clicks set a signal, the root renders again
 * from what it read, and a window is part of the page only while its signal is true. The two
 * window signals are also handed out through a pointer, so code outside the page can watch the
 * windows open and close; that pointer is null until the root's first render.
 */
#include "shellworks/ui/tests/root/kit_root.hpp"

#include "shellworks/ui/connect.hpp"
#include "shellworks/ui/header.hpp"
#include "shellworks/ui/region.hpp"
#include "shellworks/ui/settings.hpp"
#include "shellworks/ui/theme.hpp"
#include "ui/runtime.hpp"

namespace kit_root {

using namespace shellworks::views;
using ui::component;
using ui::el;
using ui::Element;

namespace {

const AppLabels app{"vesperlark", "Vesperlark", "0.1.64",
                    "https://site.invalid/en/contact?service=tools&app=Vesperlark&v=0.1.64"};

// The application's own stylesheet: its colours, and the kit's colours mapped onto them.
constexpr const char* app_css = R"(
:root { --bg: #18181b; --panel: #27272a; --line: #3f3f46; --text: #f4f4f5; --muted: #a1a1aa; --accent: #ef4444; color-scheme: dark; }
body.light { --bg: #fafafa; --panel: #f4f4f5; --line: #d4d4d8; --text: #18181b; --muted: #52525b; --accent: #dc2626; color-scheme: light; }
body { margin: 0; background: var(--bg); color: var(--text); font: 13px/1.5 ui-monospace, monospace;
  --kit-bar: var(--panel); --kit-line: var(--line); --kit-hover: color-mix(in srgb, var(--text) 8%, transparent);
  --kit-text: var(--text); --kit-muted: var(--muted); --kit-accent: var(--accent); }
.pad { padding: 24px; }
.hint { color: var(--muted); }
)";

// Points at the value kept by the root that rendered last; a second root would take it over.
Probe* current = nullptr;

}  // namespace

Probe* probe() { return current; }

Element KitRoot() {
    theme::Theme theme = theme::use_theme();
    auto settings_open = ui::use_signal(false);
    auto connect_open = ui::use_signal(false);
    auto tab = ui::use_signal(std::string("Takes"));
    auto chosen_region = ui::use_signal(std::string("europe"));
    // The initialiser runs on the first render only, and the kept Probe holds copies of the signal
    // handles. They share their state with the originals, so a holder of the pointer sees what a
    // click sets.
    Probe& kept = ui::use_hook<Probe>([&] { return Probe{settings_open, connect_open}; });
    current = &kept;

    // The signal is captured by value, because the handler runs after this render's locals are
    // gone.
    auto open_settings = [settings_open] { settings_open.set(true); };
    // The result can be empty, and the badge below then gets an empty name.
    auto region = region::parse_region(chosen_region.read());
    std::vector<Element> tabs;
    // Each name points to a string literal, so a handler can keep the bare pointer after the loop
    // has ended.
    for (const char* name : {"Takes", "Library", "Calendar"})
        tabs.push_back(el("button").cls(tab.read() == name ? "kit-tab kit-on" : "kit-tab").on("click", [tab, name] {
            tab.set(name);
        })(name));

    std::optional<Element> settings;
    if (settings_open.read()) {
        std::vector<Element> choices;
        // The local variable region does not hide the namespace here: a name before :: is looked
        // up only among namespaces, types and templates.
        for (const auto& r : region::regions())
            choices.push_back(el("button")
                                  .cls(chosen_region.read() == r.id ? "kit-on" : "")
                                  .on("click", [chosen_region, id = std::string(r.id)] { chosen_region.set(id); })(
                                      std::string(r.label)));
        settings = component(settings::SettingsWindow,
                             {.children = el("div").cls("kit-set-general")(el("div").cls("kit-set-row")(
                                  el("span").cls("kit-set-label")("AI region"),
                                  el("div").cls("kit-set-seg")(std::move(choices)))),
                              .theme = theme,
                              .on_close = [settings_open] { settings_open.set(false); },
                              .app = app});
    }
    std::optional<Element> connect;
    if (connect_open.read())
        connect = component(connect::ConnectWindow,
                            {.intro = "Let an assistant list, edit, export and transcribe your takes. <b>Bold</b> "
                                      "stays text.",
                             .example = "\u201cList my takes and export the newest one as a GIF.\u201d",
                             .on_close = [connect_open] { connect_open.set(false); },
                             .app = app});

    // The windows come after the page's other parts; an optional left empty adds no window.
    return ui::fragment(
        el("style")(app_css),
        component(header::Header,
                  {.trailing = component(header::ModelBadge,
                                         {std::string(region ? region->name : ""),
                                          "where zephra transcribes and names chapters \u2014 click to change it",
                                          open_settings, chosen_region.read()}),
                   .on_settings = open_settings,
                   .on_mcp = ui::Callback<>([connect_open] { connect_open.set(true); }),
                   .app = app}),
        component(header::Toolbar, {ui::fragment({el("div").cls("kit-tabs")(std::move(tabs)), el("span").cls("kit-spacer"),
                                                  el("span").cls("kit-detail")("~/Videos/Vesperlark")})}),
        el("main").cls("pad")(el("p").cls("hint")("Tab: " + tab.read())),
        std::move(settings),
        std::move(connect));
}

}  // namespace kit_root
