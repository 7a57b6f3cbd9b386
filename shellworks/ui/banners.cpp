/*
 * Draws the strip and carries out what its buttons ask for. Banners holds the signals, starts the
 * two tasks that fill them, and on each render copies their values into a StripState; banner_strip
 * turns that state into elements without touching a signal, and update_text picks the wording.
 * Clicks travel back through StripActions, whose handlers change the signals or open a link. The
 * install task is handed the stage and error signals, so its progress reaches the strip by the
 * same path.
 */
#include "shellworks/ui/banners.hpp"

#include <fmt/format.h>

#include "shellworks/app_identity.hpp"
#include "shellworks/link.hpp"
#include "shellworks/ui/notice_task.hpp"
#include "shellworks/ui/update_tasks.hpp"
#include "ui/runtime.hpp"

extern const std::string_view shellworks_ui_banners_css;

namespace shellworks::views::banners {

using ui::el;
using ui::Element;

std::string_view banners_stylesheet() { return shellworks_ui_banners_css; }

std::string megabytes(uint64_t bytes) {
    // Tenths of a megabyte, halves away from zero, in whole numbers: no binary fraction to round.
    uint64_t tenths = (bytes + 50000) / 100000;
    // For 12,345,678 bytes tenths is 123, which gives "12.3"; 49,999 bytes give "0.0" and 50,000
    // give "0.1".
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

// The stage wins over the error, and the error over the plain offer, so an earlier failure can't
// cover a running install. banner_strip sets the new version between the two parts, which is why
// before ends in a space.
UpdateText update_text(const std::optional<InstallStage>& stage, const std::optional<std::string>& error,
                       std::string_view name, std::string_view current) {
    const std::string n(name);
    if (stage) {
        switch (stage->kind) {
            case InstallStage::Kind::Downloading:
                return {"Downloading " + n + " ", "\u2026 " + megabytes(stage->bytes) + " MB"};
            case InstallStage::Kind::Checking: return {"Checking the download of " + n + " ", "\u2026"};
            case InstallStage::Kind::Installing: return {"Installing " + n + " ", ": it restarts in a moment."};
        }
    }
    if (error) return {"Couldn't install " + n + " ", ": " + *error + "."};
    return {n + " ", " is available (you have " + std::string(current) + ")."};
}

Element banner_strip(const StripState& state, const StripActions& actions, Element children) {
    std::optional<Element> update_banner;
    if (state.update) {
        const AvailableUpdate& update = *state.update;
        UpdateText words = update_text(state.stage, state.error, state.name, state.version);
        Element banner = el("div").cls("kit-banner").attr("role", "status")(
            el("span").cls("kit-banner-text")(words.before, el("strong")(update.version), words.after));
        // A stage means an install is under way: with no buttons drawn, it can't be started twice
        // or hidden. A state with an error and no stage has them, so a failed install can be tried
        // again.
        if (!state.stage) {
            if (state.can_install)
                banner.child(el("button")
                                 .cls("kit-banner-link")
                                 .attr("title", "Download " + update.version +
                                                    ", check it, install it in place of this version and restart " +
                                                    state.name)
                                 .on("click", [install = actions.install] { install(); })("Install & restart"));
            else
                banner.child(el("button").cls("kit-banner-link").on("click", [download = actions.download] {
                    download();
                })("Download"));
            banner.child(el("button")
                             .cls("kit-banner-close")
                             .attr("title", "Hide until the next launch")
                             .attr("aria-label", "Hide the update notice")
                             .on("click", [hide = actions.hide] { hide(); })("\u00d7"));
        }
        update_banner = std::move(banner);
    }
    std::optional<Element> notice_banner;
    if (state.notice) {
        const Notice& notice = *state.notice;
        Element banner = el("div").cls("kit-banner kit-notice").attr("role", "status")(
            el("span").cls("kit-banner-text")(notice.text));
        // A notice without a url gets no button to open it; one with a url but no link_text gets
        // the word "Open".
        if (notice.url)
            banner.child(el("button").cls("kit-banner-link").on("click", [open = actions.open_notice] {
                open();
            })(notice.link_text ? *notice.link_text : std::string("Open")));
        banner.child(el("button")
                         .cls("kit-banner-close")
                         .attr("title", "Don't show this message again")
                         .attr("aria-label", "Dismiss the message")
                         .on("click", [dismiss = actions.dismiss_notice] { dismiss(); })("\u00d7"));
        notice_banner = std::move(banner);
    }
    return ui::fragment(el("style")(std::string(banners_stylesheet())),
                          el("div").cls("kit-banners")(std::move(update_banner), std::move(notice_banner),
                                                       std::move(children)));
}

Element Banners(const BannersProps& props) {
    auto update = ui::use_signal(std::optional<AvailableUpdate>());
    auto can_install = ui::use_signal(false);
    auto stage = ui::use_signal(std::optional<InstallStage>());
    // Seeded with the pending message when the hook is first made. banner_strip shows it inside
    // the update banner, so it appears once the check has put an update in place.
    auto error = ui::use_hook<ui::Signal<std::optional<std::string>>>(
        [] { return ui::Signal<std::optional<std::string>>(pending_update_message()); });
    auto notice = ui::use_signal(std::optional<Notice>());
    ui::use_task([update, can_install] { return update_check_task(update, can_install); });
    ui::use_task([notice] { return notice_task(notice); });

    const AppIdentity* app = registered_app();
    StripState state{.update = update.read(),
                     .can_install = can_install.read(),
                     .stage = stage.read(),
                     .error = error.read(),
                     .notice = notice.read(),
                     .name = app ? std::string(app->name) : std::string(),
                     .version = app ? std::string(app->version) : std::string()};
    StripActions actions{
        .install =
            [update, stage, error] {
                if (!update.peek()) return;
                // Both signals are set before the task is spawned, so the strip moves straight to
                // "Downloading" with 0.0 MB, drops the old error and loses its buttons.
                error.set(std::nullopt);
                stage.set(InstallStage::downloading(0));
                ui::spawn(update_apply_task(*update.peek(), stage, error));
            },
        .download =
            [update] {
                if (update.peek()) open_link(update.peek()->url);
            },
        .hide = [update] { update.set(std::nullopt); },
        .open_notice =
            [notice] {
                if (notice.peek() && notice.peek()->url) open_link(*notice.peek()->url);
            },
        .dismiss_notice =
            [notice] {
                if (!notice.peek()) return;
                // The id is read out of the signal, so this has to come before the signal is
                // emptied; after that there is no notice to take it from.
                dismiss_notice(notice.peek()->id);
                notice.set(std::nullopt);
            },
    };
    return banner_strip(state, actions, props.children);
}

}  // namespace shellworks::views::banners
