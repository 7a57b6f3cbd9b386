/*
 * Draws the export section and drives an export from click to result through a handful of signals.
 * The option rows edit the options; the export button proposes a name, and the presence of that
 * name is what opens the dialog. Confirming it launches the job and moves the status to Running. A
 * watcher then copies the job's progress into signals and, once the result is there, replaces
 * Running with the final status. The lower part of the panel is drawn from that status alone, with
 * a different block for each kind.
 */
#include "app/editor/export/panel.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>
#include <vector>

#include "app/editor/export/dialog.hpp"
#include "app/editor/export/file_name.hpp"
#include "app/shell/ffmpeg_help.hpp"
#include "app/shell/show_in_explorer.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "export/captions.hpp"
#include "transcribe/harborline.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::editor::export_panel {
namespace fs = std::filesystem;

using exporting::CaptionsMode;
using exporting::ExportOptions;
using ui::el;
using ui::Element;

namespace {

// A path with a trailing separator has an empty filename, so its parent is asked instead:
// /takes/demo/ gives "demo". The bytes are then made valid UTF-8, because the text goes into the
// page and the proposed name.
std::string last_component_text(const fs::path& path) {
    fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return base::sanitize_utf8(name.string());
}

// Called while rendering, so an error must not throw; it counts as no file.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// An empty title means the button gets no tooltip.
template <class T>
struct Choice {
    T value;
    std::string label;
    std::string title;
};

// One segmented row; `on` marks the current value.
template <class T, class Pick>
Element segmented(const std::vector<Choice<T>>& choices, const T& current, bool running, Pick pick) {
    std::vector<Element> buttons;
    for (const auto& c : choices) {
        Element b = el("button");
        if (c.value == current) b.cls("on");
        if (!c.title.empty()) b.attr("title", c.title);
        b.attr("disabled", running);
        // The handler keeps its own copy of the value, because the list of choices is a temporary
        // that is gone once the row is built.
        b.on("click", [pick, value = c.value] { pick(value); });
        b(c.label);
        buttons.push_back(std::move(b));
    }
    return el("div").cls("segmented")(std::move(buttons));
}

std::vector<Choice<bool>> format_choices() { return {{false, "MP4", ""}, {true, "GIF", ""}}; }

// These sizes, and the rates below, must include the defaults set in pick_format, or a fresh
// switch would show a row with nothing marked.
std::vector<Choice<uint32_t>> size_choices(bool gif) {
    if (gif) return {{640, "640 px", ""}, {960, "960 px", ""}, {1280, "1280 px", ""}};
    return {{1920, "1080p", ""}, {2560, "1440p", ""}, {3840, "4K", ""}};
}

std::vector<Choice<uint32_t>> fps_choices(bool gif) {
    std::vector<Choice<uint32_t>> rates;
    for (uint32_t fps : gif ? std::vector<uint32_t>{10, 15, 24} : std::vector<uint32_t>{30, 60})
        rates.push_back({fps, fmt::format("{} fps", fps), ""});
    return rates;
}

std::vector<Choice<CaptionsMode>> captions_choices() {
    return {{CaptionsMode::Off, "No captions", "No captions with the video"},
            {CaptionsMode::Files, "Caption files", "SRT and VTT captions and the chapters, beside the video"},
            {CaptionsMode::Burned, "Burned in + files", "The captions drawn into the picture, and the files beside it"}};
}

}  // namespace

// The two formats have no size or rate in common, so a switch replaces the whole set of options
// instead of carrying values over: 1920 at 30 fps becomes 960 at 15 fps. Captions go back to off
// with it.
void pick_format(const ExportSignals& s, bool gif) {
    // Clicking the format already in use must not throw away the size and rate chosen for it.
    if (s.export_options.peek().gif == gif) return;
    s.export_options.set(gif ? ExportOptions{.size = 960, .fps = 15, .captions = CaptionsMode::Off, .gif = true, .mute = false}
                             : ExportOptions{.size = 1920, .fps = 30, .captions = CaptionsMode::Off, .gif = false, .mute = false});
    // Clears the result of the last export, which belonged to the other format.
    s.export_status.set(status::Idle{});
}

std::vector<Element> option_rows(const ExportSignals& s, const ExportOptions& options, bool running, bool transcribed) {
    // Turns a change of one field into a click handler. It starts from the options at the time of
    // the click, not those of the render, so the other fields keep their latest values: choosing
    // 3840 after 60 fps leaves the 60 in place. The whole record is then written back.
    auto pick_option = [s](auto change) {
        return [s, change](auto value) {
            ExportOptions o = s.export_options.peek();
            change(o, value);
            s.export_options.set(o);
        };
    };
    std::vector<Element> rows;
    rows.push_back(segmented(format_choices(), options.gif, running, [s](bool gif) { pick_format(s, gif); }));
    rows.push_back(segmented(size_choices(options.gif), options.size, running,
                             pick_option([](ExportOptions& o, uint32_t v) { o.size = v; })));
    rows.push_back(segmented(fps_choices(options.gif), options.fps, running,
                             pick_option([](ExportOptions& o, uint32_t v) { o.fps = v; })));
    // A GIF has no captions row, with or without a transcript.
    if (options.gif) return rows;
    if (transcribed)
        rows.push_back(segmented(captions_choices(), options.captions, running,
                                 pick_option([](ExportOptions& o, CaptionsMode v) { o.captions = v; })));
    else if (options.captions != CaptionsMode::Off)
        rows.push_back(el("p").cls("hint")("Transcribe the take to add captions."));
    return rows;
}

