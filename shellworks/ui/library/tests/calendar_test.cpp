// The pipeline calendar on a real library folder: the month grid, the items on their days,
// navigation, opening, and moving media by dragging them or through the date editor.

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/calendar.hpp"
#include "shellworks/ui/library/tests/support.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"

using namespace library_test;
using namespace shellworks::views::library;
using namespace std::chrono;
using ui::Element;
using ui::Headless;
using K = lib::MediaKind;
using S = lib::MediaStatus;

namespace {

// Drives the pipeline calendar through a headless host over items stored in a library folder, and
// checks both the markup and the dates that end up in the store. The date and text helpers are
// tested first, with no host. A page test stores its items before open_calendar mounts Root and
// steps back to a fixed month. It then fires events and settles, so that renders finish before the
// next look. The opening operations write to a log that the test shares with the component, which
// shows what a click opened.
Day ymd(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, day{d}}; }

// The grid runs from the Monday on or before the 1st to the Sunday on or after the last day.
// November 2026 starts on a Sunday, so six October days come first: 6 + 30 = 36 days, which fill
// six weeks, or 42 cells.
TEST(MonthGrid, WholeWeeksFromTheWeekOfTheFirst) {
    struct Case {
        Day month;
        size_t cells;
        std::string first, last;
    } cases[] = {
        {ymd(2021, 2, 1), 28, "2021-02-01", "2021-02-28"},   // the 1st a Monday, 28 days
        {ymd(2026, 11, 1), 42, "2026-10-26", "2026-12-06"},  // the 1st a Sunday
        {ymd(2026, 5, 1), 35, "2026-04-27", "2026-05-31"},   // the last day a Sunday: no trailing week
    };
    for (auto& c : cases) {
        auto cells = month_cells(c.month);
        // Stops the test on a wrong size, since front() and back() need a cell to read.
        ASSERT_EQ(cells.size(), c.cells) << day_text(c.month);
        EXPECT_EQ(day_text(cells.front()), c.first);
        EXPECT_EQ(day_text(cells.back()), c.last);
    }
    EXPECT_EQ(day_text(previous_month(ymd(2026, 1, 1))), "2025-12-01");
    EXPECT_EQ(day_text(next_month(ymd(2026, 12, 1))), "2027-01-01");
    EXPECT_EQ(month_title(ymd(2026, 11, 1)), "November 2026");
    // Well formed, but February has no 30th. The next text fails on its form instead: the month
    // needs two digits.
    EXPECT_FALSE(parse_day("2026-02-30"));
    EXPECT_FALSE(parse_day("2026-2-03"));
    EXPECT_EQ(plain_number(100), "100");
    EXPECT_EQ(plain_number(87.5), "87.5");
}

TEST(CalendarTexts, HoverTitlesAndDatesOnADay) {
    auto video = item("v", "fernwick", K::Video, "V", S::Ready, "2026-11-05T09:00");
    EXPECT_EQ(calendar_item_title(video), "Video \u00B7 Fernwick \u00B7 Ready \u2014 drag it to another day to move it");
    auto social = item("s", "harborline", K::Social, "S", S::Queued, "2026-11-05");
    social.network = "x";
    EXPECT_EQ(calendar_item_title(social), lib::item_kind_label(social) +
                                               " \u00B7 Harborline \u00B7 Queued \u2014 move it in Harborline");
    // The hint follows the kind here and not the app: a blog post added by hand still names
    // Harborline as the place to move it.
    auto blog = item("b", "library", K::Blog, "B", S::Planned, "2026-11-05");
    EXPECT_EQ(calendar_item_title(blog), "Blog post \u00B7 Added by hand \u00B7 Planned \u2014 move it in Harborline");
    // Only the day part is replaced. A time after the T stays, and a date without one gets none.
    EXPECT_EQ(item_date_on_day(video, ymd(2026, 11, 12)), "2026-11-12T09:00");
    EXPECT_EQ(item_date_on_day(social, ymd(2026, 11, 12)), "2026-11-12");
}

// A Cal must stay in place while its host lives: Root holds a pointer to items and writes through
// it at each render.
struct Cal {
    std::shared_ptr<OpenLog> log = std::make_shared<OpenLog>();
    std::unique_ptr<Headless> host;
    Items items;
};

struct RootProps {
    Opening opening;
    Items* out;
    bool operator==(const RootProps&) const = default;
};

