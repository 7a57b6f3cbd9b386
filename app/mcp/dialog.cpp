/*
 * Fills the kit's connect window with this application's texts and a checkbox for the recording
 * permission. The open flag and the settings are signals taken from the context: closing the
 * window writes false to the first, and ticking the box updates the second and then saves it.
 * Nothing is kept in the dialog itself, so what it shows follows from those signals.
 */
#include "app/mcp/dialog.hpp"

#include "appdata/settings_save.hpp"
#include "core/settings.hpp"
#include "shellworks/ui/connect.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::mcp::dialog {

using ui::el;
using ui::Element;

namespace {

// The signal is updated first because the save is handed the signal, not the new value; saving
// before the update would pass on the old permission.
void set_allow_mcp_recording(const ui::Signal<core::Settings>& settings,
                             const std::optional<appdata::SettingsProblem>& problem, bool allowed) {
    settings.update([allowed](core::Settings& s) { s.allow_mcp_recording = allowed; });
    // The control channel reads the file for every request, so the next one sees the change.
    appdata::save_shown_settings(settings, problem);
}

}  // namespace

Element McpDialog() {
    auto open = ui::use_context<McpOpen>().open;
    auto settings = ui::use_context<ui::Signal<core::Settings>>();
    // This context is optional: where no settings problem is provided, the save receives an empty
    // optional.
    auto problem = ui::try_use_context<appdata::SettingsProblem>();
    auto close = ui::use_callback([open] { open.set(false); });
    // The hooks above run before this early return, so a closed dialog calls the same hooks in the
    // same order as an open one. Keep new hooks above this line.
    if (!open.read()) return ui::empty();
    bool allowed = settings.read().allow_mcp_recording;
    Element extra = ui::fragment(
        el("label").cls("check")(
            el("input")
                .attr("type", "checkbox")
                .checked(allowed)
                .on("change", [settings, problem](const ui::Event& e) { set_allow_mcp_recording(settings, problem, e.checked); }),
            "Let Claude or Codex record the screen"),
        el("p").cls("kit-pro-hint")(
            "So it can make a whole demo by itself: start recording, use the app, stop and polish. Vesperlark's record "
            "button counts down first, the icon in the notification area shows who is recording, and Stop in the "
            "window stops it at any time. A recording started this way stops by itself after 10 minutes unless asked "
            "for longer."));
    return ui::component(
        shellworks::views::connect::ConnectWindow,
        {.intro = "Ask Claude to polish your takes: add or tighten zooms, cut the pauses, trim the start and end, change "
                  "the background or the frame's shape, and export an MP4 or a GIF. An open take shows its changes "
                  "within a couple of seconds; Ctrl+Z takes back only your own edits.",
         .extra = std::move(extra),
         .example = "\u201cCut the pauses in my last take, make it 16:9 and export a GIF.\u201d With recording on: "
                    "\u201cRecord a 30-second demo of the export dialog in Firefox and make it a GIF.\u201d",
         .on_close = close});
}

}  // namespace vesperlark::mcp::dialog
