/*
 * Turns the window's state into one element tree: App gathers the signals, hands them to helpers,
 * callbacks and tasks that write to them, and builds the tree from their current values. A
 * settings change made here updates the settings signal and then calls save_shown_settings, which
 * is given the problem signal that the banner and the region section display. Resizing the sidebar
 * spans two elements, the edge where a drag begins and a sheet that follows the pointer, joined by
 * resize_drag. The recording parts reach the window and the library through a table of functions
 * instead of through App.
 */
#include "app/app.hpp"

#include <algorithm>
#include <cmath>

#include "app/editor/screen/editor.hpp"
#include "app/editor/export/panel.hpp"
#include "app/editor/transcript/panel.hpp"
#include "app/mcp/dialog.hpp"
#include "app/publish/publish.hpp"
#include "app/recording/use_recording.hpp"
#include "app/store/recovery.hpp"
#include "app/views/background.hpp"
#include "app/views/banner.hpp"
#include "app/views/delete_dialog.hpp"
#include "app/views/main_window.hpp"
#include "app/views/sidebar.hpp"
#include "appdata/settings_save.hpp"
#include "base/file.hpp"
#include "export/passes.hpp"
#include "platform/capture_exclusion.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/header.hpp"
#include "shellworks/ui/library/calendar.hpp"
#include "shellworks/ui/library/view.hpp"
#include "shellworks/ui/region.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "shellworks/ui/settings.hpp"
#include "shellworks/ui/theme.hpp"
#include "ui/runtime.hpp"

extern const std::string_view vesperlark_app_css;

