/*
 * Draws the library page: a list of items that can be searched and filtered, a form for planning a
 * new one, and a drop target for files. Each render of LibraryView narrows the items to indices
 * with refresh_shown, cuts out the part near the view with plan_window and builds a LibraryRow for
 * each row in it. The script in the page measures those rows and reports back to follow_window,
 * which updates the shared RowWindow and bumps a signal so that the page renders again. ShownList
 * and RowWindow live across renders and are changed in place. Handlers that edit the library read
 * it anew into the items signal afterwards.
 */
#include "shellworks/ui/library/view.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file.hpp"

#include "base/unicode.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/search.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/link.hpp"
#include "ui/runtime.hpp"

namespace shellworks::views::library {

namespace lib = shellworks::library;
using ui::el;
using ui::Element;
using ui::Event;

namespace {

using ErrorLine = ui::Signal<std::optional<std::string>>;

// What the planning form holds while it is open. LibraryView keeps it in an optional, and an empty
// optional means that the form is closed, so there is no separate flag to keep in step. The date
// stays text, as the date field gives it.
struct PlanDraft {
    std::string title;
    std::string date;
    lib::MediaKind kind = lib::MediaKind::Video;
    std::string notes;
};

// The handler as the opening operations take it.
OpenHandler handler_of(ui::Callback<std::string> on_open) {
    return [on_open](const std::string& open) { on_open(open); };
}

// A success clears the line, so a message left by an earlier action goes away as soon as a later
// one works.
void show_outcome(const ErrorLine& error, const base::Result<void>& outcome) {
    if (outcome) error.set(std::nullopt);
    else error.set(outcome.error().message);
}

// A failure of a row's action as a person reads it: what failed, for which item, and why in
// plain words where the system's words say only that the folder can't be written.
std::string failure_of(std::string_view action, const std::string& title, const base::Error& error) {
    // The cause is known only by its text: the message must equal the system's words for the code
    // exactly. A message with a path or anything else around those words is passed on as it is.
    std::string why = error.message;
    for (int code : {EROFS, EACCES, EPERM})
        if (why == base::os_error_text(code)) why = "the library folder can't be written";
    if (why == base::os_error_text(ENOSPC)) why = "the disk is full";
    // The format below ends the sentence itself, so a full stop already there would be doubled.
    // Action "remove", title "Intro" and a full disk give "Couldn't remove Intro: the disk is
    // full."
    if (why.ends_with('.')) why.pop_back();
    return fmt::format("Couldn't {} {}: {}.", action, title, why);
}

void show_change(const ErrorLine& error, std::string_view action, const std::string& title,
                 const base::Result<void>& outcome) {
    if (outcome) error.set(std::nullopt);
    else error.set(failure_of(action, title, outcome.error()));
}

// Any failure of stat counts as missing, not only an absent file. Links are followed, so a link
// whose target is gone is missing too.
bool file_missing(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0;
}

// A file name on disk is plain bytes and need not be valid UTF-8, so it is put through the
// sanitizer before it becomes text in the page.
std::string file_name(const std::filesystem::path& path) { return base::sanitize_utf8(path.filename().native()); }

// Cuts at each comma and neither trims nor drops anything: "a, b," gives "a", " b" and an empty
// piece. Empty text gives one empty piece, so the result has at least one element.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

Element status_select(const Item& item, const RowContext& context) {
    // A post keeps its select so that the status can be seen, but disabled: it is changed in
    // Harborline, as the tooltip says, and not by hand here.
    bool post = lib::is_post(item.kind);
    std::vector<Element> options;
    for (lib::MediaStatus s : lib::all_statuses)
        options.push_back(el("option").attr("value", std::string(lib::status_word(s))).selected(s == item.status)(
            std::string(lib::status_label(s))));
    auto select = el("select")
                      .cls("kit-lib-select kit-status-select kit-status-" + std::string(lib::status_word(item.status)))
                      .attr("title", post ? "Set by Harborline: publish or schedule it there" : "Where it stands");
    if (post) select.attr("disabled", true);
    // The handler runs long after the row was built, so it holds copies of the id and title rather
    // than a reference to the item. The items are read again even when the save failed, so that
    // the page goes by what is stored and not by what was picked. A value that names no status
    // changes nothing.
    select.on("change", [id = item.id, title = item.title, error = context.error, items = context.items](const Event& e) {
        auto status = lib::status_from_name(e.value);
        if (!status) return;
        show_change(error, "save the status of", title, lib::set_item_status_by_hand(id, *status));
        items.set(lib::library_items());
    });
    return std::move(select)(std::move(options));
}

// The page's shown items, worked out again only when the items, the filter, the chosen status
// or the search text changed; an item's search text is made once, at the first search, and kept
// while its file doesn't change.
struct ShownList {
    // All ones means that nothing was worked out yet, which makes the first refresh do the full
    // work. The search texts have a version of their own because a refresh without search words
    // leaves them as they were, so they may lag behind the items.
    uint64_t items_version = ~uint64_t(0);
    LibraryFilter filter = filter_media;
    std::optional<lib::MediaStatus> status;
    std::string query;
    uint64_t texts_version = ~uint64_t(0);  // of the items the search texts are for
    // Holding the old list also keeps its items alive. refresh_shown compares items by address,
    // and an address could otherwise be taken over by a new item, which would then get another
    // item's text.
    lib::ItemList texts_of;                 // those items
    std::vector<std::string> search_texts;  // by item
    // Positions in the item list of items_version, in that list's order. They mean nothing for
    // another version, so the list must be refreshed before they are used with newer items.
    std::vector<uint32_t> shown;            // indices into the items
};

void refresh_shown(ShownList& list, const Items& items, LibraryFilter filter, std::optional<lib::MediaStatus> status,
                   const std::string& query) {
    const lib::ItemList& all = items.peek();
    bool new_items = list.items_version != items.version();
    // Scrolling, dragging and typing in the form all render the page again, and most of those
    // renders end here. The version is compared instead of the items, which would cost a walk
    // through the list.
    if (!new_items && list.filter == filter && list.status == status && list.query == query) return;
    list.items_version = items.version();
    list.filter = filter;
    list.status = status;
    list.query = query;
    list.shown.clear();
    const std::vector<std::string> words = lib::query_words(query);
    // Without search words the texts aren't needed, so they are left stale. The next search then
    // compares with the items they were made for, however many versions ago that was.
    if (!words.empty() && list.texts_version != items.version()) {
        std::unordered_map<const Item*, size_t> before;
        before.reserve(list.texts_of.size());
        // An unchanged item is the same object in both lists, so its address finds its old text.
        // If B of A, B, C was edited, the texts of A and C are moved over and only the new B has
        // its text made. Moving is fine since the old texts are replaced right after.
        for (size_t i = 0; i < list.texts_of.size(); ++i) before.emplace(list.texts_of.shared(i).get(), i);
        std::vector<std::string> texts;
        texts.reserve(all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            auto it = before.find(all.shared(i).get());
            texts.push_back(it != before.end() ? std::move(list.search_texts[it->second]) : lib::item_search_text(all[i]));
        }
        // These three change together: search_texts[i] must belong to item i of texts_of, and
        // texts_version must be that list's version. The filter loop below relies on it when it
        // looks up a text by the item's index.
        list.search_texts = std::move(texts);
        list.texts_of = all;
        list.texts_version = items.version();
    }
    // An item must pass all three tests, with the text match last as it is the costliest. Going in
    // list order keeps the shown indices ascending, so the rows keep the library's own order.
    for (size_t i = 0; i < all.size(); ++i) {
        const Item& item = all[i];
        if (!filter_admits(filter, item)) continue;
        if (status && item.status != *status) continue;
        if (!words.empty() && !lib::search_text_matches(list.search_texts[i], words)) continue;
        list.shown.push_back(static_cast<uint32_t>(i));
    }
}

// Makes the items' search texts on the blocking pool as the page opens, so that the first
// keystroke in the search field finds them made; a search that comes first makes them itself.
ui::Task prepare_search_texts(std::shared_ptr<ShownList> list, Items items) {
    constexpr uint64_t none = ~uint64_t(0);
    if (list->texts_version != none) co_return;
    // The list and its version are taken together before the job starts. The pool thread works on
    // this copy alone, and the texts can later be stored with the very items they were made from
    // even if the signal has moved on.
    lib::ItemList all = items.peek();
    const uint64_t version = items.version();
    auto job = ui::blocking([all] {
        std::vector<std::string> texts;
        texts.reserve(all.size());
        for (size_t i = 0; i < all.size(); ++i) texts.push_back(lib::item_search_text(all[i]));
        return texts;
    });
    auto texts = co_await job;
    // Checked a second time because a search may have made the texts while the job ran, and those
    // must not be replaced by older ones. If only the items changed meanwhile, the result is still
    // kept under its old version, and the next search reuses the texts of the unchanged items.
    if (!texts || list->texts_version != none) co_return;
    list->search_texts = std::move(*texts);
    list->texts_of = std::move(all);
    list->texts_version = version;
}

// Only the rows in and near the visible part of the list are in the page; the rest is padding
// of their measured (or, before they were seen, average) height, so the scrollbar reads as if
// every row were there. The page reports where the list is seen and how tall its rows are.
struct RowWindow {
    // Entries stay when a row leaves the page, so scrolling back or changing the filter finds the
    // known height again instead of the average.
    std::unordered_map<std::string, double> heights;  // by item id, with the gap below
    // The running sum and number of the heights in the map, so that the average needs no walk
    // through it. Whoever changes a height must change the sum by the same amount. Before the
    // first measurement a row counts as 120 pixels.
    double measured = 0, measured_count = 0;
    double view_top = 0, view_height = 1200;  // the visible part, from the list's top edge
    double gap = 6;                           // between two rows
    // Raised by each render and written to the list's data-window attribute. A report carries it
    // back, which tells whether its row positions fit the ids held here.
    uint64_t generation = 0;                  // of the rows in the page, as the list tells it
    std::vector<std::string> ids;             // the ids of the rows in the page, in order
    std::optional<std::string> focused;       // the item of the row holding the focus

