// The gateway's answer on its regions: which ones it does not serve now.

#include <gtest/gtest.h>

#include "shellworks/kit_settings.hpp"
#include "shellworks/regions.hpp"

TEST(Regions, TheUnavailableOnesInTheGatewaysOrder) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string body;
        // The ids expected back, in the order of the answer and spelled as the gateway spells
        // them; an id such as "Mars" is passed on too.
        Ids unavailable;
    };
    // A region counts as unavailable only when its id is a string and "available" is the boolean
    // false. Silence, null or the text "false" leaves it available, and a broken element is
    // skipped without losing the good ones after it. An answer that can't be read at all gives an
    // empty list, so a failing gateway blocks no region.
    std::vector<Case> cases = {
        {"china off, usa on, europe silent",
         R"({"regions":[{"id":"china","available":false},{"id":"usa","available":true},{"id":"europe"}]})", {"china"}},
        {"the gateway's order and spelling",
         R"({"regions":[{"id":"usa","available":false},{"id":"Mars","available":false},{"id":"europe","available":false}]})",
         {"usa", "Mars", "europe"}},
        {"available as text, or null", R"({"regions":[{"id":"china","available":"false"},{"id":"usa","available":null}]})",
         {}},
        {"an id that is a number, or missing", R"({"regions":[{"id":7,"available":false},{"available":false}]})", {}},
        {"elements that are no objects", R"({"regions":[1,"china",null,{"id":"usa","available":false}]})", {"usa"}},
        {"regions not a list", R"({"regions":{"id":"china","available":false}})", {}},
        {"no regions", R"({"status":"ok"})", {}},
        {"not JSON", "<html>500</html>", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shellworks::regions_from_answer(c.body), c.unavailable) << c.what;
}

TEST(Regions, TheAddressIsUnderTheGatewaysSetting) {
    auto settings = shellworks::kit_settings();
    // The setting has no slash at its end; the path that is added brings its own.
    settings.gateway_url = "http://127.0.0.1:4000";
    shellworks::set_kit_settings(settings);
    EXPECT_EQ(shellworks::regions_address(), "http://127.0.0.1:4000/v1/regions");
}