// The hook has to run inside a component's render, so this wrapper calls use_library and hands the
// result down. The on_open callback stays empty; these tests judge openings by the log.
Element Root(const RootProps& p) {
    Items items = use_library();
    *p.out = items;
    return ui::component(PipelineCalendar, LibraryProps{"vesperlark", items, {}, p.opening});
}

// cx and cy are the pointer's position, ox and oy the point inside the card where it was pressed.
// The ghost is placed from the difference of the two.
base::json::Value mouse(double x, double y, int button = 0, double ox = 0, double oy = 0) {
    auto d = base::json::Value::object();
    auto& o = d.as_object();
    o["cx"] = base::json::Value(x);
    o["cy"] = base::json::Value(y);
    o["button"] = base::json::Value(double(button));
    o["ox"] = base::json::Value(ox);
    o["oy"] = base::json::Value(oy);
    return d;
}

// The walk only goes back, at most 240 months or 20 years, so the wanted month must be the one
// first shown or an earlier one. The ASSERT at the end leaves this helper only; the calling test
// goes on.
void open_calendar(Cal& c, const std::string& month_title_text) {
    c.host = std::make_unique<Headless>(ui::component(Root, RootProps{recording_opening(c.log), &c.items}));
    Headless& h = *c.host;
    h.settle();
    for (int i = 0; i < 240 && h.text_of(h.get({.cls = "kit-cal-month"})) != month_title_text; ++i) {
        h.click(h.get({.tag = "button", .text = "\u2039"}));
        h.settle();
    }
    ASSERT_EQ(h.text_of(h.get({.cls = "kit-cal-month"})), month_title_text);
}

// The cell of a day of the shown month (its number, among cells not out of the month).
uint32_t cell(Headless& h, unsigned n) {
    for (auto id : h.find_all({.cls = "kit-cal-day"})) {
        // Relies on class being the first attribute of a day cell.
        const std::string& cls = h.node(id)->attrs[0].second;
        // Day numbers repeat in a grid: November 2026 also shows 26 to 31 October and 1 to 6
        // December. Without this skip, 26 would find the October cell first.
        if (cls.find("kit-cal-out") != std::string::npos) continue;
        if (h.text_of(h.node(id)->children[0]) == std::to_string(n)) return id;
    }
    ADD_FAILURE() << "no day " << n;
    return 0;
}

// The title has to be the whole text of an element, as the > and < around it demand, so a longer
// title containing it doesn't match. With two cards of one title the first is returned.
uint32_t card(Headless& h, const std::string& title) {
    for (auto id : h.find_all({.cls = "kit-cal-item"}))
        if (h.html(id).find(">" + title + "<") != std::string::npos) return id;
    ADD_FAILURE() << "no card " << title;
    return 0;
}

// Reads the store and not the view, so a check on it proves that a move was written. The item must
// exist, as the result is dereferenced unchecked.
std::string date_of(const std::string& id) { return lib::get_item(id)->date; }

TEST(PipelineCalendar, ItemsStandOnTheirDaysInDateOrder) {
    use_library_folder();
    store(item("timed", "fernwick", K::Video, "Timed", S::Ready, "2026-11-05T09:00", 5));
    store(item("allday", "library", K::Image, "All day", S::Planned, "2026-11-05", 4));
    store(item("post", "harborline", K::Blog, "Post", S::Queued, "2026-11-05T08:00", 3));
    // This date can't be read as a day, so the item must appear nowhere in the grid.
    store(item("bad", "library", K::Video, "Bad date", S::Ready, "soon", 2));
    Cal c;
    open_calendar(c, "November 2026");
    Headless& h = *c.host;
    EXPECT_EQ(h.find_all({.cls = "kit-cal-day"}).size(), 42u);
    EXPECT_EQ(h.find_all({.cls = "kit-cal-head"}).size(), 7u);
    EXPECT_EQ(h.find_all({.cls = "kit-legend"}).size(), 7u);
    std::string day5 = h.html(cell(h, 5));
    auto at = [&](const char* t) { return day5.find(t); };
    // An item without a time comes before the timed ones, then 08:00 before 09:00. A missing title
    // would give npos, the largest value, and could pass as last; the check for Timed's full
    // markup below rules that out.
    EXPECT_LT(at("All day"), at("Post"));
    EXPECT_LT(at("Post"), at("Timed"));
    EXPECT_NE(day5.find("<span class=\"kit-cal-time\">09:00</span><span class=\"kit-cal-label\" dir=\"auto\">Timed</span>"),
              std::string::npos);
    EXPECT_EQ(h.html().find("Bad date"), std::string::npos);
    // A post: no pen, not movable, and its click opens it.
    std::string post = h.html(card(h, "Post"));
    EXPECT_EQ(post.find("kit-cal-pen"), std::string::npos);
    EXPECT_EQ(post.find("kit-cal-movable"), std::string::npos);
    // The press must leave the post unheld. The card is looked up again for the click, since a
    // render may have come between.
    h.fire(card(h, "Post"), "mousedown", mouse(10, 10));
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-cal-held"}));
    h.click(card(h, "Post"));
    h.settle();
    EXPECT_EQ(c.log->calls, (std::vector<std::string>{"item vesperlark post"}));
    // Navigation.
    h.click(h.get({.tag = "button", .text = "\u203A"}));
    h.settle();
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-cal-month"})), "December 2026");
    h.click(h.get({.tag = "button", .text = "Today"}));
    h.settle();
    EXPECT_EQ(h.find_all({.cls = "kit-cal-today"}).size(), 1u);
}