    double average() const { return measured_count ? measured / measured_count : 120; }
    double height_of(const std::string& id) const {
        auto it = heights.find(id);
        return it == heights.end() ? average() : it->second;
    }
};

// A screen's height above and below what is seen.
constexpr double kMargin = 900;

// The rows first up to but not including last, as positions among the shown items and not in the
// whole library, with the pixel heights of what lies before and after them.
struct WindowPlan {
    size_t first = 0, last = 0;
    double above = 0, below = 0;
};

// Walks the rows from the top, adding heights. With 100 rows of 120 pixels, view_top 3000 and
// view_height 800, the range wanted is 2100 to 4700. Rows 0 to 16 end by 2040 and are skipped, so
// first is 17 and above 2040. Rows are taken until y reaches 4800, so last is 40, and the 60 rows
// left make below 7200. The sum is 12000, the height of the full list.
WindowPlan plan_window(const RowWindow& w, const lib::ItemList& all, const std::vector<uint32_t>& shown) {
    WindowPlan plan;
    const double from = w.view_top - kMargin, to = w.view_top + w.view_height + kMargin;
    double y = 0;
    size_t i = 0;
    for (; i < shown.size(); ++i) {
        double h = w.height_of(all[shown[i]].id);
        // The first row that reaches past the upper bound starts the window, even if it begins
        // above it. When a filter has made the list end before that bound, the loop runs out: no
        // row is in the window and the whole height is above, until a report brings a new
        // view_top.
        if (y + h > from) break;
        y += h;
    }
    plan.first = i;
    plan.above = y;
    for (; i < shown.size() && y < to; ++i) y += w.height_of(all[shown[i]].id);
    plan.last = i;
    for (; i < shown.size(); ++i) plan.below += w.height_of(all[shown[i]].id);
    return plan;
}

// Reports the list's place in its scrolling box and the heights of the rows in the page, at
// most once a frame, and keeps the first row on screen where it was when rows above it come
// or go (the view has no scroll anchoring of its own); at the end of the list it stays there.
constexpr std::string_view window_script = R"(
const list = document.querySelector('.kit-lib-list');
if (!list) return;
let box = list.parentElement;
while (box && box !== document.body) {
  const o = getComputedStyle(box).overflowY;
  if (o === 'auto' || o === 'scroll') break;
  box = box.parentElement;
}
const page = !box || box === document.body;
const scroller = page ? document.scrollingElement : box;
const target = page ? window : box;
let anchor = null, anchorTop = 0, anchorScroll = 0, atEnd = false, queued = false;
const rows = () => Array.from(list.children).filter((c) => c.classList.contains('kit-lib-row'));
const remember = () => {
  const view = page ? { top: 0, bottom: innerHeight } : scroller.getBoundingClientRect();
  anchor = null;
  for (const row of rows()) {
    const r = row.getBoundingClientRect();
    if (r.bottom > view.top) { anchor = row; anchorTop = r.top; break; }
  }
  anchorScroll = scroller.scrollTop;
  atEnd = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
};
const report = () => {
  queued = false;
  if (!list.isConnected) { stop(); return; }
  const view = page ? { top: 0, height: innerHeight } : scroller.getBoundingClientRect();
  const top = Math.max(view.top, 0), bottom = Math.min(view.top + view.height, innerHeight);
  const gap = parseFloat(getComputedStyle(list).rowGap) || 0;
  const shown = rows();
  const heights = shown.map((row) => row.getBoundingClientRect().height + gap);
  // -1 when the focus is in none of the rows; -2 when it is on nothing (a moment between two
  // controls, or a control the render is replacing), which keeps the row held before.
  const focused = document.activeElement === document.body || !document.activeElement
    ? -2 : shown.findIndex((row) => row.contains(document.activeElement));
  remember();
  channel.send([Number(list.dataset.window || 0), top - list.getBoundingClientRect().top,
                Math.max(bottom - top, 0), heights, focused, gap]);
};
const soon = () => { if (!queued) { queued = true; requestAnimationFrame(report); } };
const scrolled = () => { remember(); soon(); };
// Only a real correction is made: setting the position ends a smooth scroll on its way.
const moved = new MutationObserver(() => {
  if (atEnd) {
    if (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) scroller.scrollTop = scroller.scrollHeight;
  } else if (anchor && anchor.isConnected) {
    // A scroll not yet told by its event (a person's, or a field scrolled into view) moved the
    // row too: only what the change moved is put back.
    const by = anchor.getBoundingClientRect().top - anchorTop + (scroller.scrollTop - anchorScroll);
    if (Math.abs(by) >= 1) {
      const before = scroller.scrollTop;
      scroller.scrollTop += by;
      anchorScroll += scroller.scrollTop - before;
    }
  }
  soon();
});
const sized = new ResizeObserver(soon);
// The view scrolls by keys the box that holds the node last clicked; once that row has left the
// page it would scroll nothing, so keys meant for the page scroll the list's box here.
const keys = (e) => {
  if (e.target !== document.body || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  const page = Math.max(scroller.clientHeight - 40, 40);
  const by = { PageDown: page, PageUp: -page, ArrowDown: 40, ArrowUp: -40, ' ': e.shiftKey ? -page : page }[e.key];
  if (e.key === 'Home') scroller.scrollTop = 0;
  else if (e.key === 'End') scroller.scrollTop = scroller.scrollHeight;
  else if (by) scroller.scrollTop += by;
  else return;
  e.preventDefault();
};
const stop = () => {
  list.removeEventListener('focusin', soon);
  list.removeEventListener('focusout', soon);
  target.removeEventListener('scroll', scrolled);
  window.removeEventListener('keydown', keys);
  moved.disconnect();
  sized.disconnect();
};
target.addEventListener('scroll', scrolled, { passive: true });
list.addEventListener('focusin', soon);
list.addEventListener('focusout', soon);
window.addEventListener('keydown', keys);
moved.observe(list, { childList: true, attributes: true, attributeFilter: ['data-window'] });
sized.observe(list);
sized.observe(scroller);
soon();
await new Promise(() => {});
)";

// Takes the page's reports: the heights it measured, where the list is seen; the page renders
// again when other rows are wanted or a measured height moves the padding.
ui::Task follow_window(std::shared_ptr<RowWindow> w, ui::Signal<uint64_t> moved) {
    // The script ends in a promise that never resolves, which keeps its listeners and the channel
    // in use while the page is open. The loop goes on until the channel gives no more reports.
    auto channel = ui::eval_channel(std::string(window_script));
    while (auto report = co_await channel.recv()) {
        // A report is six values: the generation, the top of the visible part, its height, the row
        // heights, the focused row and the gap. One of another shape is skipped without ending the
        // loop.
        if (!report->is_array() || report->as_array().size() != 6) continue;
        const auto& r = report->as_array();
        if (!r[0].is_number() || !r[1].is_number() || !r[2].is_number() || !r[3].is_array() || !r[4].is_number() ||
            !r[5].is_number())
            continue;
        bool changed = false;
        // Heights and focus are given by row position, so they can be tied to items only if the
        // report is about the rows of the latest render. A late report would put heights on the
        // wrong ids. The visible part doesn't depend on the rows and is taken from it all the
        // same, further down.
        if (static_cast<uint64_t>(r[0].as_double()) == w->generation) {
            const double at = r[4].as_double();
            // With -2 the held row is kept, with -1 it is let go, and from 0 up the number is a
            // place in ids. The script counts only rows and passes over the spacer, just as ids
            // does, so the two orders agree.
            std::optional<std::string> focused = at == -2 ? w->focused : std::nullopt;
            if (at >= 0 && at < static_cast<double>(w->ids.size())) focused = w->ids[static_cast<size_t>(at)];
            if (focused != w->focused) {
                w->focused = std::move(focused);
                changed = true;
            }
            if (std::abs(r[5].as_double() - w->gap) > 0.01) {
                w->gap = r[5].as_double();
                changed = true;
            }
            const auto& heights = r[3].as_array();
            for (size_t k = 0; k < heights.size() && k < w->ids.size(); ++k) {
                if (!heights[k].is_number()) continue;
                double h = heights[k].as_double();
                // A first measurement adds to both sum and count, a later one only shifts the sum.
                // With two rows summing to 300, one growing from 150 to 170 makes it 320 and the
                // average 160. Differences up to half a pixel are ignored, so that rounding
                // doesn't cause another render.
                auto [it, fresh] = w->heights.try_emplace(w->ids[k], h);
                if (fresh) {
                    w->measured += h, w->measured_count += 1;
                    changed = true;
                } else if (std::abs(it->second - h) > 0.5) {
                    w->measured += h - it->second;
                    it->second = h;
                    changed = true;
                }
            }
        }
        double top = r[1].as_double(), height = r[2].as_double();
        if (std::abs(top - w->view_top) > 0.5 || std::abs(height - w->view_height) > 0.5) {
            w->view_top = top;
            w->view_height = height;
            changed = true;
        }
        // Each render writes a new generation into the page, which makes the script report again.
        // Rendering only on a real change is what lets this circle come to rest; bumping the
        // signal for every report would keep it going for ever.
        if (changed) moved.set(moved.peek() + 1);
    }
}

}  // namespace

// The roles are the outer loop, so their order decides and not the order of the files: a video
// listed last still wins over an audio file listed first. With none of these roles the first file
// is taken, and without files the result is null. The pointer goes into the item's own files and
// is good only as long as they are.
const lib::File* main_file(const Item& item) {
    using R = lib::FileRole;
    for (R role : {R::Video, R::Audio, R::Clip, R::Source, R::Text, R::Image, R::Thumbnail})
        for (const lib::File& f : item.files)
            if (f.role == role) return &f;
    return item.files.empty() ? nullptr : &item.files.front();
}

Element LibraryRow(Item item, const RowContext& context) {
    const std::string label = app_label(item.app);
    const lib::File* main = main_file(item);
    std::optional<std::string> main_path;
    if (main) main_path = main->path.native();

    std::vector<Element> meta;
    meta.push_back(el("span")(label));
    meta.push_back(el("span")(item_day(item.date)));
    size_t missing = 0;
    // Every file is checked on disk, but only the first four are named. Six files with the last
    // one gone show four names, "+2 files" and "1 moved or deleted".
    for (size_t i = 0; i < item.files.size(); ++i) {
        const lib::File& f = item.files[i];
        bool gone = file_missing(f.path);
        if (gone) ++missing;
        if (i >= 4) continue;
        meta.push_back(el("span")
                           .cls(gone ? "kit-lib-file kit-missing" : "kit-lib-file")
                           .attr("title", base::sanitize_utf8(f.path.native()))(
                               std::string(lib::role_label(f.role)) + ": " + file_name(f.path)));
    }
    if (item.files.size() > 4) meta.push_back(el("span")("+" + std::to_string(item.files.size() - 4) + " files"));
    if (missing) meta.push_back(el("span").cls("kit-missing")(std::to_string(missing) + " moved or deleted"));

    std::optional<Element> notes;
    if (!item.notes.empty()) notes = el("p").cls("kit-lib-notes").attr("dir", "auto")(item.notes);

    std::optional<Element> links;
    if (!item.links.empty()) {
        std::vector<Element> buttons;
        for (const lib::Link& link : item.links)
            buttons.push_back(
                el("button")
                    .cls("kit-link")
                    .attr("title", "Open in " + std::string(lib::app_display_name(link.app)))
                    .on("click", [app = context.app, link_app = link.app, target = link.target,
                                  on_open = context.on_open, opening = context.opening, error = context.error] {
                        show_outcome(error, opening->open_item_in_app(app, link_app, target, handler_of(on_open)));
                    })("\u2192 " + link.label));
        links = el("div").cls("kit-lib-links")(std::move(buttons));
    }

    std::vector<Element> actions;
    // The button depends on the item having a file path, not on the file being there. If opening
    // fails, the reason appears in the error line.
    if (main_path)
        actions.push_back(el("button").cls("kit-chip").attr("title", "Open the file").on(
            "click", [path = *main_path, opening = context.opening, error = context.error] {
                show_outcome(error, opening->open_file(path));
            })("Play"));
    if (item.url)
        actions.push_back(el("button").cls("kit-chip").attr("title", *item.url).on(
            "click", [url = *item.url] { (void)shellworks::open_link(url); })("Online"));
    if (main_path)
        actions.push_back(el("button").cls("kit-chip").attr("title", "Show it in its folder").on(
            "click", [path = *main_path, opening = context.opening, error = context.error] {
                show_outcome(error, opening->show_file(path));
            })("Show"));
    // Only items the library itself holds, or ones still planned, can be taken out here. For any
    // other item the button is left off.
    if (item.app == "library" || item.status == lib::MediaStatus::Planned)
        actions.push_back(el("button")
                              .cls("kit-chip")
                              .attr("title", "Take it out of the library; the file stays where it is")
                              .on("click", [id = item.id, title = item.title, error = context.error,
                                            items = context.items] {
                                  show_change(error, "remove", title, lib::delete_item(id));
                                  items.set(lib::library_items());
                              })("Remove"));

    // The tags are shown joined by a comma and a space, and split_commas cuts the edited text at
    // the commas alone. "a, b" therefore goes to set_item_tags as "a" and " b", with the space
    // still on it.
    std::string tags_text;
    for (size_t i = 0; i < item.tags.size(); ++i) tags_text += (i ? ", " : "") + item.tags[i];

    // Titles, tags and notes in a right-to-left script read from their own start.
    auto name = el("button").cls("kit-lib-name").attr("title", "Open in " + label).attr("dir", "auto");
    // Opening takes the whole item, so the handler carries its own copy of it. The other handlers
    // in the row need only an id, a title or a path.
    name.on("click", [item, app = context.app, on_open = context.on_open, opening = context.opening,
                      error = context.error] {
        show_outcome(error, opening->open_item(app, item, handler_of(on_open)));
    });
    Element tags = el("input")
                       .cls("kit-lib-tags")
                       .attr("type", "text")
                       .attr("placeholder", "Tags")
                       .attr("dir", "auto")
                       .value(tags_text)
                       .on("change", [id = item.id, title = item.title, error = context.error,
                                      items = context.items](const Event& e) {
                           show_change(error, "save the tags of", title, lib::set_item_tags(id, split_commas(e.value)));
                           items.set(lib::library_items());
                       });
    // Keyed by the item, so that a row's fields stay with it when rows come and go above it.
    return el("div").key(item.id).cls("kit-lib-row")(
        el("div").cls("kit-lib-main")(
            el("div").cls("kit-lib-title")(el("span").cls("kit-lib-kind")(lib::item_kind_label(item)),
                                           std::move(name)(item.title)),
            el("div").cls("kit-lib-meta")(std::move(meta)), std::move(notes), std::move(links)),
        el("div").cls("kit-lib-side")(status_select(item, context), std::move(tags),
                                      el("div").cls("kit-lib-actions")(std::move(actions))));
}

// The hooks stand before any branch, so each render makes the same calls in the same order. The
// item list must be refreshed before the window is planned, and the window planned before the rows
// are built, since each step uses the one before.
Element LibraryView(const LibraryProps& props) {
    auto search = ui::use_signal(std::string());
    auto filter = ui::use_signal(LibraryFilter(filter_media));
    auto chosen = ui::use_signal(std::optional<lib::MediaStatus>());
    auto error = ui::use_signal(std::optional<std::string>());
    auto drag_over = ui::use_signal(false);
    auto draft = ui::use_signal(std::optional<PlanDraft>());
    Items items = props.items;

    // Held by shared pointer because the tasks started below use the same objects as the renders.
    // They are plain data and not signals, so a render can change them without asking for another;
    // the moved signal is what tells of a change that needs one.
    auto list = ui::use_hook<std::shared_ptr<ShownList>>([] { return std::make_shared<ShownList>(); });
    auto window = ui::use_hook<std::shared_ptr<RowWindow>>([] { return std::make_shared<RowWindow>(); });
    auto moved = ui::use_signal(uint64_t(0));
    ui::use_task([window, moved] { return follow_window(window, moved); });
    ui::use_task([list, items] { return prepare_search_texts(list, items); });

    const lib::ItemList& all = items.read();
    const std::string& query = search.read();
    const LibraryFilter current = filter.read();
    const auto status = chosen.read();
    (void)moved.read();
    refresh_shown(*list, items, current, status, query);
    // Counts all the matches and not just the rows put in the page, as the "of" text in the bar
    // needs.
    const size_t shown = list->shown.size();
    RowContext context{error, items, props.app, props.on_open, props.opening};
    WindowPlan span = plan_window(*window, all, list->shown);
    // The row holding the focus stays in the page with its neighbours wherever the list is
    // scrolled, so that the focus, a draft typed into it and the keys' order go on from it; the
    // rows between it and those in sight are a spacer of their height.
    std::vector<std::pair<size_t, size_t>> runs{{span.first, span.last}};
    if (window->focused) {
        for (size_t i = 0; i < list->shown.size(); ++i) {
            if (all[list->shown[i]].id != *window->focused) continue;
            // The focused row with one neighbour on each side, cut off at the ends of the list.
            // Focus on row 10 gives 9 up to but not including 12, and on row 0 it gives 0 up to 2.
            // If the item no longer passes the filter, the loop finds nothing and the window stays
            // as planned.
            std::pair<size_t, size_t> kept{i ? i - 1 : 0, std::min(i + 2, list->shown.size())};
            // For a window of 17 to 40, focus on row 3 gives 2 to 5, which becomes a run of its
            // own in front. Focus on row 15 gives 14 to 17, which touches the window, so both
            // become 14 to 40. There are thus at most two runs, in list order and with at least
            // one row between them.
            if (kept.second < span.first) runs.insert(runs.begin(), kept);
            else if (kept.first > span.last) runs.push_back(kept);
            else runs[0] = {std::min(kept.first, span.first), std::max(kept.second, span.last)};
            break;
        }
    }
    auto heights = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += window->height_of(all[list->shown[i]].id);
        return sum;
    };
    // The plan's sums hold only while the window's own edge is the outermost one. If the focused
    // run lies beyond it, the padding is summed again up to that run, and the spacer between the
    // runs makes up the rest.
    const double above = runs.front().first == span.first ? span.above : heights(0, runs.front().first);
    const double below = runs.back().second == span.last ? span.below : heights(runs.back().second, list->shown.size());
    // The number and the ids are renewed together with the rows. follow_window reads ids by the
    // row positions in a report, so the ids must be pushed in exactly the order in which the rows
    // are.
    window->generation++;
    window->ids.clear();
    std::vector<Element> rows;
    rows.reserve(span.last - span.first + 4);
    for (size_t r = 0; r < runs.size(); ++r) {
        // Each height includes the gap below its row, and the list puts a gap after the spacer as
        // well, so one gap comes off. Twelve hidden rows of 120 pixels with a gap of 6 give a
        // spacer of 1434.
        if (r > 0) {
            // Keyed like the rows, so that the rows are still matched by their items.
            double between = heights(runs[r - 1].second, runs[r].first) - window->gap;
            rows.push_back(el("div").key("\x1f spacer").cls("kit-lib-spacer").style(
                "height", fmt::format("{}px", std::lround(std::max(between, 0.0)))));
        }
        for (size_t i = runs[r].first; i < runs[r].second; ++i) {
            const Item& item = all[list->shown[i]];
            window->ids.push_back(item.id);
            rows.push_back(LibraryRow(item, context));
        }
    }

