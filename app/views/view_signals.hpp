#pragma once
// The main view's shared state: the signals that the root component owns and hands to the
// sidebar, the dialogs and the recording parts. Everything here lives on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/recording/recorder_state.hpp"
#include "app/store/library.hpp"
#include "core/settings.hpp"
#include "ui/signal.hpp"

namespace vesperlark::views {

enum class Tab { Takes, Library, Calendar };

inline constexpr Tab all_tabs[] = {Tab::Takes, Tab::Library, Tab::Calendar};

// "Takes", "Library", "Calendar".
std::string_view tab_label(Tab tab);

// The recorder's state, the record of the control channel's recordings and the window list
// belong to the recording parts.
using recording::CountingDown;
using recording::Idle;
using recording::Recording;
using recording::RecorderState;
using recording::RemoteStatus;
using recording::Saving;
using recording::Starting;
using recording::WindowEntry;

using recording::OptionalText;
using recording::TakeFolder;

// The thirteen signals that the sidebar receives in one piece, in this order: the ones the
// recording parts read and write, owned by the root.
using ViewSignals = recording::RecorderSignals;

// The folder of the list's first take; none for an empty list.
std::optional<TakeFolder> first_take_folder(const std::vector<store::Take>& takes);

}  // namespace vesperlark::views
