// The banners: their texts and element trees in every state, and the component with its
// tasks against the stand-in of the download site, in the headless page model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/crypto.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/notice_task.hpp"
#include "shellworks/ui/update_tasks.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"
#include "ui/tests/support/run_until.hpp"

namespace fs = std::filesystem;
using namespace shellworks::views::banners;
using shellworks::AvailableUpdate;
using shellworks::InstallStage;
using shellworks::Notice;
using shellworks::testing::KitStandIn;
using ::testing::HasSubstr;
using ::testing::Not;
using ui::el;
using ui::Headless;
using ui_test::run_until;

namespace {

// The update that the text tests offer. Its tag, "v0.1.65", shows up in none of the expected
// texts; they use the plain version.
const AvailableUpdate offered{"0.1.65", "v0.1.65", "https://dl.example/App.run?src=updater", "ab"};

// The fields that decide what the strip shows, in the order the cases below give them. The name
// and the running version are fixed, and the notice comes last with a default because the update's
// cases don't need one.
StripState state_of(std::optional<AvailableUpdate> update, bool can_install, std::optional<InstallStage> stage,
                    std::optional<std::string> error, std::optional<Notice> notice = std::nullopt) {
    return {.update = std::move(update),
            .can_install = can_install,
            .stage = stage,
            .error = std::move(error),
            .notice = std::move(notice),
            .name = "Vesperlark",
            .version = "0.1.64"};
}

// The strip without its stylesheet.
std::string strip_html(const StripState& state, ui::Element children = ui::empty()) {
    // The actions are left empty, since these tests look at the markup and press nothing.
    std::string html = ui::render_to_html(banner_strip(state, {}, std::move(children)));
    size_t end = html.find("</style>");
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(html.rfind("<style>/* The banners float over the top of the page", 0), 0u);
    // "</style>" has eight characters, so this starts right after it.
    return html.substr(end + 8);
}

// The expected texts are HTML as it is rendered, which is why the ampersand is written as an
// entity here.
const std::string install_button =
    "<button class=\"kit-banner-link\" title=\"Download 0.1.65, check it, install it in place of this version and "
    "restart Vesperlark\">Install &amp; restart</button>";
const std::string download_button = "<button class=\"kit-banner-link\">Download</button>";
const std::string hide_button =
    "<button class=\"kit-banner-close\" title=\"Hide until the next launch\" aria-label=\"Hide the update "
    "notice\">\u00d7</button>";

// The version stands in bold between the two halves of the sentence. Both halves go in as they
// are, so a case that expects markup characters must write them escaped.
std::string update_banner(const std::string& before, const std::string& after, const std::string& buttons) {
    return "<div class=\"kit-banner\" role=\"status\"><span class=\"kit-banner-text\">" + before +
           "<strong>0.1.65</strong>" + after + "</span>" + buttons + "</div>";
}

}  // namespace

TEST(Banners, Megabytes) {
    struct Case {
        uint64_t bytes;
        const char* shown;
    };
    // A megabyte is a million bytes, shown with one decimal and halves rounded up: 49999 gives 0.0
    // and 50000 gives 0.1. 1250000 is exactly 1.25 and must give 1.3, where printf with one
    // decimal would commonly round to the even digit and give 1.2. 999999 rounds up to 1.0.
    for (const Case& c : std::vector<Case>{{0, "0.0"}, {1234567, "1.2"}, {12345678, "12.3"}, {2000000000, "2000.0"},
                                           {49999, "0.0"}, {50000, "0.1"}, {999999, "1.0"}, {1250000, "1.3"}})
        EXPECT_EQ(megabytes(c.bytes), c.shown) << c.bytes;
}