TEST(PipelineCalendar, DraggingKeepsTheTimeOfDay) {
    use_library_folder();
    store(item("timed", "fernwick", K::Video, "Timed", S::Ready, "2026-11-05T09:00"));
    store(item("allday", "library", K::Audio, "All day", S::Ready, "2026-11-05"));
    Cal c;
    open_calendar(c, "November 2026");
    Headless& h = *c.host;
    auto grid = h.get({.cls = "kit-cal-grid"});
    // Pressed far to the right inside the card, at 250, to show how the ghost's offset is limited.
    h.fire(card(h, "Timed"), "mousedown", mouse(100, 100, 0, 250, 7));
    h.settle();
    // The press alone marks the card as held and the grid as dragging; the ghost waits for enough
    // movement.
    EXPECT_TRUE(h.find({.cls = "kit-cal-held"}));
    EXPECT_EQ(h.node(grid)->attrs[0].second, "kit-cal-grid kit-cal-dragging");
    h.fire(grid, "mousemove", mouse(103, 102));  // 5 in all: a drag
    h.settle();
    auto ghost = h.get({.cls = "kit-cal-ghost"});
    // The top is 102 - 7 = 95. The left is 103 - 170 = -67 and not 103 - 250 = -147, so the
    // horizontal offset counts as 170 here.
    EXPECT_EQ(h.node(ghost)->attrs[1].second, "position: fixed; left: -67px; top: 95px; pointer-events: none;");
    h.fire(cell(h, 12), "mouseenter");
    h.settle();
    EXPECT_NE(h.node(cell(h, 12))->attrs[0].second.find("kit-cal-drop"), std::string::npos);
    h.fire(cell(h, 12), "mouseup");
    h.settle();
    EXPECT_EQ(date_of("timed"), "2026-11-12T09:00");
    EXPECT_FALSE(h.find({.cls = "kit-cal-ghost"}));
    EXPECT_FALSE(h.find({.cls = "kit-cal-held"}));
    EXPECT_NE(h.html(cell(h, 12)).find("Timed"), std::string::npos);

    // A small movement is no drag: the click opens the item, nothing is written.
    h.fire(card(h, "All day"), "mousedown", mouse(100, 100));
    // 3 + 1 = 4 falls one short of the 5 that began the drag above: the two distances are added
    // up.
    h.fire(h.get({.cls = "kit-cal-grid"}), "mousemove", mouse(103, 101));
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-cal-ghost"}));
    h.fire(card(h, "All day"), "mouseup");
    // The host is sent mouseup and click separately, as a browser would send them. The earlier
    // drop of Timed must not swallow this click.
    h.click(card(h, "All day"));
    h.settle();
    EXPECT_EQ(date_of("allday"), "2026-11-05");
    EXPECT_EQ(c.log->calls.back(), "item vesperlark allday");

    // A release over a weekday head keeps it held; leaving the grid cancels.
    h.fire(card(h, "All day"), "mousedown", mouse(100, 100));
    h.fire(h.get({.cls = "kit-cal-grid"}), "mousemove", mouse(140, 100));
    h.fire(h.get({.cls = "kit-cal-head", .text = "Mon"}), "mouseup");
    h.settle();
    EXPECT_TRUE(h.find({.cls = "kit-cal-held"}));
    EXPECT_FALSE(h.find({.cls = "kit-cal-ghost"}));
    // No mouseenter came before this release, so the item goes to the cell that gets the mouseup.
    h.fire(cell(h, 20), "mouseup");
    h.settle();
    EXPECT_EQ(date_of("allday"), "2026-11-20");
    h.click(card(h, "All day"));  // the click after a drag only ends it
    h.fire(card(h, "All day"), "mousedown", mouse(100, 100));
    // Leaving the grid drops the hold with nothing written, so the date checked below is still the
    // 20th.
    h.fire(h.get({.cls = "kit-cal-grid"}), "mouseleave");
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-cal-held"}));
    EXPECT_EQ(date_of("allday"), "2026-11-20");
    // A right-button press holds nothing.
    h.fire(card(h, "All day"), "mousedown", mouse(100, 100, 2));
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-cal-held"}));
}

