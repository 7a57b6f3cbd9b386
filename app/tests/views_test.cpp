// The main window's views in the headless page model: the root with its tabs, settings,
// sidebar edge and dialogs, the take sidebar over a real take library, the delete dialog moving
// real folders to the trash, the assistant-connection dialog writing settings.json, the ffmpeg
// help, the old-name banner, and the background watcher.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <limits>

#include "app/app.hpp"
#include "app/mcp/dialog.hpp"
#include "app/shell/ffmpeg_help.hpp"
#include "app/shell/remote_request.hpp"
#include "app/shell/snippet.hpp"
#include "app/views/background.hpp"
#include "app/views/banner.hpp"
#include "app/views/delete_dialog.hpp"
#include "app/views/main_window.hpp"
#include "app/views/sidebar.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/capture_exclusion.hpp"
#include "shellworks/handoff.hpp"
#include "shellworks/media_server.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"
#include "ui/tests/support/run_until.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using namespace vesperlark::views;
using base::json::Value;
using ui::Headless;
using ui_test::run_until;

namespace {

// One home per test process: GLib keeps the home and data folders it read first, and the trash
// lives there. Each test makes its own library inside it.
const fs::path& home() {
    // Made at the first call and kept until the process ends. A test that reads a path under the
    // home has to call this, directly or through new_library, before the code under test looks at
    // the environment.
    static base::testing::TempHome h{
        {.tag = "views", .home = "", .paths = {{"QUORVANE_LIBRARY", "shared"}}, .unset = {"DISPLAY"}}};
    return h.root;
}

// One settings file serves the whole process, so what one test saves would be read by the next one
// if new_library didn't remove it.
fs::path settings_file() { return home() / "data" / "Tidy Motion" / "settings.json"; }

// A take library of the test's own, named by the test.
fs::path new_library() {
    // This is null when no test is running, so new_library may be called from a test's body but
    // not from a static initialiser.
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path library = home() / "libraries" / (std::string(info->test_suite_name()) + "." + info->name());
    // Running the same test again in one process must start from an empty library, not from the
    // takes of the run before.
    fs::remove_all(library);
    fs::create_directories(library);
    ::setenv("VESPERLARK_LIBRARY", library.c_str(), 1);
    // The tests count on the defaults, such as a sidebar of 260 px, and some check that no
    // settings file exists until something is changed.
    fs::remove(settings_file());
    return library;
}

// A take folder with a screen.mov of `size` bytes (sparse) and the project text, when given.
fs::path add_take(const fs::path& library, const std::string& name, uint64_t size,
                  std::optional<std::string> project = std::nullopt) {
    fs::path folder = library / name;
    fs::create_directories(folder);
    { std::ofstream(folder / "screen.mov"); }
    // The file grows to its size without its bytes being written, so a take of 25 MB costs almost
    // nothing. The contents are no video, which is enough where only the size and the project are
    // shown.
    fs::resize_file(folder / "screen.mov", size);
    if (project) std::ofstream(folder / "project.json") << *project;
    return folder;
}

// The numbers are written by std::to_string, so a duration of 5 stands in the file as 5.000000.
std::string project_json(double duration, int width, int height) {
    return "{\"duration\": " + std::to_string(duration) + ", \"width\": " + std::to_string(width) +
           ", \"height\": " + std::to_string(height) + ", \"zooms\": []}";
}

std::vector<std::string> texts(const Headless& page, const Headless::Query& q) {
    std::vector<std::string> out;
    for (uint32_t id : page.find_all(q)) out.push_back(page.text_of(id));
    return out;
}

std::string attr(const Headless& page, uint32_t id, const std::string& name) {
    for (auto& [k, v] : page.node(id)->attrs)
        if (k == name) return v;
    return "<none>";
}

bool has_attr(const Headless& page, uint32_t id, const std::string& name) { return attr(page, id, name) != "<none>"; }

// Works like attr, for the inline styles. A width comes back as text with its unit, such as
// "312.5px".
std::string style(const Headless& page, uint32_t id, const std::string& name) {
    for (auto& [k, v] : page.node(id)->styles)
        if (k == name) return v;
    return "<none>";
}

// Only the horizontal position varies, since that is what the sidebar's edge follows.
Value mouse(double x) {
    Value d = Value::object();
    d["cx"] = x;
    d["cy"] = 100.0;
    d["button"] = 0;
    return d;
}

// What the window did when the views asked it to come forward.
struct FakeWindow {
    // The two flags are what the fake answers when the views ask for the window's state. The calls
    // are kept in order, because the tests compare the whole sequence.
    bool minimised = false;
    bool foreground = false;
    std::vector<std::string> calls;
};

// The window is one static object, so the callbacks can reach it without capturing anything and
// the returned reference stays good after the test. Each call clears it, so flags a test needs
// must be set after this and not before.
FakeWindow& install_fake_window() {
    static FakeWindow w;
    w = {};
    // Restoring and focusing change the flags as a real window would, so code that asks again
    // after acting sees the result.
    set_main_window({.show = [] { w.calls.push_back("show"); },
                     .restore = [] { w.calls.push_back("restore"); w.minimised = false; },
                     .focus = [] { w.calls.push_back("focus"); w.foreground = true; },
                     .minimised = [] { return w.minimised; },
                     .foreground = [] { return w.foreground; }});
    return w;
}

}  // namespace

// ---- Small rules

TEST(SidebarRules, WidthDurationAndMetaTexts) {
    // A stored width is held between 200 and 520. With nothing stored, or a number that isn't
    // finite, the default of 260 is used.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Width {
        std::optional<double> stored;
        double shown;
    };
    // Infinity gives the default and not the upper limit, so the check for a finite number has to
    // come before the limits.
    for (auto [stored, shown] : std::vector<Width>{
             {std::nullopt, 260}, {100, 200}, {900, 520}, {inf, 260}, {-inf, 260}, {nan, 260}, {312.5, 312.5}, {200, 200}})
        EXPECT_EQ(sidebar_width_of(stored), shown) << (stored ? *stored : -1);

    struct Duration {
        double seconds;
        const char* text;
    };
    // Seconds are cut down, not rounded, except for a value a hair under a whole second:
    // 59.9999999 is still 0:59 but 59.99999999996 counts as 60. Minutes don't turn into hours, so
    // 3725 s is 62 minutes and 5 seconds. Negative and non-finite durations show 0:00.
    for (auto [seconds, text] : std::vector<Duration>{{59.9, "0:59"},
                                                      {60, "1:00"},
                                                      {3725, "62:05"},
                                                      {0, "0:00"},
                                                      {59.99999999996, "1:00"},
                                                      {59.9999999, "0:59"},
                                                      {-5, "0:00"},
                                                      {nan, "0:00"},
                                                      {inf, "0:00"},
                                                      {1e16, "16666666666666:40"}})
        EXPECT_EQ(duration_text(seconds), text) << seconds;

    store::Take with{.project = core::Project::create(3725, 1920, 1080, {}), .name = "a"};
    // The text ends with a separator because the size is put straight after it in the sidebar.
    // Without a project there is nothing to separate, so the text is empty.
    EXPECT_EQ(take_meta_text(with), "62:05 \u00b7 1920\u00d71080 \u00b7 ");
    EXPECT_EQ(take_meta_text(store::Take{.name = "b"}), "");

    struct Drag {
        double start_x, start_width, x, width;
    };
    // The width is the one at the press plus the distance moved, held to the limits: 260 + (352.5
    // - 300) = 312.5, while 260 - 100 = 160 is raised to 200 and 260 + 400 = 660 is lowered to
    // 520.
    for (auto [start_x, start_width, x, width] :
         std::vector<Drag>{{300, 260, 200, 200}, {300, 260, 700, 520}, {300, 260, 352.5, 312.5}, {0, 200, 0, 200}})
        EXPECT_EQ(dragged_sidebar_width({start_x, start_width}, x), width);
}

// ---- The root component

