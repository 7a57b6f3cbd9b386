/*
 * Checks the one application record a process can hold and the contact link built from it. The
 * cases call register_app() and read the outcome back through registered_app(), a pointer that is
 * null until something is registered, and through contact_url(), which adds the name and version
 * to the link. Later calls leave the first record in place, even when several threads register at
 * once. The record also carries the function that sends HTTP requests, which is called here
 * through the stored copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "shellworks/app_identity.hpp"
#include "shellworks/tests/support/registered.hpp"

using shellworks::AppIdentity;

// The identity is set once per process: each case runs in a freshly started copy of this
// test program (IN_FRESH_PROCESS), so that no case sees another's registration.

TEST(AppIdentity, BeforeRegistrationTheLinksFallBack) {
    // With nothing registered the link carries service=tools alone, without the app and v
    // parameters that the registered cases expect.
    IN_FRESH_PROCESS({
        ASSERT_EQ(shellworks::registered_app(), nullptr);
        std::string url = shellworks::contact_url();
        EXPECT_EQ(url, std::string(shellworks::site_url()) + "/en/contact?service=tools");
        EXPECT_FALSE(url.ends_with("/"));
    });
}

TEST(AppIdentity, TheFirstRegistrationStaysForTheProcess) {
    // The two records differ in id, name and version, so a second call that replaced even one of
    // these texts would show up.
    IN_FRESH_PROCESS({
        shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64", .http_call = {}});
        shellworks::register_app({.id = "fernwick", .name = "Fernwick", .version = "9.9.9", .http_call = {}});
        const AppIdentity* app = shellworks::registered_app();
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->id, "vesperlark");
        EXPECT_EQ(app->name, "Vesperlark");
        EXPECT_EQ(app->version, "0.1.64");
        EXPECT_EQ(shellworks::contact_url(),
                  std::string(shellworks::site_url()) + "/en/contact?service=tools&app=Vesperlark&v=0.1.64");
    });
}

TEST(AppIdentity, SpacesOfTheNameAreTheOnlyCharactersEncoded) {
    IN_FRESH_PROCESS({
        shellworks::register_app({.id = "my-app", .name = "My App & Co", .version = "1.2.3", .http_call = {}});
        EXPECT_EQ(shellworks::contact_url(),
                  std::string(shellworks::site_url()) + "/en/contact?service=tools&app=My%20App%20&%20Co&v=1.2.3");
    });
}

// Which of the eight threads wins is left to chance, so the texts are compared with one another
// and not with a fixed id. Each thread gives one id for all three, so a mixture such as id "a3"
// with version "a5" fails.
TEST(AppIdentity, SimultaneousFirstRegistrationsStoreExactlyOneWholeRecord) {
    IN_FRESH_PROCESS({
        std::vector<std::jthread> threads;
        static const std::string_view ids[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
        for (std::string_view id : ids)
            threads.emplace_back([id] {
                shellworks::register_app({.id = id, .name = id, .version = id, .http_call = {}});
                // Once its own call has returned, a thread must find a record, even if another
                // thread's registration won.
                const AppIdentity* seen = shellworks::registered_app();
                // A failed ASSERT leaves only this lambda, not the test, so the record is checked
                // again after the threads are joined.
                ASSERT_NE(seen, nullptr);
                // Never a half-written record: the three texts come from one registration.
                EXPECT_EQ(seen->id, seen->name);
                EXPECT_EQ(seen->id, seen->version);
            });
        threads.clear();
        const AppIdentity* app = shellworks::registered_app();
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->id, app->version);
    });
}

TEST(AppIdentity, TheHttpFunctionIsKeptWithTheRecord) {
    IN_FRESH_PROCESS({
        shellworks::register_app({.id = "vesperlark",
                                  .name = "Vesperlark",
                                  .version = "0.1.64",
                                  .http_call = [](shellworks::KitHttpRequest request) {
                                      auto pending = base::make_channel<std::optional<shellworks::HttpAnswer>>();
                                      // The answer is sent before the channel is returned, so the
                                      // recv() below needs no second thread. Its body repeats the
                                      // request's User-Agent, which shows that the request reached
                                      // the stored function.
                                      pending->send(shellworks::HttpAnswer{.status = 200, .body = request.user_agent});
                                      return pending;
                                  }});
        const AppIdentity* app = shellworks::registered_app();
        ASSERT_TRUE(app && app->http_call);
        auto answer = app->http_call({.url = "https://example.invalid/", .user_agent = "vesperlark/0.1.64 (updater)"})->recv();
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, (shellworks::HttpAnswer{.status = 200, .body = "vesperlark/0.1.64 (updater)"}));
    });
}
