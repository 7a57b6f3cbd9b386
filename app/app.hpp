#pragma once
// The root component of the main window. It owns the main view's signals, starts the window's
// long-lived tasks, and renders the kit's header, toolbar, settings window and banners, the
// take sidebar with its resizable edge, the dialogs, and the main area of the current tab.

#include <optional>
#include <string_view>
#include <utility>

#include "ui/element.hpp"

namespace vesperlark {

// The main window's stylesheet.
std::string_view app_stylesheet();

// The sidebar's width while its edge is dragged from (start x, start width) to x: 200..520.
double dragged_sidebar_width(std::pair<double, double> drag, double x);

ui::Element App();

}  // namespace vesperlark