TEST(Root, AnEmptyLibraryShowsNoTakesAndAsksForARecording) {
    // The library and the fake window have to be in place before the page is made, since the root
    // reads the library and the settings as it starts.
    new_library();
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    // The sentence stands in the main area and the list's own "No recordings yet." in the sidebar.
    // Both are expected at the same time.
    EXPECT_EQ(page.text_of(page.get({.tag = "main", .cls = "main"})), "Record something to start editing.");
    EXPECT_EQ(page.text_of(page.get({.cls = "empty", .text = "No recordings yet."})), "No recordings yet.");
    EXPECT_TRUE(page.find({.tag = "ul", .cls = "takes"}));
    EXPECT_TRUE(page.find({.tag = "h2", .text = "Recordings"}));
    EXPECT_TRUE(page.find({.tag = "label", .text = "Import video\u2026"}));
    uint32_t record = page.get({.tag = "button", .cls = "kit-record"});
    EXPECT_EQ(page.text_of(record), "Record");
    // The classes are compared in full, so an extra one, such as a mark for a running recording,
    // would fail here.
    EXPECT_EQ(attr(page, record, "class"), "kit-btn kit-record");
    EXPECT_FALSE(has_attr(page, record, "disabled"));
    EXPECT_TRUE(page.find({.tag = "span", .cls = "kit-record-dot"}));
    EXPECT_EQ(texts(page, {.tag = "button", .cls = "kit-tab"}), (std::vector<std::string>{"Takes", "Library", "Calendar"}));
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "Takes"}), "class"), "kit-tab kit-on");
    // The stylesheet comes first, with the colours of both themes.
    EXPECT_EQ(page.html().rfind("<style>/* The main window's stylesheet.", 0), 0u);
    EXPECT_NE(page.html().find("--music-selected: #047857;"), std::string::npos);
    // Without the global shortcut the hint starts with the icon; on X11 our windows show in
    // every recording, so the hint doesn't claim they are left out.
    EXPECT_EQ(page.text_of(page.get({.tag = "p", .cls = "hint"})),
              "Vesperlark's icon in the notification area records from any app.");
}

TEST(Sidebar, TheHintSaysOurWindowsAreLeftOutOnlyWhereTheyAre) {
    struct Case {
        bool shortcut;
        bool left_out;
        const char* hint;
    };
    const Case cases[] = {
        {true, false, "Ctrl+Shift+2 or Vesperlark's icon in the notification area records from any app."},
        {false, false, "Vesperlark's icon in the notification area records from any app."},
        {true, true,
         "Ctrl+Shift+2 or Vesperlark's icon in the notification area records from any app. Its windows are left out."},
        {false, true, "Vesperlark's icon in the notification area records from any app. Its windows are left out."},
    };
    // The shortcut and the last sentence depend on separate flags, so all four combinations are
    // tried.
    for (const auto& c : cases) EXPECT_EQ(views::recording_hint(c.shortcut, c.left_out), c.hint);
    // This is why the root's own hint, checked in the test before, ends without the sentence about
    // windows.
    EXPECT_FALSE(platform::can_exclude_from_capture) << "X11 shows every mapped window to a capture";
}

TEST(Root, TakesAreListedNewestFirstAndTheFirstIsOpen) {
    fs::path library = new_library();
    // The three sizes lie around whole megabytes of a million bytes: 25,400,000 shows as 25 MB,
    // 999,999 as 0 MB and 1,000,000 as 1 MB, so the size is cut down and not rounded.
    add_take(library, "2025-03-07 14.05.09", 25'400'000, project_json(3725, 1920, 1080));
    add_take(library, "2025-03-08 09.00.00", 999'999);
    add_take(library, "Broken", 1'000'000, "{not json");
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    // The order is that of the names, backwards. Dated names therefore come newest first, and
    // "Broken" stands above them because a letter sorts after a digit.
    EXPECT_EQ(texts(page, {.tag = "span", .cls = "name"}),
              (std::vector<std::string>{"Broken", "2025-03-08 09.00.00", "2025-03-07 14.05.09"}));
    // A project that can't be read leaves the take in the list with its size alone, just like a
    // take with no project. "Folder" is the text of the link inside the same span.
    EXPECT_EQ(texts(page, {.tag = "span", .cls = "meta"}),
              (std::vector<std::string>{"1 MBFolder", "0 MBFolder", "62:05 \u00b7 1920\u00d71080 \u00b7 25 MBFolder"}));
    auto rows = page.find_all({.tag = "li"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(attr(page, rows[0], "class"), "on");
    EXPECT_EQ(attr(page, rows[1], "class"), "");
    EXPECT_EQ(page.find_all({.tag = "button", .cls = "item-trash"}).size(), 3u);
    EXPECT_EQ(attr(page, page.get({.cls = "item-trash"}), "title"), "Move to the Trash\u2026");
    EXPECT_EQ(attr(page, page.get({.tag = "button", .cls = "link", .text = "Folder"}), "title"), "Show in folder");

    // The folder link and the delete button of another row leave the selection.
    auto folder_links = page.find_all({.tag = "button", .text = "Folder"});
    // The link sits inside the row, so its click must not also count as a click on the row. The
    // third row's link is used because the first row is the open one.
    page.click(folder_links[2]);
    page.settle();
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[0], "class"), "on");
    // A row click selects it.
    page.click(page.get({.tag = "span", .text = "2025-03-07 14.05.09"}));
    page.settle();
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[2], "class"), "on");
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[0], "class"), "");
}

TEST(Root, TabsSwitchOnlyTheMainArea) {
    fs::path library = new_library();
    add_take(library, "a", 10, project_json(5, 640, 480));
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    // The pane is what the Library and Calendar tabs put in the main area, so its absence shows
    // that the takes are there.
    EXPECT_FALSE(page.find({.cls = "shared-pane"}));
    page.click(page.get({.tag = "button", .text = "Library"}));
    page.settle();
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "Library"}), "class"), "kit-tab kit-on");
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "Takes"}), "class"), "kit-tab");
    EXPECT_TRUE(page.find({.tag = "div", .cls = "shared-pane"}));
    EXPECT_EQ(attr(page, page.get({.tag = "li"}), "class"), "on");  // the selection stays
    page.click(page.get({.tag = "button", .text = "Calendar"}));
    page.settle();
    EXPECT_TRUE(page.find({.tag = "div", .cls = "shared-pane"}));
    page.click(page.get({.tag = "button", .text = "Takes"}));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "shared-pane"}));
    // With a take still selected, going back to Takes shows that take and not an empty main area.
    EXPECT_FALSE(page.find({.cls = "empty pad"}));
}

TEST(Root, TheRegionIsChosenInTheSettingsWindowAndSavedAtOnce) {
    new_library();
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    uint32_t badge = page.get({.tag = "button", .cls = "kit-model"});
    // No settings are stored yet, so the badge shows the default region.
    EXPECT_EQ(attr(page, badge, "title"), "China \u2014 where zephra transcribes and names chapters \u2014 click to change it");
    EXPECT_FALSE(page.find({.cls = "kit-set-window"}));
    page.click(badge);
    page.settle();
    ASSERT_TRUE(page.find({.cls = "kit-set-window"}));
    uint32_t row = page.get({.tag = "span", .cls = "kit-set-label", .text = "AI region"});
    // The text of a segmented control is its buttons' texts run together. The region's control is
    // the last one in the window, hence back().
    EXPECT_EQ(texts(page, {.tag = "div", .cls = "kit-set-seg"}).back(), "EuropeChinaUnited States");
    EXPECT_EQ(attr(page, page.node(row)->parent, "class"), "kit-set-row");
    uint32_t europe = page.get({.tag = "button", .text = "Europe"});
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "China"}), "class"), "kit-on");
    EXPECT_EQ(attr(page, europe, "class"), "");
    EXPECT_TRUE(page.find({.tag = "button", .text = "United States"}));
    // Opening the window must write nothing. The file comes into being with the first choice.
    EXPECT_FALSE(fs::exists(settings_file()));
    page.click(europe);
    page.settle();
    auto saved = base::read_file(settings_file());
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"ai_region\": \"Europe\""), std::string::npos) << *saved;
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "Europe"}), "class"), "kit-on");
    // The badge behind the window follows the choice at once, with no reload of the page.
    EXPECT_EQ(attr(page, page.get({.tag = "button", .cls = "kit-model"}), "aria-label"), "Europe");
    // Closing it through its close button.
    page.click(page.get({.cls = "kit-set-close"}));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "kit-set-window"}));
    // The gear opens it too.
    page.click(page.get({.tag = "button", .attr = "title", .attr_value = "Settings"}));
    page.settle();
    EXPECT_TRUE(page.find({.cls = "kit-set-window"}));
}

