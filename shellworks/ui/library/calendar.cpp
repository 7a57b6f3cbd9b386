/*
 * Draws a month of library items as a grid of days and lets media be moved to another day.
 * PipelineCalendar creates the signals, sorts the items into days and hands both to the cells,
 * cards and date editor, whose handlers work together through those signals. A drag goes from a
 * card's mousedown through the grid's mousemove to a cell's mouseup, which writes the new date to
 * the store and reloads the items. Meanwhile a script measures the grid in the page; follow_cards
 * keeps its reports in a CardWindow and asks for a render when other cards may be needed.
 */
#include "shellworks/ui/library/calendar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "shellworks/library/edits.hpp"
#include "shellworks/library/store.hpp"
#include "ui/runtime.hpp"

namespace shellworks::views::library {

namespace lib = shellworks::library;
using namespace std::chrono;
using ui::el;
using ui::Element;
using ui::Event;

namespace {

using ErrorLine = ui::Signal<std::optional<std::string>>;

bool is_media(const Item& item) { return !lib::is_post(item.kind); }

Day first_of(Day day) { return Day{day.year(), day.month(), std::chrono::day{1}}; }

Day today() { return parse_day(lib::today_text()).value_or(Day{year{1970}, January, std::chrono::day{1}}); }

// The items are reread after a failure too, so the grid shows what the store holds. The error
// signal doubles as the result: date_editor looks at it afterwards to decide whether to close.
void move_on_calendar(const std::string& id, const std::string& date, const ErrorLine& error, const Items& items) {
    auto moved = lib::move_item_to_date(id, date);
    if (moved) error.set(std::nullopt);
    else error.set("Couldn't move it: " + moved.error().message);
    items.set(lib::library_items());
}

// The time text cut to hours and minutes where a character begins at byte 5.
std::string time_of_field(const std::string& time) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut can't split one.
    // "09:30:00" becomes "09:30"; "09:30" has no byte 5 and comes back whole.
    if (time.size() > 5 && (static_cast<unsigned char>(time[5]) & 0xC0) != 0x80) return time.substr(0, 5);
    return time;
}

// The state of one calendar, captured by value in the handlers. A press on a media card fills
// held_item, press_point and grab_offset. drag_started tells a drag from a click and outlasts the
// release, because the browser sends click after mouseup.
struct Signals {
    ui::Signal<Day> shown_month;
    ErrorLine calendar_error;
    ui::Signal<std::optional<Item>> held_item;
    ui::Signal<std::optional<Day>> drop_day;
    ui::Signal<std::optional<Point>> ghost_point;
    ui::Signal<std::optional<Point>> press_point;
    ui::Signal<Point> grab_offset;
    ui::Signal<bool> drag_started;
    ui::Signal<std::optional<DateEdit>> date_edit;
    Items items;
};

void open_date_edit(const Signals& s, const Item& item) {
    s.calendar_error.set(std::nullopt);
    s.date_edit.set(DateEdit{item, item_day(item.date), item_time(item.date)});
}

Element legend_entry(lib::MediaStatus status) {
    return el("span").cls("kit-legend")(el("span").cls("kit-dot kit-status-" + std::string(lib::status_word(status))),
                                        std::string(lib::status_label(status)));
}

// One card. Media can be dragged and given another date; a post's card can be opened but not
// moved.
Element calendar_item(const Item& item, const Signals& s, const std::optional<Item>& held, const LibraryProps& props) {
    const bool media = is_media(item);
    std::string cls = "kit-cal-item kit-status-" + std::string(lib::status_word(item.status));
    if (media) cls += " kit-cal-movable";
    if (held && held->id == item.id) cls += " kit-cal-held";
    auto card = el("div").key(item.id).cls(cls).attr("role", "button").attr("title", calendar_item_title(item));
    card.on("mousedown", [s, item, media](const Event& e) {
        // Reset before the early return: a drag released over another card sends no click to the
        // card it began on, so the flag may still be set and would swallow the next click.
        s.drag_started.set(false);
        if (!media || e.button != 0) return;
        s.press_point.set(Point{e.client_x, e.client_y});
        // Limits how far left of the pointer the ghost hangs: a wide card grabbed at 240 px is
        // drawn 170 px to the left, not 240.
        s.grab_offset.set(Point{std::min(e.offset_x, 170.0), e.offset_y});
        s.held_item.set(item);
    });
    // The handler takes its own copies of the application, callback and opening, since props is a
    // reference belonging to the render.
    card.on("click", [s, item, app = props.app, on_open = props.on_open, opening = props.opening] {
        // Releasing over the pressed card still produces a click; after a drag it must not open
        // the item.
        if (s.drag_started.peek()) {
            s.drag_started.set(false);
            return;
        }
        auto opened = opening->open_item(app, item, [on_open](const std::string& open) { on_open(open); });
        if (opened) s.calendar_error.set(std::nullopt);
        else s.calendar_error.set(opened.error().message);
    });
    // prevent_default keeps the browser's own menu from covering the editor.
    if (media)
        card.on("contextmenu", [s, item] { open_date_edit(s, item); }, {.prevent_default = true});
    std::optional<Element> time;
    if (auto t = item_time(item.date); !t.empty()) time = el("span").cls("kit-cal-time")(t);
    std::optional<Element> pen;
    // The pen's mousedown handler is empty on purpose: it is there for stop_propagation. Without
    // it the press would reach the card and pick the item up, and without the one on click the
    // item would open along with the editor.
    if (media)
        pen = el("span")
                  .cls("kit-cal-pen")
                  .attr("title", "Change its date")
                  .on("mousedown", [] {}, {.stop_propagation = true})
                  .on("click", [s, item] { open_date_edit(s, item); }, {.stop_propagation = true})("\u270E");
    return std::move(card)(std::move(time), el("span").cls("kit-cal-label").attr("dir", "auto")(item.title), std::move(pen));
}

// A day can hold hundreds of items; only the cards in and near the visible part of the grid are
// in the page. The cards left out above those of a cell are the padding under its number, those
// below the padding at its foot, at the cards' measured height, so every cell, week and the
// scrollbar keep the size they would have with all the cards there.
struct CardWindow {
    // These defaults serve the first render, before the page has reported. The struct is plain
    // data rather than a signal, so writing to it renders nothing by itself.
    double view_top = 0, view_height = 1200;  // the visible part, from the grid's top edge
    std::vector<double> week_tops;            // each week's top from the grid's, as measured
    double head = 28;                         // from the grid's top to the first week's
    double cell_pad = 4;                      // a cell's padding, top and bottom
    double first_card = 18;                   // from a cell's top to its first card's, with nothing left out
    double pitch_pen = 21, pitch_plain = 21;  // a card with its pen and one without, with the gap under it
    // Set by PipelineCalendar; follow_cards compares new positions with it.
    double rendered_top = -1e9;               // view_top at the last render
    std::optional<Day> month;                 // whose weeks week_tops measured
    // Counts renders. The grid carries the number as data-window and each report sends it back,
    // which ties measured week tops to the render they belong to.
    uint64_t generation = 0;