TEST(PipelineCalendar, TheDateEditorMovesAndTurnsTheMonth) {
    use_library_folder();
    store(item("v", "fernwick", K::Video, "Clip", S::Ready, "2026-11-05T09:00"));
    Cal c;
    open_calendar(c, "November 2026");
    Headless& h = *c.host;
    h.click(h.get({.cls = "kit-cal-pen"}));
    h.settle();
    EXPECT_TRUE(c.log->calls.empty());  // the pen doesn't open the item
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-cal-edit-title"})), "Move \u201CClip\u201D to");
    auto date = h.get({.tag = "input", .attr = "type", .attr_value = "date"});
    auto time = h.get({.tag = "input", .attr = "type", .attr_value = "time"});
    EXPECT_EQ(h.node(date)->props.at("value"), "2026-11-05");
    EXPECT_EQ(h.node(time)->props.at("value"), "09:00");
    // Without a date there is nowhere to move to, so the button is disabled. The input ids found
    // above stay good while the editor is open.
    h.input(date, "");
    h.settle();
    EXPECT_TRUE(h.html(h.get({.tag = "button", .text = "Move"})).find("disabled") != std::string::npos);
    // Not empty, so Move can be pressed; the refusal comes only from the move itself, which keeps
    // the editor open and the stored date as it was.
    h.input(date, "2026-13-40");
    h.settle();
    h.click(h.get({.tag = "button", .text = "Move"}));
    h.settle();
    // rfind from position 0 is a test for the prefix, which leaves the reason after it free.
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-lib-error"})).rfind("Couldn't move it: ", 0), 0u);
    EXPECT_TRUE(h.find({.cls = "kit-cal-edit"}));
    EXPECT_EQ(date_of("v"), "2026-11-05T09:00");
    h.click(h.get({.tag = "button", .text = "Cancel"}));
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-cal-edit"}));
    EXPECT_TRUE(h.find({.cls = "kit-lib-error"}));  // Cancel leaves the message
    // A right-click opens it too, and clears the error line.
    h.fire(card(h, "Clip"), "contextmenu");
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-lib-error"}));
    // The inputs are looked up again because the editor was closed and reopened since the first
    // lookup.
    h.input(h.get({.tag = "input", .attr = "type", .attr_value = "date"}), "2027-02-03");
    // The seconds are dropped: 14:30:15 is stored as T14:30.
    h.input(h.get({.tag = "input", .attr = "type", .attr_value = "time"}), "14:30:15");
    h.settle();
    h.click(h.get({.tag = "button", .text = "Move"}));
    h.settle();
    EXPECT_EQ(date_of("v"), "2027-02-03T14:30");
    EXPECT_FALSE(h.find({.cls = "kit-cal-edit"}));
    // The shown month follows the item to its new date, which is why its pen can be clicked again
    // below.
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-cal-month"})), "February 2027");
    h.click(h.get({.cls = "kit-cal-pen"}));
    h.settle();
    // An empty time is allowed, unlike an empty date: the item becomes one without a time and
    // loses its T part.
    h.input(h.get({.tag = "input", .attr = "type", .attr_value = "time"}), "");
    h.settle();
    h.click(h.get({.tag = "button", .text = "Move"}));
    h.settle();
    EXPECT_EQ(date_of("v"), "2027-02-03");
}

}  // namespace
