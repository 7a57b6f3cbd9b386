// The kit's requests: the record handed to the application's function, its User-Agent, and
// what a labelled GET keeps of the answer, against the stand-in of the maker's services.

#include <gtest/gtest.h>

#include "shellworks/http.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"

using namespace std::chrono_literals;
using shellworks::HttpAnswer;
using shellworks::testing::KitStandIn;

namespace {

// Sends a GET and waits for its outcome. There are two levels of optional: the outer one is empty
// if the channel ends without a message, which fails the test, and the inner one is empty if the
// request got no answer. The caller sees only the inner one.
std::optional<HttpAnswer> get(const std::string& url, std::string_view label) {
    auto pending = shellworks::start_http_get(url, label, {}, std::nullopt, 5s, shellworks::HttpMethod::Get);
    auto answer = pending->recv();
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : std::nullopt;
}

}  // namespace

// A request without a registered application still reports an outcome, an empty one, so a waiting
// caller isn't left hanging. It needs a fresh process because other tests here register an
// application.
TEST(KitRequests, BeforeRegistrationNothingIsSent) {
    IN_FRESH_PROCESS({
        KitStandIn site;
        site.put("/downloads/notice.json", "{}");
        EXPECT_EQ(get(site.url("/downloads/notice.json"), "notice"), std::nullopt);
        EXPECT_TRUE(site.requests().empty());
    });
}

TEST(KitRequests, EveryRequestNamesTheApplicationAndTheAskingTask) {
    shellworks::testing::register_test_app();
    EXPECT_EQ(shellworks::user_agent(*shellworks::registered_app(), "notice"), "vesperlark/0.1.64 (notice)");
    KitStandIn site;
    site.put("/x", "ok");
    // get() waits for each answer before the next request starts, so the log has the same order as
    // the labels.
    for (std::string label : {"updater", "notice", "regions"}) {
        auto answer = get(site.url("/x"), label);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "ok");
    }
    auto logged = site.wait_for_requests(3);
    // Stops the test here if a request is missing, since the lines below index the log.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].user_agent, "vesperlark/0.1.64 (updater)");
    EXPECT_EQ(logged[1].user_agent, "vesperlark/0.1.64 (notice)");
    EXPECT_EQ(logged[2].user_agent, "vesperlark/0.1.64 (regions)");
}

// Success means 200 to 299: 299 is the last status whose body is kept and 300 the first whose body
// is dropped.
TEST(KitRequests, ALabelledGetKeepsTheBodyOfASuccessOnly) {
    shellworks::testing::register_test_app();
    KitStandIn site;
    struct Case {
        int status;
        std::optional<std::string> body;
    };
    for (const Case& c : std::vector<Case>{{200, "b200"}, {201, "b201"}, {299, "b299"}, {300, std::nullopt},
                                           {404, std::nullopt}, {500, std::nullopt}}) {
        std::string path = "/s" + std::to_string(c.status);
        site.put(path, "b" + std::to_string(c.status));
        site.status(path, c.status);
        auto answer = get(site.url(path), "notice");
        ASSERT_TRUE(answer) << c.status;
        // The plain GET gives the answer whatever its status; the labelled one judges it.
        EXPECT_EQ(*answer, (HttpAnswer{static_cast<uint16_t>(c.status), "b" + std::to_string(c.status)}));
        EXPECT_EQ(shellworks::success_body(answer), c.body) << c.status;
    }
    // A request without any answer has no body either, so callers need no check of their own
    // before asking.
    EXPECT_EQ(shellworks::success_body(std::nullopt), std::nullopt);
}
