// The library views over 10,000 items in the real WebKitGTK window at 1280×720 on an X display
// of its own (Xvfb), worked by real input (xdotool). Each figure is timed in the page from the
// input event to the frame after the one that shows the change (two animation frames after the
// page's document changed to what the step waits for), and is the median of its runs:
//   - the Library tab clicked, until its rows are painted;
//   - one keystroke in the search field, until the count changes;
//   - the web process's resident memory after the tab and one search;
//   - another program rewriting one item, then a keystroke at once;
//   - the calendar, one month back;
//   - the MCP tool list_media (answered in this process, its cache warm) beside
//     `find -printf` over the same folder.
// It ends with the lines library_tab_ms=, library_search_key_ms=, library_web_rss_mb=,
// library_outside_write_key_ms=, calendar_month_ms= and list_media_find_ratio=.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench/library/bench_item.hpp"
#include "bench/support/window_bench.hpp"
#include "shellworks/library/mcp.hpp"
#include "shellworks/ui/library/tests/window/library_window.hpp"

namespace {

using namespace library_window;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 10000;

// Arms the page: at the next event of `type` it notes the time, then waits for `condition`
// (a page expression) to hold after a change of the document, and sends the milliseconds
// from the event to the second animation frame after that change. Sends "armed" first.
ui::EvalChannel arm(const std::string& type, const std::string& condition) {
    return ui::eval_channel(
        "let start = null;\n"
        "const check = () => { if (start === null || !(" + condition + ")) return;\n"
        "  watch.disconnect(); const at = start; start = -1;\n"
        "  requestAnimationFrame(() => requestAnimationFrame(() => channel.send(performance.now() - at))); };\n"
        "const watch = new MutationObserver(check);\n"
        "watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });\n"
        "window.addEventListener(" + base::json::to_compact(base::json::Value(type)) +
        ", (e) => { if (start === null) { start = e.timeStamp; setTimeout(check, 0); } }, { capture: true, once: true });\n"
        "channel.send('armed');\n"
        "await new Promise(() => {});");
}

// Arms the page, sends the input, and gives the milliseconds the page measured; -1, told on
// stderr, when the page's change didn't come within a minute.
ui::Async<double> timed(std::string what, std::string type, std::string condition, Commands commands) {
    auto channel = arm(type, condition);
    auto armed = co_await channel.recv();
    if (!armed) co_return -1;
    co_await input(std::move(commands));
    auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        if (auto ms = channel.try_recv()) co_return ms->is_number() ? ms->as_double() : -1;
        co_await ui::sleep(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "%s: the page's change never came\n", what.c_str());
    co_return -1;
}

struct Figures {
    std::vector<double> tab, key, outside, month;
    double rss = -1, rss_before = -1;
    bool failed = false;
};
Figures figures;
fs::path folder;

const std::string count_text = "document.querySelector('.kit-lib-count').textContent";

ui::Async<bool> measure_page() {
    if (!co_await until("document.querySelector('#tab-library')")) co_return false;
    figures.rss_before = bench::web_process_mb("VmRSS");
    // Library tab, then away and back, three times.
    for (int round = 0; round < 3; ++round) {
        auto at = co_await centre_of("#tab-library");
        if (!at) co_return false;
        Commands press{move_to(*at), {"click", "1"}};
        figures.tab.push_back(co_await timed("library tab", "click", "document.querySelector('.kit-lib-row')", press));
        if (round < 2) {
            co_await click("#tab-calendar");
            if (!co_await until("!document.querySelector('.kit-lib-row')")) co_return false;
        }
    }
    // Keystrokes in the search field, each changing the count (every item matches "4": its
    // export is an .mp4).
    co_await click(".kit-lib-search");
    for (const char* key : {"7", "3", "BackSpace", "BackSpace", "9", "BackSpace"}) {
        base::json::Value before = co_await ask("channel.send(" + count_text + ");");
        std::string was = before.is_string() ? before.as_string() : "";
        Commands press{{"key", key}};
        std::string changed = count_text + " !== " + base::json::to_compact(base::json::Value(was));
        figures.key.push_back(co_await timed("search keystroke", "keydown", changed, press));
        if (figures.key.back() < 0) {
            base::json::Value st = co_await ask("const a = document.activeElement;"
                                                " channel.send([a.tagName, a.className, a.value || '', " + count_text + "]);");
            std::fprintf(stderr, "after the key %s, the focus, its value and the count: %s (the count was %s)\n", key,
                         base::json::to_compact(st).c_str(), was.c_str());
        }
        if (figures.rss < 0) figures.rss = bench::web_process_mb("VmRSS");
    }
    // Another program rewrites an item, and a keystroke follows at once.
    for (int round = 0; round < 6; ++round) {
        base::json::Value before = co_await ask("channel.send(" + count_text + ");");
        std::string was = before.is_string() ? before.as_string() : "";
        lib::Item item = bench::library_item(round * 997);
        item.title += fmt::format(" rewritten {}", round % 2 ? "once" : "again");
        if (!lib::write_item_file(folder, item)) co_return false;
        Commands press{{"key", round % 2 ? "BackSpace" : "3"}};
        std::string changed = count_text + " !== " + base::json::to_compact(base::json::Value(was));
        figures.outside.push_back(co_await timed("outside write", "keydown", changed, press));
        co_await ui::sleep(std::chrono::milliseconds(400 + 150 * round));  // lands at another point of the poll
    }
    // The calendar, one month back at a time.
    co_await click("#tab-calendar");
    if (!co_await until("document.querySelector('.kit-cal-month')")) co_return false;
    for (int round = 0; round < 4; ++round) {
        base::json::Value before = co_await ask("channel.send(document.querySelector('.kit-cal-month').textContent);");
        std::string was = before.is_string() ? before.as_string() : "";
        auto at = co_await centre_of(".kit-cal .kit-lib-bar button");
        if (!at) co_return false;
        Commands press{move_to(*at), {"click", "1"}};
        std::string changed =
            "document.querySelector('.kit-cal-month').textContent !== " + base::json::to_compact(base::json::Value(was));
        figures.month.push_back(co_await timed("calendar month", "click", changed, press));
    }
    co_return true;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto load = base::run({.program = "uptime"});
    std::printf("load at the start: %s", load ? load->output.c_str() : "unknown\n");
    auto display = bench::Display::start("1280x760x24");
    if (!display) return 1;
    fs::path base = fs::temp_directory_path() / fmt::format("library-window-bench-{}", ::getpid());
    folder = base / "library";
    setenv("QUORVANE_LIBRARY", folder.c_str(), 1);
    if (!make_library(folder, kItems, bench::library_item)) {
        std::fprintf(stderr, "Can't write the library\n");
        return 1;
    }

    bool ran = run_window(
        []() -> ui::Task {
            if (!co_await measure_page()) figures.failed = true;
            done();
        },
        base / "web", std::chrono::seconds(600));

    // list_media as the MCP process answers it, beside the file listing it stands for.
    std::vector<double> find_ms, list_ms;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto found = base::run({.program = "find",
                                .arguments = {folder.string(), "-maxdepth", "1", "-name", "*.json", "-printf",
                                              "%f %s %T@\\n"}});
        find_ms.push_back(ms_since(start));
        if (!found || !found->status.success()) figures.failed = true;
    }
    auto cold = Clock::now();
    (void)lib::mcp_call_library_tool("list_media", base::json::Value::object());
    double cold_ms = ms_since(cold);
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto answer = lib::mcp_call_library_tool("list_media", base::json::Value::object());
        list_ms.push_back(ms_since(start));
        if (!answer || !*answer) figures.failed = true;
    }

    display.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
    if (!ran || figures.failed) std::fprintf(stderr, "a step of the page never came\n");

    auto list = [](const std::vector<double>& v) {
        std::string out;
        for (double x : v) out += fmt::format(" {:.1f}", x);
        return out;
    };
    std::printf("library tab, click to rows painted, ms:%s\n", list(figures.tab).c_str());
    std::printf("search keystroke to count painted, ms:%s\n", list(figures.key).c_str());
    std::printf("outside rewrite then keystroke, ms:%s\n", list(figures.outside).c_str());
    std::printf("calendar one month back, ms:%s\n", list(figures.month).c_str());
    std::printf("web process: %.0f MB before the tab, %.0f MB after it and a search\n", figures.rss_before, figures.rss);
    std::printf("list_media: first call %.1f ms, then%s ms; find -printf%s ms\n", cold_ms, list(list_ms).c_str(),
                list(find_ms).c_str());
    std::printf("library_tab_ms=%.1f\n", bench::median(figures.tab));
    std::printf("library_search_key_ms=%.1f\n", bench::median(figures.key));
    std::printf("library_web_rss_mb=%.0f\n", figures.rss);
    std::printf("library_outside_write_key_ms=%.1f\n", bench::median(figures.outside));
    std::printf("calendar_month_ms=%.1f\n", bench::median(figures.month));
    std::printf("list_media_find_ratio=%.2f\n", bench::median(list_ms) / bench::median(find_ms));
    return ran && !figures.failed ? 0 : 1;
}
