#pragma once
// The kit's settings window, an overlay in the page, and its general section (appearance and
// version) that an application may also place in settings of its own.

#include <optional>

#include "shellworks/ui/app_labels.hpp"
#include "shellworks/ui/theme.hpp"
#include "ui/element.hpp"

namespace shellworks::views::settings {

struct SettingsWindowProps {
    std::optional<ui::Element> children;  // the application's own sections
    theme::Theme theme;
    ui::Callback<> on_close;
    AppLabels app = app_labels();
    bool operator==(const SettingsWindowProps&) const = default;
};

ui::Element SettingsWindow(const SettingsWindowProps& props);

struct SettingsGeneralProps {
    theme::Theme theme;
    AppLabels app = app_labels();
    bool operator==(const SettingsGeneralProps&) const = default;
};

ui::Element SettingsGeneral(const SettingsGeneralProps& props);

}  // namespace shellworks::views::settings
