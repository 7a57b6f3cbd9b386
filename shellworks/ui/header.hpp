#pragma once
// The bar at the top of every application's main window, the toolbar under it, and the model
// badge. They bring the kit's header stylesheet, which also carries the settings window's rules.

#include <optional>
#include <string>
#include <string_view>

#include "shellworks/ui/app_labels.hpp"
#include "ui/element.hpp"

namespace shellworks::views::header {

// The kit's header stylesheet.
std::string_view header_stylesheet();

struct HeaderProps {
    std::optional<ui::Element> settings;  // drawn in place of the Settings button
    std::optional<ui::Element> trailing;  // drawn after the Feedback link
    ui::Callback<> on_settings;
    std::optional<ui::Callback<>> on_mcp;  // when given, the MCP button is drawn
    AppLabels app = app_labels();
    bool operator==(const HeaderProps&) const = default;
};

ui::Element Header(const HeaderProps& props);

struct ToolbarProps {
    ui::Element children;
    bool operator==(const ToolbarProps&) const = default;
};

ui::Element Toolbar(const ToolbarProps& props);

struct ModelBadgeProps {
    std::string label;
    std::string detail;
    ui::Callback<> on_click;
    std::optional<std::string> region;
    bool operator==(const ModelBadgeProps&) const = default;
};

ui::Element ModelBadge(const ModelBadgeProps& props);

}  // namespace shellworks::views::header
