// The kit's header, toolbar, badge, flag, regions, theme, Escape and settings window, rendered
// by the runtime into the headless page model.

#include <gtest/gtest.h>

#include "shellworks/app_identity.hpp"
#include "shellworks/ui/escape.hpp"
#include "shellworks/ui/flag.hpp"
#include "shellworks/ui/header.hpp"
#include "shellworks/ui/region.hpp"
#include "shellworks/ui/settings.hpp"
#include "shellworks/ui/theme.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"

using namespace shellworks::views;
using ui::component;
using ui::el;
using ui::Element;
using ui::Headless;

namespace {

// Draws the kit's components into the headless page model and compares the markup, attributes and
// scripts they produce. Clicks go to nodes found by tag, class or text; what a browser script
// would report is posted to the channel found by a piece of that script's source. SettingsRoot
// ties the theme and the settings window to one open signal and leaves the current theme in
// shown_theme for the tests to read. Most components here are handed their labels directly. The
// registered identity is tested last, because the tests before it count on there being none.
const AppLabels vesperlark{"vesperlark", "Vesperlark", "0.1.64",
                           "https://site.invalid/en/contact?service=tools&app=Vesperlark&v=0.1.64"};

// The header's content without its stylesheet.
std::string bar_html(const Headless& page) { return page.html(page.get({.tag = "header"})); }

TEST(Header, DrawsTheSettingsEntryMcpFeedbackAndTrailingInOrder) {
    // Ends after the icon's first path, so the rest of the drawing can change without touching
    // this test.
    const std::string gear =
        "<button class=\"kit-btn kit-icon\" title=\"Settings\" aria-label=\"Settings\"><svg viewBox=\"0 0 24 24\" "
        "aria-hidden=\"true\"><path d=\"M12 15a3 3 0 100-6 3 3 0 000 6z\"></path>";
    const std::string feedback =
        "<a class=\"kit-btn\" href=\"https://site.invalid/en/contact?service=tools&app=Vesperlark&v=0.1.64\" "
        "target=\"_blank\" title=\"Ideas, bugs, questions: send them to the person who makes Vesperlark\">Feedback</a>";
    const std::string mcp = "<button class=\"kit-btn\" title=\"Use Vesperlark from Claude Desktop or Claude Code\">MCP</button>";
    // The parts of in_order have to appear one after another; those of absent must not appear at
    // all.
    struct Case {
        header::HeaderProps props;
        std::vector<std::string> in_order;
        std::vector<std::string> absent;
    };
    std::vector<Case> cases;
    // No on_mcp handler is given, so no MCP button is drawn.
    cases.push_back({{.on_settings = [] {}, .app = vesperlark}, {gear, feedback}, {">MCP<", "trailing"}});
    cases.push_back({{.on_settings = [] {}, .on_mcp = ui::Callback<>([] {}), .app = vesperlark}, {gear, mcp, feedback}, {}});
    cases.push_back({{.settings = el("b")("badge"), .trailing = el("i")("trailing"), .on_settings = [] {}, .app = vesperlark},
                     {"<b>badge</b>", feedback, "<i>trailing</i>"},
                     {"title=\"Settings\""}});
    // Before registration the texts are empty.
    cases.push_back({{.on_settings = [] {}, .on_mcp = ui::Callback<>([] {})},
                     {"title=\"Use  from Claude Desktop or Claude Code\"", "href=\"\"", "who makes \">Feedback"},
                     {}});
    for (size_t i = 0; i < cases.size(); ++i) {
        Headless page(component(header::Header, cases[i].props));
        // The page begins with the stylesheet, followed by the header. The other checks use
        // bar_html so that a match can't come from the styles.
        EXPECT_EQ(page.html().rfind("<style>:root { --kit-header-h: 44px;", 0), 0u) << i;
        std::string html = bar_html(page);
        EXPECT_EQ(html.rfind("<header class=\"kit-header\"><div class=\"kit-right\">", 0), 0u) << i;
        // Each search starts where the last match ended, which is what makes the order count: a
        // Feedback link drawn before the MCP button would not be found after it. A part that is
        // missing leaves the position alone, so the parts after it are still checked properly.
        size_t at = 0;
        for (auto& part : cases[i].in_order) {
            size_t found = html.find(part, at);
            EXPECT_NE(found, std::string::npos) << i << ": " << part << "\nin " << html;
            if (found != std::string::npos) at = found + part.size();
        }
        for (auto& part : cases[i].absent) EXPECT_EQ(html.find(part), std::string::npos) << i << ": " << part;
    }
}

TEST(Header, ButtonsCallTheirHandlersAndAGivenSettingsElementReplacesTheGear) {
    int settings = 0, mcp = 0;
    Headless page(component(header::Header, {.on_settings = [&] { ++settings; },
                                             .on_mcp = ui::Callback<>([&] { ++mcp; }),
                                             .app = vesperlark}));
    page.click(page.get({.tag = "path"}));  // a click on the icon reaches the button
    page.click(page.get({.tag = "button", .text = "MCP"}));
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(mcp, 1);
    // This header shares the settings counter with the one above. The count of 1 afterwards comes
    // from the earlier click; drawing the given element neither calls the handler nor adds the
    // gear.
    Headless badge(component(header::Header, {.settings = el("b")("x"), .on_settings = [&] { ++settings; }}));
    EXPECT_FALSE(badge.find({.attr = "title", .attr_value = "Settings"}));
    EXPECT_EQ(settings, 1);
}

TEST(Header, ToolbarAndModelBadge) {
    Headless bar(component(header::Toolbar, {el("button").cls("kit-tab kit-on")("Takes")}));
    EXPECT_EQ(bar.html(bar.get({.cls = "kit-toolbar"})),
              "<div class=\"kit-toolbar\"><button class=\"kit-tab kit-on\">Takes</button></div>");
    // With a toolbar on the page the header's height variable becomes 44px plus the toolbar's
    // height, so layout that relies on the variable makes room for both.
    EXPECT_NE(bar.html().find(":root:has(.kit-toolbar) { --kit-header-h: calc(44px + var(--kit-toolbar-h)); }"),
              std::string::npos);
    int clicks = 0;
    Headless page(component(header::ModelBadge,
                            {"Europe", "where zephra transcribes and names chapters \u2014 click to change it",
                             [&] { ++clicks; }, "europe"}));
    // The label and the description are joined by a dash in the title, while aria-label has the
    // label alone. Attributes are compared as a list, so their order counts too.
    auto& badge = *page.node(page.get({.tag = "button"}));
    EXPECT_EQ(badge.attrs, (std::vector<std::pair<std::string, std::string>>{
                               {"class", "kit-btn kit-icon kit-model"},
                               {"title", "Europe \u2014 where zephra transcribes and names chapters \u2014 click to change it"},
                               {"aria-label", "Europe"}}));
    EXPECT_TRUE(page.find({.cls = "kit-flag"}));
    // The circle is one of the stars in the flag. The click has to travel from there up to the
    // button.
    page.click(page.get({.tag = "circle"}));
    EXPECT_EQ(clicks, 1);
    // Without a region the badge still draws a flag, a plain grey one of the same size.
    Headless none(component(header::ModelBadge, {"x", "y", [] {}, std::nullopt}));
    EXPECT_EQ(none.html(none.get({.tag = "svg"})),
              "<svg class=\"kit-flag\" viewBox=\"0 0 30 20\" aria-hidden=\"true\"><rect width=\"30\" height=\"20\" "
              "fill=\"#888\"></rect></svg>");
}

TEST(Regions, ParseRegionTrimsAndComparesExactly) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // Spaces and newlines are removed at the ends but not within, so " usa " is accepted and "us
    // a" is not. Case counts: "europe" is a region, "Europe" is not.
    std::vector<Case> cases = {{" usa ", "United States"}, {"europe", "Europe"}, {"china\n", "China"}, {"USA", {}},
                               {"Europe", {}},             {"", {}},             {"us a", {}}};
    for (auto& c : cases) {
        auto r = region::parse_region(c.text);
        EXPECT_EQ(r ? std::optional(std::string(r->name)) : std::nullopt, c.name) << c.text;
    }
    // The order is fixed as Europe, China, United States. A label is the flag, a space and the
    // name.
    auto all = region::regions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].label, "\U0001F1EA\U0001F1FA Europe");
    EXPECT_EQ(all[1].flag, "\U0001F1E8\U0001F1F3");
    EXPECT_EQ(all[2].label, "\U0001F1FA\U0001F1F8 United States");
}

