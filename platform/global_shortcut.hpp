#pragma once
// A global keyboard shortcut through keybinder (a passive grab of the key on the X display's
// root window). The handler runs on the UI thread when the combination is pressed; releasing
// the keys reaches nothing. Needs GTK to be initialised on an X11 display; on a Wayland session
// it is never registered.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class GlobalShortcut {
public:
    // `accelerator` in GTK's form ("<Ctrl><Shift>2"). Check registered(): another program may
    // hold the combination, or the display may not allow grabs.
    GlobalShortcut(std::string_view accelerator, std::function<void()> pressed);
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    bool registered() const { return registered_; }

private:
    std::string accelerator_;
    std::unique_ptr<std::function<void()>> pressed_;
    bool registered_ = false;
};

}  // namespace platform
