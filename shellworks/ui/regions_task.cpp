/*
 * Brings the gateway's answer about regions into a component: the hook makes a signal and starts a
 * task, and the task waits for the request and then sets the signal, which the component reads.
 */
#include "shellworks/ui/regions_task.hpp"

#include "shellworks/regions.hpp"
#include "shellworks/ui/http.hpp"
#include "ui/runtime.hpp"

namespace shellworks::views::region {

using namespace std::chrono_literals;

ui::Task regions_task(ui::Signal<std::vector<std::string>> unavailable) {
    auto request = http_get_labelled(regions_address(), "regions", 10s);
    std::optional<std::string> body = co_await request;
    unavailable.set(body ? regions_from_answer(*body) : std::vector<std::string>{});
}

ui::Signal<std::vector<std::string>> use_regions() {
    auto unavailable = ui::use_signal(std::vector<std::string>{});
    // The task gets its own handle on the signal that is returned, so what it sets reaches the
    // component.
    ui::use_task([unavailable] { return regions_task(unavailable); });
    return unavailable;
}

}  // namespace shellworks::views::region