TEST(Banners, TheUpdateBannerInEachState) {
    struct Case {
        const char* what;
        StripState state;
        std::string html;
    };
    // A stage outranks an error, and an error outranks the plain offer. During a stage there are
    // no buttons, so the running install can be neither started twice nor hidden. After a failure
    // the same buttons are back as for the offer, and can_install again chooses between the first
    // two.
    std::vector<Case> cases = {
        {"offered, installable", state_of(offered, true, std::nullopt, std::nullopt),
         update_banner("Vesperlark ", " is available (you have 0.1.64).", install_button + hide_button)},
        {"offered, to download", state_of(offered, false, std::nullopt, std::nullopt),
         update_banner("Vesperlark ", " is available (you have 0.1.64).", download_button + hide_button)},
        {"downloading", state_of(offered, true, InstallStage::downloading(12345678), std::nullopt),
         update_banner("Downloading Vesperlark ", "\u2026 12.3 MB", "")},
        {"downloading, nothing yet", state_of(offered, true, InstallStage::downloading(0), std::nullopt),
         update_banner("Downloading Vesperlark ", "\u2026 0.0 MB", "")},
        {"checking", state_of(offered, true, InstallStage::checking(), std::nullopt),
         update_banner("Checking the download of Vesperlark ", "\u2026", "")},
        {"installing", state_of(offered, true, InstallStage::installing(), std::nullopt),
         update_banner("Installing Vesperlark ", ": it restarts in a moment.", "")},
        {"a stage hides an error", state_of(offered, true, InstallStage::checking(), "it broke"),
         update_banner("Checking the download of Vesperlark ", "\u2026", "")},
        {"failed, installable", state_of(offered, true, std::nullopt, "the new version isn't signed"),
         update_banner("Couldn't install Vesperlark ", ": the new version isn't signed.", install_button + hide_button)},
        {"failed, to download", state_of(offered, false, std::nullopt, "the download failed"),
         update_banner("Couldn't install Vesperlark ", ": the download failed.", download_button + hide_button)},
        {"an error and no update", state_of(std::nullopt, true, std::nullopt, "the setup stopped with code 2"), ""},
        {"nothing at all", state_of(std::nullopt, false, std::nullopt, std::nullopt), ""},
        {"markup is text", state_of(offered, false, std::nullopt, "<b>bold</b> & co"),
         update_banner("Couldn't install Vesperlark ", ": &lt;b&gt;bold&lt;/b&gt; &amp; co.", download_button + hide_button)},
    };
    // The outer element is there even when no banner is, so the two cases that show nothing expect
    // it empty.
    for (const auto& c : cases)
        EXPECT_EQ(strip_html(c.state), "<div class=\"kit-banners\">" + c.html + "</div>") << c.what;

    // Before registration the name and version are empty texts.
    StripState unnamed = state_of(offered, false, std::nullopt, std::nullopt);
    unnamed.name.clear();
    unnamed.version.clear();
    // The sentence keeps its spaces and brackets round the missing texts; no other wording steps
    // in.
    EXPECT_THAT(strip_html(unnamed), HasSubstr("<span class=\"kit-banner-text\"> <strong>0.1.65</strong> is available "
                                               "(you have ).</span>"));
}

TEST(Banners, TheNoticeBannerAndTheApplicationsOwn) {
    // The same close class as on the update banner but with other texts, since this one dismisses
    // the message for good and the other hides the update until the next launch.
    const std::string close =
        "<button class=\"kit-banner-close\" title=\"Don't show this message again\" aria-label=\"Dismiss the "
        "message\">\u00d7</button>";
    // The close button is part of each notice, while the link button may be an empty text.
    auto notice_banner = [&](const std::string& text, const std::string& link) {
        return "<div class=\"kit-banner kit-notice\" role=\"status\"><span class=\"kit-banner-text\">" + text +
               "</span>" + link + close + "</div>";
    };
    struct Case {
        const char* what;
        Notice notice;
        std::string html;
    };
    // The address decides whether there is a button and the link text just what it says: an
    // address alone gives "Open", and a link text alone gives no button.
    std::vector<Case> cases = {
        {"a link with its text", {"n", std::nullopt, "Hello", "Read more", "https://x/y"},
         notice_banner("Hello", "<button class=\"kit-banner-link\">Read more</button>")},
        {"a link without text", {"n", std::nullopt, "Hello", std::nullopt, "https://x/y"},
         notice_banner("Hello", "<button class=\"kit-banner-link\">Open</button>")},
        {"a link text without link", {"n", std::nullopt, "Hello", "Read more", std::nullopt}, notice_banner("Hello", "")},
        {"markup is text", {"n", std::nullopt, "<img src=x onerror=alert(1)>", std::nullopt, std::nullopt},
         notice_banner("&lt;img src=x onerror=alert(1)&gt;", "")},
    };
    // These states have no update, so the notice stands alone in the strip.
    for (const auto& c : cases)
        EXPECT_EQ(strip_html(state_of(std::nullopt, false, std::nullopt, std::nullopt, c.notice)),
                  "<div class=\"kit-banners\">" + c.html + "</div>")
            << c.what;

    // Update, notice and the application's banners, in this order.
    std::string all = strip_html(state_of(offered, false, std::nullopt, std::nullopt, cases[0].notice),
                                 el("div").cls("kit-banner")("Recording…"));
    // The places of three words in the HTML stand for the order of the banners on the page.
    size_t update_at = all.find("is available");
    size_t notice_at = all.find("Hello");
    size_t own_at = all.find("Recording");
    EXPECT_LT(update_at, notice_at);
    EXPECT_LT(notice_at, own_at);
}

