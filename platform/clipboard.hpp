#pragma once
// The desktop's clipboard (the CLIPBOARD selection), written through GTK on the UI thread.
// This process then serves the text to whoever pastes it, for as long as it runs or until
// something else is copied.

#include <string_view>

namespace platform {

// Puts the text on the clipboard as Unicode text; false when there is no display or the
// clipboard could not be taken.
bool set_clipboard_text(std::string_view text);

}  // namespace platform
