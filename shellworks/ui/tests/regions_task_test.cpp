// The gateway's regions asked by a component's hook, against the stand-in of the gateway.

#include <gtest/gtest.h>

#include "shellworks/kit_settings.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"
#include "ui/tests/support/run_until.hpp"

using shellworks::testing::KitStandIn;
using ui::el;

namespace {

// Shows the ids held by the hook's signal, joined by commas, or "none" while the list is empty.
// data-renders carries how often the component ran, so the test can tell the answer's render from
// the first one even when both show "none".
ui::Element Unavailable() {
    auto regions = shellworks::views::region::use_regions();
    // The reference points at a value the hook keeps between renders, so the increment lasts;
    // being a plain int, it starts no render by itself.
    int& renders = ui::use_hook<int>([] { return 0; });
    ++renders;
    std::string joined = "none";
    if (!regions.read().empty()) {
        joined.clear();
        for (const auto& id : regions.read()) joined += (joined.empty() ? "" : ",") + id;
    }
    // The signal is set once: the second render is the answer's.
    return el("p").attr("data-renders", std::to_string(renders))(joined);
}

}  // namespace

TEST(RegionsTask, TheHookAsksOnceAndSetsItsSignal) {
    shellworks::testing::register_test_app();
    KitStandIn gateway;
    auto settings = shellworks::kit_settings();
    settings.gateway_url = gateway.origin();
    shellworks::set_kit_settings(settings);
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string shown;
    };
    // In the first case only china is shown: usa is available, and europe has no flag, which does
    // not count as unavailable. The third body would name china too, but with status 500 the list
    // stays empty.
    std::vector<Case> cases = {
        {"an answer", R"({"regions":[{"id":"china","available":false},{"id":"usa","available":true},{"id":"europe"}]})",
         200, "china"},
        {"two off", R"({"regions":[{"id":"usa","available":false},{"id":"europe","available":false}]})", 200,
         "usa,europe"},
        {"a failure", R"({"regions":[{"id":"china","available":false}]})", 500, "none"},
        {"not JSON", "<html>", 200, "none"},
    };
    size_t asked = 0;
    for (const auto& c : cases) {
        gateway.put("/v1/regions", c.body);
        gateway.status("/v1/regions", c.status);
        const int calls = shellworks::testing::http_calls_made;
        ui::Headless page(ui::component(Unavailable));
        EXPECT_EQ(page.text_of(page.get({.tag = "p"})), "none") << "empty until the gateway answered";
        // The gateway's log runs on through the cases, so the third case waits for three entries,
        // while http_calls_made is compared by its difference.
        auto logged = gateway.wait_for_requests(asked + 1);
        ASSERT_EQ(logged.size(), asked + 1) << c.what;
        EXPECT_EQ(logged.back().path, "/v1/regions");
        EXPECT_EQ(logged.back().user_agent, "vesperlark/0.1.64 (regions)");
        ++asked;
        // Waiting for the text would not do: the last two cases stay at "none", and only the
        // second render shows that the answer was handled.
        ui_test::run_until(page, [&] { return page.find({.tag = "p", .attr = "data-renders", .attr_value = "2"}).has_value(); });
        EXPECT_TRUE(page.find({.tag = "p", .attr = "data-renders", .attr_value = "2"})) << c.what;
        EXPECT_EQ(page.text_of(page.get({.tag = "p"})), c.shown) << c.what;
        // A second request would have been handed over before the answer's render.
        EXPECT_EQ(shellworks::testing::http_calls_made - calls, 1) << "asked once: " << c.what;
        EXPECT_EQ(gateway.requests().size(), asked) << "asked once: " << c.what;
    }
}