// A save the system refuses is said in plain words, in the banner and in the settings window.
TEST(Root, ASettingsSaveThatFailsSaysWhyInPlainWords) {
    new_library();
    // This has to come after new_library, which removes whatever empty thing stands at that path.
    fs::create_directories(settings_file());  // a folder where the file goes: the save can't replace it
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    page.click(page.get({.tag = "button", .attr = "title", .attr_value = "Settings"}));
    page.settle();
    page.click(page.get({.tag = "button", .text = "Europe"}));
    page.settle();
    const std::string said = "Can't save the settings: it is a folder, not a file";
    // The same sentence is expected in two places, so a failure is seen whether or not the
    // settings window is open.
    EXPECT_EQ(page.text_of(page.get({.cls = "kit-banner-text"})), said);
    EXPECT_EQ(page.text_of(page.get({.tag = "p", .cls = "error"})), said);
    // The click on Europe must not leave it lit when nothing was saved.
    EXPECT_EQ(attr(page, page.get({.tag = "button", .text = "China"}), "class"), "kit-on") << "what is stored";
    // The home is shared by the process, and a folder left here would make the saves of later
    // tests fail too.
    fs::remove(settings_file());
}

TEST(Root, TheSidebarEdgeDragsTheWidthAndSavesOnceAtRelease) {
    fs::path library = new_library();
    add_take(library, "a", 10);
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    uint32_t sidebar = page.get({.tag = "nav", .cls = "sidebar"});
    EXPECT_EQ(style(page, sidebar, "width"), "260px");
    uint32_t edge = page.get({.cls = "sidebar-resizer"});
    EXPECT_EQ(attr(page, edge, "title"), "Drag to resize \u00b7 double-click for the default width");
    EXPECT_EQ(page.node(edge)->listeners.at("mousedown"), 1);  // the default action is prevented
    EXPECT_FALSE(page.find({.cls = "resize-sheet"}));

    // The drag starts at 300 with a width of 260. So 352.5 gives 312.5, -100 would give -140 and
    // is held at 200, and 1000 would give 960 and is held at 520.
    page.fire(edge, "mousedown", mouse(300));
    page.settle();
    // The press puts up a sheet that takes the later moves and the release, so the drag goes on
    // when the pointer is no longer over the narrow edge.
    uint32_t sheet = page.get({.cls = "resize-sheet"});
    page.fire(sheet, "mousemove", mouse(352.5));
    page.settle();
    EXPECT_EQ(style(page, page.get({.tag = "nav", .cls = "sidebar"}), "width"), "312.5px");
    page.fire(page.get({.cls = "resize-sheet"}), "mousemove", mouse(-100));
    page.settle();
    EXPECT_EQ(style(page, page.get({.tag = "nav", .cls = "sidebar"}), "width"), "200px");
    EXPECT_FALSE(fs::exists(settings_file()));  // nothing written while dragging
    // The move and the release are sent with no settling between them, so the width saved has to
    // be the one of the last move even if the page wasn't drawn in between.
    page.fire(page.get({.cls = "resize-sheet"}), "mousemove", mouse(1000));
    page.fire(page.get({.cls = "resize-sheet"}), "mouseup", mouse(1000));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "resize-sheet"}));
    EXPECT_EQ(style(page, page.get({.tag = "nav", .cls = "sidebar"}), "width"), "520px");
    EXPECT_NE(base::read_file(settings_file()).value_or("").find("\"sidebar_width\": 520.0"), std::string::npos)
        << base::read_file(settings_file()).value_or("");

    // The default is stored as null and not as 260, so it stays apart from a width the user chose.
    page.fire(page.get({.cls = "sidebar-resizer"}), "dblclick", mouse(0));
    page.settle();
    EXPECT_EQ(style(page, page.get({.tag = "nav", .cls = "sidebar"}), "width"), "260px");
    EXPECT_NE(base::read_file(settings_file()).value_or("").find("\"sidebar_width\": null"), std::string::npos);
}

// The second press of a double-click lands on the sheet when the page still shows it from the
// first press (also when the first release has already put it away, which the page hasn't
// taken in yet), or on the edge when the first release already took the sheet away; a release
// that came before the sheet was there lands on the edge. Each ends the drag.
TEST(Root, TheSecondPressOfADoubleClickResetsTheWidthWhereverItLands) {
    fs::path library = new_library();
    add_take(library, "a", 10);
    install_fake_window();
    // The press carries its click count. The second press is told from the first by this count, as
    // no separate double-click event is fired in this test.
    auto press = [](int clicks) {
        Value d = mouse(300);
        d["clicks"] = clicks;
        return d;
    };
    auto stored_width = [] { return base::read_file(settings_file()).value_or(""); };
    struct Case {
        const char* what;
        bool first_release_on_sheet;
        const char* second_press_on;  // a class; empty: the sheet the first press put up
    };
    // In the first and third cases the first release lands on the sheet, in the second on the
    // edge. The second press then lands on the edge, on a sheet, or on the id of the sheet from
    // the first press.
    for (const Case& c : {Case{"the first release took the sheet away", true, "sidebar-resizer"},
                          Case{"the sheet is still up", false, "resize-sheet"},
                          Case{"the page still shows the sheet the first release put away", true, ""}}) {
        Headless page(ui::component(App));
        page.settle();
        // A width of 400 stored by a drag.
        page.fire(page.get({.cls = "sidebar-resizer"}), "mousedown", press(1));
        page.settle();
        page.fire(page.get({.cls = "resize-sheet"}), "mousemove", mouse(440));
        page.fire(page.get({.cls = "resize-sheet"}), "mouseup", mouse(440));
        page.settle();
        ASSERT_NE(stored_width().find("\"sidebar_width\": 400.0"), std::string::npos) << c.what << stored_width();

        page.fire(page.get({.cls = "sidebar-resizer"}), "mousedown", press(1));
        page.settle();
        // The id is kept now because the release may take the sheet off the page, after which it
        // can't be looked up.
        uint32_t first_sheet = page.get({.cls = "resize-sheet"});
        page.fire(page.get({.cls = c.first_release_on_sheet ? "resize-sheet" : "sidebar-resizer"}), "mouseup", mouse(300));
        if (!c.first_release_on_sheet) {
            // The release reached the edge before the sheet: the drag ends all the same.
            page.settle();
            EXPECT_FALSE(page.find({.cls = "resize-sheet"})) << c.what;
            // The edge's release ended the drag, so another press is needed to have a sheet up for
            // the second press to land on.
            page.fire(page.get({.cls = "sidebar-resizer"}), "mousedown", press(1));
            page.settle();
        }
        page.settle();
        // When the case names no class, the press goes to the id kept from before the release.
        page.fire(*c.second_press_on ? page.get({.cls = c.second_press_on}) : first_sheet, "mousedown", press(2));
        page.settle();
        EXPECT_FALSE(page.find({.cls = "resize-sheet"})) << c.what;
        EXPECT_EQ(style(page, page.get({.tag = "nav", .cls = "sidebar"}), "width"), "260px") << c.what;
        EXPECT_NE(stored_width().find("\"sidebar_width\": null"), std::string::npos) << c.what << stored_width();
        // The next case makes a new page and counts on starting at 260 again.
        fs::remove(settings_file());
    }
}

