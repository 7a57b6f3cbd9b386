#pragma once
// HTML text of element trees, for component tests without a browser.

#include <string>

#include "ui/element.hpp"
#include "ui/runtime.hpp"

namespace ui {

// Mounts `root` in a runtime of its own (no page), lets its effects run once, and gives the
// HTML of what it rendered: attributes in declared order, inline styles as one style attribute,
// DOM properties as attributes, texts escaped (a style element's text as it stands).
std::string render_to_html(Element root);

// The HTML of a mounted tree.
std::string to_html(const Node& node);

}  // namespace ui