    double pitch(const Item& item) const { return is_media(item) ? pitch_pen : pitch_plain; }
};

// Above and below what is seen: more than a scroll key moves. (A week row of cards holds seven
// of them side by side, so this is kept smaller than the list's.)
constexpr double kCardMargin = 600;

// The cards [first, last) of a cell, and the space of those left out before and after them.
struct CardSpan {
    // Indexes into the cell's items once sorted by date; above and below are pixels that become
    // padding.
    size_t first = 0, last = 0;
    double above = 0, below = 0;
};

// Walks down the cell adding up card heights in three runs: cards ending above the margin, cards
// to draw, and cards starting below it. The list must already be in drawing order, as cards with
// and without a pen can differ in height.
CardSpan plan_cards(const CardWindow& w, double cell_top, const std::vector<const Item*>& mine) {
    CardSpan span;
    // With view_top 1000 and view_height 800 the range is 400 to 2400. In a cell at 28 with 200
    // cards of 21 px the first card starts at 46; 16 are skipped (above = 336), cards 16 to 112
    // are drawn, and the other 87 make below = 1827.
    const double from = w.view_top - kCardMargin, to = w.view_top + w.view_height + kCardMargin;
    double y = cell_top + w.first_card;
    size_t i = 0;
    for (; i < mine.size() && y + w.pitch(*mine[i]) <= from; ++i) {
        span.above += w.pitch(*mine[i]);
        y += w.pitch(*mine[i]);
    }
    // For a cell wholly above the range i has reached the end: first and last both equal the size,
    // and all the height is in above.
    span.first = i;
    for (; i < mine.size() && y < to; ++i) y += w.pitch(*mine[i]);
    span.last = i;
    for (; i < mine.size(); ++i) span.below += w.pitch(*mine[i]);
    return span;
}

// Reports, at most once a frame, where the grid is seen, where its weeks begin and the measures
// of a cell and of its cards, so that the calendar can tell which cards are in sight.
constexpr std::string_view card_window_script = R"(
const grid = document.querySelector('.kit-cal-grid');
if (!grid) return;
let box = grid.parentElement;
while (box && box !== document.body) {
  const o = getComputedStyle(box).overflowY;
  if (o === 'auto' || o === 'scroll') break;
  box = box.parentElement;
}
const page = !box || box === document.body;
const target = page ? window : box;
let queued = false;
const report = () => {
  queued = false;
  if (!grid.isConnected) { stop(); return; }
  const g = grid.getBoundingClientRect();
  const view = page ? { top: 0, height: innerHeight } : box.getBoundingClientRect();
  const top = Math.max(view.top, 0), bottom = Math.min(view.top + view.height, innerHeight);
  const cells = grid.querySelectorAll(':scope > .kit-cal-day');
  const weeks = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells[i].getBoundingClientRect().top - g.top);
  let pad = 0, first = 0, pen = 0, plain = 0;
  if (cells.length) {
    const cell = cells[0], style = getComputedStyle(cell);
    pad = parseFloat(style.paddingTop) || 0;
    const num = cell.querySelector('.kit-cal-num');
    const left = parseFloat(num.style.paddingBottom) || 0;
    first = num.getBoundingClientRect().bottom - left - cell.getBoundingClientRect().top + (parseFloat(style.rowGap) || 0);
    const gap = parseFloat(style.rowGap) || 0;
    for (const card of grid.querySelectorAll('.kit-cal-day > .kit-cal-item')) {
      const h = card.getBoundingClientRect().height + gap;
      if (card.querySelector('.kit-cal-pen')) pen = pen || h; else plain = plain || h;
      if (pen && plain) break;
    }
  }
  channel.send([Number(grid.dataset.window || 0), top - g.top, Math.max(bottom - top, 0),
                weeks, cells.length ? cells[0].getBoundingClientRect().top - g.top : 0, pad, first, pen, plain]);
};
const soon = () => { if (!queued) { queued = true; requestAnimationFrame(report); } };
const moved = new MutationObserver(soon);
const sized = new ResizeObserver(soon);
const stop = () => {
  target.removeEventListener('scroll', soon);
  moved.disconnect();
  sized.disconnect();
};
target.addEventListener('scroll', soon, { passive: true });
moved.observe(grid, { childList: true, attributes: true, attributeFilter: ['data-window'] });
sized.observe(grid);
if (!page) sized.observe(box);
soon();
await new Promise(() => {});
)";