std::string progress_text(float fraction, bool getting_ffmpeg) {
    // Rounded to the nearest whole number, so 0.426 reads "43%".
    std::string percent = fmt::format("{}%", static_cast<long long>(std::lround(fraction * 100.0f)));
    if (getting_ffmpeg) return "Getting ffmpeg (first export only)\u2026 " + percent;
    return percent;
}

// Clearing the name closes the dialog. The fraction and the hand-over state are reset before the
// status turns to Running, so that the new job doesn't show the last one's percentage, nor its
// finished video the last one's "Opened" line or error.
void start_export(const ExportSignals& s, const fs::path& take_folder, const std::string& name) {
    s.export_name.set(std::nullopt);
    // The export keeps the options of this moment, whatever the rows show later.
    ExportJob job = launch_export(take_folder, name, s.export_options.peek());
    s.export_fraction.set(0.0f);
    s.hand_over.set(hand_over::NotSent{});
    s.export_status.set(status::Running{std::move(job)});
}

void poll_export(const ExportSignals& s) {
    // Outside a running export there is nothing to poll, which is what lets the watcher call this
    // at all times.
    const auto* running = std::get_if<status::Running>(&s.export_status.peek());
    if (!running) return;
    // A copy, because `running` points into the status that the last line replaces. It also keeps
    // the progress record and the channel alive until then.
    ExportJob job = running->job;
    s.export_fraction.set(exporting::export_progress_fraction(*job.progress));
    s.getting_ffmpeg.set(exporting::export_progress_getting_ffmpeg(*job.progress));
    // A sender gone without a result looks like a result still to come.
    std::optional<base::Result<void>> result = job.receiver->try_recv();
    // No result yet: the status stays Running and the next round tries again.
    if (!result) return;
    s.export_status.set(status_of_result(job, *result));
}

// The loop has no end of its own, so one watcher serves one export after another. It takes the
// signals by value: a coroutine may run on after its caller's variables are gone, and a reference
// would dangle.
ui::Task export_watcher(ExportSignals s) {
    for (;;) {
        co_await ui::sleep(std::chrono::milliseconds(100));
        poll_export(s);
    }
}