TEST(Root, ATakeMadeWhileTheWindowRunsIsListedOnceTheWatcherSeesIt) {
    fs::path library = new_library();
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    ASSERT_TRUE(page.find({.cls = "empty", .text = "No recordings yet."}));
    // The take is made after the page has settled, so it can reach the list only through the
    // background watcher.
    add_take(library, "2025-06-01 10.00.00", 2'000'000, project_json(12, 1280, 720));
    // Passes of the watcher take real time, so the page is run until the row shows up. Settling
    // alone wouldn't wait for the next pass.
    run_until(page, [&] { return page.find({.tag = "span", .cls = "name", .text = "2025-06-01 10.00.00"}).has_value(); });
    EXPECT_EQ(texts(page, {.tag = "span", .cls = "meta"}), (std::vector<std::string>{"0:12 \u00b7 1280\u00d7720 \u00b7 2 MBFolder"}));
    EXPECT_FALSE(page.find({.cls = "empty", .text = "No recordings yet."}));
    // Listed, not opened: the editor waits for a click on the row.
    EXPECT_EQ(page.text_of(page.get({.tag = "main", .cls = "main"})), "Record something to start editing.");
    page.click(page.get({.tag = "span", .cls = "name", .text = "2025-06-01 10.00.00"}));
    page.settle();
    EXPECT_EQ(attr(page, page.get({.tag = "li"}), "class"), "on");
}

TEST(Root, HidingTheSidebarLeavesItInPlaceAndTheRailBringsItBack) {
    new_library();
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "rail"}));
    uint32_t hide = page.get({.tag = "button", .attr = "title", .attr_value = "Hide recordings"});
    EXPECT_EQ(page.text_of(hide), "\u2039");
    // The sidebar is hidden by an attribute and stays in the page, unlike the edge beside it,
    // which is taken out. A hidden sidebar has no width to drag.
    page.click(hide);
    page.settle();
    EXPECT_TRUE(has_attr(page, page.get({.tag = "nav", .cls = "sidebar"}), "hidden"));
    EXPECT_FALSE(page.find({.cls = "sidebar-resizer"}));
    uint32_t show = page.get({.tag = "button", .attr = "title", .attr_value = "Show recordings"});
    EXPECT_EQ(page.text_of(show), "\u203a");
    // The button that brings the sidebar back must be outside it, or it would be hidden along with
    // it.
    EXPECT_EQ(attr(page, page.node(show)->parent, "class"), "rail");
    page.click(show);
    page.settle();
    EXPECT_FALSE(has_attr(page, page.get({.tag = "nav", .cls = "sidebar"}), "hidden"));
    EXPECT_FALSE(page.find({.cls = "rail"}));
    EXPECT_TRUE(page.find({.cls = "sidebar-resizer"}));
}

// ---- The delete dialog

TEST(DeleteDialog, ClosingItAnyWayDeletesNothing) {
    fs::path library = new_library();
    fs::path take = add_take(library, "2025-03-07 14.05.09", 10);
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    struct Close {
        const char* what;
        std::function<void()> act;
        bool closes;
    };
    // The actions look up their nodes when they run and not when the table is built, because each
    // opening of the dialog makes new ones. The two that leave the dialog open come first, and
    // Escape then closes that same dialog.
    std::vector<Close> cases = {
        {"a click inside the box", [&] { page.click(page.get({.tag = "p", .cls = "delete-name"})); }, false},
        {"another key", [&] { page.key(page.get({.cls = "modal"}), "a"); }, false},
        {"Escape", [&] { page.key(page.get({.cls = "modal"}), "Escape"); }, true},
        {"the \u00d7 button", [&] { page.click(page.get({.cls = "modal-close"})); }, true},
        {"Cancel", [&] { page.click(page.get({.tag = "kbd", .text = "Esc"})); }, true},
        {"the backdrop", [&] { page.click(page.get({.cls = "modal-backdrop"})); }, true},
    };
    for (auto& c : cases) {
        // Pressed only when no dialog is up, since the cases before may have left it open on
        // purpose.
        if (!page.find({.cls = "modal"})) page.click(page.get({.cls = "item-trash"}));
        page.settle();
        ASSERT_TRUE(page.find({.cls = "modal"})) << c.what;
        c.act();
        page.settle();
        // A click inside the box must not reach the backdrop behind it, which would close the
        // dialog.
        EXPECT_EQ(page.find({.cls = "modal"}).has_value(), !c.closes) << c.what;
        EXPECT_TRUE(fs::exists(take)) << c.what;
    }
    EXPECT_EQ(page.find_all({.tag = "li"}).size(), 1u);
}

TEST(DeleteDialog, ShowsTheNameAndTellsWhetherExportsStay) {
    fs::path library = new_library();
    add_take(library, "b plain", 10);
    add_take(library, "a exported", 10);
    // An export lies beside the take's folder under the same name with .mp4 added. Its presence is
    // what adds the sentence about exported videos.
    std::ofstream(library / "a exported.mp4") << "mp4";
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    const std::string hint = "The recording and its edits go to the system Trash, so you can still restore them from there.";
    struct Case {
        size_t row;
        std::string name;
        std::string hint;
    };
    // Names are listed backwards, so "b plain" is row 0 although both takes were made just now.
    for (auto& c : std::vector<Case>{{0, "b plain", hint}, {1, "a exported", hint + " The videos you exported are not touched."}}) {
        page.click(page.find_all({.cls = "item-trash"})[c.row]);
        page.settle();
        EXPECT_EQ(page.text_of(page.get({.tag = "h2", .text = "Move to the Trash?"})), "Move to the Trash?");
        EXPECT_EQ(page.text_of(page.get({.cls = "delete-name"})), c.name);
        // The whole text is compared, so for the take without an export the extra sentence must be
        // absent.
        EXPECT_EQ(page.text_of(page.get({.tag = "p", .cls = "hint", .text = c.hint})), c.hint);
        EXPECT_EQ(attr(page, page.get({.cls = "modal"}), "tabindex"), "0");
        EXPECT_EQ(texts(page, {.tag = "kbd"}), (std::vector<std::string>{"Esc", "Enter"}));
        EXPECT_EQ(attr(page, page.get({.tag = "button", .cls = "danger"}), "class"), "danger");
        EXPECT_EQ(page.text_of(page.get({.tag = "button", .cls = "danger"})), "Move to TrashEnter");
        // Each mount asks the page to focus the box.
        EXPECT_NE(page.scripts.back().find("document.querySelector('.modal')?.focus()"), std::string::npos);
        // The dialog is closed so that the next round's opening is a new mount with a focus
        // request of its own.
        page.key(page.get({.cls = "modal"}), "Escape");
        page.settle();
    }
}