// Takes the page's reports; the calendar renders again when the view has moved far enough to
// want other cards, or a measure changed.
ui::Task follow_cards(std::shared_ptr<CardWindow> w, ui::Signal<uint64_t> moved) {
    // The script ends by awaiting a promise that never resolves, so it doesn't finish while its
    // observers still have reports to send.
    auto channel = ui::eval_channel(std::string(card_window_script));
    // Half a pixel of tolerance. Each render changes data-window, which makes the script report
    // again, so exact comparison could turn rounding noise into endless renders.
    auto differs = [](double a, double b) { return std::abs(a - b) > 0.5; };
    while (auto report = co_await channel.recv()) {
        // A report holds, in this order: generation, view top, view height, week tops, head, cell
        // padding, first card, height of a card with a pen, height of one without. The script's
        // send and the indexes below must change together.
        if (!report->is_array() || report->as_array().size() != 9) continue;
        const auto& r = report->as_array();
        bool numbers = r[3].is_array();
        for (size_t k : {0, 1, 2, 4, 5, 6, 7, 8}) numbers = numbers && r[k].is_number();
        if (!numbers) continue;
        bool changed = false;
        auto take = [&](double& field, double value) {
            // Zero is what the script sends when it found nothing to measure, such as a month
            // without posts, so the earlier value stays.
            if (value > 0 && differs(field, value)) {
                field = value;
                changed = true;
            }
        };
        take(w->pitch_pen, r[7].as_double());
        take(w->pitch_plain, r[8].as_double());
        take(w->head, r[4].as_double());
        take(w->cell_pad, r[5].as_double());
        take(w->first_card, r[6].as_double());
        std::vector<double> tops;
        for (const auto& t : r[3].as_array())
            if (t.is_number()) tops.push_back(t.as_double());
        // Weeks measured on the grid of an earlier render may be another month's.
        if (static_cast<uint64_t>(r[0].as_double()) == w->generation &&
            (tops.size() != w->week_tops.size() ||
             !std::equal(tops.begin(), tops.end(), w->week_tops.begin(),
                         [&](double a, double b) { return !differs(a, b); }))) {
            w->week_tops = std::move(tops);
            changed = true;
        }
        w->view_top = r[1].as_double();
        w->view_height = r[2].as_double();
        // 600 / 3 = 200 px of movement since the last render. Cards are drawn 600 px beyond the
        // view, so 400 px are still in reserve when the next render is asked for; smaller scrolls
        // cost none.
        if (std::abs(w->view_top - w->rendered_top) > kCardMargin / 3) changed = true;
        // The number itself means nothing; PipelineCalendar reads the signal, so changing it
        // renders the calendar again.
        if (changed) moved.set(moved.peek() + 1);
    }
}

