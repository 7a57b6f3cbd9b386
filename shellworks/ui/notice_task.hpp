#pragma once
// The notice of the banners: fetched once, four seconds after they appear.

#include <chrono>
#include <optional>
#include <string>

#include "shellworks/notice.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace shellworks::views {

// How long after the banners appear the notice is fetched.
inline constexpr std::chrono::seconds notice_fetch_delay{4};

// The notice published at the address (label "notice", 5 s), or none.
ui::Async<std::optional<Notice>> fetch_notice(std::string address);

// After 4 s: the application's own notice, or, when that can't be had, the notice for all
// applications, as this application shows it; sets the signal exactly once. Nothing is asked
// when DISABLE_UPDATE_CHECK is set or no application is registered.
ui::Task notice_task(ui::Signal<std::optional<Notice>> notice);

}  // namespace shellworks::views