TEST(Banners, TheStylesheetInItsOrder) {
    std::string_view css = banners_stylesheet();
    EXPECT_TRUE(css.starts_with("/* The banners float over the top of the page instead of pushing it down. */"));
    // Where the next search begins. It moves past each selector found, so the rules must stand in
    // this order and not just be present.
    size_t at = 0;
    for (std::string_view selector : {".kit-banners {", ".kit-banner {", ".kit-banner + .kit-banner {",
                                      ".kit-banner-text {", ".kit-banner-text strong {", ".kit-banner-link {",
                                      ".kit-banner-link:hover {", ".kit-banner-close {", ".kit-banner-close:hover {"}) {
        // Searching from at matters for selectors that contain one another: ".kit-banner {" is
        // also the tail of ".kit-banner + .kit-banner {", and a search from the start would find
        // the earlier rule again.
        size_t found = css.find(selector, at);
        ASSERT_NE(found, std::string_view::npos) << selector;
        at = found + selector.size();
    }
    // These are looked for in the whole sheet, so they may stand in any rule and in any order.
    for (std::string_view declaration :
         {"top: var(--kit-header-h, 44px)", "z-index: 999", "pointer-events: none", "pointer-events: auto",
          "background: var(--kit-accent, #6ea8fe)", "border-top: 1px solid rgba(255, 255, 255, 0.25)",
          "font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui, sans-serif",
          "box-shadow: 0 2px 6px rgba(0, 0, 0, 0.25)", "font-size: 20px; line-height: 1; opacity: 0.7"})
        EXPECT_NE(css.find(declaration), std::string_view::npos) << declaration;
}

// ---- The component with its tasks, against the stand-in

namespace {

// Each test gets its own test site and its own data folder, so requests and dismissed notices
// don't carry over from one to the next. The members are built before SetUp runs, so the app is
// registered with the temporary folder already in place.
class Live : public ::testing::Test {
protected:
    void SetUp() override {
        shellworks::testing::register_test_app();
        // Just the download address changes, to the test site's; the rest of the settings is kept.
        auto settings = shellworks::kit_settings();
        settings.download_url = site_.origin();
        shellworks::set_kit_settings(settings);
    }
    // Puts up a manifest that offers 0.1.65. The raw text is closed and opened again round the
    // address and the checksum, which go in unescaped. An entry for another platform stands beside
    // the one for Linux, so the check has to choose.
    void publish_manifest(const std::string& url, const std::string& sha256) const {
        site_.put("/downloads/vesperlark/latest/latest.json",
                  R"({"version":"0.1.65","tag":"v0.1.65","platforms":{"linux":{"x86_64":{"url":")" + url +
                      R"(","sha256":")" + sha256 + R"("}},"windows":{"x64":{"url":"https://dl.example/App.exe"}}}})");
    }

    // Runs the page until a sleep of `delay` started now is over: every timer set sooner (the
    // tasks' first waits among them) has fired and what it resumed has run up to its next wait.
    static bool run_past(Headless& page, std::chrono::milliseconds delay) {
        // Shared with the task, because run_until may give up before the sleep is over; a plain
        // local would then be gone when the task sets it.
        auto done = std::make_shared<bool>(false);
        // The flag and the delay are passed as parameters and not captured. Parameters are copied
        // into the coroutine, while captures stay in the lambda object, which is gone at the end
        // of this statement, long before the sleep is over.
        ui::spawn([](std::shared_ptr<bool> done, std::chrono::milliseconds delay) -> ui::Task {
            co_await ui::sleep(delay);
            *done = true;
        }(done, delay));
        return run_until(page, [&] { return *done; });
    }

    KitStandIn site_;
    // The kit's data folder, with no update check turned off or pointed elsewhere from outside.
    base::testing::TempHome home_{{.tag = "kit-banners",
                                   .home = std::nullopt,
                                   .data = "",
                                   .config = std::nullopt,
                                   .unset = {"DISABLE_UPDATE_CHECK", "QUORVANE_UPDATE_URL"}}};
    // Taken from home_, so it must be declared after it: members are initialised in the order of
    // their declaration.
    fs::path data_ = home_.data;
};

// The banner passed in belongs to the application, and the tests below check that it stays when
// the kit's own are hidden.
ui::Element Root() { return ui::component(Banners, BannersProps{el("div").cls("kit-banner")("Own")}); }

}  // namespace

