/*
 * Turns the recorder's state into the texts of the notification-area icon and its record item, and
 * applies them. tray_texts takes the time as an argument and touches no widget, so its result
 * depends on its inputs alone; update_tray feeds it the current time and writes the result to the
 * icon and menu. The countdown and elapsed time therefore move on only when update_tray is called
 * again.
 */
#include "app/recording/tray.hpp"

#include <fmt/format.h>

#include "app/shell/app_icon.hpp"

namespace vesperlark::recording {

TrayTexts tray_texts(const RecorderState& state, const std::optional<std::string>& label, Clock::time_point now) {
    // Carries its own leading space, so a title can append it unchanged whether or not there is a
    // label.
    std::string suffix = label ? " " + *label : std::string();
    std::string tooltip =
        label ? fmt::format("Vesperlark: recording, started from {}. Stop Recording stops it.", *label) : "Vesperlark";
    // Idle drops the label from the tooltip too, even if one is passed.
    if (std::holds_alternative<Idle>(state)) return {"Start Recording", true, std::nullopt, "Vesperlark"};
    if (auto* down = std::get_if<CountingDown>(&state)) {
        const int64_t n = countdown_seconds_left(down->deadline, now);
        return {"Cancel Recording", true, fmt::format("\u25cf in {}{}", n, suffix), tooltip};
    }
    if (std::holds_alternative<Starting>(state)) return {"Stop Recording", true, "\u2026" + suffix, tooltip};
    if (auto* rec = std::get_if<Recording>(&state)) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - rec->started_at).count();
        // A start time later than now shows as 0:00. Minutes don't roll over into hours: 3725
        // seconds show as 62:05.
        if (elapsed < 0) elapsed = 0;
        return {"Stop Recording", true, fmt::format("\u25cf {}:{:02}{}", elapsed / 60, elapsed % 60, suffix), tooltip};
    }
    // Whatever state is left counts as saving, with the record item disabled.
    return {"Saving\u2026", false, "saving", tooltip};
}

std::shared_ptr<Tray> build_tray(std::function<void()> quit) {
    auto tray = std::make_shared<Tray>();
    tray->menu = std::make_unique<platform::TrayMenu>();
    tray->record_item = tray->menu->add_item("Start Recording");
    tray->show_item = tray->menu->add_item("Show Vesperlark");
    tray->menu->add_separator();
    tray->menu->add_quit_item(std::move(quit));

    std::optional<platform::TrayPicture> picture;
    // Without a picture the icon is still tried, and without an icon the menu still stands.
    if (auto image = shell::tray_icon_image(shell::app_icon_png(), 44))
        picture = platform::TrayPicture{std::move(image->pixels), image->width, image->height};
    if (auto icon = platform::TrayIcon::create("vesperlark", *tray->menu, "Vesperlark", picture))
        tray->icon = std::move(*icon);
    update_tray(*tray, Idle{}, std::nullopt);
    return tray;
}

void update_tray(Tray& tray, const RecorderState& state, const std::optional<std::string>& label) {
    TrayTexts texts = tray_texts(state, label, Clock::now());
    if (tray.icon) {
        tray.icon->set_title(texts.title);
        tray.icon->set_tooltip(texts.tooltip);
    }
    tray.menu->set_text(tray.record_item, texts.record_text);
    tray.menu->set_enabled(tray.record_item, texts.record_enabled);
}

}  // namespace vesperlark::recording