TEST(DeleteDialog, ConfirmingMovesTheFolderToTheTrashAndOpensTheFirstRemainingTake) {
    fs::path library = new_library();
    fs::path a = add_take(library, "2025-01-01 10.00.00", 10);
    fs::path b = add_take(library, "2025-01-02 10.00.00", 10);
    fs::path c = add_take(library, "2025-01-03 10.00.00", 10);
    std::ofstream(library / "2025-01-03 10.00.00.mp4") << "export";
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    auto names = [&] { return texts(page, {.tag = "span", .cls = "name"}); };
    // Gives the name of the open take. A row and its name have the same position in their lists,
    // because each row holds one name.
    auto on = [&] {
        auto rows = page.find_all({.tag = "li"});
        for (size_t i = 0; i < rows.size(); ++i)
            if (attr(page, rows[i], "class") == "on") return names()[i];
        return std::string("none");
    };
    EXPECT_EQ(on(), "2025-01-03 10.00.00");

    // Deleting another take keeps the open one (Enter confirms).
    page.click(page.find_all({.cls = "item-trash"})[1]);
    page.settle();
    page.key(page.get({.cls = "modal"}), "Enter");
    page.settle();
    EXPECT_FALSE(page.find({.cls = "modal"}));
    EXPECT_FALSE(fs::exists(b));
    // The freedesktop trash keeps its files under the data folder, here the test's own, so nothing
    // reaches the real trash of the person running the tests.
    EXPECT_TRUE(fs::exists(home() / "data" / "Trash" / "files" / "2025-01-02 10.00.00" / "screen.mov"));
    EXPECT_EQ(names(), (std::vector<std::string>{"2025-01-03 10.00.00", "2025-01-01 10.00.00"}));
    EXPECT_EQ(on(), "2025-01-03 10.00.00");

    // Deleting the open take opens the first of the rest; its export stays (the button confirms).
    page.click(page.find_all({.cls = "item-trash"})[0]);
    page.settle();
    page.click(page.get({.tag = "button", .cls = "danger"}));
    page.settle();
    EXPECT_FALSE(fs::exists(c));
    // The export is a file beside the folder and must outlive it.
    EXPECT_TRUE(fs::exists(library / "2025-01-03 10.00.00.mp4"));
    EXPECT_EQ(names(), (std::vector<std::string>{"2025-01-01 10.00.00"}));
    EXPECT_EQ(on(), "2025-01-01 10.00.00");

    // Deleting the last leaves no selection.
    page.click(page.get({.cls = "item-trash"}));
    page.settle();
    page.key(page.get({.cls = "modal"}), "Enter");
    page.settle();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(page.find({.cls = "empty", .text = "No recordings yet."}));
    // With no take left, the main area goes back to the sentence of an empty library.
    EXPECT_EQ(page.text_of(page.get({.tag = "main"})), "Record something to start editing.");
}

TEST(DeleteDialog, AFolderThatCantBeMovedStaysListedAndTheReasonIsShown) {
    fs::path library = new_library();
    fs::path take = add_take(library, "gone meanwhile", 10);
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    // The watcher's first pass lists the take library; gone before it, the take would leave
    // the list with it. Its last step takes a hand-over, which tells that it is over; the next
    // pass is a period away.
    Value elsewhere = Value::object();
    // A path that doesn't exist is used as a signal: it puts up an error line that can be waited
    // for and opens nothing.
    elsewhere["open"] = (library / "elsewhere").string();
    ASSERT_TRUE(shellworks::write_handoff("vesperlark", "open", "harborline", elsewhere));
    const std::string not_there = (library / "elsewhere").string() + " isn't there any more.";
    run_until(page, [&] { return page.find({.tag = "p", .cls = "error", .text = not_there}).has_value(); });
    ASSERT_TRUE(page.find({.tag = "p", .cls = "error", .text = not_there}));
    page.click(page.get({.cls = "item-trash"}));
    page.settle();
    // The folder goes after the dialog is open and before it is confirmed, so the dialog still
    // names a take that is no longer there to move.
    fs::remove_all(take);
    page.key(page.get({.cls = "modal"}), "Enter");
    page.settle();
    EXPECT_FALSE(page.find({.cls = "modal"}));
    std::string error = page.text_of(page.get({.tag = "p", .cls = "error"}));
    // The start of the line is fixed and the reason after it comes from the failure, so the test
    // asks only that there is one.
    EXPECT_EQ(error.rfind("Could not move the take to the Trash: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Could not move the take to the Trash: ").size());
    EXPECT_EQ(texts(page, {.tag = "span", .cls = "name"}), (std::vector<std::string>{"gone meanwhile"}));
}

// ---- Import

TEST(Import, AVideoBecomesTheSelectedTakeAndAFailureIsOneLine) {
    fs::path library = new_library();
    add_take(library, "2020-01-01 00.00.00", 10);
    fs::path outside = home() / "outside";
    fs::create_directories(outside);
    fs::path video = outside / "My demo.mp4";
    // A real video is needed, because the import has ffmpeg read the file before it takes it.
    auto made = base::run({.program = "ffmpeg",
                           .arguments = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1",
                                         "-pix_fmt", "yuv420p", video.string()}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->errors : made.error().message);
    // The name passes the chooser's filter while the contents are plain text, so the refusal has
    // to come from reading the file.
    std::ofstream(outside / "notes.mp4") << "not a video";
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    uint32_t input = page.get({.tag = "input", .attr = "type", .attr_value = "file"});
    EXPECT_EQ(attr(page, input, "accept"), "video/mp4,video/quicktime,.mp4,.mov,.m4v");
    EXPECT_EQ(attr(page, page.node(input)->parent, "class"), "button link");

    // Cancelling the chooser changes nothing.
    page.chooser_answers.push_back({});
    page.click_file_input(input);
    page.settle();
    EXPECT_FALSE(page.find({.tag = "p", .cls = "hint", .text = "Importing the video\u2026"}));
    EXPECT_EQ(page.find_all({.tag = "li"}).size(), 1u);

    page.chooser_answers.push_back({video.string()});
    page.click_file_input(input);
    page.settle();
    // The copying goes on in the background, so the hint is there as soon as the page has settled
    // and the new row appears later.
    EXPECT_TRUE(page.find({.tag = "p", .cls = "hint", .text = "Importing the video\u2026"}));
    run_until(page, [&] { return page.find_all({.tag = "li"}).size() == 2; });
    EXPECT_FALSE(page.find({.tag = "p", .cls = "hint", .text = "Importing the video\u2026"}));
    EXPECT_EQ(texts(page, {.tag = "span", .cls = "name"}), (std::vector<std::string>{"My demo", "2020-01-01 00.00.00"}));
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[0], "class"), "on");
    // The take is named after the file without its extension, and the video is stored as
    // screen.mov even when it came as an MP4.
    EXPECT_TRUE(fs::exists(library / "My demo" / "screen.mov"));

    page.chooser_answers.push_back({(outside / "notes.mp4").string()});
    // The page has been drawn again since the last import, so the input is looked up afresh.
    page.click_file_input(page.get({.tag = "input", .attr = "type", .attr_value = "file"}));
    run_until(page, [&] { return page.find({.tag = "p", .cls = "error"}).has_value(); });
    EXPECT_EQ(page.text_of(page.get({.tag = "p", .cls = "error"})),
              "Can't import that video: That file isn't a video ffmpeg can read.");
    EXPECT_FALSE(page.find({.tag = "p", .cls = "hint", .text = "Importing the video\u2026"}));
    // A failed import adds no row and leaves the take imported before it open.
    EXPECT_EQ(page.find_all({.tag = "li"}).size(), 2u);
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[0], "class"), "on");
}

// A library disk that fills up during the copy: the sidebar's line says so in plain words.
TEST(Import, AFullDiskIsSaidInPlainWords) {
    if (::getuid() != 0) GTEST_SKIP() << "mounting the small disk needs root";
    fs::path library = new_library();
    // The small disk is mounted over the library's folder, which therefore has to exist first. Its
    // 64 KiB hold the start of the copy but not the whole video.
    auto mounted = base::run({.program = "mount", .arguments = {"-t", "tmpfs", "-o", "size=64k", "tmpfs", library.string()}});
    ASSERT_TRUE(mounted && mounted->status.success());
    // Unmounts when the test ends, also when an ASSERT leaves it early. It is declared before the
    // page and so destroyed after it, and the lazy unmount works even if something still has a
    // file open there.
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)base::run({.program = "umount", .arguments = {"-l", at.string()}}); }
    } unmount{library};
    // The source lies outside the library, as it would not fit on the small disk either.
    fs::path outside = home() / "outside-full";
    fs::create_directories(outside);
    fs::path video = outside / "Too big.mp4";
    // With -g 1 each frame is a key frame, which keeps the encoder from shrinking the file. The
    // check below makes sure it is over 256 KiB, four times the disk.
    auto made = base::run({.program = "ffmpeg",
                           .arguments = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30:duration=2",
                                         "-pix_fmt", "yuv420p", "-g", "1", video.string()}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->errors : made.error().message);
    ASSERT_GT(fs::file_size(video), 256u * 1024);
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    page.chooser_answers.push_back({video.string()});
    page.click_file_input(page.get({.tag = "input", .attr = "type", .attr_value = "file"}));
    run_until(page, [&] { return page.find({.tag = "p", .cls = "error"}).has_value(); });
    EXPECT_EQ(page.text_of(page.get({.tag = "p", .cls = "error"})),
              "Can't import that video: Copying the video: the disk is full");
    // The part that was copied before the disk filled up must be removed with its folder, or it
    // would show up as a take.
    EXPECT_TRUE(page.find_all({.tag = "li"}).empty()) << "no take left half-copied";
}