TEST(Flag, DrawingsInPaintingOrderWithShortestNumbers) {
    // The stars sit on a circle of radius 6 around (15, 10), 30 degrees apart, starting at the
    // top. The first is at (15, 4); the second is at x = 15 + 6 sin 30° = 18 and y = 10 - 6 cos
    // 30° = 4.8038..., written with just enough digits to give the same double when read back.
    std::string europe = ui::render_to_html(component(flag::RegionFlag, {"europe"}));
    EXPECT_EQ(europe.rfind("<svg class=\"kit-flag\" viewBox=\"0 0 30 20\" aria-hidden=\"true\"><rect width=\"30\" "
                           "height=\"20\" fill=\"#003399\"></rect><circle cx=\"15\" cy=\"4\" r=\"0.9\" "
                           "fill=\"#FFCC00\"></circle><circle cx=\"18\" cy=\"4.803847577293368\" r=\"0.9\" fill=\"#FFCC00\">",
                           0),
              0u)
        << europe;
    size_t circles = 0;
    // Stepping on by one character after each match keeps the search from finding the same circle
    // again.
    for (size_t at = 0; (at = europe.find("<circle", at)) != std::string::npos; ++at) ++circles;
    EXPECT_EQ(circles, 12u);

    std::string usa = ui::render_to_html(component(flag::RegionFlag, {"usa"}));
    // The flag's height of 20 is split into 13 stripes of 20/13 = 1.538... each. White is painted
    // first and red goes on every other stripe, so the second red one begins at 2 × 20/13 =
    // 3.0769....
    EXPECT_NE(usa.find("<rect width=\"30\" height=\"20\" fill=\"#fff\"></rect><rect y=\"0\" width=\"30\" "
                       "height=\"1.5384615384615385\" fill=\"#B22234\"></rect><rect y=\"3.076923076923077\" width=\"30\""),
              std::string::npos)
        << usa;
    // The blue field covers seven stripes, 7 × 20/13 = 10.769.... It closes the drawing because
    // later shapes are painted over earlier ones, and it has to cover the stripes.
    EXPECT_NE(usa.find("<rect width=\"12\" height=\"10.76923076923077\" fill=\"#3C3B6E\"></rect></svg>"), std::string::npos);

    std::string china = ui::render_to_html(component(flag::RegionFlag, {"china"}));
    // One set of points around (0, 0) serves for all the stars; the transform moves it into place
    // and makes the large star three times as big.
    const std::string star = "points=\"0,-1 0.24,-0.32 0.95,-0.31 0.38,0.12 0.59,0.81 0,0.4 -0.59,0.81 -0.38,0.12 -0.95,-0.31 -0.24,-0.32\" fill=\"#FFFF00\"";
    EXPECT_NE(china.find("<rect width=\"30\" height=\"20\" fill=\"#EE1C25\"></rect><polygon " + star +
                         " transform=\"translate(5 5) scale(3)\"></polygon><polygon " + star +
                         " transform=\"translate(10 2)\"></polygon>"),
              std::string::npos)
        << china;
    EXPECT_NE(china.find("transform=\"translate(10 9)\"></polygon></svg>"), std::string::npos);

    // The flag takes the region's id exactly. Unlike parse_region it doesn't trim, so "usa " gives
    // the grey flag.
    for (std::string odd : {"EUROPE", "usa ", "", "mars"})
        EXPECT_NE(ui::render_to_html(component(flag::RegionFlag, {odd})).find("fill=\"#888\""), std::string::npos) << odd;
}

