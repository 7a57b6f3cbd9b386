/*
 * Builds the left column from the signals it is given and turns clicks in it back into changes of
 * those signals. Sidebar reads the takes, makes one TakeRow for each, and places the import
 * control, the recording hint and up to three message lines above them. A chosen video goes from
 * start_import to import_task, which runs the import off the UI thread and then updates the list,
 * the selection and the tab. The small text and width helpers depend on their arguments alone.
 */
#include "app/views/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/shell/show_in_explorer.hpp"
#include "app/store/import.hpp"
#include "base/file.hpp"
#include "platform/capture_exclusion.hpp"
#include "platform/screen_cast.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::views {

using ui::el;
using ui::Element;

// The finite check has to come before the clamp: a NaN compares false with both limits and would
// pass through min and max unchanged. So NaN or no value gives 260, 150 gives 200 and 900 gives
// 520.
double sidebar_width_of(const std::optional<double>& stored) {
    double width = stored && std::isfinite(*stored) ? *stored : 260.0;
    return std::min(std::max(width, 200.0), 520.0);
}

std::string duration_text(double seconds) {
    // Half a nanosecond below a whole second counts as that second; what can't be a length
    // of a recording shows as nothing recorded.
    double whole = std::floor(seconds + 5e-10);
    // Infinity and NaN fail the first test, and a negative length the second; they all show as
    // 0:00.
    if (!std::isfinite(whole) || whole < 0) whole = 0;
    // The cap keeps the conversion to an integer in range, as converting a larger double than
    // uint64_t can hold is undefined.
    whole = std::min(whole, 1e15);
    auto total = static_cast<uint64_t>(whole);
    // Minutes run on past an hour: 3725 seconds gives 3725 / 60 = 62 and 3725 % 60 = 5, so
    // "62:05".
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string take_meta_text(const store::Take& take) {
    if (!take.project) return "";
    return fmt::format("{} \u00b7 {}\u00d7{} \u00b7 ", duration_text(take.project->duration), take.project->width,
                       take.project->height);
}

// The path and the signals are taken by value because the coroutine outlives the call that starts
// it; references could dangle after the co_await.
ui::Task import_task(std::string path, ViewSignals view, ui::Signal<Tab> tab) {
    auto job = ui::blocking([path] { return store::import_take(path); });
    auto result = co_await job;
    // Cleared before the results are looked at, so that the progress line goes away on failure as
    // well as on success.
    view.processing.set(std::nullopt);
    if (!result) {
        view.error_line.set("Can't import that video: " + result.error().message);
        co_return;
    }
    // There are two layers of result: the outer one, checked above, belongs to the blocking call,
    // and this inner one to import_take. Only when both hold may the folder be taken out with the
    // double dereference below.
    if (!*result) {
        view.error_line.set("Can't import that video: " + result->error().message);
        co_return;
    }
    // The list is refreshed before the new folder is selected, so the selection names a take that
    // the scan had a chance to include.
    view.takes.set(store::scan_takes());
    view.selected.set(**result);
    tab.set(Tab::Takes);
}

namespace {

// A change event without files does nothing, and of several files only the first is imported. The
// progress line is set before the task starts, because import_task is what clears it.
void start_import(const ui::Event& event, const ViewSignals& view, ui::Signal<Tab> tab) {
    if (event.files.empty()) return;
    view.processing.set("Importing the video\u2026");
    ui::spawn(import_task(event.files.front(), view, tab));
}

}  // namespace

std::string recording_hint(bool shortcut_registered, bool windows_left_out) {
    // The claim about our windows is made only where the system keeps them out of a capture.
    const char* left_out = windows_left_out ? " Its windows are left out." : "";
    if (shortcut_registered)
        return fmt::format("{} or Vesperlark's icon in the {} records from any app.{}", "Ctrl+Shift+2",
                           "notification area", left_out);
    return fmt::format("Vesperlark's icon in the {} records from any app.{}", "notification area", left_out);
}

namespace {

// No text gives no element, so the caller can pass the result straight into its slot and the
// paragraph is left out.
std::optional<Element> message(const OptionalText& text, const char* cls) {
    if (!text) return std::nullopt;
    return el("p").cls(cls)(base::plain_error_text(*text));
}

}  // namespace

// The two pointers in the props need to hold only during this call. The click handlers run later,
// so they capture copies of the folder and the signals and never the pointers.
Element TakeRow(const TakeRowProps& p) {
    const store::Take& take = *p.take;
    const ViewSignals& view = *p.view;
    bool compacting = view.compacting.read().contains(take.folder);
    const auto& selected = view.selected.read();
    bool on = selected && *selected == take.folder;

    auto select_take = [selected = view.selected, tab = p.tab, folder = take.folder] {
        selected.set(folder);
        tab.set(Tab::Takes);
    };
    auto show_take_recording = [folder = take.folder] { shell::show_in_explorer(folder / "screen.mov"); };
    auto ask_delete_take = [pending = p.pending_deletion, folder = take.folder] { pending.set(folder); };

    std::optional<Element> trash;
    // A take that is being compacted gets no trash button, so its deletion can't be asked for from
    // this row meanwhile.
    if (!compacting)
        trash = el("button")
                    .cls("item-trash")
                    .attr("title", "Move to the Trash\u2026")
                    .on("click", ask_delete_take, {.stop_propagation = true})("\U0001F5D1");
    // The whole row selects the take on a click. The folder and trash buttons lie inside it and
    // stop propagation; without that, using them would also change the selection and switch to the
    // Takes tab.
    return el("li")
        .key(take.name)
        .cls(on ? "on" : "")
        .on("click", select_take)(
            el("span").cls("name")(take.name),
            el("span").cls("meta")(take_meta_text(take),
                                   compacting ? std::string("compacting\u2026") : fmt::format("{} MB", take.size / 1000000),
                                   el("button")
                                       .cls("link")
                                       .attr("title", "Show in folder")
                                       .on("click", show_take_recording, {.stop_propagation = true})("Folder")),
            std::move(trash));
}

Element RecordSettings(const RecordSettingsProps& p) {
    (void)p.settings.read();
    std::optional<Element> source_choice;  // one source here: nothing to choose
    std::optional<Element> sound_choice;   // the computer's sound is not recorded here
    std::optional<Element> shortcut_note;
    if (platform::wayland_session()) shortcut_note = el("p").cls("hint")(std::string(wayland_shortcut_text));
    return el("div").cls("record-settings")(std::move(source_choice), std::move(sound_choice), std::move(shortcut_note));
}

Element Sidebar(const ViewSignals& view, ui::Signal<bool> shown, ui::Signal<Tab> tab,
                ui::Signal<std::optional<TakeFolder>> pending_deletion, bool shortcut_registered) {
    double width = sidebar_width_of(view.settings.read().sidebar_width);
    auto hide_sidebar = [shown] { shown.set(false); };
    // Choosing an area counts as busy too, even if the recorder's state is still Idle.
    bool busy = !std::holds_alternative<Idle>(view.recorder.read()) || view.choosing_area.read();
    const auto& takes = view.takes.read();

    std::optional<Element> empty_line;
    if (takes.empty()) empty_line = el("p").cls("empty")("No recordings yet.");
    std::vector<Element> rows;
    rows.reserve(takes.size());
    // Rows are built by a direct call, which suits props that point into the list being read here.
    // RecordSettings below is mounted as a component instead, with props that hold signals and can
    // be compared.
    for (const store::Take& take : takes) rows.push_back(TakeRow({&take, &view, pending_deletion, tab}));

    // A hidden sidebar is still built in full; only the hidden attribute changes.
    return el("nav")
        .cls("sidebar")
        .attr("hidden", !shown.read())
        .style("width", fmt::format("{}px", width))(
            el("header")(
                el("h2")("Recordings"),
                el("div").cls("header-actions")(
                    el("label")
                        .cls("button link")
                        .attr("title",
                              "Import an MP4 or MOV made elsewhere, to give it a background, cuts, speed and music and "
                              "export it")("Import video\u2026",
                                           el("input")
                                               .attr("type", "file")
                                               .attr("accept", "video/mp4,video/quicktime,.mp4,.mov,.m4v")
                                               .attr("hidden", true)
                                               .on("change", [view, tab](const ui::Event& e) { start_import(e, view, tab); })),
                    el("button").cls("panel-toggle").attr("title", "Hide recordings").on("click", hide_sidebar)("\u2039"))),
            ui::component(RecordSettings, {view.settings, view.windows, view.chosen_window, busy}),
            el("p").cls("hint")(recording_hint(shortcut_registered, platform::can_exclude_from_capture)), message(view.error_line.read(), "error"),
            message(view.stop_notice.read(), "error"), message(view.processing.read(), "hint"), std::move(empty_line),
            el("ul").cls("takes")(std::move(rows)));
}

}  // namespace vesperlark::views
