#pragma once
// The kit's picker window: the library's files that fit what the application asks for, the
// likeliest first with the reason why, plus files from the disk or dropped on the window.

#include <string>
#include <vector>

#include "shellworks/ui/picker/suggestions.hpp"
#include "ui/element.hpp"

namespace shellworks::views::picker {

ui::Element FilePicker(const FilePickerProps& props);

// ".mp3,.m4a": the file input's accept list.
std::string picker_accept_text(const std::vector<std::string>& extensions);

}  // namespace shellworks::views::picker
