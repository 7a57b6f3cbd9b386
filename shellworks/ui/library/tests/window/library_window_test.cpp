// The library page in the real WebKitGTK window on an X display of the test's own (Xvfb),
// worked by real input (xdotool), with a library of 10,000 item files; what the page did is
// read back from the item files.
#include <gtest/gtest.h>

#include "platform/tests/desktop.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/ui/library/tests/window/library_window.hpp"

namespace {

using namespace library_window;
using namespace std::chrono_literals;

constexpr int kItems = 10000;

class LibraryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty());
        prepare_environment();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display at " << x.display();
        folder = dir.path / "library";
        setenv("QUORVANE_LIBRARY", folder.c_str(), 1);
        ASSERT_TRUE(make_library(folder, kItems));
    }

    lib::Item stored(int i) const {
        return lib::read_item_file(lib::item_file_path(folder, made_item(i).id)).value_or(lib::Item{});
    }

    // Runs `body` in the window, on the library tab once its rows are there.
    void run(std::function<ui::Async<bool>()> body) { run_on("#tab-library", ".kit-lib-row", std::move(body)); }

    // Runs `body` in the window once `ready` is in the page after a click on `tab`.
    void run_on(std::string tab, std::string ready, std::function<ui::Async<bool>()> body) {
        bool ok = run_window(
            [body, tab, ready]() -> ui::Task {
                co_await until("document.querySelector('#tab-library')");
                co_await click(tab);
                if (co_await until("document.querySelector(" + base::json::to_compact(base::json::Value(ready)) + ")")) {
                    if (!co_await body()) ADD_FAILURE() << "a step of the page never came";
                } else {
                    ADD_FAILURE() << "the tab never showed " << ready;
                }
                done();
            },
            dir.path / "web", 240s);
        EXPECT_TRUE(ok) << "the window's script didn't end in time";
    }

    desktop::XServer x{1280, 760};
    desktop::TempDir dir;
    fs::path folder;
};

// The title of the row in the page that is lowest on screen and wholly visible.
constexpr const char* last_visible_title = R"(
const pane = document.querySelector('.pane').getBoundingClientRect();
let found = null;
for (const row of document.querySelectorAll('.kit-lib-row')) {
  const r = row.getBoundingClientRect();
  if (r.top >= pane.top && r.bottom <= pane.bottom) found = row.querySelector('.kit-lib-name').textContent;
}
channel.send(found);
)";

// Waits for a wholly visible row (the rows for a new place come a frame or two after the
// scroll) and gives its title.
ui::Async<std::string> visible_title() {
    for (int i = 0; i < 2400; ++i) {
        base::json::Value shown = co_await ask(last_visible_title);
        if (shown.is_string()) co_return shown.as_string();
        co_await ui::sleep(25ms);
    }
    co_return std::string();
}

// End in the list scrolls to its foot, where the last of the 10,000 items is shown; the
// scrollbar's length is the whole list's, so its thumb is there too.
TEST_F(LibraryWindow, ScrollingToTheEndShowsTheLastItem) {
    run([]() -> ui::Async<bool> {
        co_await click(".kit-lib-row .kit-lib-meta");
        Commands end{{"key", "End"}};
        co_await input(end);
        co_return co_await until(
            "(() => { const p = document.querySelector('.pane');"
            " const rows = document.querySelectorAll('.kit-lib-row'); const last = rows[rows.length - 1];"
            " return last && last.querySelector('.kit-lib-name').textContent === 'Item 09999' &&"
            " last.getBoundingClientRect().bottom <= p.getBoundingClientRect().bottom + 1 &&"
            " p.scrollTop + p.clientHeight >= p.scrollHeight - 2; })()");
    });
}