// ---- Theme, Escape and the settings window

struct Root {
    ui::Signal<bool> open;
    AppLabels app;
    bool operator==(const Root&) const = default;
};

// Points at the copy kept inside SettingsRoot and is null until that has been drawn once. A test
// must draw its page before reading it.
theme::Theme* shown_theme = nullptr;

// The theme is taken on each drawing, whether the window is open or not, so it goes on following
// the system behind a closed window. The window itself is drawn while open is true; closing it
// sets the signal to false, and the next drawing leaves it out.
Element SettingsRoot(const Root& p) {
    static theme::Theme kept;
    kept = theme::use_theme();
    shown_theme = &kept;
    // Copied out of the props because the closing handler runs after this function has returned,
    // when the reference to them may no longer hold.
    auto open = p.open;
    return el("main")(p.open.read() ? std::optional(component(settings::SettingsWindow,
                                                              {.children = el("div").cls("app-section")("AI region"),
                                                               .theme = kept,
                                                               .on_close = [open] { open.set(false); },
                                                               .app = p.app}))
                                    : std::nullopt);
}

// The class is set to a given state rather than flipped, so running the same script twice does no
// harm.
std::string light_script(bool on) {
    return std::string("document.body.classList.toggle('light', ") + (on ? "true" : "false") + ");";
}

