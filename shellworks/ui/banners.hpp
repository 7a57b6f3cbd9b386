#pragma once
// The strip of banners under the header: the update banner (a newer release on offer, the
// progress of its install, or why the install failed), the notice banner, then the
// application's own banners. It floats over the top of the page, so the page keeps its
// height, and lets pointer events through where no banner is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shellworks/notice.hpp"
#include "shellworks/self_update.hpp"
#include "shellworks/update_check.hpp"
#include "ui/element.hpp"

namespace shellworks::views::banners {

std::string_view banners_stylesheet();

struct BannersProps {
    ui::Element children;  // the application's own banners, last in the strip
    bool operator==(const BannersProps&) const = default;
};

// Owns the banners' state, starts the update check and the notice fetch on its first render,
// and draws the strip.
ui::Element Banners(const BannersProps& props);

// What the strip shows, and what its buttons do.
struct StripState {
    std::optional<AvailableUpdate> update;
    bool can_install = false;
    std::optional<InstallStage> stage;
    std::optional<std::string> error;
    std::optional<Notice> notice;
    std::string name;     // the display name
    std::string version;  // the running version
};

struct StripActions {
    ui::Callback<> install;
    ui::Callback<> download;
    ui::Callback<> hide;
    ui::Callback<> open_notice;
    ui::Callback<> dismiss_notice;
};

// The style element and the strip, as Banners draws them for that state.
ui::Element banner_strip(const StripState& state, const StripActions& actions, ui::Element children);

// The update banner's text: the words before the version, and after it.
struct UpdateText {
    std::string before;
    std::string after;
    bool operator==(const UpdateText&) const = default;
};
UpdateText update_text(const std::optional<InstallStage>& stage, const std::optional<std::string>& error,
                       std::string_view name, std::string_view current);

// Decimal megabytes to the nearest tenth, always with one decimal: "12.3".
std::string megabytes(uint64_t bytes);

}  // namespace shellworks::views::banners
