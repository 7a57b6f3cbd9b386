// A root that works every part of the page's interpreter, served to headless Chromium:
//   ui_probe_root      prints the page's address and serves until standard input closes
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

using ui::el;
using ui::Element;
using ui::Event;

namespace {

// The signal is a handle passed by value. Probe reads the log while rendering, so each line added
// here brings a new render that shows it as the last item of the log list.
void note(ui::Signal<std::vector<std::string>> log, std::string line) {
    log.update([&](auto& v) { v.push_back(std::move(line)); });
}

// The cast cuts toward zero: 12.7 gives 12 and -0.5 gives 0.
std::string num(double v) { return std::to_string(static_cast<long>(v)); }

// The script sends three values and then waits on a promise that never settles, so after the third
// value the loop stays suspended. Values are logged as compact JSON, which keeps the quotes of a
// string: channel 1, channel "two", channel {"three":3}.
ui::Task count_from_page(ui::Signal<std::vector<std::string>> log) {
    auto channel = ui::eval_channel("for (const v of [1, 'two', {three: 3}]) channel.send(v); await new Promise(() => {});");
    while (auto v = co_await channel.recv()) note(log, "channel " + base::json::to_compact(*v));
}

// Each signal is read during the render, so a write to any of them renders the whole component
// again. Handlers capture the signals by value, because they run long after this function has
// returned.
Element Probe() {
    auto log = ui::use_signal(std::vector<std::string>());
    auto order = ui::use_signal(std::vector<std::string>{"a", "b", "c", "d"});
    auto notice = ui::use_signal(false);
    auto text = ui::use_signal(std::string("start"));
    auto checked = ui::use_signal(false);
    auto choice = ui::use_signal(std::string("2"));
    auto clamped = ui::use_signal(3);
    auto drafts = ui::use_signal(std::vector<std::pair<std::string, std::string>>{{"b", "stored b"}, {"c", ""}});

    std::vector<Element> items;
    // The text is also the key, so reversing the order moves the existing items instead of
    // rewriting their texts.
    for (auto& k : order.read()) items.push_back(el("li").key(k)(k));
    std::vector<Element> options;
    // Each option is told whether it is the chosen one. The choice starts as "2", so the second
    // option is selected at first.
    for (auto v : {"1", "2", "3"}) options.push_back(el("option").attr("value", v).selected(choice.read() == v)(std::string("option ") + v));
    std::vector<Element> lines;
    for (auto& l : log.read()) lines.push_back(el("li")(l));

    return el("main")(
        el("ul").id("keyed")(std::move(items)),
        el("button").id("reverse").on("click", [order] {
            // peek reads without subscribing, and auto makes a copy, so the signal's own list
            // stays as it was until set puts the reversed one in.
            auto v = order.peek();
            std::reverse(v.begin(), v.end());
            order.set(v);
        })("reverse"),
        el("div").id("stage")(notice.read() ? std::optional(el("p").id("notice")("notice")) : std::nullopt,
                              el("video").id("video").attr("preload", "none")),
        el("button").id("toggle").on("click", [notice] { notice.set(!notice.peek()); })("toggle"),
        el("input").id("text").value(text.read())
            .on("input", [log, text](const Event& e) {
                // The field's value is controlled: without storing what was typed, the next render
                // would put the old text back.
                text.set(e.value);
                note(log, "input " + e.value);
            })
            .on("keydown", [log](const Event& e) {
                note(log, "key " + e.key + (e.ctrl ? " ctrl" : "") + (e.shift ? " shift" : ""));
            }),
        el("button").id("set-text").on("click", [text] { text.set("set by the app"); })("set text"),
        el("input").id("check").attr("type", "checkbox").checked(checked.read()).on("change", [log, checked](const Event& e) {
            checked.set(e.checked);
            note(log, std::string("checked ") + (e.checked ? "true" : "false"));
        }),
        el("select").id("select").on("change", [log, choice](const Event& e) {
            // selected_index counts from zero, so choosing the option with value 3 logs "chose 3
            // at 2".
            choice.set(e.value);
            note(log, "chose " + e.value + " at " + std::to_string(e.selected_index));
        })(std::move(options)),
        // The application holds at most 6 and refuses the third option and the lock.
        el("input").id("clamp").attr("type", "range").attr("min", "0").attr("max", "10").attr("step", "1")
            .value(std::to_string(clamped.read()))
            .on("input", [clamped](const Event& e) { clamped.set(std::min(6, std::atoi(e.value.c_str()))); }),
        el("span").id("clamp-text")(std::to_string(clamped.read())),
        el("input").id("lock").attr("type", "checkbox").checked(false).on("change", [log] { note(log, "lock refused"); }),
        el("select").id("refuse").on("change", [log](const Event& e) { note(log, "refused " + e.value); })(
            el("option").attr("value", "1").selected(true)("one"), el("option").attr("value", "3").selected(false)("three")),
        // Fields whose draft the application doesn't hold until change, in rows keyed by item.
        el("ul").id("drafts")([&] {
            // The lambda is called on the spot, within the render, so its read of the drafts
            // subscribes Probe as the other reads do.
            std::vector<Element> rows;
            for (auto& [id, stored] : drafts.read())
                rows.push_back(el("li").key(id).attr("data-id", id)(
                    el("input").value(stored).on("change", [drafts, id = id](const Event& e) {
                        // The row is found by its id, which the handler holds as a copy, because
                        // adding and reversing change positions. Typing "refused" keeps the stored
                        // text, so row b stays "stored b"; the update still notifies, and the
                        // field is then given the stored text again.
                        drafts.update([&](auto& list) {
                            for (auto& row : list)
                                if (row.first == id) row.second = e.value == "refused" ? row.second : e.value;
                        });
                    })));
            return rows;
        }()),
        el("button").id("add-draft").on("click", [drafts] {
            // The name is built from the size before the insertion: two rows give a2, the next
            // click a3. Rows are never removed, so an id, which is also the row's key, doesn't
            // come twice.
            drafts.update([](auto& list) { list.insert(list.begin(), {"a" + std::to_string(list.size()), ""}); });
        })("add"),
        el("button").id("reverse-drafts").on("click", [drafts] {
            drafts.update([](auto& list) { std::reverse(list.begin(), list.end()); });
        })("reverse drafts"),
        el("div").id("pad").style("width", "200px").style("height", "100px").style("background", "#ddd")
            .on("mousedown", [log](const Event& e) {
                // Client position minus offset gives the pad's own corner in the viewport,
                // whatever point was pressed. A main-button press at client 58,130 with offset
                // 50,20 logs "down 0 at 50,20 in 8,110".
                note(log, "down " + std::to_string(e.button) + " at " + num(e.offset_x) + "," + num(e.offset_y) +
                              " in " + num(e.client_x - e.offset_x) + "," + num(e.client_y - e.offset_y));
            })
            .on("mouseenter", [log] { note(log, "enter"); })
            .on("mouseleave", [log] { note(log, "leave"); })
            .on("contextmenu", [log] { note(log, "context menu"); }, {.prevent_default = true}),
        el("div").id("outer").on("click", [log] { note(log, "outer"); })(
            el("button").id("inner").on("click", [log] { note(log, "inner"); }, {.stop_propagation = true})("inner"),
            el("a").id("link").attr("href", "#moved").on("click", [log] { note(log, "link"); }, {.prevent_default = true})("link")),
        el("label").id("import").cls("button")(
            "Import video…", el("input").attr("type", "file").attr("hidden", true).attr("accept", ".mp4,.mov").on(
                                 "change", [log](const Event& e) {
                                     for (auto& f : e.files) note(log, "file " + f);
                                 })),
        el("div").id("drop").style("height", "40px")
            .on("dragover", [] {}, {.prevent_default = true})
            .on("drop", [log](const Event& e) {
                for (auto& f : e.files) note(log, "dropped " + f);
            }, {.prevent_default = true})("drop here"),
        el("button").id("eval").on("click", [] {
            ui::eval("window.order = ['first'];");
            ui::eval("window.order.push('second');");
            // The 25 MiB text, 26,214,400 characters, sits inside the script itself, but only its
            // length is pushed, giving "big:26214400". The scripts must run in the order given,
            // since the first makes the array that the others push to.
            std::string big = "window.order.push('big:' + '" + std::string(25 * 1024 * 1024, 'x') + "'.length);";
            ui::eval(big);
            ui::eval("window.order.push('last');");
        })("eval"),
        el("button").id("channel").on("click", [log] { ui::spawn(count_from_page(log)); })("channel"),
        el("p").id("markup")("<img src=x onerror=\"window.pwned = 1\"> & <b>bold</b>"),
        el("svg").attr("viewBox", "0 0 10 10").attr("width", "10")(el("circle").attr("cx", "5").attr("cy", "5").attr("r", "4")),
        el("ol").id("log")(std::move(lines)));
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ui::WsHost host({.title = "probe",
                     .choose_files = [](const ui::FileRequest& request, auto done) {
                         // The second entry is no path: it carries the request's accept text, so a
                         // handler that logs its files also shows which filter was asked for.
                         std::string accept = request.accept;
                         done({"/videos/chosen take.mp4", "accept " + accept});
                     },
                     .take_dropped_files = [] { return std::vector<std::string>{"/music/song.mp3"}; }});
    auto url = host.start();
    if (!url) return 1;
    // Mounted before the address is printed, so whoever opens the page on reading it finds the
    // tree in place.
    host.mount(ui::component(Probe));
    std::printf("%s\n", url->c_str());
    // Standard output to a pipe is buffered in blocks; without the flush a waiting reader might
    // not see the address while the loop runs.
    std::fflush(stdout);
    // g_main_loop_run returns only after a quit, so the watch on standard input has to be set up
    // before it.
    ui_test::quit_when_stdin_closes(loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