TEST(Theme, FollowsTheSystemUntilChosenAndShowsTheLightClass) {
    ui::Signal<bool> open(false);
    Headless page(component(SettingsRoot, {open, vesperlark}));
    auto system = page.channel_of("prefers-color-scheme: light");
    ASSERT_TRUE(system);
    EXPECT_EQ(page.scripts.back(), light_script(false)) << "once when installed";
    struct Step {
        std::function<void()> act;
        bool light;
        bool chosen;
    };
    auto click = [&](const char* label) { page.click(page.get({.tag = "button", .text = label})); };
    // The steps build on each other. The system's changes are followed, first with the window
    // closed; the third step opens it so that there are buttons to click. Choosing the look
    // already shown changes nothing and doesn't pin it, which the next system change proves.
    // Choosing the other one pins it: from then on the system's messages are ignored, but the
    // buttons still work.
    std::vector<Step> steps = {
        {[&] { page.post(*system, true); }, true, false},
        {[&] { page.post(*system, false); }, false, false},
        {[&] { open.set(true); }, false, false},
        {[&] { click("Dark"); }, false, false},  // already dark: nothing, and still following
        {[&] { page.post(*system, true); }, true, false},
        {[&] { click("Light"); }, true, false},  // already light: nothing
        {[&] { click("Dark"); }, false, true},   // picked: pinned
        {[&] { page.post(*system, true); }, false, true},
        {[&] { click("Light"); }, true, true},
        {[&] { page.post(*system, false); }, true, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].act();
        page.settle();
        EXPECT_EQ(shown_theme->light.peek(), steps[i].light) << i;
        EXPECT_EQ(shown_theme->chosen.peek(), steps[i].chosen) << i;
        // The page keeps every script it was given, and opening the window adds others. The last
        // one that touches the body's class tells what the page shows now; where a step changes
        // nothing, that is the script of an earlier step.
        std::string last_class;
        for (auto& s : page.scripts)
            if (s.rfind("document.body.classList", 0) == 0) last_class = s;
        EXPECT_EQ(last_class, light_script(steps[i].light)) << i;
        // The two buttons exist while the window is open. The one for the current look has the
        // class kit-on, and the other keeps an empty class attribute.
        if (open.peek()) {
            EXPECT_EQ(page.node(page.get({.tag = "button", .text = steps[i].light ? "Light" : "Dark"}))->attrs,
                      (std::vector<std::pair<std::string, std::string>>{{"class", "kit-on"}}))
                << i;
            EXPECT_EQ(page.node(page.get({.tag = "button", .text = steps[i].light ? "Dark" : "Light"}))->attrs,
                      (std::vector<std::pair<std::string, std::string>>{{"class", ""}}))
                << i;
        }
    }
    // A message that is not a boolean ends the follower.
    page.post(*system, "dark");
    page.post(*system, true);
    page.settle();
    EXPECT_TRUE(shown_theme->light.peek());
}