// Tags typed into a row far down the list go to that row's own item.
TEST_F(LibraryWindow, ARowEditedAfterScrollingSavesToItsOwnItem) {
    std::string title;
    run([&title]() -> ui::Async<bool> {
        co_await click(".kit-lib-row .kit-lib-meta");
        Commands end{{"key", "End"}};
        co_await input(end);
        co_await settled();
        // Page by page until well above the end (a page the view is still scrolling to can be
        // overtaken by the next).
        const std::string far_up = "document.querySelector('.pane').scrollTop < document.querySelector('.pane')"
                                   ".scrollHeight - 3 * document.querySelector('.pane').clientHeight";
        Commands up{{"key", "Page_Up"}};
        for (int i = 0; i < 200; ++i) {
            base::json::Value there = co_await ask("channel.send(!!(" + far_up + "));");
            if (there.is_bool() && there.as_bool()) break;
            co_await input(up);
            co_await settled();
        }
        if (!co_await until(far_up)) {
            base::json::Value st = co_await ask("const p = document.querySelector('.pane'); channel.send([p.scrollTop, p.scrollHeight, document.activeElement.tagName]);");
            ADD_FAILURE() << "the list never scrolled up from its end: " << base::json::to_compact(st);
            co_return false;
        }
        title = co_await visible_title();
        if (title.empty()) co_return false;
        std::string row = "Array.from(document.querySelectorAll('.kit-lib-row')).find((r) => "
                          "r.querySelector('.kit-lib-name').textContent === " +
                          base::json::to_compact(base::json::Value(title)) + ")";
        auto at = co_await ask("const r = " + row + ".querySelector('.kit-lib-tags').getBoundingClientRect();"
                               " channel.send([r.left + r.width / 2, r.top + r.height / 2]);");
        if (!at.is_array()) co_return false;
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(session->window->view())), &x, &y);
        x += static_cast<int>(at.as_array()[0].as_double());
        y += static_cast<int>(at.as_array()[1].as_double());
        Commands typing{move_to({x, y}), {"click", "1"}, {"key", "ctrl+a"}, {"type", "--delay", "1", "late"},
                        {"key", "Return"}};
        co_await input(typing);
        const int index = std::stoi(title.substr(5));
        std::function<bool()> saved = [index] {
            auto item = lib::read_item_file(lib::item_file_path(*lib::library_root(), made_item(index).id));
            return item && item->tags != made_item(index).tags;
        };
        co_return co_await until_here(saved);
    });
    ASSERT_EQ(title.rfind("Item ", 0), 0u) << title;
    const int index = std::stoi(title.substr(5));
    EXPECT_GT(index, kItems / 2) << "the row wasn't far down the list";
    std::vector<std::string> changed;
    for (const lib::Item& item : lib::list_all_items())
        if (!item.tags.empty() && item.tags[0] == "late") changed.push_back(item.title);
    EXPECT_EQ(changed, std::vector<std::string>{title});
    EXPECT_EQ(stored(index).tags, std::vector<std::string>{"late"});
}

// Another program rewrites an item that is on screen far down the list: its row shows the
// new title without any input.
TEST_F(LibraryWindow, AWriteByAnotherProgramShowsInTheVisibleRows) {
    std::string title;
    fs::path where = folder;
    run([&title, where]() -> ui::Async<bool> {
        co_await click(".kit-lib-row .kit-lib-meta");
        Commands end{{"key", "End"}};
        co_await input(end);
        if (!co_await until("document.querySelector('.pane').scrollTop > 1000")) co_return false;
        co_await settled();
        title = co_await visible_title();
        if (title.empty()) co_return false;
        lib::Item item = made_item(std::stoi(title.substr(5)));
        item.title = "Renamed elsewhere";
        // Written the way every program writes the shared folder: whole, through a rename.
        auto write = ui::blocking([where, item] { return lib::write_item_file(where, item); });
        (void)co_await write;
        co_return co_await until(
            "Array.from(document.querySelectorAll('.kit-lib-name')).some((b) => b.textContent === 'Renamed elsewhere' "
            "&& b.getBoundingClientRect().bottom <= document.querySelector('.pane').getBoundingClientRect().bottom)");
    });
    EXPECT_EQ(title.rfind("Item ", 0), 0u) << title;
}

