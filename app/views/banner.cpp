/*
 * Shows what can be done about an install whose path is set, and renders nothing without one. With
 * no error the choices are moving it to the trash or keeping it; a failed move fills the error
 * signal, and the banner then gives the reason and a button that opens the folder. The handlers
 * act through the signals in OldInstall, and clearing the path is what takes the banner away.
 */
#include "app/views/banner.hpp"

#include <fmt/format.h>

#include "app/shell/show_in_explorer.hpp"
#include "appdata/settings_save.hpp"
#include "platform/trash.hpp"

namespace vesperlark::views {

using ui::el;
using ui::Element;

std::optional<std::filesystem::path> find_old_install() { return std::nullopt; }

Element OldNameBanner(const OldInstall& old) {
    const auto& path = old.path.read();
    if (!path) return ui::empty();
    const auto& error = old.error.read();

    auto move_old_install_to_bin = [old] {
        // Read at the click and not at the render, because another answer may have cleared the
        // path in between.
        const auto& folder = old.path.peek();
        if (!folder) return;
        auto moved = platform::move_to_trash(*folder);
        if (moved) old.path.set(std::nullopt);
        else old.error.set(moved.error().message);
    };
    auto keep_old_install = [old] {
        // The signal changes first, since save_shown_settings writes what it holds and puts the
        // stored settings back when the save fails.
        old.settings.update([](core::Settings& s) { s.keep_old_app = true; });
        // Unsaved, the banner would come back at the next start: it stays to be answered again.
        if (!appdata::save_shown_settings(old.settings, old.problem)) return;
        old.path.set(std::nullopt);
    };
    auto show_old_install = [old] {
        if (const auto& folder = old.path.peek()) shell::show_in_explorer(*folder);
    };
    // Unlike Keep, this saves nothing: only the path in memory is cleared.
    auto dismiss_old_install = [old] { old.path.set(std::nullopt); };

    Element banner = el("div").cls("kit-banner");
    if (!error) {
        banner(el("span").cls("kit-banner-text")(
                   "Tidy Motion, this app under its old name, is still in Applications. Opening it starts the old "
                   "version."),
               el("button").cls("kit-banner-link").on("click", move_old_install_to_bin)("Move to Trash"),
               el("button").cls("kit-banner-link").on("click", keep_old_install)("Keep"));
    } else {
        banner(el("span").cls("kit-banner-text")(
                   fmt::format("Couldn't move Tidy Motion to the Trash ({}). Drag it there from {}.", *error, "your file manager")),
               el("button").cls("kit-banner-link").on("click", show_old_install)("Show in folder"));
    }
    banner(el("button").cls("kit-banner-close").attr("title", "Dismiss").on("click", dismiss_old_install)("\u00d7"));
    return banner;
}

}  // namespace vesperlark::views