TEST(Settings, ClosesOnBackdropCloseButtonAndEscapeNotOnClicksInside) {
    ui::Signal<bool> open(true);
    Headless page(component(SettingsRoot, {open, vesperlark}));
    EXPECT_EQ(page.text_of(page.get({.cls = "kit-set-head"})), "Settings\u00d7");
    EXPECT_EQ(page.node(page.get({.cls = "kit-set-close"}))->attrs,
              (std::vector<std::pair<std::string, std::string>>{{"class", "kit-set-close"}, {"title", "Close (Esc)"}}));
    // The sections are read as one run of text: the appearance row with its two choices, then the
    // version row with the application's name and its version after a v.
    EXPECT_EQ(page.text_of(page.get({.cls = "kit-set-general"})), "AppearanceDarkLightVersionVesperlark v0.1.64");
    EXPECT_TRUE(page.find({.cls = "app-section"})) << "the application's sections follow";

    struct Case {
        std::string what;
        std::function<void()> act;
        bool stays_open;
    };
    std::vector<Case> cases = {
        {"a label inside", [&] { page.click(page.get({.cls = "kit-set-label"})); }, true},
        {"the window itself", [&] { page.click(page.get({.cls = "kit-set-window"})); }, true},
        {"the application's section", [&] { page.click(page.get({.cls = "app-section"})); }, true},
        {"another key", [&] {}, true},
        {"the backdrop", [&] { page.click(page.get({.cls = "kit-set-backdrop"})); }, false},
        {"the close button", [&] { page.click(page.get({.cls = "kit-set-close"})); }, false},
        {"Escape",
         [&] {
             // The search text includes the sending of the message, so the channel found is one
             // that reports Escape and not merely one whose script mentions the key.
             auto id = page.channel_of("if (e.key === 'Escape') channel.send(true)");
             // A failed assertion here leaves the lambda, not the test; the window then stays open
             // and the checks below fail as well.
             ASSERT_TRUE(id);
             page.post(*id, true);
         },
         false},
    };
    for (auto& c : cases) {
        // Opened again for each case, because the cases that close the window would leave nothing
        // for the next one to click.
        open.set(true);
        page.settle();
        ASSERT_TRUE(page.find({.cls = "kit-set-window"}));
        c.act();
        page.settle();
        // Both the signal and the drawn page are checked: the first shows that the handler ran,
        // the second that the page was drawn again to match.
        EXPECT_EQ(open.peek(), c.stays_open) << c.what;
        EXPECT_EQ(page.find({.cls = "kit-set-window"}).has_value(), c.stays_open) << c.what;
    }
}

TEST(Settings, VersionRowOnlyWithAVersion) {
    // An empty version drops the whole row, even where the application has a name, as with X.
    // Nothing is drawn for labels that are entirely empty either.
    for (auto [app, text] : std::vector<std::pair<AppLabels, std::string>>{
             {vesperlark, "AppearanceDarkLightVersionVesperlark v0.1.64"},
             {AppLabels{"x", "X", "", ""}, "AppearanceDarkLight"},
             {AppLabels{}, "AppearanceDarkLight"}}) {
        ui::Signal<bool> open(true);
        Headless page(component(SettingsRoot, {open, app}));
        EXPECT_EQ(page.text_of(page.get({.cls = "kit-set-general"})), text);
    }
}

// The log is shared through a pointer, so all listeners write to one list, which has to outlive
// the page. Comparing two of these props compares the pointers, not what has been logged.
struct EscapeProps {
    std::string name;
    std::vector<std::string>* log;
    bool operator==(const EscapeProps&) const = default;
};

