#pragma once
// The notification-area icon and its menu: a StatusNotifierItem through Ayatana AppIndicator,
// whose menu travels over D-Bus (dbusmenu) to the desktop's panel. Everything here runs on the
// UI thread, after GTK has been initialised.
//
// The menu's words map onto the item's properties: the icon's "title", the short text that a
// panel shows beside the icon, is the indicator's label; its "tooltip", the text that names the
// application to the person, is the indicator's title (panels show it on hover). An RGBA
// picture becomes a PNG in a private folder of its own, given to the item as an icon theme path.
// Without a StatusNotifier host (a panel) the icon shows nowhere; the menu items still exist.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Whether GTK is initialised with a display, so that a menu, an icon and a shortcut can be
// made at all (a process without a window system has none of them).
bool desktop_available();

struct TrayPicture {
    std::vector<uint8_t> rgba;  // 8 bits per channel, rows without gaps
    uint32_t width = 0;
    uint32_t height = 0;
};

// A menu of text items, a separator and a quit item.
class TrayMenu {
public:
    using ItemId = int;

    TrayMenu();
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // A text item, enabled, without keyboard accelerator; ids count from 1 in order of adding.
    ItemId add_item(std::string_view text);
    void add_separator();
    // The menu's own quit item ("Quit"): it runs `quit` itself, and its activation reaches no
    // handler.
    ItemId add_quit_item(std::function<void()> quit);

    void set_text(ItemId item, std::string_view text);
    void set_enabled(ItemId item, bool enabled);
    std::string text(ItemId item) const;
    bool enabled(ItemId item) const;
    // The texts of the menu's entries in order; a separator is "-".
    std::vector<std::string> entries() const;

    // Called with the item the person chose (never the quit item).
    void on_activate(std::function<void(ItemId)> handler);

    void* gtk_menu() const;  // the GtkMenu

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The icon itself. Created with the menu, which must outlive it.
class TrayIcon {
public:
    // `id` names the item on the bus; `tooltip` is the first tooltip. A picture that can't be
    // written leaves the icon without one. Fails when the indicator can't be made.
    static base::Result<std::unique_ptr<TrayIcon>> create(std::string_view id, TrayMenu& menu,
                                                          std::string_view tooltip,
                                                          const std::optional<TrayPicture>& picture);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // None shows no text beside the icon.
    void set_title(const std::optional<std::string>& title);
    void set_tooltip(std::string_view tooltip);
    std::optional<std::string> title() const;
    std::string tooltip() const;
    bool has_picture() const;

private:
    struct Impl;
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
