#pragma once
// The pipeline calendar: the library's items on the days of a month grid, coloured by status,
// with month navigation, opening by a click, and moving media to another day by dragging them
// or through a small date editor.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellworks/ui/library/state.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace shellworks::views::library {

using Day = std::chrono::year_month_day;

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct DateEdit {
    Item item;
    std::string date;
    std::string time;
    bool operator==(const DateEdit&) const = default;
};

ui::Element PipelineCalendar(const LibraryProps& props);

struct DragGhostProps {
    std::string ghost_class;
    std::string ghost_title;
    ui::Signal<std::optional<Point>> ghost_point;
    Point ghost_grab;
    bool operator==(const DragGhostProps&) const = default;
};

// The held item drawn under the pointer; nothing until the pointer has moved.
ui::Element DragGhost(const DragGhostProps& props);

// The grid's cells: whole weeks, Monday first, from the week of the 1st to that of the last day.
std::vector<Day> month_cells(Day month);
// The first of the month before and after; the same month where that can't be represented.
Day previous_month(Day month);
Day next_month(Day month);
// "%Y-%m-%d", and back (none for any other text or an impossible day).
std::string day_text(Day day);
std::optional<Day> parse_day(std::string_view text);
// "%B %Y": "November 2026".
std::string month_title(Day month);
// The day with the item's time of day, when its date has one.
std::string item_date_on_day(const Item& item, Day day);
// "Video · Fernwick · Ready — drag it to another day to move it".
std::string calendar_item_title(const Item& item);
// A number as the ghost's style writes it: the shortest exact decimal.
std::string plain_number(double value);

}  // namespace shellworks::views::library