// ---- The assistant-connection dialog

TEST(McpDialog, TheCheckboxFollowsAndWritesTheSetting) {
    new_library();
    install_fake_window();
    Headless page(ui::component(App));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "kit-connect-window"}));
    page.click(page.get({.tag = "button", .text = "MCP"}));
    page.settle();
    ASSERT_TRUE(page.find({.cls = "kit-connect-window"}));
    EXPECT_TRUE(page.find({.tag = "p",
                           .text = "Ask Claude to polish your takes: add or tighten zooms, cut the pauses, trim the start "
                                   "and end, change the background or the frame's shape, and export an MP4 or a GIF. An "
                                   "open take shows its changes within a couple of seconds; Ctrl+Z takes back only your own edits."}));
    EXPECT_TRUE(page.find({.tag = "label", .cls = "check", .text = "Let Claude or Codex record the screen"}));
    // The limit of 10 minutes is said in words here. If the recording's limit changes, this text
    // has to change with it.
    EXPECT_NE(page.text_of(page.get({.tag = "p", .cls = "kit-pro-hint"})).find("stops by itself after 10 minutes"),
              std::string::npos);
    // The quoted sentences are looked for in the page's HTML, as one stretch of text with no
    // markup inside it.
    EXPECT_NE(page.html().find("Ask: \u201cCut the pauses in my last take, make it 16:9 and export a GIF.\u201d With "
                               "recording on: \u201cRecord a 30-second demo"),
              std::string::npos);
    uint32_t box = page.get({.tag = "input", .attr = "type", .attr_value = "checkbox"});
    EXPECT_EQ(page.node(box)->props.at("checked"), "true");  // absent from settings.json: allowed

    // The change event carries the new state of the box, and the setting is taken from it.
    Value unticked = Value::object();
    unticked["checked"] = false;
    page.fire(box, "change", unticked);
    page.settle();
    auto saved = base::read_file(settings_file());
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"allow_mcp_recording\": false"), std::string::npos) << *saved;

    page.click(page.get({.cls = "kit-connect-close"}));
    page.settle();
    EXPECT_FALSE(page.find({.cls = "kit-connect-window"}));
    page.click(page.get({.tag = "button", .text = "MCP"}));
    page.settle();
    // The dialog was closed and opened again, so the box has to show the setting and not a state
    // of its own.
    EXPECT_EQ(page.node(page.get({.tag = "input", .attr = "type", .attr_value = "checkbox"}))->props.at("checked"),
              "false");
}

TEST(Snippet, WithoutAClipboardTheButtonStaysCopy) {
    Headless page(ui::component(shell::Snippet, {"claude mcp add vesperlark"}));
    EXPECT_EQ(page.html(),
              "<div class=\"mcp-snippet-wrap\"><pre class=\"mcp-snippet\">claude mcp add vesperlark</pre><button "
              "class=\"mcp-copy\">Copy</button></div>");
    // The click must not claim a copy that didn't happen, so the text of the button is the same
    // afterwards.
    page.click(page.get({.tag = "button"}));
    page.settle();
    EXPECT_EQ(page.text_of(page.get({.tag = "button"})), "Copy");
}

// ---- ffmpeg help

TEST(FfmpegHelp, ExplainsGivesTheCommandAndTheToolsFolder) {
    // Called for its effect alone: it points the data folder at the test's home before the help
    // asks for the tools folder.
    home();
    Headless page(ui::component(ffmpeg_help::FfmpegHelp));
    uint32_t help = page.get({.tag = "div", .cls = "ffmpeg-help"});
    // The four parts are the explanation, the command, the hint on pasting it and the hint with
    // the download link.
    EXPECT_EQ(page.node(help)->children.size(), 4u);
    EXPECT_TRUE(page.find({.tag = "p", .text = "Vesperlark needs ffmpeg to read and export videos, and couldn't download "
                                               "it. Install it yourself, then try again:"}));
    EXPECT_EQ(page.text_of(page.get({.tag = "pre", .cls = "mcp-snippet"})), "sudo apt install ffmpeg");
    EXPECT_TRUE(page.find({.tag = "p", .cls = "hint",
                           .text = "Paste it in a terminal. If you can't install packages on this computer, ask IT to "
                                   "install ffmpeg, or download it below and unpack it."}));
    std::string folder = (home() / "data" / "Tidy Motion" / "tools").string();
    // The help and the search for tools must agree on the folder, or a user who follows the text
    // would put ffmpeg where it isn't looked for.
    EXPECT_EQ(vesperlark::tools::tools_folder().string(), folder);
    EXPECT_TRUE(page.find({.tag = "p", .cls = "hint", .text = "Or download ffmpeg and put ffmpeg in " + folder + " and make it executable."}));
    EXPECT_EQ(page.text_of(page.get({.tag = "code"})), folder);
    uint32_t link = page.get({.tag = "a", .text = "download ffmpeg"});
    EXPECT_EQ(attr(page, link, "href"), "#");
    EXPECT_EQ(page.node(link)->listeners.at("click"), 1);  // the page never follows "#"
}

// ---- The old-name banner

namespace {

// Holds the state the banner is given, so the test can set it from outside the page.
struct BannerProbe {
    OldInstall old;
};
// Points into the state kept by the page and may be used only while that page exists.
BannerProbe* banner_probe = nullptr;

ui::Element BannerRoot() {
    // The signals are made at the first drawing and kept for the later ones. Making them at each
    // drawing would lose what the test had set.
    auto& kept = ui::use_hook<BannerProbe>([] {
        return BannerProbe{{ui::Signal(std::optional<fs::path>()), ui::Signal(OptionalText()),
                            ui::Signal(core::Settings{})}};
    });
    banner_probe = &kept;
    return OldNameBanner(kept.old);
}

}  // namespace

TEST(OldNameBanner, OffersTheMoveKeepsOrDismissesAndShowsAFailedMove) {
    new_library();
    Headless page(ui::component(BannerRoot));
    EXPECT_EQ(page.html(), "");
    // The search gives nothing here, so the test sets the path itself, as a successful search
    // would.
    EXPECT_EQ(find_old_install(), std::nullopt);  // nothing is looked for here

    fs::path old = home() / "Applications" / "Tidy Motion";
    // Makes the old folder again and shows the banner for it. The error is cleared too, since the
    // failed move before would otherwise still be shown in place of the offer.
    auto offer = [&] {
        fs::create_directories(old);
        banner_probe->old.path.set(old);
        banner_probe->old.error.set(std::nullopt);
        page.settle();
    };
    offer();
    EXPECT_EQ(page.text_of(page.get({.cls = "kit-banner-text"})),
              "Tidy Motion, this app under its old name, is still in Applications. Opening it starts the old version.");
    EXPECT_EQ(texts(page, {.tag = "button", .cls = "kit-banner-link"}), (std::vector<std::string>{"Move to Trash", "Keep"}));
    EXPECT_EQ(attr(page, page.get({.cls = "kit-banner-close"}), "title"), "Dismiss");

    page.click(page.get({.tag = "button", .text = "Move to Trash"}));
    page.settle();
    // An empty page means that the banner is gone, because the banner is all this root draws.
    EXPECT_EQ(page.html(), "");
    EXPECT_FALSE(fs::exists(old));

    offer();
    // The banner still holds the path, but there is nothing left there to move.
    fs::remove_all(old);  // the move fails now
    page.click(page.get({.tag = "button", .text = "Move to Trash"}));
    page.settle();
    std::string text = page.text_of(page.get({.cls = "kit-banner-text"}));
    EXPECT_EQ(text.rfind("Couldn't move Tidy Motion to the Trash (", 0), 0u) << text;
    EXPECT_NE(text.find("). Drag it there from your file manager."), std::string::npos) << text;
    // After a failure the offer's two links give way to this one, since the user is asked to move
    // the folder by hand.
    EXPECT_EQ(texts(page, {.tag = "button", .cls = "kit-banner-link"}), (std::vector<std::string>{"Show in folder"}));
    page.click(page.get({.tag = "button", .text = "Show in folder"}));
    page.settle();
    EXPECT_TRUE(page.find({.cls = "kit-banner"}));  // the banner stays
    page.click(page.get({.cls = "kit-banner-close"}));
    page.settle();
    EXPECT_EQ(page.html(), "");
    // Dismissing is not remembered: nothing was written, unlike with Keep below.
    EXPECT_FALSE(fs::exists(settings_file()));

    offer();
    page.click(page.get({.tag = "button", .text = "Keep"}));
    page.settle();
    EXPECT_EQ(page.html(), "");
    // The choice has to reach both the settings the page holds and the file, so the banner stays
    // away now and at the next start.
    EXPECT_TRUE(banner_probe->old.settings.peek().keep_old_app);
    EXPECT_NE(base::read_file(settings_file()).value_or("").find("\"keep_old_app\": true"), std::string::npos);
    EXPECT_TRUE(fs::exists(old));
}