namespace vesperlark {

using ui::component;
using ui::el;
using ui::Element;
using namespace views;
namespace kit = shellworks::views;

// The joined text is a function-local static, built on the first call, so the returned view stays
// valid for the rest of the program. The order matters to CSS: where two rules have equal weight,
// the editor, export and transcript sheets override the app's own, which comes first.
std::string_view app_stylesheet() {
    static const std::string sheet = std::string(vesperlark_app_css) + std::string(editor::editor_stylesheet()) +
                                    std::string(editor::export_panel::export_stylesheet()) +
                                    std::string(editor::transcript::transcript_stylesheet());
    return sheet;
}

// The new width is the starting width plus the distance the pointer has moved since the press.
// With a drag of (300, 260), x = 350 gives 310, x = 700 gives 660 and is held to 520, and x = 100
// gives 60 and is raised to 200.
double dragged_sidebar_width(std::pair<double, double> drag, double x) {
    return std::min(std::max(drag.second + (x - drag.first), 200.0), 520.0);
}

namespace {

using Folder = std::optional<TakeFolder>;
using Drag = std::optional<std::pair<double, double>>;

// These strings are the ones ai_region_of accepts, and App also passes them to the kit's
// parse_region, so a new region needs its id in both functions here and in the kit.
std::string_view region_id(core::AiRegion region) {
    switch (region) {
        case core::AiRegion::Europe: return "europe";
        case core::AiRegion::China: return "china";
        case core::AiRegion::Usa: return "usa";
    }
    // Reached just for a value outside the three enumerators; the switch has no default, which
    // lets a compiler warn when an enumerator is added without a case.
    return "";
}

// The match is exact and case-sensitive, and an id without an enumerator gives nullopt rather than
// falling back to some region.
std::optional<core::AiRegion> ai_region_of(std::string_view id) {
    if (id == "europe") return core::AiRegion::Europe;
    if (id == "china") return core::AiRegion::China;
    if (id == "usa") return core::AiRegion::Usa;
    return std::nullopt;
}

// The two text pointers refer to string literals, so a look can be copied and kept without owning
// them. The returns in record_look that leave out count get an empty one.
struct RecordLook {
    const char* label;
    const char* cls;
    bool disabled;
    std::optional<int64_t> count;  // an assistant's countdown, beside the label
};

// Starting already reads as Stop, so the label doesn't change when capture begins. The last return
// serves Idle, and a state added later would also land there and show as a ready Record button.
RecordLook record_look(const RecorderState& state) {
    if (auto* down = std::get_if<CountingDown>(&state))
        return {"Cancel", "kit-btn kit-record kit-on", false, down->seconds_left};
    if (std::holds_alternative<Starting>(state) || std::holds_alternative<Recording>(state))
        return {"Stop", "kit-btn kit-record kit-on", false};
    if (std::holds_alternative<Saving>(state)) return {"Saving\u2026", "kit-btn kit-record", true};
    return {"Record", "kit-btn kit-record", false};
}

// Builds one button for each region the kit lists and highlights the one stored in the settings. A
// failed save is shown right below the buttons, because the settings window is where the change
// was made.
Element region_section(const ui::Signal<core::Settings>& settings, const appdata::SettingsProblem& problem,
                       const std::vector<std::string>& coming_soon) {
    std::vector<Element> buttons;
    core::AiRegion chosen = settings.read().ai_region;
    for (const kit::region::Region& r : kit::region::regions()) {
        auto region = ai_region_of(r.id);
        bool soon = std::find(coming_soon.begin(), coming_soon.end(), r.id) != coming_soon.end();
        Element b = el("button").cls(region == chosen ? "kit-on" : "");
        // A region that is coming soon gets no click handler besides being disabled, so its button
        // has no way to change the setting.
        if (soon) {
            b.attr("disabled", true).attr("title", "Coming soon");
        } else {
            b.attr("title", "Transcribe and name chapters in " + std::string(r.name));
            b.on("click", [settings, problem, region] {
                // The update has to come before the save: save_shown_settings is handed the
                // signal, not a region, so the new choice must already be in it.
                settings.update([region](core::Settings& s) { s.ai_region = *region; });
                appdata::save_shown_settings(settings, problem);
            });
        }
        buttons.push_back(std::move(b)(std::string(r.name)));
    }
    std::optional<Element> failed;
    if (const auto& text = problem.text.read()) failed = el("p").cls("error")(base::plain_error_text(*text));
    return el("div").cls("kit-set-general")(
        el("div").cls("kit-set-row")(el("span").cls("kit-set-label")("AI region"),
                                     el("div").cls("kit-set-seg")(std::move(buttons))),
        std::move(failed));
}

// A settings save that failed, until it is dismissed or a later save succeeds.
Element SettingsProblemBanner(const appdata::SettingsProblem& problem) {
    // This is the same signal that region_section reads, so dismissing the banner also takes the
    // message out of the settings window.
    const auto& text = problem.text.read();
    if (!text) return ui::empty();
    return el("div").cls("kit-banner kit-notice").attr("role", "alert")(
        el("span").cls("kit-banner-text")(base::plain_error_text(*text)),
        el("button")
            .cls("kit-banner-close")
            .attr("title", "Dismiss")
            .on("click", [problem] { problem.text.set(std::nullopt); })("\u00d7"));
}

// The library's opening operations, handed to the kit's views.
kit::library::Opening library_opening() {
    namespace lib = shellworks::library;
    // The table is const and shared, so library props that are copied around refer to one set of
    // functions.
    return std::make_shared<const kit::library::ItemOpening>(kit::library::ItemOpening{
        .open_item = lib::open_item,
        .open_item_in_app = lib::open_item_in_app,
        .open_file = lib::open_file_with_explorer,
        .show_file = lib::show_file_in_explorer,
    });
}

// The editor's key joins the take's folder with the compacting flag. For a folder "a" it goes from
// "a-false" to "a-true" when compaction starts and back when it ends, so the editor is rebuilt at
// both moments as well as when another take is selected. Unsaved state held inside the editor
// component doesn't outlive such a change.
Element main_area(Tab tab, const Folder& selected, bool compacting, const kit::library::LibraryProps& library) {
    switch (tab) {
        case Tab::Takes:
            // This return guards the dereferences of selected that follow.
            if (!selected) return el("p").cls("empty pad")("Record something to start editing.");
            // A new key drops the editor and builds it afresh.
            return ui::fragment(editor::editor_of(*selected)).key(selected->string() + "-" + (compacting ? "true" : "false"));
        case Tab::Library: return el("div").cls("shared-pane")(component(kit::library::LibraryView, library));
        case Tab::Calendar: return el("div").cls("shared-pane")(component(kit::library::PipelineCalendar, library));
    }
    return ui::empty();
}

// What the recording parts are given of the window: its show and quit actions, the shared
// library's registration of a new take and the passes over a finished recording.
std::shared_ptr<const recording::Surroundings> recording_surroundings() {
    // The window functions look up main_window() when they are called and capture nothing, so they
    // see the window as it is then, not as it was when this table was built.
    auto world = std::make_shared<recording::Surroundings>();
    world->show_main_window = [] { bring_main_window_forward(true); };
    world->main_window_visible = [] {
        const auto& w = main_window();
        // A window without a visibility function counts as visible.
        return w.visible ? w.visible() : true;
    };
    world->register_take = publish::register_take_in_library;
    world->refresh_take = publish::publish_take;
    world->quit = [] {
        // The call is skipped while the window has no quit function, since calling an empty
        // std::function would throw.
        if (const auto& w = main_window(); w.quit) w.quit();
    };
    // The capture engine here asks for neither pass; they serve a StopInfo that does.
    world->mix_system_sound = exporting::mix_system_sound;
    // Recording needs just success or failure, so the pass's result value is dropped and its error
    // is handed on unchanged.
    world->compact_recording = [](const std::filesystem::path& recording) -> base::Result<void> {
        auto compacted = exporting::compact_recording(recording);
        if (!compacted) return std::unexpected(compacted.error());
        return {};
    };
    return world;
}

}  // namespace

// The use_ calls all stand outside conditions and loops and come before the rendering branches, so
// each render makes the same calls in the same order. A new one belongs among them, not inside one
// of the branches below.
Element App() {
    kit::theme::Theme theme = kit::theme::use_theme();
    auto mcp_open = ui::use_signal(false);
    ui::provide_context(mcp::dialog::McpOpen{mcp_open});
    auto settings_open = ui::use_signal(false);
    auto coming_soon = kit::region::use_regions();
    auto old_path = ui::use_signal(std::optional<std::filesystem::path>());
    auto old_error = ui::use_signal(OptionalText());
    // The lambda matters for its side effect; the bool merely gives the hook a value to hold. The
    // result is discarded because the window remains usable without the exclusion.
    ui::use_hook<bool>([] {
        // Refused on X11: the window then shows in recordings.
        (void)platform::exclude_from_capture(main_window().native);
        return true;
    });
    auto recorder = ui::use_signal(RecorderState(Idle{}));
    auto error_line = ui::use_signal(OptionalText());
    auto takes = ui::use_hook<ui::Signal<std::vector<store::Take>>>([] { return ui::Signal(store::scan_takes()); });
    // The first selection comes from the listing made on the line above, so takes must be set up
    // before selected. With no take to pick, the selection is empty and main_area shows its hint.
    auto selected = ui::use_hook<ui::Signal<Folder>>([&] { return ui::Signal(first_take_folder(takes.peek())); });
    // Whichever listing repaired a take after a crash, the person hears of it.
    ui::use_effect([takes, error_line] {
        // The loop stops at the first recovered take, as error_line holds a single text and a
        // further set would replace it.
        for (const store::Take& take : takes.read())
            if (take.recovered) {
                error_line.set(store::recovered_text(take.name));
                break;
            }
    });
    auto tab = ui::use_signal(Tab::Takes);
    kit::library::Items library_items = kit::library::use_library();
    // One bundle serves both the watcher task and the library's on_open, so a take opened from
    // either place changes the same selection, tab, error line and listing.
    OpenTarget open_target{selected, tab, error_line, takes};
    // The task lambda captures the bundle by value, so the signals it needs don't depend on App's
    // local variables after this render returns.
    ui::use_task([open_target] {
        return open_request_watcher(open_target, {.list_take_folders = publish::list_take_folders,
                                                  .sync_takes_to_library = publish::sync_takes_to_library,
                                                  .scan_takes = store::scan_takes,
                                                  .take_open_handoff = take_open_handoff});
    });
    auto compacting = ui::use_signal(std::set<TakeFolder>());
    auto processing = ui::use_signal(OptionalText());
    auto pending_deletion = ui::use_signal(Folder());
    auto sidebar_shown = ui::use_signal(true);
    auto resize_drag = ui::use_signal(Drag());
    auto settings = ui::use_hook<ui::Signal<core::Settings>>([] { return ui::Signal(appdata::load_settings()); });
    ui::provide_context(settings);
    appdata::SettingsProblem settings_problem{ui::use_signal(OptionalText())};
    ui::provide_context(settings_problem);
    auto remote = ui::use_signal(RemoteStatus{});
    ui::use_hook<bool>([&] {
        // This must follow the loading of the settings. With keep_old_app set the search is
        // skipped and old_path stays empty; otherwise it takes whatever find_old_install returns,
        // and OldNameBanner is given the signal.
        if (!settings.peek().keep_old_app) old_path.set(find_old_install());
        return true;
    });
    auto windows = ui::use_signal(std::vector<WindowEntry>());
    auto chosen_window = ui::use_signal(std::optional<uint64_t>());
    auto choosing_area = ui::use_signal(false);
    auto current_take = ui::use_signal(Folder());
    auto stop_notice = ui::use_signal(OptionalText());
    // The signals are passed by position, and several share a type: error_line, processing and
    // stop_notice hold optional texts, while selected and current_take hold optional folders.
    // Swapping two of those would still compile, so the order here must be kept in step with
    // ViewSignals.
    ViewSignals view{recorder,   error_line, takes,       selected,      compacting,    processing, remote,
                     settings,   current_take, stop_notice, choosing_area, windows,       chosen_window};
    auto world = ui::use_hook<std::shared_ptr<const recording::Surroundings>>(recording_surroundings);
    recording::RecordingParts recording = recording::use_recording(view, world);
    ui::use_task([] { return reveal_main_window(); });

    // ---- Rendering
    auto open_settings = ui::use_callback([settings_open] { settings_open.set(true); });
    kit::library::LibraryProps library{
        .app = "vesperlark",
        .items = library_items,
        .on_open = ui::use_callback<std::string>([open_target](std::string open) { open_take(open_target, open); }),
        .opening = ui::use_hook<kit::library::Opening>(library_opening),
    };
    const core::Settings& now = settings.read();
    std::string region(region_id(now.ai_region));
    // The id goes back through the kit so the badge shows the kit's own name for the region; an id
    // the kit can't parse leaves the label empty.
    auto parsed = kit::region::parse_region(region);
    Element badge = component(kit::header::ModelBadge,
                              {.label = std::string(parsed ? parsed->name : ""),
                               .detail = "where zephra transcribes and names chapters \u2014 click to change it",
                               .on_click = open_settings,
                               .region = region});

    std::vector<Element> tab_buttons;
    Tab current_tab = tab.read();
    // Each handler captures its own copy of t, so a button keeps its tab after the loop variable
    // has moved on.
    for (Tab t : all_tabs)
        tab_buttons.push_back(el("button")
                                  .cls(t == current_tab ? "kit-tab kit-on" : "kit-tab")
                                  .on("click", [tab, t] { tab.set(t); })(std::string(tab_label(t))));
    RecordLook look = record_look(recorder.read());
    // One handler serves Record, Stop and Cancel alike: the button passes the same true whatever
    // its label says, and the choice of what to do is left to toggle_recording.
    Element record = el("button").cls(look.cls).on("click", [toggle = recording.toggle_recording] { toggle(true); });
    if (look.disabled) record.attr("disabled", true);
    std::optional<Element> count;
    if (look.count) count = el("span").cls("kit-record-count")(std::to_string(*look.count));
    // The children are added after the class, the handler and the disabled attribute, and the
    // countdown is present just while a recording is counting down.
    record(el("span").cls("kit-record-dot"), look.label, std::move(count));

    std::optional<Element> settings_window;
    if (settings_open.read())
        settings_window = component(kit::settings::SettingsWindow,
                                    {.children = region_section(settings, settings_problem, coming_soon.read()),
                                     .theme = theme,
                                     .on_close = ui::Callback<>([settings_open] { settings_open.set(false); })});

    std::optional<Element> rail;
    // The rail takes the place of the edge and the sheet: while the sidebar is hidden those two
    // are left out, and this button is the way to bring it back.
    if (!sidebar_shown.read())
        rail = el("nav").cls("rail")(el("button")
                                         .cls("panel-toggle")
                                         .attr("title", "Show recordings")
                                         .on("click", [sidebar_shown] { sidebar_shown.set(true); })("\u203a"));

    // The second press of a double-click resets the width wherever it lands: the first press
    // put the sheet over the window, and the page may not have taken it away yet, so neither
    // that press nor the double-click itself need reach the edge.
    auto reset_width = [resize_drag, settings, settings_problem] {
        // The drag is cleared before the width is reset, so a mousemove handled afterwards finds
        // no drag and leaves the default alone.
        resize_drag.set(std::nullopt);
        // An empty width stands for the default, which sidebar_width_of turns into a number when a
        // drag starts.
        settings.update([](core::Settings& s) { s.sidebar_width = std::nullopt; });
        appdata::save_shown_settings(settings, settings_problem);
    };
    // Moves write to the settings signal alone, and the save happens here, once per drag. Both the
    // edge and the sheet call this on release; whichever comes first clears resize_drag, and the
    // other then returns early.
    auto end_drag = [resize_drag, settings, settings_problem] {
        if (!resize_drag.peek()) return;  // ended already, by a double-click's second press
        resize_drag.set(std::nullopt);
        appdata::save_shown_settings(settings, settings_problem);
    };
    std::optional<Element> edge;
    if (sidebar_shown.peek())
        edge = el("div")
                   .cls("sidebar-resizer")
                   .attr("title", "Drag to resize \u00b7 double-click for the default width")
                   .on("mousedown",
                       [resize_drag, settings, reset_width](const ui::Event& e) {
                           if (e.clicks >= 2) return reset_width();
                           // The drag keeps the pointer position and width from the press, so each
                           // move is measured from there and not from the move before it. A
                           // pointer that overshoots a limit and comes back therefore meets the
                           // edge where it left it.
                           double start = sidebar_width_of(settings.peek().sidebar_width);
                           resize_drag.set(std::pair(e.client_x, start));
                       },
                       {.prevent_default = true})
                   // A release that came before the page had put the sheet in place.
                   .on("mouseup", end_drag)
                   .on("dblclick", reset_width);

    // The sheet is put away rather than taken out once the drag ends: a page that hasn't yet
    // taken in the release still shows it, and a press that lands there (the second of a
    // double-click) must still reach its handler.
    std::optional<Element> sheet;
    if (sidebar_shown.peek())
        sheet = el("div")
                    .cls(resize_drag.read() ? "resize-sheet" : "resize-sheet-away")
                    .on("mousedown",
                        [reset_width](const ui::Event& e) {
                            // A single press on the sheet does nothing; the click count is what
                            // tells a double-click's second press from it.
                            if (e.clicks >= 2) reset_width();
                        })
                    .on("mousemove",
                        [settings, resize_drag](const ui::Event& e) {
                            // Moves that reach the sheet after a double-click's second press
                            // ended the drag would bring back the width it just reset.
                            const Drag& going = resize_drag.peek();
                            if (!going) return;
                            double width = dragged_sidebar_width(*going, e.client_x);
                            settings.update([width](core::Settings& s) { s.sidebar_width = width; });
                        })
                    .on("mouseup", end_drag);

    std::optional<Element> delete_dialog;
    // A folder in pending_deletion is what opens the dialog. Sidebar is given the same signal, and
    // cancelling empties it again without touching the take.
    if (const Folder& folder = pending_deletion.read())
        delete_dialog = component(
            DeleteDialog,
            {.folder = *folder,
             .on_cancel = ui::Callback<>([pending_deletion] { pending_deletion.set(std::nullopt); }),
             .on_delete = ui::Callback<std::filesystem::path>(
                 [target = DeleteTarget{pending_deletion, selected, takes, error_line}](std::filesystem::path path) {
                     // The target carries the selection, the listing and the error line along with
                     // the pending folder, so the deletion works on the signals this window
                     // renders from.
                     delete_take(path, target);
                 })});

    const Folder& chosen = selected.read();
    // The test of chosen comes first because an empty selection can't be dereferenced. The result
    // becomes part of the editor's key in main_area.
    bool chosen_compacting = chosen && compacting.read().contains(*chosen);

    // The parts built above are moved into the tree, so they must not be used after this point.
    return ui::fragment(
        el("style")(std::string(app_stylesheet())),
        component(kit::header::Header,
                  {.trailing = std::move(badge),
                   .on_settings = open_settings,
                   .on_mcp = ui::Callback<>([mcp_open] { mcp_open.set(true); })}),
        component(kit::header::Toolbar,
                  {ui::fragment(el("div").cls("kit-tabs")(std::move(tab_buttons)), el("span").cls("kit-spacer"),
                                std::move(record))}),
        std::move(settings_window),
        kit::banners::Banners({.children = ui::fragment(OldNameBanner({old_path, old_error, settings, settings_problem}),
                                                        SettingsProblemBanner(settings_problem))}),
        el("div").cls("app")(std::move(rail),
                             Sidebar(view, sidebar_shown, tab, pending_deletion, recording.shortcut_registered),
                             std::move(edge), std::move(sheet), component(mcp::dialog::McpDialog),
                             std::move(delete_dialog),
                             el("main").cls("main")(main_area(current_tab, chosen, chosen_compacting, library))));
}

}  // namespace vesperlark