// Typed fast, then a click on the next field at once: the click waits for the keys, so each
// character lands in the field it was typed into and the plan holds them all.
TEST_F(LibraryWindow, APlanTypedFastThenClickedOnKeepsEveryCharacter) {
    run([]() -> ui::Async<bool> {
        co_await click(".kit-lib-bar button[title^='Put a video']");
        if (!co_await until("document.querySelector('.kit-lib-plan')")) co_return false;
        auto title = co_await centre_of(".kit-lib-plan input[type=text]");
        auto notes = co_await centre_of(".kit-lib-plan textarea");
        auto put = co_await centre_of(".kit-lib-plan button");
        if (!title || !notes || !put) co_return false;
        Commands typing{move_to(*title), {"click", "1"}, {"type", "--delay", "1", "race 0.1"},
                        move_to(*notes), {"click", "1"}, {"type", "--delay", "1", "abc def ghi jkl"},
                        move_to(*put), {"click", "1"}};
        co_await input(typing);
        // One more file in the folder: the plan (a cheap look, so the window isn't kept busy).
        std::function<bool()> planned = [] {
            return std::distance(fs::directory_iterator(*lib::library_root()), fs::directory_iterator{}) > kItems;
        };
        bool made = co_await until_here(planned);
        if (!made) {
            base::json::Value st = co_await ask(
                "const f = Array.from(document.querySelectorAll('.kit-lib-plan input, .kit-lib-plan textarea'), (e) => e.value);"
                " const b = document.querySelector('.kit-lib-plan button');"
                " const e = document.querySelector('.kit-lib-error');"
                " const at = (q) => { const r = document.querySelector(q)?.getBoundingClientRect(); return r ? [r.left + r.width / 2, r.top + r.height / 2] : null; };"
                " const a = document.activeElement;"
                " channel.send([f, b ? b.disabled : null, e ? e.textContent : null,"
                "   at('.kit-lib-plan textarea'), at('.kit-lib-plan button'), a ? a.tagName + '.' + a.className : null]);");
            ADD_FAILURE() << "no plan was made; the form holds " << base::json::to_compact(st) << " (notes and Put were at "
                          << notes->first << "," << notes->second << " and " << put->first << "," << put->second
                          << " on the screen)";
        }
        co_return made;
    });
    std::vector<lib::Item> planned;
    for (const lib::Item& item : lib::list_all_items())
        if (item.status == lib::MediaStatus::Planned) planned.push_back(item);
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].title, "race 0.1");
    EXPECT_EQ(planned[0].notes, "abc def ghi jkl");
}



// A scroll the page hasn't yet told by its event (a person's wheel, a field scrolled into view)
// and a change to the list in the same moment: the list is kept where it was scrolled to, not
// put back where it was (a click aimed at a field would land beside it).
TEST_F(LibraryWindow, AScrollJustBeforeTheListChangesIsKept) {
    run([]() -> ui::Async<bool> {
        base::json::Value r = co_await ask(
            "const list = document.querySelector('.kit-lib-list'); let box = list.parentElement;"
            " while (box && !['auto', 'scroll'].includes(getComputedStyle(box).overflowY)) box = box.parentElement;"
            " box = box || document.scrollingElement;"
            " requestAnimationFrame(() => requestAnimationFrame(() => {"
            "   const from = box.scrollTop; box.scrollTop = from + 99;"
            "   list.setAttribute('data-window', list.dataset.window || '0');"
            "   requestAnimationFrame(() => requestAnimationFrame(() => channel.send([from, box.scrollTop])));"
            " }));");
        if (!r.is_array()) co_return false;
        EXPECT_EQ(r.as_array()[1].as_double(), r.as_array()[0].as_double() + 99);
        co_return true;
    });
}

// The month's calendar, moved back or on until it shows December 2026, where every made item is.
ui::Async<bool> show_december_2026() {
    static constexpr const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    for (int i = 0; i < 600; ++i) {
        base::json::Value title = co_await ask("channel.send(document.querySelector('.kit-cal-month').textContent);");
        if (!title.is_string()) co_return false;
        const std::string& text = title.as_string();
        int month = -1;
        for (int m = 0; m < 12; ++m)
            if (text.starts_with(std::string(names[m]) + " ")) month = m;
        if (month < 0) co_return false;
        int shown = std::stoi(text.substr(text.find(' ') + 1)) * 12 + month;
        if (shown == 2026 * 12 + 11) co_return true;
        std::string button = shown > 2026 * 12 + 11 ? "\u2039" : "\u203A";
        std::string find = "Array.from(document.querySelectorAll('.kit-cal .kit-lib-bar button')).find((b) => b.textContent === " +
                           base::json::to_compact(base::json::Value(button)) + ")";
        co_await ask(find + ".click(); channel.send(true);");
        co_await until("document.querySelector('.kit-cal-month').textContent !== " +
                       base::json::to_compact(base::json::Value(text)));
    }
    co_return false;
}