// One day's cell. The list is taken by value because it is sorted here; its pointers lead into the
// items PipelineCalendar is reading and are used during the render, while the cards' handlers copy
// the item.
Element calendar_day(Day d, Day month, Day now, const std::optional<Day>& drop, std::vector<const Item*> mine,
                     const Signals& s, const std::optional<Item>& held, const LibraryProps& props,
                     const CardWindow& window, double cell_top) {
    std::string cls = "kit-cal-day";
    if (d.month() != month.month() || d.year() != month.year()) cls += " kit-cal-out";
    if (d == now) cls += " kit-cal-today";
    if (drop && *drop == d) cls += " kit-cal-drop";
    const std::string text = day_text(d);
    // Dates compare as text, so "2026-11-05" comes before "2026-11-05T09:30" and items without a
    // time lead the day. Items with equal dates keep the library's order.
    std::stable_sort(mine.begin(), mine.end(), [](const Item* a, const Item* b) { return a->date < b->date; });
    const CardSpan span = plan_cards(window, cell_top, mine);
    std::vector<Element> cards;
    for (size_t i = span.first; i < span.last; ++i) cards.push_back(calendar_item(*mine[i], s, held, props));
    auto cell = el("div").key(text).cls(cls);
    // The inline value replaces the stylesheet's bottom padding, so the cell's own padding is
    // added back in.
    if (span.last < mine.size())
        cell.style("padding-bottom", fmt::format("{}px", window.cell_pad + span.below));
    cell.on("mouseenter", [s, d] {
        if (s.held_item.peek()) s.drop_day.set(d);
    });
    cell.on("mouseup", [s, d, text] {
        s.drop_day.set(std::nullopt);
        auto item = s.held_item.peek();
        s.held_item.set(std::nullopt);
        // An ordinary click also ends in a mouseup here; comparing days makes it, and a drop on
        // the item's own day, write nothing.
        if (item && item_day(item->date) != text)
            move_on_calendar(item->id, item_date_on_day(*item, d), s.calendar_error, s.items);
    });
    auto num = el("span").cls("kit-cal-num");
    // The script subtracts this inline padding when it measures first_card. Space put anywhere
    // else would be counted into that measure.
    if (span.first > 0) num.style("padding-bottom", fmt::format("{}px", span.above));
    return std::move(cell)(std::move(num)(std::to_string(unsigned(d.day()))), fragment(std::move(cards)));
}

