/*
 * Draws the picker window and carries the choice back to the application. A render takes the
 * scored files from picker_suggestions, narrows them by the search text and lays them out as rows
 * under headings. Handlers write to the signals in State, which the next render reads. A choice
 * leaves through on_pick: at once for a clicked row in single mode and for files from the disk, by
 * the Add button for ticked rows. Dismissal leaves through on_cancel, called by the window's own
 * handlers or by picker_keys when Escape is pressed outside the window.
 */
#include "shellworks/ui/picker/picker.hpp"

#include <map>
#include <memory>
#include <set>

#include "base/unicode.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/store.hpp"
#include "ui/runtime.hpp"

extern const std::string_view shellworks_ui_picker_css;

namespace shellworks::views::picker {

namespace lib = shellworks::library;
using ui::el;
using ui::Element;
using ui::Event;
using Path = std::filesystem::path;

namespace {

// Ticked files are kept in this order, so the Add button hands them over sorted by path, not in
// the order they were ticked. Paths that path_less can't tell apart count as one tick.
struct PathLess {
    bool operator()(const Path& a, const Path& b) const { return lib::path_less(a, b); }
};
using Chosen = std::set<Path, PathLess>;

struct Icon {
    const char* text;
    const char* word;
};

// The word becomes part of the row's class, as in kit-pick-video, so changing it changes what the
// style sheet has to match. Kinds without a case of their own show as text.
Icon icon_of(lib::MediaKind kind) {
    switch (kind) {
        case lib::MediaKind::Video: return {"\u25B6", "video"};
        case lib::MediaKind::Audio: return {"\u266A", "audio"};
        case lib::MediaKind::Image: return {"\u25A3", "image"};
        default: return {"\u00B6", "text"};
    }
}

// Event handlers hold copies of this struct; a write through a copy reaches the same signals the
// picker reads when it renders.
struct State {
    ui::Signal<std::string> query_text;
    ui::Signal<Chosen> chosen_paths;
    ui::Signal<std::optional<Path>> hovered_path;
    ui::Signal<bool> drag_over;
    ui::Signal<std::optional<std::string>> error_text;
    library::Items items;
};

// An empty list, as from a drop without files, changes nothing. If the library can't take the
// files, the error is shown and the application gets them all the same. on_pick comes after the
// last write to the picker's signals, since the application may close the picker in it.
void pick_from_disk(const State& s, const FilePickerProps& props, const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    std::vector<Path> paths(chosen.begin(), chosen.end());
    auto added = lib::add_library_files(paths);
    if (!added) s.error_text.set("Chosen, but not kept in the library: " + added.error().message);
    s.items.set(lib::library_items());
    props.on_pick(paths);
}

// The handlers copy the path and the callbacks they need, because the suggestion lives only as
// long as the render that made it.
Element picker_row(const PickerSuggestion& sug, const State& s, const FilePickerProps& props, bool ticked) {
    Icon icon = icon_of(sug.item_kind);
    std::vector<Element> meta;
    meta.push_back(el("span")(sug.detail));
    meta.push_back(el("span")(library::app_label(sug.item_app)));
    meta.push_back(el("span")(sug.day_text));
    if (!sug.draft_labels.empty()) {
        std::string title;
        for (size_t i = 0; i < sug.draft_labels.size(); ++i) title += (i ? "\n" : "") + sug.draft_labels[i];
        size_t n = sug.draft_labels.size();
        meta.push_back(el("span").cls("kit-pick-used").attr("title", title)(
            n == 1 ? std::string("In 1 draft") : "In " + std::to_string(n) + " drafts"));
    }
    std::optional<Element> reason;
    if (sug.reason) reason = el("span").cls("kit-pick-reason")(std::string(*sug.reason));
    return el("div")
        .key(sug.file_path.native())
        .cls(ticked ? "kit-pick-row kit-on" : "kit-pick-row")
        .attr("role", "button")
        .attr("tabindex", "0")
        .on("click",
            [s, path = sug.file_path, many = props.allow_many, on_pick = props.on_pick] {
                // In single mode a click is the whole choice: on_pick gets a list of one and
                // nothing is ticked.
                if (!many) return on_pick(std::vector<Path>{path});
                s.chosen_paths.update([&](Chosen& c) {
                    // Erasing tells whether the path was ticked: 1 means it was and is now gone, 0
                    // means it wasn't, so it goes in. One click ticks, the next unticks.
                    if (!c.erase(path)) c.insert(path);
                });
            })
        .on("mouseenter", [s, path = sug.file_path] { s.hovered_path.set(path); })(
            el("span").cls(std::string("kit-pick-kind kit-pick-") + icon.word)(icon.text),
            el("div").cls("kit-pick-main")(el("div").cls("kit-pick-title").attr("dir", "auto")(sug.shown_title),
                                           el("div").cls("kit-pick-meta")(std::move(meta))),
            std::move(reason),
            el("span")
                .cls("kit-dot kit-status-" + std::string(lib::status_word(sug.item_status)))
                .attr("title", std::string(lib::status_label(sug.item_status))),
            el("button")
                .cls("kit-pick-where")
                .attr("title", "Show in folder")
                .on("click",
                    [s, path = sug.file_path, opening = props.opening] {
                        // The button lies inside the row, so its click is stopped here; otherwise
                        // showing the folder would also pick or tick the file. A success clears an
                        // earlier error.
                        auto shown = opening->show_file(path.native());
                        if (shown) s.error_text.set(std::nullopt);
                        else s.error_text.set(shown.error().message);
                    },
                    {.stop_propagation = true})("\u2315"));
}

// While a picker is in the page, keys belong to it. The search box takes the focus at every
// opening (`autofocus` counts only once per page). A key whose target lies outside the picker
// window (after a click on the list the focus is on the page's body) reaches nothing behind
// the picker, such as the editor's shortcuts: Escape dismisses the picker, any other key sends
// the focus back to the search box. Keys inside the window are the window's handler's. The
// listener goes with the last picker; a newer picker's replaces it.
constexpr std::string_view picker_keys_script = R"(
const box = () => document.querySelector('.kit-pick-window .kit-lib-search');
if (window._kitPickKeys) window.removeEventListener('keydown', window._kitPickKeys, true);
const keys = (e) => {
  if (!document.querySelector('.kit-pick-window')) {
    window.removeEventListener('keydown', keys, true);
    if (window._kitPickKeys === keys) delete window._kitPickKeys;
    return;
  }
  const target = e.target instanceof Element ? e.target : null;
  if (target && target.closest('.kit-pick-window')) return;
  e.stopPropagation();
  e.preventDefault();
  if (e.key === 'Escape') channel.send(true);
  else if (box()) box().focus();
};
window._kitPickKeys = keys;
window.addEventListener('keydown', keys, true);
if (box()) box().focus();
)";

// Parameters by value: a coroutine keeps its own copies.
ui::Task picker_keys(std::shared_ptr<ui::Callback<>> on_cancel) {
    // The script sends a value only for Escape outside the window, so each message received is one
    // request to dismiss. The loop ends when the channel yields nothing true.
    auto channel = ui::eval_channel(std::string(picker_keys_script));
    while (co_await channel.recv()) {
        auto cancel = *on_cancel;  // a copy: the handler may unmount the picker while it runs
        cancel();
    }
}

}  // namespace