Element ExportPanel(const ExportPanelProps& p) {
    // Members in braces are initialized from left to right, so these hooks run in the same order
    // on every render. Their order here must also follow the order of the struct's fields.
    ExportSignals s{
        .export_options = ui::use_signal(ExportOptions{}),
        .export_status = ui::use_signal<ExportStatus>(status::Idle{}),
        .export_name = ui::use_signal<std::optional<std::string>>(std::nullopt),
        .export_fraction = ui::use_signal(0.0f),
        .hand_over = ui::use_signal<HandOverState>(hand_over::NotSent{}),
        .getting_ffmpeg = ui::use_signal(false),
    };
    ui::use_task([s] { return export_watcher(s); });
    // Passes the chosen frame rate on to whoever gave the signal, if anyone did. It writes only a
    // differing value, so changing just the size or the captions doesn't set the rate again.
    ui::use_effect([s, rate = p.frame_rate] {
        const uint32_t fps = s.export_options.read().fps;
        if (rate && rate->peek() != fps) rate->set(fps);
    });

    const fs::path folder = p.folder;
    const std::string take_name = last_component_text(folder);
    const ExportOptions options = s.export_options.read();
    const ExportStatus& current = s.export_status.read();
    const bool running = std::holds_alternative<status::Running>(current);

    // Shared by Export, Export again and Try again. The project and options are looked at when
    // clicked, so edits made since the last render count, and each click gets a fresh time in the
    // name. Nothing is exported yet; this only opens the dialog.
    auto on_export_click = [s, state = p.state, take_name] {
        const core::Project& project = state.project.peek();
        s.export_name.set(export_file_name(take_name, s.export_options.peek(), project.style.aspect, project.speed,
                                           project.blanks.has_value(), local_now()));
    };
    // Both callbacks are hooks and so stand outside the test for a name below, which holds on some
    // renders and not on others.
    auto close_export_dialog = ui::use_callback<>([s] { s.export_name.set(std::nullopt); });
    auto on_export = ui::use_callback<std::string>([s, folder](std::string name) { start_export(s, folder, name); });

    std::optional<Element> dialog;
    if (const auto& name = s.export_name.read())
        dialog = ui::component(ExportDialog, ExportDialogProps{.folder = folder,
                                                               .proposed_name = *name,
                                                               .gif = options.gif,
                                                               .on_close = close_export_dialog,
                                                               .on_export = on_export});

    // The transcript is looked for on disk at each render of the panel, so a transcription that
    // finished meanwhile brings up the captions row the next time it is drawn.
    std::vector<Element> rows = option_rows(s, options, running, regular_file(folder / "transcript.json"));
    // Each branch handles one kind of status, and the last takes whatever is left, today
    // FfmpegMissing. A new kind with a text would silently be shown as that, so give it a branch
    // of its own.
    Element status_area = std::visit(
        [&](const auto& st) -> Element {
            using S = std::decay_t<decltype(st)>;
            if constexpr (std::is_same_v<S, status::Idle>) {
                std::optional<Element> gif_hint;
                if (options.gif) gif_hint = el("p").cls("hint")("No sound, loops forever. Best for short clips.");
                return ui::fragment(
                    el("button").cls("primary wide").on("click", on_export_click)(options.gif ? "Export GIF" : "Export MP4"),
                    std::move(gif_hint));
            } else if constexpr (std::is_same_v<S, status::Running>) {
                float fraction = s.export_fraction.read();
                bool getting = s.getting_ffmpeg.read();
                // The button keeps its own share of the flag, so it stays valid even if the status
                // is replaced before the click is handled.
                CancelFlag cancel = st.job.cancel;
                // The bar takes the unrounded percentage, while the text beside it shows a whole
                // number.
                return ui::fragment(
                    el("div").cls("progress")(el("div").cls("bar").style("width", plain_float(fraction * 100.0f) + "%")),
                    el("div").cls("buttons")(el("span").cls("hint")(progress_text(fraction, getting)),
                                             el("button").on("click", [cancel] { on_cancel_job(cancel); })("Cancel")));
            } else if constexpr (std::is_same_v<S, status::Done>) {
                const fs::path output = st.output;
                // Only the first caption path is tested, and it stands for the whole set: both the
                // line about captions and the hand-over button depend on it.
                const bool with_captions = regular_file(exporting::caption_file_paths(output)[0]);
                std::optional<Element> captions_line;
                if (with_captions) captions_line = el("p").cls("hint")("With its captions (.srt, .vtt) and chapters beside it.");
                std::optional<Element> hand_over_block;
                if (with_captions) {
                    // The click handler waits for the call to return and then records the outcome.
                    // A failure keeps its message for display and leaves the button in place for
                    // another try.
                    auto on_send_to_harborline = [s, output, take_name] {
                        auto sent = transcribe::hand_over_to_harborline(output, take_name);
                        if (sent) s.hand_over.set(hand_over::Sent{});
                        else s.hand_over.set(hand_over::SendFailed{sent.error().message});
                    };
                    std::optional<Element> outcome;
                    const HandOverState& h = s.hand_over.read();
                    if (std::holds_alternative<hand_over::Sent>(h))
                        outcome = el("p").cls("hint")("Opened in Harborline's Reshape.");
                    else if (const auto* failed = std::get_if<hand_over::SendFailed>(&h))
                        outcome = el("p").cls("error")(base::plain_error_text(failed->text));
                    hand_over_block = ui::fragment(
                        el("button")
                            .cls("wide")
                            .attr("title",
                                  "Opens Harborline's Reshape with this video and its transcript, for a blog draft and "
                                  "social posts")
                            .on("click", on_send_to_harborline)("Send to Harborline"),
                        std::move(outcome));
                }
                // The path is native bytes, so the name is made valid UTF-8 before it is shown.
                // "Show in folder" below uses the untouched path.
                std::string file_name = output.has_filename() ? base::sanitize_utf8(output.filename().string()) : "";
                return ui::fragment(
                    el("p").cls("hint")("Saved " + file_name), std::move(captions_line),
                    el("div").cls("buttons")(
                        el("button").on("click", [output] { shell::show_in_explorer(output); })("Show in folder"),
                        el("button").cls("primary").on("click", on_export_click)("Export again")),
                    std::move(hand_over_block));
            } else if constexpr (std::is_same_v<S, status::Failed>) {
                // Trying again goes back through the name dialog with a newly built name; it
                // doesn't restart the failed job directly.
                return ui::fragment(el("p").cls("error")(base::plain_error_text(st.text)),
                                    el("button").cls("primary").on("click", on_export_click)("Try again"));
            } else {
                // The same as a failure, with the ffmpeg help put between the message and the
                // button.
                return ui::fragment(el("p").cls("error")(base::plain_error_text(st.text)),
                                    ui::component(ffmpeg_help::FfmpegHelp),
                                    el("button").cls("primary").on("click", on_export_click)("Try again"));
            }
        },
        current);

    return ui::fragment(std::move(dialog),
                        el("div").cls("export")(el("h2")("Export"), std::move(rows), std::move(status_area)));
}

}  // namespace vesperlark::editor::export_panel

// Declared outside the namespace because the name belongs to the global scope; inside, it would
// refer to a different variable. The extern matters as well, since a const at namespace scope is
// otherwise private to its own source file.
extern const std::string_view vesperlark_export_css;

namespace vesperlark::editor::export_panel {
// Returns a view, so no text is copied.
std::string_view export_stylesheet() { return vesperlark_export_css; }
}  // namespace vesperlark::editor::export_panel