// One day holds all 10,000 items. End shows the foot of that day, its last item among the
// cards on screen; a card dragged from there to the next day moves its own item.
TEST_F(LibraryWindow, TheFullestDayOfTheCalendarShowsItsLastItemAndMovesACardFromItsFoot) {
    std::string title;
    int in_page = 0;
    double height_at_top = 0, height_at_end = 0;
    run_on("#tab-calendar", ".kit-cal-grid", [&]() -> ui::Async<bool> {
        if (!co_await show_december_2026()) co_return false;
        co_await settled();
        const std::string height = "channel.send(document.querySelector('.pane').scrollHeight);";
        base::json::Value top = co_await ask(height);
        height_at_top = top.is_number() ? top.as_double() : 0;
        co_await click(".kit-cal-month");
        Commands end{{"key", "End"}};
        co_await input(end);
        const std::string last_shown =
            "(() => { const p = document.querySelector('.pane').getBoundingClientRect();"
            " return Array.from(document.querySelectorAll('.kit-cal-label')).some((l) => l.textContent === 'Item 09999'"
            " && l.getBoundingClientRect().top >= p.top && l.getBoundingClientRect().bottom <= p.bottom); })()";
        if (!co_await until(last_shown)) co_return false;
        co_await settled();
        base::json::Value end_height = co_await ask(height);
        height_at_end = end_height.is_number() ? end_height.as_double() : 0;
        base::json::Value count = co_await ask("channel.send(document.querySelectorAll('.kit-cal-item').length);");
        in_page = count.is_number() ? static_cast<int>(count.as_double()) : -1;
        // The lowest card wholly on screen but the last, and the next day's cell beside it.
        base::json::Value at = co_await ask(R"(
const p = document.querySelector('.pane').getBoundingClientRect();
let card = null;
for (const c of document.querySelectorAll('.kit-cal-item')) {
  const r = c.getBoundingClientRect();
  if (r.top >= p.top && r.bottom <= p.bottom - 30) card = c;
}
const next = Array.from(document.querySelectorAll('.kit-cal-day')).find((d) => d.querySelector('.kit-cal-num').textContent === '2' && !d.classList.contains('kit-cal-out'));
const r = card.getBoundingClientRect(), n = next.getBoundingClientRect();
channel.send([card.querySelector('.kit-cal-label').textContent, r.left + 20, r.top + r.height / 2, n.left + n.width / 2]);
)");
        if (!at.is_array()) co_return false;
        const auto& a = at.as_array();
        title = a[0].as_string();
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(session->window->view())), &x, &y);
        const int from_x = x + static_cast<int>(a[1].as_double()), at_y = y + static_cast<int>(a[2].as_double());
        const int to_x = x + static_cast<int>(a[3].as_double());
        Commands drag{move_to({from_x, at_y}), {"mousedown", "1"}, move_to({from_x + 10, at_y}),
                      move_to({(from_x + to_x) / 2, at_y}), move_to({to_x, at_y}), {"mouseup", "1"}};
        co_await input(drag);
        const int index = std::stoi(title.substr(5));
        std::function<bool()> moved = [index] {
            auto item = lib::read_item_file(lib::item_file_path(*lib::library_root(), made_item(index).id));
            return item && item->date != made_item(index).date;
        };
        co_return co_await until_here(moved);
    });
    ASSERT_EQ(title.rfind("Item ", 0), 0u) << title;
    const int index = std::stoi(title.substr(5));
    EXPECT_GT(index, kItems * 9 / 10) << "the card wasn't at the day's foot";
    EXPECT_EQ(stored(index).date, "2026-12-02");
    std::vector<std::string> moved;
    for (const lib::Item& item : lib::list_all_items())
        if (item.date != "2026-12-01") moved.push_back(item.title);
    EXPECT_EQ(moved, std::vector<std::string>{title});
    EXPECT_GT(in_page, 0);
    EXPECT_LT(in_page, 2000) << "every card of the day was in the page";
    // The cards left out take their place: the grid is as long at its foot as at its top.
    EXPECT_GT(height_at_top, 100000);
    EXPECT_NEAR(height_at_end, height_at_top, 2);
}