// The dot is added along with the separator, so extensions must come without one. An empty list
// gives an empty text.
std::string picker_accept_text(const std::vector<std::string>& extensions) {
    std::string out;
    for (size_t i = 0; i < extensions.size(); ++i) out += (i ? ",." : ".") + extensions[i];
    return out;
}

Element FilePicker(const FilePickerProps& props) {
    State s{ui::use_signal(std::string()), ui::use_signal(Chosen()), ui::use_signal(std::optional<Path>()),
            ui::use_signal(false), ui::use_signal(std::optional<std::string>()), library::use_library()};
    // The key task keeps this shared pointer, and each render puts the current on_cancel behind
    // it. Had the task captured the callback itself, it would go on calling the one it started
    // with.
    auto latest_cancel = ui::use_hook<std::shared_ptr<ui::Callback<>>>([] { return std::make_shared<ui::Callback<>>(); });
    *latest_cancel = props.on_cancel;
    ui::use_task([latest_cancel] { return picker_keys(latest_cancel); });
    const std::string& query = s.query_text.read();
    const Chosen& chosen = s.chosen_paths.read();
    uint64_t now = lib::now_seconds();
    auto suggestions = picker_suggestions(s.items.read(), props, now);
    // These point into suggestions, which must not be changed or sorted again while the lists
    // below are built.
    std::vector<const PickerSuggestion*> matching;
    for (const auto& sug : suggestions)
        if (picker_matches_query(sug, query)) matching.push_back(&sug);
    // The Suggested section needs a blank query and at least seven matches, and takes up to four
    // rows from the top. Six matches show as a plain list without headings; seven matches for a
    // typed query get application headings but no Suggested section. The minimum of seven also
    // keeps the index below four within the list.
    size_t n = 0;
    if (base::trim(query).empty() && matching.size() >= 7)
        for (size_t i = 0; i < 4; ++i)
            if (matching[i]->reason) ++n;
    const bool headings = n > 0 || matching.size() > 6;

    std::vector<Element> list;
    // Two different empties: nothing in the library fits the request, or files fit but the search
    // text hides them all.
    if (suggestions.empty())
        list.push_back(el("div").cls("kit-pick-empty")(
            el("p")("Nothing in the library fits yet."),
            el("p")("What Vesperlark, Fernwick and Harborline make shows here on its own. Drop a file here or choose "
                    "one from the disk below.")));
    else if (matching.empty())
        list.push_back(el("p").cls("kit-pick-empty")("Nothing matches \u201C" + query + "\u201D."));
    if (n > 0) {
        list.push_back(el("h3").key("section Suggested").cls("kit-pick-section")("Suggested"));
        for (size_t i = 0; i < n; ++i)
            list.push_back(picker_row(*matching[i], s, props, chosen.count(matching[i]->file_path) > 0));
    }
    // A vector instead of a map keeps the applications in the order of their best remaining row.
    // Rows from B, A, B give section B with two rows, then A with one. Starting at n keeps
    // suggested rows from appearing twice.
    std::vector<std::pair<std::string, std::vector<const PickerSuggestion*>>> sections;
    for (size_t i = n; i < matching.size(); ++i) {
        std::string label = library::app_label(matching[i]->item_app);
        auto at = std::find_if(sections.begin(), sections.end(), [&](auto& sec) { return sec.first == label; });
        if (at == sections.end()) at = sections.insert(sections.end(), {label, {}});
        at->second.push_back(matching[i]);
    }
    for (auto& [label, rows] : sections) {
        // The prefix keeps a heading's key apart from the rows' keys, which are file paths.
        if (headings) list.push_back(el("h3").key("section " + label).cls("kit-pick-section")(label));
        for (const auto* row : rows) list.push_back(picker_row(*row, s, props, chosen.count(row->file_path) > 0));
    }

    std::optional<Element> error;
    if (const auto& e = s.error_text.read()) error = el("p").cls("kit-lib-error")(*e);
    const auto& hovered = s.hovered_path.read();

    // The input is hidden and placed inside the label in the window's foot, so a click on that
    // label opens the file dialog.
    auto file_input = el("input").attr("type", "file").attr("hidden", true).attr("accept",
                                                                                 picker_accept_text(props.extensions));
    if (props.allow_many) file_input.attr("multiple", true);
    file_input.on("change", [s, props](const Event& e) { pick_from_disk(s, props, e.files); });
    std::optional<Element> add;
    // Ticks outlast the search: a ticked file that the query now hides still counts in the label
    // and is still handed over.
    if (props.allow_many) {
        size_t ticked = chosen.size();
        auto button = el("button").cls("kit-chip kit-on");
        if (!ticked) button.attr("disabled", true);
        button.on("click", [s, on_pick = props.on_pick] {
            // Looked up at the click, so the list holds what is ticked at that moment rather than
            // at the render.
            const Chosen& c = s.chosen_paths.peek();
            on_pick(std::vector<Path>(c.begin(), c.end()));
        });
        add = std::move(button)(ticked == 0   ? std::string("Add")
                                : ticked == 1 ? std::string("Add 1 file")
                                              : "Add " + std::to_string(ticked) + " files");
    }

    // The front of the matches is also the top row on the screen, with or without headings, so
    // Enter takes what the person sees first. With many allowed Enter picks nothing.
    std::optional<Path> first;
    if (!matching.empty()) first = matching.front()->file_path;
    auto window = el("div").cls(s.drag_over.read() ? "kit-pick-window kit-drop-over" : "kit-pick-window");
    // The window lies within the backdrop, whose click cancels. This empty handler stops clicks
    // inside the window from reaching it and closing the picker.
    window.on("click", [] {}, {.stop_propagation = true});
    window.on(
        "keydown",
        [props, first](const Event& e) {
            // Keys pressed inside the window are passed over by the page script and arrive here,
            // so one press of Escape cancels once.
            if (e.key == "Enter") {
                if (!props.allow_many && first) props.on_pick(std::vector<Path>{*first});
            } else if (e.key == "Escape") {
                props.on_cancel();
            }
        },
        {.stop_propagation = true});
    // The browser accepts a drop only where the default of dragover is prevented. The event
    // repeats while the pointer stays, so the signal is written only when it changes.
    window.on("dragover", [s] { if (!s.drag_over.peek()) s.drag_over.set(true); }, {.prevent_default = true});
    // This also fires when the pointer moves onto a child of the window; the next dragover then
    // sets the mark again.
    window.on("dragleave", [s] { s.drag_over.set(false); });
    window.on(
        "drop",
        [s, props](const Event& e) {
            // A drop brings no dragleave, so the mark is cleared here. Preventing the default
            // keeps the browser from opening the file itself.
            s.drag_over.set(false);
            pick_from_disk(s, props, e.files);
        },
        {.prevent_default = true});

    // The list's mouseleave, not the rows', clears the hovered path: going from row to row
    // replaces the path in the foot without a flash of the standing text.
    return ui::fragment(
        el("style")(std::string(library::library_css())), el("style")(std::string(shellworks_ui_picker_css)),
        el("div").cls("kit-pick-backdrop").on("click", [on_cancel = props.on_cancel] { on_cancel(); })(
            std::move(window)(
                el("div").cls("kit-pick-head")(
                    el("h2")(props.heading),
                    el("button")
                        .cls("kit-pick-close")
                        .attr("title", "Close (Esc)")
                        .on("click", [on_cancel = props.on_cancel] { on_cancel(); })("\u00D7")),
                el("input")
                    .cls("kit-lib-search")
                    .attr("type", "search")
                    .attr("autofocus", true)
                    .attr("placeholder", "Search by name, tag or app\u2026")
                    .value(query)
                    .on("input", [s](const Event& e) { s.query_text.set(e.value); }),
                std::move(error),
                el("div").cls("kit-pick-list").on("mouseleave", [s] { s.hovered_path.set(std::nullopt); })(
                    std::move(list)),
                el("div").cls("kit-pick-foot")(
                    // The span runs right to left so that a long path is cut at its start; the
                    // text inside keeps its own direction, or its dots and slashes would move.
                    el("span").cls("kit-pick-path")(el("bdi")(hovered ? base::sanitize_utf8(hovered->native())
                                                                      : std::string("Files stay where each app keeps them."))),
                    el("label")
                        .cls("kit-pick-disk")
                        .attr("title", "Choose a file that isn't in the library yet")("From the disk\u2026",
                                                                                      std::move(file_input)),
                    std::move(add)))));
}

}  // namespace shellworks::views::picker