TEST_F(Live, TheUpdateAndTheNoticeComeAndGo) {
    publish_manifest("https://dl.example/files/Vesperlark-0.1.65-x86_64.run", "ab");
    // "{app}" in the text is replaced by the app's name before it is shown, as checked below.
    site_.put("/downloads/vesperlark/notice.json",
              R"({"id":"hello-1","text":"{app} says hello","link_text":"Read","url":"https://x/y"})");
    Headless page(ui::component(Root));
    EXPECT_THAT(page.html(), Not(HasSubstr("is available"))) << "hidden until the first check";
    // Waiting for the notice is enough for both banners: its request is the later of the two, as
    // the log below shows.
    ASSERT_TRUE(run_until(page, [&] { return page.find({.cls = "kit-notice"}).has_value(); }));
    std::string html = page.html();
    EXPECT_THAT(html, HasSubstr("Vesperlark <strong>0.1.65</strong> is available (you have 0.1.64)."));
    EXPECT_THAT(html, HasSubstr(">Download</button>")) << "this test program is no installed copy";
    EXPECT_THAT(html, HasSubstr("Vesperlark says hello"));

    auto logged = site_.requests();
    // Two and not three: once the app's own notice is found, the one for all apps isn't asked for.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].path, "/downloads/vesperlark/latest/latest.json");
    // The user agent names the app, its version and the part of the kit that asks, so the two
    // requests can be told apart on the server.
    EXPECT_EQ(logged[0].user_agent, "vesperlark/0.1.64 (updater)");
    EXPECT_EQ(logged[1].path, "/downloads/vesperlark/notice.json");
    EXPECT_EQ(logged[1].user_agent, "vesperlark/0.1.64 (notice)");

    // Both banners have a close button with this class, so the title is needed to find the right
    // one.
    page.click(page.get({.tag = "button", .cls = "kit-banner-close", .attr = "title",
                         .attr_value = "Don't show this message again"}));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "kit-notice"}));
    // The id is written to disk as soon as the message is dismissed, which is what keeps it away
    // at the next start.
    EXPECT_EQ(base::read_file(data_ / "quorvane" / "dismissed-notices.json").value(), R"(["hello-1"])");

    page.click(page.get({.tag = "button", .attr = "aria-label", .attr_value = "Hide the update notice"}));
    page.settle();
    EXPECT_THAT(page.html(), Not(HasSubstr("is available")));
    EXPECT_THAT(page.html(), HasSubstr(">Own</div>")) << "the application's banner stays";
}

TEST_F(Live, TheNoticeForAllWhenTheOwnOneIsMissingAndADismissedOneStaysAway) {
    site_.put("/downloads/notice.json", R"({"id":"all-1","text":"For all of us"})");
    site_.put("/downloads/vesperlark/notice.json", "Not a notice");
    // The status goes with the body put just above: a 404 must send the task on to the notice for
    // all, whatever the body says.
    site_.status("/downloads/vesperlark/notice.json", 404);
    // Puts an older id into the file first, to show that a later one is added after it and doesn't
    // replace it.
    shellworks::dismiss_notice("earlier");
    {
        // Lives in its own block, so that this page is gone before the second one is mounted.
        Headless page(ui::component(Root));
        ASSERT_TRUE(run_until(page, [&] { return page.find({.cls = "kit-notice"}).has_value(); }));
        EXPECT_THAT(page.html(), HasSubstr("For all of us"));
        EXPECT_FALSE(page.find({.tag = "button", .cls = "kit-banner-link"})) << "no address, no button";
        page.click(page.get({.tag = "button", .attr = "aria-label", .attr_value = "Dismiss the message"}));
        page.settle();
    }
    EXPECT_EQ(base::read_file(data_ / "quorvane" / "dismissed-notices.json").value(), R"(["earlier","all-1"])");
    // Mounted again, as at the next start: the notice is fetched and not shown.
    size_t before = site_.requests().size();
    Headless again(ui::component(Root));
    // Three more requests: the manifest, the app's own notice, which is missing, and the notice
    // for all.
    ASSERT_TRUE(run_until(again, [&] { return site_.requests().size() >= before + 3; }));
    // The last request being logged doesn't mean that its answer has been handled. Nothing will
    // appear to wait for, so the page gets some time in which a wrong banner could show.
    again.run_for(300);
    EXPECT_FALSE(again.find({.cls = "kit-notice"}));
}

