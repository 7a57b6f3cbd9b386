/*
 * Builds the editor screen for one take folder. Editor reads the project and the event log, and
 * shows either the reason it can't open them or Loaded, which owns the state for as long as the
 * screen is mounted. Loaded first runs its hooks in a fixed order, then reads the signals, checks
 * the selections against the current project and draws the stage, transport, timeline and
 * inspector. Controls change the shared state or signals, and the next render shows the result.
 */
#include "app/editor/screen/editor.hpp"

#include <charconv>
#include <variant>

#include "app/editor/actions/bridge.hpp"
#include "app/editor/actions/playhead.hpp"
#include "app/editor/media/feeds.hpp"
#include "app/editor/numbers.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/export/panel.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/editor/selection.hpp"
#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "app/editor/timeline.hpp"
#include "app/editor/transcript/panel.hpp"
#include "app/store/recovery.hpp"
#include "app/store/take_files.hpp"
#include "base/file.hpp"
#include "core/time_map.hpp"
#include "render/compose.hpp"
#include "ui/format.hpp"
#include "shellworks/library/open.hpp"
#include "shellworks/media_server.hpp"
#include "shellworks/ui/picker/picker.hpp"
#include "ui/runtime.hpp"

extern const std::string_view vesperlark_editor_css;

namespace vesperlark::editor {

namespace fs = std::filesystem;
using ui::el;
using ui::Element;

// The two sheets are joined on the first call. The string is static, so the returned view stays
// valid for the rest of the run.
std::string_view editor_stylesheet() {
    static const std::string sheet = std::string(vesperlark_editor_css) + std::string(panels::panels_stylesheet());
    return sheet;
}

// Tells whether two sets of props would show the same thing. The event logs are compared by
// pointer first, which also settles two null ones; only separate logs are compared by content, and
// a null log differs from a present one.
bool editor_props_eq(const EditorProps& a, const EditorProps& b) {
    if (a.folder != b.folder || !project_eq(a.project, b.project) || a.recovered != b.recovered) return false;
    if (a.events == b.events) return true;
    if (!a.events || !b.events) return false;
    return *a.events == *b.events;
}

// ---- Editor: the take's files, read once per mount

namespace {

struct OpenedProject {
    core::Project project;
    bool recovered = false;  // made again here from the recording, after a crash
};
using LoadedProject = std::variant<OpenedProject, std::string>;  // or why it can't be opened

// The repair comes before the plain load, since a half-made take may have no project.json that
// loads. Without a repaired project the file is read as it stands, and its error text becomes the
// result. Only a repair of the kind Recovered sets the flag; other repairs open without a word.
LoadedProject load_project(const fs::path& folder) {
    // A take a crash left half made opens as the listing would have repaired it.
    if (auto repaired = store::repair_take(folder); repaired.project)
        return OpenedProject{std::move(*repaired.project), repaired.repair == store::TakeRepair::Recovered};
    auto loaded = core::Project::load(folder / "project.json");
    if (!loaded) return loaded.error().message;
    return OpenedProject{std::move(*loaded)};
}

// Declared ahead because Editor needs it before its definition further down; both stand in this
// file's unnamed namespace and so are one function.
std::string take_name(const fs::path& folder);

// The log is shared and const: the feeds and the playhead actions can hold it without copying it,
// and none of them can change it for the others.
std::shared_ptr<const core::EventLog> load_event_log(const fs::path& folder) {
    return std::make_shared<const core::EventLog>(core::load_events(folder / "events.json"));
}

}  // namespace

Element Editor(const EditorRootProps& props) {
    // Both hooks stand before the early return below, so the same hooks run in the same order
    // whether or not the project opened.
    const LoadedProject& project = ui::use_hook<LoadedProject>([&] { return load_project(props.folder); });
    auto events = ui::use_hook<std::shared_ptr<const core::EventLog>>([&] { return load_event_log(props.folder); });
    if (const auto* error = std::get_if<std::string>(&project))
        return el("p").cls("error pad")(base::plain_error_text("Can't open this take's project: " + *error));
    // Can't throw, as the variant's other alternative has returned above.
    const OpenedProject& opened = std::get<OpenedProject>(project);
    // A take no listing had recovered yet is said to be so here.
    std::optional<std::string> recovered;
    if (opened.recovered) recovered = store::recovered_text(take_name(props.folder));
    return ui::component(Loaded, EditorProps{opened.project, props.folder, events, std::move(recovered)});
}

// ---- Loaded: the editor screen

namespace {

// The choices in the menu, not a limit on the project: a speed outside this list, say 0.5 from
// project.json, leaves no option marked as selected.
constexpr double speed_choices[] = {1, 1.25, 1.5, 2, 3};

// How the picker shows a file in its folder: the shared library's own operations.
shellworks::views::library::Opening item_opening() {
    // One table for the whole run, made on first use and shared by each picker that is opened.
    static const auto opening = std::make_shared<const shellworks::views::library::ItemOpening>(
        shellworks::views::library::ItemOpening{.open_item = shellworks::library::open_item,
                                             .open_item_in_app = shellworks::library::open_item_in_app,
                                             .open_file = shellworks::library::open_file_with_explorer,
                                             .show_file = shellworks::library::show_file_in_explorer});
    return opening;
}

// A path that ends in a separator has an empty file name, so its parent is taken: both
// "takes/Demo" and "takes/Demo/" give "Demo".
std::string take_name(const fs::path& folder) {
    fs::path p = folder;
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// The whole text has to be a number: "1.5" sets the speed, while "1.5x" or an empty value changes
// nothing. from_chars takes a point as the decimal sign in any locale. The commit makes the choice
// an edit of its own.
void on_speed_change(const EditorState& state, const ui::Event& e) {
    double value = 0;
    const char* first = e.value.data();
    const char* last = first + e.value.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return;
    set_speed(state, value);
    commit_edit(state);
}

Element speed_choice(const core::Project& project, const EditorState& state) {
    std::vector<Element> options;
    double speed = core::speed(project);
    for (double choice : speed_choices) {
        std::string text = plain_f64(choice);
        // The value attribute is what on_speed_change gets back to parse, so it holds the bare
        // number and the sign is added to the caption only. Comparing doubles with == works for
        // these choices, as each has an exact binary form.
        options.push_back(el("option").key(text).attr("value", text).selected(speed == choice)(text + "×"));
    }
    return el("label").cls("speed").attr("title", "How fast the video plays: the preview and the export")(
        "Speed ", el("select").on("change", [state](const ui::Event& e) { on_speed_change(state, e); })(
                      std::move(options)));
}

// The kit's file picker, for a song: audio and recordings of the shared library, or a file
// from the disk.
Element music_picker(const fs::path& folder, ui::Signal<bool> picker_open, const actions::PlayheadActions& actions) {
    namespace picker = shellworks::views::picker;
    namespace library = shellworks::library;
    // The builders are nested, so they apply from the inside out: the bare props, then the roles,
    // then the extensions, then the take's name as the match text.
    picker::FilePickerProps props = picker::picker_match_text(
        picker::picker_extensions(picker::picker_roles(picker::file_picker_props("vesperlark", "Music for this video"),
                                                       {library::FileRole::Audio, library::FileRole::Source}),
                                  {"mp3", "m4a", "wav", "aac", "flac"}),
        take_name(folder));
    // Captures by value, as the pick comes long after this render has ended. The paths become
    // strings because that is what the action takes.
    props.on_pick = ui::Callback<std::vector<fs::path>>([picker_open, actions](std::vector<fs::path> paths) {
        std::vector<std::string> chosen;
        for (const fs::path& p : paths) chosen.push_back(p.string());
        actions::on_music_pick(picker_open, actions, chosen);
    });
    props.on_cancel = ui::Callback<>([picker_open] { actions::on_music_pick_cancel(picker_open); });
    props.opening = item_opening();
    return ui::component(picker::FilePicker, std::move(props));
}

// The selections that still point at something in the current project, worked out anew on each
// render. The signals in Selections may hold an index or a span whose item is gone, so the drawing
// code goes by this instead.
struct Live {
    std::optional<size_t> mask, zoom, music;
    std::optional<ClipSpan> clip;
};

// Shows one panel at a time. Each case dereferences its own selection, so first_panel_for must
// name a panel only when that panel's flag is true. The panel gets the signal too, to be able to
// close itself, and the checked index to know its item.
Element first_panel(const Live& live, const EditorState& state, const Selections& s, const fs::path& folder,
                    ui::Signal<SoundAnalysis> sound_analysis, const std::optional<std::string>& picture_url) {
    using namespace panels;
    switch (first_panel_for(live.mask.has_value(), live.zoom.has_value(), live.clip.has_value(), live.music.has_value())) {
    case FirstPanel::Mask: return ui::component(MaskPanel, MaskPanelProps{state, s.selected_mask, *live.mask});
    case FirstPanel::Zoom: return ui::component(ZoomPanel, ZoomPanelProps{state, s.selected_zoom, *live.zoom});
    case FirstPanel::Clip: return ui::component(ClipPanel, ClipPanelProps{state, s.selected_clip, *live.clip});
    case FirstPanel::Music:
        return ui::component(MusicPanel,
                             MusicPanelProps{state, folder, s.selected_music, sound_analysis, *live.music});
    case FirstPanel::Style: break;
    }
    // Reached when no item's panel was chosen, so the inspector has the style to show when nothing
    // is selected.
    return ui::component(StylePanel, StylePanelProps{folder, picture_url, state});
}

}  // namespace

// The numbered hooks must run on every render in the same order, with no condition or return among
// them, because hooks are told apart by their place. A new one has to keep to that, and its number
// should follow.
Element Loaded(const EditorProps& props) {
    const fs::path& folder = props.folder;
    // 1-6: the editor's state.
    EditorState state = ui::use_hook<EditorState>([&] {
        EditorState fresh = EditorState::create(props.project, folder / "project.json");
        // Set while the state is being made, so later renders don't bring the message back once
        // the notice has changed.
        if (props.recovered) fresh.notice.set(*props.recovered);
        return fresh;
    });
    // 7: the check for an outside change of project.json.
    ui::use_task([state] { return project_tick(state); });
    // 8-14: the playhead, the sound analysis, the playing flag and the selections.
    auto playhead = ui::use_signal(0.0);
    // The signal is made inside a hook so that the folder is looked at once, at mount; as a plain
    // argument to use_signal the status would be worked out again at each render.
    auto sound_analysis = ui::use_hook<ui::Signal<SoundAnalysis>>(
        [&] { return ui::Signal<SoundAnalysis>(initial_sound_analysis(folder)); });
    auto playing = ui::use_signal(false);
    // Braced initializers are evaluated from left to right, so these four hooks keep their order.
    // Swapping the lines would change which signal is which hook.
    Selections selections{
        .selected_zoom = ui::use_signal(std::optional<size_t>()),
        .selected_clip = ui::use_signal(std::optional<ClipSpan>()),
        .selected_music = ui::use_signal(std::optional<size_t>()),
        .selected_mask = ui::use_signal(std::optional<size_t>()),
    };
    // 15-16: the recording becomes the only file the media server serves, for this screen.
    const std::optional<std::string>& video_url = ui::use_hook<std::optional<std::string>>(
        [&] { return shellworks::media_server_url_only(folder / "screen.mov"); });
    // Runs when the screen goes away. It holds its own copy of the address, and there is nothing
    // to forget when the server gave none.
    ui::use_drop([url = video_url] {
        if (url) shellworks::forget_media_url(*url);
    });
    // 17-18: the video's route and whether it plays at all.
    auto protocol_fallback = ui::use_signal(false);
    // Kept apart from the fallback: the error handler of the video is given both flags, one for
    // the route and one for giving up.
    auto unplayable = ui::use_signal(false);
    // 19-20: the preview feeds.
    ui::Signal<media::BackgroundPicture> background_picture =
        media::preview_media_hooks(folder, state, sound_analysis, protocol_fallback);
    media::preview_track_hooks(state, props.events);
    // 21: the actions at the playhead.
    actions::PlayheadActions playhead_actions =
        actions::playhead_action_callbacks(folder, state, props.events, playhead, selections);
    // 22-23: the song picker and the preview bridge.
    auto picker_open = ui::use_signal(false);
    // The bridge gets the very callbacks that the transport's buttons call, so a split, zoom or
    // mask is made the same way from either side. Music and trim have no such button in the
    // transport. The task holds copies, as it outlives this render.
    ui::use_task([playhead, playing, selections, state, playhead_actions] {
        return actions::preview_bridge(playhead, playing, selections, state,
                                       {.add_zoom_at_playhead = playhead_actions.add_zoom_at_playhead,
                                        .split_at_playhead = playhead_actions.split_at_playhead,
                                        .toggle_music_at_playhead = playhead_actions.toggle_music_at_playhead,
                                        .add_mask_at_playhead = playhead_actions.add_mask_at_playhead,
                                        .trim_at_playhead = playhead_actions.trim_at_playhead});
    });

    // 24: the export's frame rate as its panel has it, which a paused preview shows the frames of.
    auto frame_rate = ui::use_signal<uint32_t>(30);
    // The same signal goes to the export panel at the end of this function, which ties the paused
    // preview to the rate chosen there.
    media::preview_frame_rate_hook(frame_rate);

    // What this render shows.
    const core::Project& project = state.project.read();
    // Reading a signal makes this screen render again when it changes. The playhead is left out on
    // purpose of this list of reads, so that its movement during playback doesn't draw the whole
    // screen anew.
    const media::BackgroundPicture& picture = background_picture.read();
    const auto& zoom_sel = selections.selected_zoom.read();
    const auto& clip_sel = selections.selected_clip.read();
    const auto& music_sel = selections.selected_music.read();
    const auto& mask_sel = selections.selected_mask.read();
    bool fallback = protocol_fallback.read();
    bool cannot_play = unplayable.read();
    bool is_playing = playing.read();
    const std::optional<std::string>& notice = state.notice.read();
    bool picking = picker_open.read();

    double edited = core::edited_duration(project);
    std::vector<ClipSpan> clips = core::clips_between_splits(project.splits, project.duration);
    // An undo or an outside change can remove an item while it is selected, so each selection is
    // checked against the project of this render: with two zooms left, index 2 counts as none.
    // Clips are checked against the spans between the current splits.
    Live live{.mask = live_index(mask_sel, project.masks.size()),
              .zoom = live_index(zoom_sel, project.zooms.size()),
              .music = live_index(music_sel, project.music.size()),
              .clip = live_clip(clip_sel, clips)};
    std::string video_source;
    // Both routes lead to the same file; the flag only picks the form of the address. Without an
    // address from the server the source stays empty.
    if (video_url) video_source = fallback ? shellworks::media_protocol_path(*video_url) : *video_url;
    std::optional<std::string> picture_url;
    if (picture) picture_url = fallback ? shellworks::media_protocol_path(picture->second) : picture->second;

    // The first frame's shape and box come with the stage, as the page would set them: the
    // page's first frame with its track then lays out nothing anew (it was half a second,
    // and a click meanwhile waited for it).
    const media::StageLayout first = media::stage_layout(project);
    // Turns a number into a CSS percentage, such as 12.5 into "12.5%".
    auto percent = [](double v) { return ui::plain_number(v) + "%"; };
    Element content = el("div").id("tm-content").cls("content");
    Element stage_box = el("div").id("tm-stage").cls("stage");
    // Without a known size no inline style is written, which also keeps the division clear of a
    // height that isn't known. A stage of 1920 by 1080 gets a ratio of about 1.78 and the aspect
    // "1920 / 1080".
    if (first.width > 0) {
        stage_box.style("--ratio", ui::plain_number(double(first.width) / first.height))
            .style("aspect-ratio", std::to_string(first.width) + " / " + std::to_string(first.height));
        // The box is given in percent of the stage, so it keeps its place at any size of the
        // window. The radius needs two values because CSS measures its percentages against the
        // width across and the height down; a single one would give oval corners on a box that
        // isn't square.
        content.style("left", percent(first.left))
            .style("top", percent(first.top))
            .style("width", percent(first.box_width))
            .style("height", percent(first.box_height))
            .style("border-radius", percent(first.radius_x) + " / " + percent(first.radius_y));
    }
    // The children stand from back to front: the background, the recording with its masks, the
    // click ripple, then the cursor. The masks sit inside the content box and so move and scale
    // with the recording.
    Element stage =
        std::move(stage_box)(
            el("div").cls("background").style("background", store::background_css(project.style.background, picture_url)),
            std::move(content)(
                el("video")
                    .id("tm-video")
                    .attr("src", video_source)
                    .attr("preload", "auto")
                    .attr("playsinline", true)
                    .on("click", [] { actions::toggle_preview(); })
                    .on("loadedmetadata", [unplayable] { actions::on_video_loaded(unplayable); })
                    .on("error", [protocol_fallback, unplayable] { actions::on_video_error(protocol_fallback, unplayable); }),
                el("div").id("tm-masks").cls("masks")(mask_overlays(project.masks, live.mask))),
            el("div").id("tm-ripple").cls("ripple"),
            el("svg").id("tm-cursor").cls("cursor").attr("viewBox", "0 0 20 28")(
                el("path")
                    .attr("d", render::cursor_arrow_svg_path())
                    .attr("fill", "#000")
                    .attr("stroke", "#fff")
                    .attr("stroke-width", "1.6")
                    .attr("stroke-linejoin", "round")));

    // The current time is drawn as a fixed 0:00, as this render doesn't read the playhead; only
    // the full length beside it, after cuts and speed, comes from the project.
    Element transport = el("div").cls("transport")(
        el("button").cls("play").on("click", [] { actions::toggle_preview(); })(is_playing ? "❚❚" : "▶"),
        el("span").cls("time")(el("span").id("tm-time")("0:00"), " / " + length_text(edited)),
        speed_choice(project, state),
        el("span").cls("spacer"),
        el("button").attr("title", "S — then click a clip to remove it").on("click", [a = playhead_actions] {
            a.split_at_playhead();
        })("Split"),
        el("button").attr("title", "Z").on("click", [a = playhead_actions] { a.add_zoom_at_playhead(); })("+ Zoom"),
        el("button").attr("title", "H — cover something confidential from the playhead").on("click", [a = playhead_actions] {
            a.add_mask_at_playhead();
        })("+ Hide"),
        el("button").attr("title", "A song from the playhead. M stops it or starts it again there").on(
            "click", [picker_open] { actions::on_add_music_click(picker_open); })("+ Music"),
        el("button").attr("title", "Ctrl+Z").on("click", [state] { undo_edit(state); })("Undo"),
        el("button").attr("title", "Ctrl+Shift+Z").on("click", [state] { redo_edit(state); })("Redo"));

    // An empty optional draws nothing. The lines are built here and handed over below whether or
    // not they hold an element, so the list of children keeps its shape.
    std::optional<Element> unplayable_line;
    if (cannot_play) unplayable_line = el("p").cls("error")("The recording can't be played here.");
    std::optional<Element> notice_line;
    if (notice) notice_line = el("p").cls("error")(base::plain_error_text(*notice));
    std::optional<Element> picker;
    if (picking) picker = music_picker(folder, picker_open, playhead_actions);

    // Only the first panel of the inspector changes with the selection; the blanks, noise,
    // transcript and export panels stay mounted below it and keep their own state. The timeline
    // gets the same clip spans that the selection was checked against. The picker stands beside
    // the canvas and the inspector, so it belongs to neither.
    return el("div").cls("editor")(
        el("div").cls("canvas")(el("div").cls("stage-wrap")(std::move(stage)), std::move(unplayable_line),
                                std::move(transport), timeline(project, state, selections, clips),
                                std::move(notice_line)),
        el("aside").cls("inspector")(first_panel(live, state, selections, folder, sound_analysis, picture_url),
                                     ui::component(panels::BlanksPanel,
                                                   panels::BlanksPanelProps{state, folder, sound_analysis}),
                                     ui::component(panels::NoisePanel, panels::NoisePanelProps{state, sound_analysis}),
                                     transcript::transcript_panel_of(folder),
                                     export_panel::export_panel_of(folder, state, frame_rate)),
        std::move(picker));
}

}  // namespace vesperlark::editor