// A row's tags field keeps the focus, and what was typed into it, while the wheel scrolls the
// list far away: typing goes on in it, and Tab goes on to that row's next control.
TEST_F(LibraryWindow, AFocusedRowScrolledFarAwayKeepsItsFocusAndDraft) {
    std::string title;
    base::json::Value far, after_tab;
    run([&]() -> ui::Async<bool> {
        const std::string second = "document.querySelectorAll('.kit-lib-row')[1]";
        base::json::Value name = co_await ask("channel.send(" + second + ".querySelector('.kit-lib-name').textContent);");
        if (!name.is_string()) co_return false;
        title = name.as_string();
        auto field = co_await ask("const r = " + second + ".querySelector('.kit-lib-tags').getBoundingClientRect();"
                                  " channel.send([r.left + r.width / 2, r.top + r.height / 2]);");
        if (!field.is_array()) co_return false;
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(session->window->view())), &x, &y);
        std::pair<int, int> at{x + static_cast<int>(field.as_array()[0].as_double()),
                               y + static_cast<int>(field.as_array()[1].as_double())};
        Commands typing{move_to(at), {"click", "1"}, {"key", "ctrl+a"}, {"type", "--delay", "1", "draft"}};
        co_await input(typing);
        if (!co_await until("document.activeElement.value === 'draft'")) co_return false;
        // The wheel over the list, well below the field, until the list is far down.
        Commands wheel{move_to({at.first, at.second + 300}), {"click", "--repeat", "20", "--delay", "5", "5"}};
        for (int i = 0; i < 100; ++i) {
            base::json::Value top = co_await ask("channel.send(document.querySelector('.pane').scrollTop);");
            if (top.is_number() && top.as_double() > 6000) break;
            co_await input(wheel);
        }
        if (!co_await until("document.querySelector('.pane').scrollTop > 6000")) co_return false;
        co_await settled();
        far = co_await ask(
            "const a = document.activeElement, row = a.closest('.kit-lib-row');"
            " channel.send([a.className, a.value || '', row ? row.querySelector('.kit-lib-name').textContent : '',"
            " document.querySelector('.pane').scrollTop]);");
        Commands more{{"type", "--delay", "1", "ed"}, {"key", "Tab"}};
        co_await input(more);
        const int index = std::stoi(title.substr(5));
        std::function<bool()> saved = [index] {
            auto item = lib::read_item_file(lib::item_file_path(*lib::library_root(), made_item(index).id));
            return item && item->tags != made_item(index).tags;
        };
        if (!co_await until_here(saved)) co_return false;
        after_tab = co_await ask(
            "const row = document.activeElement.closest('.kit-lib-row');"
            " channel.send([document.activeElement.textContent, row ? row.querySelector('.kit-lib-name').textContent : '']);");
        co_return true;
    });
    ASSERT_EQ(title.rfind("Item ", 0), 0u) << title;
    ASSERT_TRUE(far.is_array()) << base::json::to_compact(far);
    EXPECT_EQ(far.as_array()[0].as_string(), "kit-lib-tags") << "the focus left the row: " << base::json::to_compact(far);
    EXPECT_EQ(far.as_array()[1].as_string(), "draft");
    EXPECT_EQ(far.as_array()[2].as_string(), title);
    EXPECT_EQ(stored(std::stoi(title.substr(5))).tags, std::vector<std::string>{"drafted"});
    ASSERT_TRUE(after_tab.is_array());
    EXPECT_EQ(after_tab.as_array()[0].as_string(), "Play") << "Tab didn't go on to the row's next control";
    EXPECT_EQ(after_tab.as_array()[1].as_string(), title);
}

}  // namespace