TEST_F(Live, DisabledChecksAskNothingAndShowNothing) {
    // An update and a notice are both on offer, so a page without them shows that the checks were
    // off and not that there was nothing to find.
    publish_manifest("https://dl.example/files/App.run", "ab");
    site_.put("/downloads/notice.json", R"({"id":"all-1","text":"For all of us"})");
    ::setenv("DISABLE_UPDATE_CHECK", "", 1);
    // The counter goes on through the whole program, so what matters is that it doesn't change
    // from here.
    const int asked = shellworks::testing::http_calls_made;
    Headless page(ui::component(Root));
    // Both tasks have had their first look once a wait as long as the later one's is over.
    ASSERT_TRUE(run_past(page, std::max<std::chrono::milliseconds>(shellworks::views::first_update_check_delay,
                                                                   shellworks::views::notice_fetch_delay)));
    EXPECT_EQ(shellworks::testing::http_calls_made, asked);
    // The counter sees the calls handed over by the kit and this log sees those that arrive; both
    // must stay still.
    EXPECT_TRUE(site_.requests().empty());
    page.settle();
    // The whole strip is compared, so even an empty banner beside the application's own would
    // fail.
    EXPECT_EQ(page.html(page.get({.cls = "kit-banners"})), "<div class=\"kit-banners\"><div class=\"kit-banner\">Own</div></div>");
}

TEST_F(Live, ALeftoverFailureShowsOnceAnUpdateIsOffered) {
    publish_manifest("https://dl.example/files/App.run", "ab");
    // The folder that the message goes into, made by hand because no earlier update has run here.
    fs::create_directories(data_ / "quorvane" / "updates");
    // The first line is the version that failed and the second the reason. The banner shows the
    // reason with a full stop after it.
    ASSERT_TRUE(base::write_file(data_ / "quorvane" / "updates" / "vesperlark.txt", "0.1.65\nthe setup stopped with code 2\n"));
    Headless page(ui::component(Root));
    // Building the page has already rendered it once, so the file is gone before the loop has run.
    EXPECT_FALSE(fs::exists(data_ / "quorvane" / "updates" / "vesperlark.txt")) << "read once at the first render";
    EXPECT_THAT(page.html(), Not(HasSubstr("Couldn't"))) << "no update on offer yet";
    // The reason was read at the first render and is held until the check finds an update, since
    // an error without an update shows no banner.
    ASSERT_TRUE(run_until(page, [&] { return page.html().find("Couldn't") != std::string::npos; }));
    EXPECT_THAT(page.html(),
                HasSubstr("Couldn't install Vesperlark <strong>0.1.65</strong>: the setup stopped with code 2."));
}

TEST_F(Live, AnInstallThatFailsSaysWhyAndOffersItAgain) {
    // The stage and error signals as "Install & restart" leaves them, driven by the install task.
    auto stage = ui::Signal<std::optional<InstallStage>>(InstallStage::downloading(0));
    auto error = ui::Signal<std::optional<std::string>>(std::nullopt);
    // The stage at each render, oldest first. It is declared before the page, which keeps a
    // pointer to it.
    std::vector<std::optional<InstallStage>> seen;
    struct Props {
        ui::Signal<std::optional<InstallStage>> stage;
        ui::Signal<std::optional<std::string>> error;
        std::vector<std::optional<InstallStage>>* seen;
        // Calls all props equal, so that new renders come from the signals that the body reads and
        // not from a comparison of props.
        bool operator==(const Props&) const { return true; }
    };
    // A small component in place of the banners. It reads both signals while rendering, so a
    // change of either brings another render and another entry in seen.
    auto body = [](const Props& p) -> ui::Element {
        p.seen->push_back(p.stage.read());
        (void)p.error.read();
        // The task gets copies of the props, whose signals are the same ones the test looks at
        // below.
        ui::use_task([p] {
            return shellworks::views::update_apply_task(
                {"0.1.65", "", "https://dl.example/files/App.run?src=updater", "ab"}, p.stage, p.error);
        });
        return el("i");
    };
    // The plus turns the lambda, which captures nothing, into a plain function pointer, the form
    // in which the other components are passed.
    Headless page(ui::component(+body, Props{stage, error, &seen}));
    // The failure is set first; the render that shows it comes on a later turn of the loop.
    ASSERT_TRUE(run_until(page, [&] { return error.peek().has_value() && seen.size() >= 2 && !seen.back(); }))
        << "the failure was never rendered";
    // The task stops with this reason because the test program is no installed copy, so no file
    // has to be put up on the test site.
    EXPECT_EQ(error.peek(), "this copy can't update itself");
    // With the stage cleared and the error set, the strip shows the reason and the buttons again.
    // A stage left behind would hide both.
    EXPECT_EQ(stage.peek(), std::nullopt);
}
