#pragma once
// The gateway's unavailable regions, asked once per component that wants them.

#include <string>
#include <vector>

#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace shellworks::views::region {

// Asks "/v1/regions" of the gateway once (label "regions", 10 s) and sets the signal once:
// the ids it does not serve now, or the empty list when it could not be asked.
ui::Task regions_task(ui::Signal<std::vector<std::string>> unavailable);

// A hook: the component's own signal of unavailable regions, empty until the gateway
// answered; the request starts when the component first renders.
ui::Signal<std::vector<std::string>> use_regions();

}  // namespace shellworks::views::region