    std::vector<Element> filter_options;
    filter_options.push_back(el("option").attr("value", "media").selected(current == filter_media)(
        "Recordings, pictures, ideas"));
    filter_options.push_back(el("option").attr("value", "all").selected(current == filter_all)("Everything, posts too"));
    // A filter for a single kind is that kind's index in all_kinds, so the loop counter serves as
    // the filter value. The order of all_kinds therefore matters to the names and the selection
    // alike.
    for (size_t k = 0; k < lib::all_kinds.size(); ++k)
        filter_options.push_back(el("option")
                                     .attr("value", std::string(library_filter_name(LibraryFilter(k))))
                                     .selected(current == k)(std::string(lib::kind_label(lib::all_kinds[k]))));

    std::vector<Element> chips;
    chips.push_back(el("button").cls(status ? "kit-chip" : "kit-chip kit-on").on("click", [chosen] {
        chosen.set(std::nullopt);
    })("All"));
    for (lib::MediaStatus s : lib::all_statuses)
        chips.push_back(el("button")
                            .cls(status == s ? "kit-chip kit-on" : "kit-chip")
                            .on("click", [chosen, s] {
                                // A second click on the chosen status turns it off. The value is
                                // looked up at the click, so it doesn't depend on what was chosen
                                // when the chip was drawn.
                                if (chosen.peek() == s) chosen.set(std::nullopt);
                                else chosen.set(s);
                            })(el("span").cls("kit-dot kit-status-" + std::string(lib::status_word(s))),
                               std::string(lib::status_label(s))));

