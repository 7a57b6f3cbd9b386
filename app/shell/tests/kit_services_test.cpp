// The kit's background services through the application's own HTTP function, against the
// stand-in of the maker's download site and AI gateway: every request's User-Agent, and
// requests that take too long answered as nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/kit_http.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/http.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/notice.hpp"
#include "shellworks/regions.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/update_check.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"
#include "ui/tests/support/run_until.hpp"

namespace fs = std::filesystem;
using shellworks::testing::KitStandIn;
using ::testing::HasSubstr;
using ::testing::Not;
using ui::el;
using ui_test::run_until;
using namespace std::chrono_literals;

namespace {

// Shows the region ids with a semicolon after each, so a list holding just usa reads "usa;". The
// number of renders goes into an attribute, which lets a test notice that the signal was set even
// when the text stays the same.
ui::Element Regions() {
    auto unavailable = shellworks::views::region::use_regions();
    // The hook keeps the number between renders and hands out a reference to it, so the increment
    // below lasts. A plain local would start at 0 each time.
    int& renders = ui::use_hook<int>([] { return 0; });
    ++renders;
    std::string ids;
    for (const auto& id : unavailable.read()) ids += id + ";";
    return el("p").attr("data-renders", std::to_string(renders))(ids);
}

// Both components are in one tree, so mounting a single page starts the update, notice and regions
// requests together.
ui::Element Root() {
    return ui::fragment(ui::component(shellworks::views::banners::Banners, {ui::empty()}),
                          ui::component(Regions));
}

// The test framework builds a new fixture for each test, so delays set in one test don't reach the
// next. The members exist before SetUp runs, which is why it can ask the server for its origin.
class KitServices : public ::testing::Test {
protected:
    void SetUp() override {
        // The id and version given here come back in the User-Agent of each task, as in
        // "vesperlark/0.1.64 (notice)", and the name is what the banners show.
        shellworks::register_app({.id = "vesperlark",
                                  .name = "Vesperlark",
                                  .version = "0.1.64",
                                  .http_call = vesperlark::shell::kit_http_call});
        // Starts from the current settings and changes just the two addresses. One server plays
        // both services, so the gateway gets a path prefix to keep its files apart from the
        // downloads.
        auto settings = shellworks::kit_settings();
        settings.download_url = site_.origin();
        settings.gateway_url = site_.origin() + "/gateway";
        shellworks::set_kit_settings(settings);
        // One patch version above the registered 0.1.64, so an update is offered.
        site_.put("/downloads/vesperlark/latest/latest.json",
                  R"({"version":"0.1.65","platforms":{"linux":{"deb":{"url":"https://dl.example/v.deb"}}}})");
        site_.put("/downloads/vesperlark/notice.json", R"({"id":"own","text":"Only for {app}"})");
        site_.put("/downloads/notice.json", R"({"id":"all","text":"For every app"})");
        // The region is marked unavailable, which is what puts its id into the list that the page
        // shows.
        site_.put("/gateway/v1/regions", R"({"regions":[{"id":"usa","available":false}]})");
    }

    KitStandIn site_;
    // The kit's data folder, with no update check turned off or pointed elsewhere from outside.
    base::testing::TempHome home_{{.tag = "app-kit-services",
                                   .home = std::nullopt,
                                   .data = "",
                                   .config = std::nullopt,
                                   .unset = {"DISABLE_UPDATE_CHECK", "QUORVANE_UPDATE_URL"}}};
};

}  // namespace

TEST_F(KitServices, EveryRequestCarriesTheUserAgentOfItsTask) {
    ui::Headless page(ui::component(Root));
    ASSERT_TRUE(run_until(page, [&] { return page.find({.cls = "kit-notice"}).has_value(); }, 20s));
    std::string html = page.html();
    EXPECT_THAT(html, HasSubstr("Vesperlark <strong>0.1.65</strong> is available (you have 0.1.64)."));
    EXPECT_THAT(html, HasSubstr(">Only for Vesperlark</span>"));
    EXPECT_THAT(html, HasSubstr(">usa;</p>"));

    // Keyed by path, so a repeated request would overwrite its earlier entry rather than add one.
    // The comparison is with the whole map, so it also shows that /downloads/notice.json isn't
    // asked for once the application's own notice has been found.
    std::map<std::string, std::string> agents;
    for (const auto& r : site_.requests()) agents[r.path] = r.user_agent;
    EXPECT_EQ(agents, (std::map<std::string, std::string>{
                          {"/downloads/vesperlark/latest/latest.json", "vesperlark/0.1.64 (updater)"},
                          {"/downloads/vesperlark/notice.json", "vesperlark/0.1.64 (notice)"},
                          {"/gateway/v1/regions", "vesperlark/0.1.64 (regions)"},
                      }));
}

TEST_F(KitServices, RequestsThatTakeTooLongAreAnsweredAsNothing) {
    // Longer than each task's time-out: 5 s for the manifest and the notice, 10 s for the regions.
    site_.delay("/downloads/vesperlark/latest/latest.json", 7);
    // With a 5 s time-out the request for every application starts after about 5 s, well within
    // the 20 s that the test waits for the banner.
    site_.delay("/downloads/vesperlark/notice.json", 7);
    site_.delay("/gateway/v1/regions", 12);
    ui::Headless page(ui::component(Root));
    // The own notice timed out, so the one for every application is asked and shown.
    ASSERT_TRUE(run_until(page, [&] { return page.find({.cls = "kit-notice"}).has_value(); }, 20s));
    EXPECT_THAT(page.html(), HasSubstr(">For every app</span>"));
    EXPECT_THAT(page.html(), Not(HasSubstr("is available"))) << "the manifest timed out: nothing offered";
    // The regions time out after 10 s: the signal is set to the empty list.
    ASSERT_TRUE(run_until(page, [&] { return page.find({.tag = "p", .attr = "data-renders", .attr_value = "2"}).has_value(); }, 15s));
    // The first render shows the initial empty list and the second follows the time-out. The text
    // is empty both times, so the count of 2 is what proves that the task ended.
    EXPECT_EQ(page.text_of(page.get({.tag = "p"})), "");
    // Checked again because by now more than the manifest's 7 s delay has passed: an answer
    // arriving after its time-out must not bring up an offer.
    EXPECT_THAT(page.html(), Not(HasSubstr("is available")));
}

// The download site and the gateway each vouched for by their own test authority, named in
// the services file: every request of the kit to a service is checked against that service's
// one setting, and fails against the other's.
TEST(KitTrust, EachServicesCaFileCoversEveryKitRequestToIt) {
    // This test has no fixture, so it registers the application itself and clears the variable
    // that could turn the update check off.
    shellworks::register_app(
        {.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64", .http_call = vesperlark::shell::kit_http_call});
    ::unsetenv("DISABLE_UPDATE_CHECK");
    // Two servers rather than one with two paths, because each needs a certificate from its own
    // authority for the swap below to mean anything.
    KitStandIn download(KitStandIn::Scheme::Https);
    KitStandIn gateway(KitStandIn::Scheme::Https);
    download.put("/downloads/vesperlark/latest/latest.json", R"({"version":"0.1.65","platforms":{}})");
    download.put("/downloads/vesperlark/notice.json", R"({"id":"own","text":"Only for {app}"})");
    download.put("/downloads/notice.json", R"({"id":"all","text":"For every app"})");
    download.put("/elsewhere/latest.json", R"({"version":"0.1.66","platforms":{}})");
    gateway.put("/v1/regions", R"({"regions":[]})");
    fs::path folder = shellworks::testing::make_temp_dir("kit-trust");
    // The settings are shared by the whole process, so they are kept here and put back at the end
    // for the tests that follow.
    const shellworks::KitSettings before = shellworks::kit_settings();

    // Writes the file and reads it back through the kit's own reader, so the key names are tested
    // along with the trust. An ASSERT in here leaves just the lambda, not the test.
    auto use_services_file = [&](const fs::path& gateway_ca, const fs::path& update_ca) {
        fs::path file = folder / "services.json";
        base::json::Value services = base::json::Value::object();
        services["download_url"] = download.origin();
        services["gateway_url"] = gateway.origin();
        services["gateway_ca_file"] = gateway_ca.string();
        services["update_ca_file"] = update_ca.string();
        ASSERT_TRUE(base::write_file(file, base::json::to_pretty(services)));
        // Reading starts from default settings, so nothing from the previous round carries over.
        auto read = shellworks::read_services_settings(shellworks::KitSettings{}, file, {});
        // The message is evaluated only when the check fails, so front() isn't called on an empty
        // list.
        ASSERT_TRUE(read.problems.empty()) << read.problems.front();
        shellworks::set_kit_settings(read.kit);
    };
    // Gives the status, or 0 both when the request failed and when no value came in time. The wait
    // of 60 s is longer than the request's own 20 s, so the request's time-out comes first.
    auto ask = [](const std::string& url) {
        auto answer = shellworks::start_http_get(url, "test", {}, std::nullopt, std::chrono::seconds(20),
                                                 shellworks::HttpMethod::Get)
                          ->recv_for(std::chrono::seconds(60));
        return answer && *answer ? (*answer)->status : 0;
    };
    // Addresses are functions rather than strings because they depend on the settings, which
    // change twice in each round; they are asked for after the services file has been applied.
    struct Case {
        const char* request;
        std::function<std::string()> address;
    } cases[] = {
        {"regions", [] { return shellworks::regions_address(); }},
        {"manifest", [] { return shellworks::manifest_address().value_or(""); }},
        {"own notice", [] { return shellworks::app_notice_address().value_or(""); }},
        {"notice for every app", [] { return shellworks::all_apps_notice_address(); }},
        {"manifest moved by QUORVANE_UPDATE_URL",
         [&] {
             ::setenv("QUORVANE_UPDATE_URL", download.url("/elsewhere/latest.json").c_str(), 1);
             // The variable is set just before the address is read, and the loop clears it at the
             // end of the round so that it doesn't move the manifest for another case. The new
             // address is still on the download server, so the update authority has to cover it.
             return shellworks::manifest_address().value_or("");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        use_services_file(gateway.ca(), download.ca());
        EXPECT_EQ(ask(c.address()), 200) << "with each service's own authority";
        // The same addresses with the two authorities swapped: the servers and files haven't
        // changed, so a failure here comes from the certificate check. Together the two rounds
        // show which setting a request follows.
        use_services_file(download.ca(), gateway.ca());
        EXPECT_EQ(ask(c.address()), 0) << "with the other service's authority";
        ::unsetenv("QUORVANE_UPDATE_URL");
    }
    shellworks::set_kit_settings(before);
    fs::remove_all(folder);
}