// The fields change the DateEdit in the signal, so nothing reaches the store until Move is
// pressed.
Element date_editor(const DateEdit& edit, const Signals& s) {
    auto move = el("button").cls("kit-chip kit-on");
    if (edit.date.empty()) move.attr("disabled", true);
    move.on("click", [s] {
        // Read at the time of the click: the edit parameter shows the state at render and is a
        // reference that the handler must not keep.
        auto open = s.date_edit.peek();
        if (!open) return;
        // "2026-11-05" and "09:30:00" give "2026-11-05T09:30"; an empty time leaves the bare date,
        // meaning the whole day.
        std::string target = open->time.empty() ? open->date : open->date + "T" + time_of_field(open->time);
        move_on_calendar(open->item.id, target, s.calendar_error, s.items);
        // move_on_calendar has just set or cleared this error. After a failure the editor stays
        // open with what was entered.
        if (s.calendar_error.peek()) return;
        s.date_edit.set(std::nullopt);
        // Follows the item to the month it was moved to, which may not be the one shown.
        if (auto day = parse_day(open->date)) s.shown_month.set(first_of(*day));
    });
    return el("div").cls("kit-lib-plan kit-cal-edit")(
        el("span").cls("kit-cal-edit-title")("Move \u201C" + edit.item.title + "\u201D to"),
        el("input").cls("kit-lib-select").attr("type", "date").value(edit.date).on("input", [s](const Event& e) {
            // The check keeps an input event that arrives after the editor was closed from
            // reaching into an empty optional.
            if (s.date_edit.peek()) s.date_edit.update([&](std::optional<DateEdit>& v) { v->date = e.value; });
        }),
        el("input")
            .cls("kit-lib-select")
            .attr("type", "time")
            .attr("title", "Leave empty for the whole day")
            .value(edit.time)
            .on("input",
                [s](const Event& e) {
                    if (s.date_edit.peek()) s.date_edit.update([&](std::optional<DateEdit>& v) { v->time = e.value; });
                }),
        std::move(move)("Move"),
        el("button").cls("kit-chip").on("click", [s] { s.date_edit.set(std::nullopt); })("Cancel"));
}

}  // namespace

// Zero padding gives ten bytes for years 0 to 9999, which parse_day requires and which makes the
// texts sort by date. A five-digit year gives eleven bytes, and parse_day refuses it.
std::string day_text(Day day) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    return buffer;
}

std::optional<Day> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    auto num = [&](size_t at, size_t len, auto& out) {
        auto r = std::from_chars(text.data() + at, text.data() + at + len, out);
        // from_chars stops at the first character that is no digit, so the end is checked too;
        // "2026-1x-05" would otherwise pass as month 1.
        return r.ec == std::errc() && r.ptr == text.data() + at + len;
    };
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
    Day day{year{y}, month{m}, std::chrono::day{d}};
    // Catches days whose numbers parse but which don't exist, such as 2026-02-30.
    if (!day.ok()) return std::nullopt;
    return day;
}

Day previous_month(Day m) {
    // Steps from the 1st, since 31 March less one month would be the impossible 31 February.
    Day p = first_of(m) - months{1};
    return p.ok() && p.year() >= year::min() ? p : first_of(m);
}

Day next_month(Day m) {
    Day n = first_of(m) + months{1};
    return n.ok() ? n : first_of(m);
}

std::vector<Day> month_cells(Day month) {
    Day first = first_of(month);
    Day next = next_month(first);
    sys_days m{first};
    unsigned w = weekday{m}.iso_encoding() - 1;
    sys_days start = m - days{w};
    // Days from the first cell to the end of the month. November 2026 begins on a Sunday, so w is
    // 6, the grid starts on 26 October and span is 6 + 30 = 36; rounded up to whole weeks that is
    // 42 cells, ending on 6 December.
    auto span = (sys_days{next} - start).count();
    // next_month returns the same month at the end of the calendar's range, which would leave only
    // the leading days in span; the month's length is added here instead.
    if (next == first) span = w + unsigned((year_month_day_last{first.year(), month_day_last{first.month()}}).day());
    auto cells = (span + 6) / 7 * 7;
    std::vector<Day> out;
    out.reserve(cells);
    for (long i = 0; i < cells; ++i) out.push_back(Day{start + days{i}});
    return out;
}

