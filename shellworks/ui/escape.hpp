#pragma once
// Being told of the Escape key anywhere in the page: a key listener on the page's window,
// stored under the component's own id so that it is installed once per component.

#include <functional>
#include <string>

namespace shellworks::views::escape {

// The component's listener id, "_kitEscape" and a number from one process-wide counter; made
// once and kept across renders.
std::string escape_element_id();

// Calls `on_escape` (the newest one given) each time Escape is pressed.
void use_escape(std::function<void()> on_escape);

}  // namespace shellworks::views::escape