Element Listener(const EscapeProps& p) {
    auto log = p.log;
    // The name is copied so that the handler, which runs long after the drawing, has its own.
    auto name = p.name;
    escape::use_escape([log, name] { log->push_back(name); });
    return el("span")(name);
}

// The listener ids in the evaluated scripts, in order.
std::vector<std::string> escape_ids(const Headless& page) {
    std::vector<std::string> ids;
    for (auto& s : page.scripts) {
        size_t at = s.find("if (window._kitEscape");
        if (at == std::string::npos) continue;
        // Skips the 11 characters of "if (window." so that the id begins at _kitEscape and runs up
        // to the closing bracket.
        at += 11;
        ids.push_back(s.substr(at, s.find(')', at) - at));
    }
    return ids;
}

TEST(Escape, EachComponentHasItsOwnIdAndListenerAllAreTold) {
    std::vector<std::string> log;
    ui::Signal<int> tick(0);
    struct Both {
        std::vector<std::string>* log;
        ui::Signal<int> tick;
        bool operator==(const Both&) const = default;
    };
    Headless page(component(
        +[](const Both& p) {
            // Reading the signal ties this component to it, so setting tick later draws it again
            // although nothing it shows has changed.
            p.tick.read();
            return el("div")(component(Listener, {"first", p.log}), component(Listener, {"second", p.log}));
        },
        Both{&log, tick}));
    auto ids = escape_ids(page);
    ASSERT_EQ(ids.size(), 2u);
    std::string a = ids[0], b = ids[1];
    ASSERT_EQ(a.rfind("_kitEscape", 0), 0u);
    // The digits start after the 10 characters of _kitEscape. The numbers are compared with each
    // other and not with fixed values, since tests run earlier may have used some up.
    EXPECT_EQ(std::stoi(b.substr(10)), std::stoi(a.substr(10)) + 1);
    // The space and equals sign end the id, so a search for number 1 can't match number 12, and
    // they pick the script that assigns the listener.
    auto first = page.channel_of("window." + a + " =");
    auto second = page.channel_of("window." + b + " =");
    ASSERT_TRUE(first && second);
    // The second listener's script is the last, so the first one's is the last but one. Its text
    // removes a listener kept under the same id before adding the new one; without that,
    // installing it again would report each key press twice.
    EXPECT_EQ(page.scripts[page.scripts.size() - 2],
              "__ui.channel(" + std::to_string(*first) + ", async (channel) => {\nif (window." + a +
                  ") window.removeEventListener('keydown', window." + a + ");window." + a +
                  " = (e) => { if (e.key === 'Escape') channel.send(true); };window.addEventListener('keydown', window." +
                  a + ");\n});");
    // Drawn again: the same ids, no new listener.
    size_t scripts = page.scripts.size();
    // A new drawing must not run the scripts again, so the count stays the same, and the two
    // channels found before it still reach their handlers.
    tick.set(1);
    page.settle();
    EXPECT_EQ(page.scripts.size(), scripts);
    page.post(*first, true);
    page.post(*second, true);
    // Each channel calls its own component's handler, once and in the order of the messages.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

}  // namespace

// Placed last because the registration is not undone here, and GoogleTest by default runs the
// suites in the order they are defined. The header case with empty texts and the first check below
// both need an identity that has not been registered yet.
TEST(AppLabels, ComeFromTheRegisteredIdentity) {
    EXPECT_EQ(app_labels(), AppLabels{});
    shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = "0.1.64"});
    // The contact address is put together from the registered values: the name goes in as app and
    // the version as v.
    EXPECT_EQ(app_labels(), (AppLabels{"vesperlark", "Vesperlark", "0.1.64",
                                       "https://quorvane.example/en/contact?service=tools&app=Vesperlark&v=0.1.64"}));
    // The header shows them without being told.
    Headless page(component(header::Header, {.on_settings = [] {}, .on_mcp = ui::Callback<>([] {})}));
    EXPECT_TRUE(page.find({.tag = "button", .attr = "title", .attr_value = "Use Vesperlark from Claude Desktop or Claude Code"}));
}
