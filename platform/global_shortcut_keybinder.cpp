#include <keybinder.h>

#include "platform/global_shortcut.hpp"
#include "platform/screen_cast.hpp"

namespace platform {

namespace {

void on_key(const char*, void* data) {
    auto* pressed = static_cast<std::function<void()>*>(data);
    if (*pressed) (*pressed)();
}

}  // namespace

GlobalShortcut::GlobalShortcut(std::string_view accelerator, std::function<void()> pressed)
    : accelerator_(accelerator), pressed_(std::make_unique<std::function<void()>>(std::move(pressed))) {
    static const bool initialised = [] {
        keybinder_init();
        keybinder_set_use_cooked_accelerators(FALSE);
        return true;
    }();
    (void)initialised;
    // On Wayland a grab reaches only the X windows of Xwayland, not the desktop's keys: better
    // no shortcut than one that works only over some windows.
    if (!keybinder_supported() || wayland_session()) return;
    registered_ = keybinder_bind(accelerator_.c_str(), &on_key, pressed_.get());
}

GlobalShortcut::~GlobalShortcut() {
    if (registered_) keybinder_unbind(accelerator_.c_str(), &on_key);
}

}  // namespace platform