    auto bar = el("div").cls("kit-lib-bar")(
        el("input")
            .cls("kit-lib-search")
            .attr("type", "search")
            .attr("placeholder", "Search titles, tags, files\u2026")
            .value(query)
            .on("input", [search](const Event& e) { search.set(e.value); }),
        el("select").cls("kit-lib-select").on("change", [filter](const Event& e) {
            filter.set(library_filter_from_name(e.value));
        })(std::move(filter_options)),
        el("div").cls("kit-lib-chips")(std::move(chips)),
        el("span").cls("kit-lib-count")(std::to_string(shown) + " of " + std::to_string(all.size())),
        el("button")
            .cls("kit-chip")
            .attr("title", "Put a video, audio or post you mean to make on the calendar")
            .on("click", [draft] {
                // The same button closes the form, and what was typed into it is dropped. It opens
                // with today's date, so a title is all that is needed before it can be sent.
                if (draft.peek()) draft.set(std::nullopt);
                else draft.set(PlanDraft{.date = lib::today_text()});
            })("Plan\u2026"));

    std::optional<Element> plan;
    if (const auto& d = draft.read()) {
        std::vector<Element> kinds;
        for (lib::MediaKind k : {lib::MediaKind::Video, lib::MediaKind::Audio, lib::MediaKind::Blog,
                                 lib::MediaKind::Social})
            kinds.push_back(el("option").attr("value", std::string(lib::kind_name(k))).selected(d->kind == k)(
                std::string(lib::kind_label(k))));
        // Turns a small setter for one field into an event handler. The draft is checked first
        // because an event may arrive after the form was closed, and the setter needs a draft to
        // write to.
        auto edit = [draft](auto change) {
            return [draft, change](const Event& e) {
                if (draft.peek()) draft.update([&](std::optional<PlanDraft>& v) { change(*v, e.value); });
            };
        };
        auto put = el("button").cls("kit-chip kit-on");
        if (base::trim(d->title).empty() || d->date.empty()) put.attr("disabled", true);
        put.on("click", [draft, error, items](const Event& e) {
            if (!draft.peek()) return;
            // The fields as the page holds them: the draft may not have heard the last keys.
            PlanDraft p = *draft.peek();
            // The fields come by position, in the order of the form's elements below: title, date,
            // kind, notes. A field added or moved there must be matched here. With any other
            // number of fields the draft is used as it stands.
            if (e.fields.size() == 4) {
                p.title = e.fields[0];
                p.date = e.fields[1];
                // Set first, so that a name that matches no kind falls back to video. The title
                // and date are then checked again, because the button's disabled state went by the
                // draft and not by these fields.
                p.kind = lib::MediaKind::Video;
                for (lib::MediaKind k : lib::all_kinds)
                    if (lib::kind_name(k) == e.fields[2]) p.kind = k;
                p.notes = e.fields[3];
                if (base::trim(p.title).empty() || p.date.empty()) return;
            }
            auto planned = lib::plan_item(p.kind, p.title, p.date, p.notes, {});
            // On failure the draft is left alone, so the form stays open with its text and can be
            // sent again. Only a success closes it.
            if (!planned) {
                error.set("Couldn't plan it: " + planned.error().message);
                return;
            }
            draft.set(std::nullopt);
            error.set(std::nullopt);
            items.set(lib::library_items());
        }, {.with_fields = true});
        plan = el("div").cls("kit-lib-plan")(
            el("input")
                .cls("kit-lib-search")
                .attr("type", "text")
                .attr("placeholder", "What you'll make")
                .value(d->title)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.title = v; })),
            el("input")
                .cls("kit-lib-select")
                .attr("type", "date")
                .value(d->date)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.date = v; })),
            el("select").cls("kit-lib-select").on("change", edit([](PlanDraft& p, const std::string& v) {
                p.kind = lib::MediaKind::Video;
                for (lib::MediaKind k : lib::all_kinds)
                    if (lib::kind_name(k) == v) p.kind = k;
            }))(std::move(kinds)),
            el("textarea")
                .cls("kit-lib-notes-input")
                .attr("placeholder", "Outline, script, what to show")
                .value(d->notes)
                .on("input", edit([](PlanDraft& p, const std::string& v) { p.notes = v; })),
            std::move(put)("Put it on the calendar"));
    }

    std::optional<Element> error_line;
    if (const auto& e = error.read()) error_line = el("p").cls("kit-lib-error")(*e);
    // Item files nobody can read are named rather than left out without a word.
    std::vector<Element> unreadable;
    for (std::string& sentence : lib::unreadable_item_files())
        unreadable.push_back(el("p").cls("kit-lib-hint kit-lib-unreadable")(std::move(sentence)));

    // An empty library and a search without matches are told apart: the first explains how items
    // get here, the second only says that nothing matches.
    std::optional<Element> empty_note;
    if (all.empty())
        empty_note = el("div").cls("kit-lib-empty")(
            el("p")("Nothing here yet."),
            el("p")("Takes from Vesperlark, recordings from Fernwick and posts from Harborline show up here on their "
                    "own. Drop videos, audio or pictures here to add them."));
    else if (shown == 0)
        empty_note = el("p").cls("kit-lib-empty")("Nothing matches.");

    auto root = el("div").cls(drag_over.read() ? "kit-library kit-drop-over" : "kit-library");
    // The event repeats all the while something is dragged over the page, so the signal is set
    // only when it changes, sparing a render each time. The default must be prevented, or the
    // browser would not allow a drop here.
    root.on("dragover", [drag_over] { if (!drag_over.peek()) drag_over.set(true); }, {.prevent_default = true});
    root.on("dragleave", [drag_over] { drag_over.set(false); });
    root.on(
        "drop",
        [drag_over, error, items](const Event& e) {
            drag_over.set(false);
            std::vector<std::filesystem::path> paths(e.files.begin(), e.files.end());
            auto added = lib::add_library_files(paths);
            if (!added) {
                error.set("Couldn't add them: " + added.error().message);
                return;
            }
            // Files were dropped but none was taken, which is not an error of the call and would
            // otherwise look as if nothing had happened. A drop that brought no files at all isn't
            // given this message.
            if (added->empty() && !paths.empty()) {
                error.set("Nothing added: drop videos, audio or pictures that aren't in the library yet.");
                return;
            }
            error.set(std::nullopt);
            items.set(lib::library_items());
        },
        {.prevent_default = true});
    // The padding stands for the rows left out above and below, rounded to whole pixels. The
    // data-window attribute differs in each render, so the script's observer fires even when the
    // rows stay the same, and the next report carries the current generation.
    return ui::fragment(el("style")(std::string(library_css())),
                          std::move(root)(std::move(bar), std::move(plan), std::move(error_line), std::move(unreadable),
                                          std::move(empty_note), el("div")
                                              .cls("kit-lib-list")
                                              .attr("data-window", std::to_string(window->generation))
                                              .style("padding-top", fmt::format("{}px", std::lround(above)))
                                              .style("padding-bottom", fmt::format("{}px", std::lround(below)))(
                                                  std::move(rows)),
                                          el("p").cls("kit-lib-hint")("Drop videos, audio or pictures anywhere here "
                                                                      "to add them. Files stay where they are.")));
}

}  // namespace shellworks::views::library