// ---- The background watcher and the open action

namespace {

// Stands in for everything the watcher asks of the outside world: it plays back the listings and
// hand-overs a test gives it, and counts what the watcher does.
struct WatcherProbe {
    OpenTarget target;
    // At least one listing is needed: the last position is found as the size less one, which would
    // wrap around for an empty list.
    std::vector<TakeListing> listings;  // what the listing gives, pass by pass (the last repeats)
    // Raised when a listing is asked for, which is before that pass has acted on it. A pass is
    // surely over once the next one has been counted, so the tests wait for more passes than they
    // need.
    size_t passes = 0;
    int syncs = 0;
    std::vector<std::optional<Value>> handoffs;  // taken one per pass
    // Left empty by the tests that don't look at the take list.
    std::function<std::vector<store::Take>()> scan_takes;
};
// A component is a plain function, so this is how it gets its probe. It must be set before the
// page is made.
WatcherProbe* watcher_probe = nullptr;

ui::Element WatcherRoot() {
    // The reference is taken when the page is drawn, so pointing watcher_probe at another probe
    // later doesn't change what this page uses.
    auto& p = *watcher_probe;
    ui::use_task([&p] {
        // The period is 5 ms, so a test that waits for several passes is over in a fraction of a
        // second.
        return open_request_watcher(
            p.target, {.list_take_folders =
                           [&p] {
                               // On the pool: the probe is read only while the UI thread waits for this.
                               size_t at = std::min(p.passes, p.listings.size() - 1);
                               ++p.passes;
                               return p.listings[at];
                           },
                       .sync_takes_to_library = [&p] { ++p.syncs; },
                       .scan_takes = p.scan_takes,
                       .take_open_handoff =
                           [&p]() -> std::optional<Value> {
                               if (p.handoffs.empty()) return std::nullopt;
                               // The first entry is removed as it is handed out, so each is seen
                               // once. An entry that holds nothing lets one pass go by without a
                               // hand-over.
                               auto next = p.handoffs.front();
                               p.handoffs.erase(p.handoffs.begin());
                               return next;
                           },
                       .period = std::chrono::milliseconds(5)});
    });
    return ui::empty();
}

Value open_value(const std::string& path) {
    Value v = Value::object();
    v["open"] = path;
    return v;
}

}  // namespace

TEST(Watcher, SyncsOnlyWhenTheListingChangedAndOpensHandedOverTakes) {
    fs::path library = new_library();
    FakeWindow& window = install_fake_window();
    fs::path take = library / "watched take";
    fs::create_directories(take);
    // Whole seconds since the clock's start are enough, as stamps are only compared with each
    // other.
    auto at = [](int s) { return std::optional(shellworks::library::TimePoint(std::chrono::seconds(s))); };
    TakeListing a = std::vector<TakeFolderEntry>{{"/l/a", at(1)}};
    // The same folder without its time counts as a change from the listing above, though the path
    // is equal.
    TakeListing a_unstamped = std::vector<TakeFolderEntry>{{"/l/a", std::nullopt}};
    TakeListing ab = std::vector<TakeFolderEntry>{{"/l/a", at(1)}, {"/l/b", at(2)}};
    struct Case {
        std::vector<TakeListing> listings;
        int syncs;
    };
    // In the third case the listings that differ from the one before are a, ab, a without its time
    // and the first unreadable one after it, which makes four. The unreadable listing at the start
    // changes nothing, and repeats don't count.
    std::vector<Case> cases = {
        {{std::nullopt, std::nullopt, std::nullopt}, 0},  // unreadable from the start: no sync
        {{a, a, a}, 1},                                   // the first listing syncs, even unchanged since the last run
        {{std::nullopt, a, a, ab, ab, a_unstamped, std::nullopt, std::nullopt}, 4},
    };
    // A job still running on the pool when its page goes reads its probe: probes outlive the test,
    // and the process's end too (the pool's last job may still run while statics are destroyed).
    static std::deque<WatcherProbe>& probes = *new std::deque<WatcherProbe>;
    auto new_probe = [&](std::vector<TakeListing> listings) -> WatcherProbe& {
        // Adding to the end of a deque leaves the references to earlier probes valid, so a job
        // from an earlier page can still use its own.
        probes.push_back({{ui::Signal(std::optional<TakeFolder>()), ui::Signal(Tab::Library), ui::Signal(OptionalText()),
                           ui::Signal(std::vector<store::Take>())},
                          std::move(listings)});
        watcher_probe = &probes.back();
        return probes.back();
    };
    for (auto& c : cases) {
        WatcherProbe& probe = new_probe(c.listings);
        Headless page(ui::component(WatcherRoot));
        // Two passes more than the list has make sure that the last listing was acted on, and that
        // its repeats cause no further sync.
        run_until(page, [&] { return probe.passes >= c.listings.size() + 2; });
        EXPECT_EQ(probe.syncs, c.syncs) << c.listings.size();
    }

    // A hand-over naming a folder that is gone, or anything but a folder of the take library,
    // changes only the error line: the take that is open stays open.
    fs::path outside = home() / "outside the library";
    fs::create_directories(outside);
    fs::remove(library / "a link out");
    // By its text the link's path lies in the library, but it leads to a folder outside. It is
    // refused, so the place is judged after links are followed.
    fs::create_directory_symlink(outside, library / "a link out");
    const std::string not_a_take = " isn't a take of the take library, so it wasn't opened.";
    // One path is missing and the others exist but aren't a folder directly in the library:
    // outside it, outside it by way of "..", a link out, the library itself, and a folder inside a
    // take. The error line repeats the path as it was handed over, not the resolved one.
    struct Refused {
        std::string path;
        std::string error_line;
    } refused[] = {
        {(library / "no such take").string(), (library / "no such take").string() + " isn't there any more."},
        {outside.string(), outside.string() + not_a_take},
        {(library / ".." / "outside the library").string(), (library / ".." / "outside the library").string() + not_a_take},
        {(library / "a link out").string(), (library / "a link out").string() + not_a_take},
        {library.string(), library.string() + not_a_take},
        {(library / "watched take" / "inner").string(), (library / "watched take" / "inner").string() + not_a_take},
    };
    // Made before the loop so that the last path exists and is refused for where it is, not for
    // being gone.
    fs::create_directories(take / "inner");
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        // The listing stays unreadable, so it causes no sync and whatever changes comes from the
        // hand-over.
        WatcherProbe& probe = new_probe({std::nullopt});
        // A take is open beforehand, so a refusal that cleared or replaced the selection would be
        // noticed.
        probe.target.selected.set(take);
        probe.handoffs = {open_value(r.path)};
        Headless page(ui::component(WatcherRoot));
        // The hand-over is taken in the first pass, and by the third its effects are there.
        run_until(page, [&] { return probe.passes >= 3; });
        EXPECT_EQ(probe.target.error_line.peek(), r.error_line);
        EXPECT_EQ(probe.target.selected.peek(), take);
        EXPECT_EQ(probe.target.tab.peek(), Tab::Library);
        // A refused hand-over must not bring the window forward either.
        EXPECT_TRUE(window.calls.empty());
    }
    // Something that isn't an open request does nothing; an existing take is opened. The two
    // run on pages of their own: a watcher already past the third hand-over can't be caught
    // between them.
    Value not_text = Value::object();
    // The key is right but its value is a number, so it names no folder.
    not_text["open"] = 3;
    {
        WatcherProbe& probe = new_probe({std::nullopt});
        probe.handoffs = {not_text, Value::object(), std::nullopt};
        Headless page(ui::component(WatcherRoot));
        // The script lasts three passes. Waiting for six shows that nothing happens late.
        run_until(page, [&] { return probe.passes >= 6; });
        EXPECT_EQ(probe.target.selected.peek(), std::nullopt);
        EXPECT_EQ(probe.target.tab.peek(), Tab::Library);
        EXPECT_EQ(probe.target.error_line.peek(), std::nullopt);
        EXPECT_TRUE(window.calls.empty());
    }
    {
        WatcherProbe& probe = new_probe({std::nullopt});
        // The real request comes fourth, so it also shows that the useless ones before it didn't
        // stop the watcher.
        probe.handoffs = {not_text, Value::object(), std::nullopt, open_value(take.string())};
        Headless page(ui::component(WatcherRoot));
        run_until(page, [&] { return probe.passes >= 6; });
        EXPECT_EQ(probe.target.selected.peek(), take);
        EXPECT_EQ(probe.target.tab.peek(), Tab::Takes);
        EXPECT_EQ(probe.target.error_line.peek(), std::nullopt);
        // The fake window is neither minimised nor in front, so it is shown and focused but not
        // restored.
        EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
    }
}

