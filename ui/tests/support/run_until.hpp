#pragma once
// Waiting in a page test: the main loop turns until a condition holds.

#include <chrono>
#include <functional>

#include "base/tests/support/eventually.hpp"
#include "ui/headless.hpp"

namespace ui_test {

// Runs the page's main loop until `done` holds; false when it still doesn't once `limit` passed.
inline bool run_until(ui::Headless& page, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = base::testing::patience) {
    return base::testing::eventually(done, limit, [&] { page.run_for(10); });
}

}  // namespace ui_test
