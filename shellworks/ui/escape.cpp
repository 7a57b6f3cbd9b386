/*
 * Passes Escape presses from the page to a component's newest handler: use_escape refills a shared
 * slot on each render, while a listening task calls whatever the slot holds.
 */
#include "shellworks/ui/escape.hpp"

#include <atomic>
#include <memory>

#include "ui/runtime.hpp"

namespace shellworks::views::escape {

std::string escape_element_id() {
    static std::atomic<unsigned long long> next{0};
    return ui::use_hook<std::string>([] { return "_kitEscape" + std::to_string(next.fetch_add(1)); });
}

namespace {

using Latest = std::shared_ptr<std::function<void()>>;

// Parameters by value: a coroutine keeps its own copies.
ui::Task listen(std::string id, Latest latest) {
    // An earlier listener under the same id is removed first, so one press isn't reported twice.
    auto channel = ui::eval_channel("if (window." + id + ") window.removeEventListener('keydown', window." + id +
                                      ");window." + id + " = (e) => { if (e.key === 'Escape') channel.send(true); };" +
                                      "window.addEventListener('keydown', window." + id + ");");
    while (co_await channel.recv()) {
        auto handler = *latest;  // a copy: the handler may replace it while it runs
        if (handler) handler();
    }
}

}  // namespace

void use_escape(std::function<void()> on_escape) {
    std::string id = escape_element_id();
    Latest& latest = ui::use_hook<Latest>([] { return std::make_shared<std::function<void()>>(); });
    *latest = std::move(on_escape);
    // The task shares the slot, not the handler, so a handler given in a later render reaches the
    // loop already running.
    ui::use_task([id, latest] { return listen(id, latest); });
}

}  // namespace shellworks::views::escape