std::string month_title(Day month) {
    static constexpr std::array<const char*, 12> names{"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};
    // The month must be from 1 to 12, as it indexes the table unchecked.
    return std::string(names[unsigned(month.month()) - 1]) + " " + std::to_string(int(month.year()));
}

std::string item_date_on_day(const Item& item, Day day) {
    std::string out = day_text(day);
    // Seconds are lost in a move: "2026-11-05T09:30:15" dropped on the 7th becomes
    // "2026-11-07T09:30".
    if (auto t = item_time(item.date); !t.empty()) out += "T" + t;
    return out;
}

std::string calendar_item_title(const Item& item) {
    return lib::item_kind_label(item) + " \u00B7 " + app_label(item.app) + " \u00B7 " +
           std::string(lib::status_label(item.status)) +
           (is_media(item) ? " \u2014 drag it to another day to move it" : " \u2014 move it in Harborline");
}

std::string plain_number(double value) {
    char buffer[32];
    // to_chars ignores the locale, so CSS gets a point and not a comma. It writes no terminator,
    // hence the length taken from r.ptr.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

Element DragGhost(const DragGhostProps& props) {
    // Read here and not in PipelineCalendar, so that pointer moves render the ghost alone and not
    // the whole grid.
    const auto& at = props.ghost_point.read();
    if (!at) return ui::empty();
    // Without pointer-events: none the ghost would sit under the pointer and take the mouseenter
    // and mouseup meant for the cells. The points are client coordinates, which is what position:
    // fixed expects.
    return el("div")
        .cls(props.ghost_class)
        .attr("style", "position: fixed; left: " + plain_number(at->x - props.ghost_grab.x) +
                           "px; top: " + plain_number(at->y - props.ghost_grab.y) + "px; pointer-events: none;")(
            props.ghost_title);
}

Element PipelineCalendar(const LibraryProps& props) {
    // The braces fix evaluation from left to right, so the hooks run in the same order at every
    // render. The list must follow the field order of Signals.
    Signals s{
        ui::use_signal(first_of(today())),
        ui::use_signal(std::optional<std::string>()),
        ui::use_signal(std::optional<Item>()),
        ui::use_signal(std::optional<Day>()),
        ui::use_signal(std::optional<Point>()),
        ui::use_signal(std::optional<Point>()),
        ui::use_signal(Point{}),
        ui::use_signal(false),
        ui::use_signal(std::optional<DateEdit>()),
        props.items,
    };
    auto window = ui::use_hook<std::shared_ptr<CardWindow>>([] { return std::make_shared<CardWindow>(); });
    auto moved = ui::use_signal(uint64_t(0));
    // The task and the render share the window through the pointer. The read that follows discards
    // its value but subscribes the calendar to the counter; without it new measures would never be
    // drawn.
    ui::use_task([window, moved] { return follow_cards(window, moved); });
    (void)moved.read();
    const Day now = today();
    const Day shown = s.shown_month.read();
    const Day next = next_month(shown);
    const lib::ItemList& snapshot = props.items.read();
    const std::optional<Item> held = s.held_item.read();
    const std::optional<Day> drop = s.drop_day.read();

    std::vector<Element> legend;
    for (lib::MediaStatus st : lib::all_statuses) legend.push_back(legend_entry(st));
    auto bar = el("div").cls("kit-lib-bar")(
        el("button").cls("kit-chip").on("click", [s] { s.shown_month.set(previous_month(s.shown_month.peek())); })(
            "\u2039"),
        el("h3").cls("kit-cal-month")(month_title(shown)),
        el("button").cls("kit-chip").on("click", [s, next] { s.shown_month.set(next); })("\u203A"),
        el("button").cls("kit-chip").on("click", [s, now] { s.shown_month.set(first_of(now)); })("Today"),
        el("div").cls("kit-lib-chips kit-cal-legend")(std::move(legend)));

    std::optional<Element> editor;
    if (const auto& edit = s.date_edit.read()) editor = date_editor(*edit, s);
    std::optional<Element> error;
    if (const auto& e = s.calendar_error.read()) error = el("p").cls("kit-lib-error")(*e);

    std::optional<Element> ghost;
    // The ghost is mounted from the press on, but stays empty until ghost_point is set.
    if (held)
        ghost = ui::component(DragGhost, DragGhostProps{"kit-cal-item kit-cal-ghost kit-status-" +
                                                              std::string(lib::status_word(held->status)),
                                                          held->title, s.ghost_point, s.grab_offset.read()});
    std::vector<Element> heads;
    for (const char* name : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})
        heads.push_back(el("div").cls("kit-cal-head")(name));
    // The items of the shown days, in one pass over the library rather than one per cell.
    const auto days = month_cells(shown);
    std::unordered_map<std::string, std::vector<const Item*>> by_day;
    by_day.reserve(days.size());
    // Gives every shown day an entry first, so the pass over the items can skip those whose day
    // has none.
    for (Day d : days) by_day[day_text(d)];
    for (const Item& item : snapshot)
        if (auto it = by_day.find(item_day(item.date)); it != by_day.end()) it->second.push_back(&item);
    // Where each week begins: as the page measured it, else worked out from the cards it holds.
    if (window->month != shown) window->week_tops.clear();
    window->month = shown;
    const CardWindow& w = *window;
    // A copy, so that the estimates below are never stored as measurements.
    std::vector<double> week_tops = w.week_tops;
    if (week_tops.size() != days.size() / 7) {
        week_tops.clear();
        double y = w.head;
        for (size_t week = 0; week * 7 < days.size(); ++week) {
            week_tops.push_back(y);
            // A week is as tall as its fullest day, with a floor for sparse ones. By the defaults
            // the floor is 100; ten cards make 18 + 4 + 210 = 232, so after a first week at 28 the
            // second starts at 261.
            double tallest = 92 + 2 * w.cell_pad;
            for (size_t k = week * 7; k < week * 7 + 7 && k < days.size(); ++k) {
                double h = w.first_card + w.cell_pad;
                for (const Item* item : by_day[day_text(days[k])]) h += w.pitch(*item);
                tallest = std::max(tallest, h);
            }
            y += tallest + 1;
        }
    }
    window->rendered_top = w.view_top;
    // The changed attribute also wakes the script's observer, which then measures the new grid.
    window->generation++;
    std::vector<Element> cells;
    // Each day occurs once, so its list can be moved out; the estimate above reads the same lists
    // and has to come first.
    for (size_t k = 0; k < days.size(); ++k)
        cells.push_back(calendar_day(days[k], shown, now, drop, std::move(by_day[day_text(days[k])]), s, held, props, w,
                                     week_tops[k / 7]));

    auto grid = el("div")
                    .cls(held ? "kit-cal-grid kit-cal-dragging" : "kit-cal-grid")
                    .attr("data-window", std::to_string(window->generation));
    grid.on("mousemove", [s](const Event& e) {
        if (!s.held_item.peek()) return;
        Point p{e.client_x, e.client_y};
        // The distance is horizontal plus vertical: from (100, 100), a move to (102, 102) is 4 and
        // still a click, while (103, 102) is 5 and starts a drag.
        if (auto press = s.press_point.peek();
            press && std::abs(p.x - press->x) + std::abs(p.y - press->y) > 4 && !s.drag_started.peek())
            s.drag_started.set(true);
        if (s.drag_started.peek()) s.ghost_point.set(p);
    });
    // Runs after the cell's mouseup, as the event bubbles. drag_started is left set for the click
    // that follows.
    grid.on("mouseup", [s] { s.ghost_point.set(std::nullopt); });
    // Leaving the grid gives the drag up, so a release outside moves nothing.
    grid.on("mouseleave", [s] {
        s.held_item.set(std::nullopt);
        s.drop_day.set(std::nullopt);
        s.ghost_point.set(std::nullopt);
    });
    return ui::fragment(el("style")(std::string(library_css())),
                          el("div").cls("kit-cal")(std::move(bar), std::move(editor), std::move(error),
                                                   std::move(grid)(std::move(ghost), std::move(heads), std::move(cells))));
}

}  // namespace shellworks::views::library