// The take list follows the listing's changes, and opening a take (a hand-over) that no listing
// saw yet lists it too.
TEST(Watcher, TheTakeListFollowsTheListingAndTheTakesHandedOver) {
    fs::path library = new_library();
    install_fake_window();
    fs::path made_before = add_take(library, "2025-06-01 10.00.00", 10);
    static std::deque<WatcherProbe>& probes = *new std::deque<WatcherProbe>;
    auto names = [](const std::vector<store::Take>& takes) {
        std::vector<std::string> out;
        for (const auto& t : takes) out.push_back(t.name);
        return out;
    };
    // The listing and the scan are separate: this one tells the watcher that something is there,
    // and the real scan below supplies the take itself.
    TakeListing a = std::vector<TakeFolderEntry>{{made_before, std::nullopt}};
    probes.push_back({{ui::Signal(std::optional<TakeFolder>()), ui::Signal(Tab::Library), ui::Signal(OptionalText()),
                       ui::Signal(std::vector<store::Take>())},
                      {a}});
    WatcherProbe& probe = probes.back();
    // The probe's target starts with no takes, so the name found below can only have come from
    // this scan of the library on disk.
    probe.scan_takes = store::scan_takes;
    watcher_probe = &probe;
    Headless page(ui::component(WatcherRoot));
    run_until(page, [&] { return probe.passes >= 2; });
    EXPECT_EQ(names(probe.target.takes.peek()), (std::vector<std::string>{"2025-06-01 10.00.00"}));

    // The listing repeats unchanged after the first pass, so one sync is all that is due.
    EXPECT_EQ(probe.syncs, 1);

    // Opened by a hand-over before any listing saw it.
    fs::path made_after = add_take(library, "2025-06-02 10.00.00", 10);
    OpenTarget target{ui::Signal(std::optional<TakeFolder>()), ui::Signal(Tab::Library), ui::Signal(OptionalText()),
                      ui::Signal(store::scan_takes())};
    // Called directly on a target of its own, so what it does to the selection and the list is
    // seen without a pass of the watcher.
    open_take(target, made_after);
    EXPECT_EQ(target.selected.peek(), made_after);
    EXPECT_EQ(names(target.takes.peek()), (std::vector<std::string>{"2025-06-02 10.00.00", "2025-06-01 10.00.00"}));
}

TEST(Watcher, TheRealHandOverFileOpensTheTakeInTheRoot) {
    fs::path library = new_library();
    // Names are listed backwards, so "b" is the open row at first and "a" is row 1. The hand-over
    // therefore has to change the selection.
    add_take(library, "b", 10);
    fs::path take = add_take(library, "a", 10);
    FakeWindow& window = install_fake_window();
    // Set after the fake was installed, because installing it clears the flags.
    window.foreground = true;
    Headless page(ui::component(App));
    page.settle();
    // Leaving the Takes tab first makes the switch back to it visible.
    page.click(page.get({.tag = "button", .text = "Calendar"}));
    page.settle();
    ASSERT_TRUE(shellworks::write_handoff("vesperlark", "open", "harborline", open_value(take.string())));
    run_until(page, [&] { return attr(page, page.get({.tag = "button", .text = "Takes"}), "class") == "kit-tab kit-on"; });
    EXPECT_EQ(attr(page, page.find_all({.tag = "li"})[1], "class"), "on");
    // The request is gone from the disk, so it can't be opened a second time by a later pass.
    EXPECT_FALSE(shellworks::take_handoff("vesperlark", "open"));  // taken
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show"}));   // in front already
}

TEST(MainWindow, OpeningDoesNotRestoreAMinimisedWindowButAShowRequestDoes) {
    FakeWindow& window = install_fake_window();
    window.minimised = true;
    // Without the restore the window is not focused either: it stays minimised, as the user left
    // it.
    bring_main_window_forward(false);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show"}));
    window.calls.clear();
    bring_main_window_forward(true);
    // The order matters, since a window has to be restored before it can take the focus.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "restore", "focus"}));

    // Clears the fake through the reference, so the callbacks already installed see the cleared
    // state too.
    window = {};
    new_library();
    Headless page(ui::component(App));
    page.settle();
    // With no request waiting, the running page must leave the window alone. The 400 ms give it
    // time to do otherwise.
    page.run_for(400);
    EXPECT_TRUE(window.calls.empty());
    window.minimised = true;
    // The request is a flag that the root looks at as it runs, so it is set from outside and
    // picked up a moment later.
    shell::show_requested = true;
    run_until(page, [&] { return !window.calls.empty(); });
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "restore", "focus"}));
    // The flag is put back when it is acted on, otherwise the window would come forward again and
    // again.
    EXPECT_FALSE(shell::show_requested);
}

TEST(MediaProtocol, AnswersARangeOfARegisteredFile) {
    fs::path file = home() / "clip.mp4";
    std::ofstream(file) << "0123456789";
    // A file gets its address by being registered here. The path in the request below is taken
    // from that address and not from the file's own path.
    auto url = shellworks::media_server_url(file);
    ASSERT_TRUE(url);
    ui::MediaResponse r = media_protocol_thread(
        {.method = "GET", .uri = "vesperlark://media/x", .path = shellworks::media_protocol_path(*url), .headers = {{"Range", "bytes=2-5"}}});
    // 206 is the HTTP status for part of a file. Both ends of a range are included, so 2-5 is four
    // bytes, "2345".
    EXPECT_EQ(r.status, 206);
    std::string body;
    // The buffer is smaller than the range, so the body needs at least two reads and each must go
    // on where the last one ended.
    std::vector<char> buffer(3);
    while (true) {
        auto n = r.read(std::span<char>(buffer));
        // Zero is the end of the body and a negative number a failure. Either ends the loop, and
        // the comparison below tells them apart by what was read.
        if (n <= 0) break;
        body.append(buffer.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(body, "2345");
    // A path that was never handed out is answered with "not found".
    ui::MediaResponse missing = media_protocol_thread({.method = "GET", .path = "/media/nothing"});
    EXPECT_EQ(missing.status, 404);
}
