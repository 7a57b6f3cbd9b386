/*
 * Draws the transcript panel from its signals: a status part on top for a running or failed job,
 * and below it either the region choice with "Transcribe" or the transcript with its chapters. The
 * signals are kept in hooks and gathered in a TranscriptState, which the click handlers and the
 * watcher task copy. Handlers only start work or change signals; what is visible follows from the
 * status and from whether a transcript is there.
 */
#include "app/editor/transcript/panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/editor/export/file_name.hpp"
#include "app/editor/transcript/chapter_rows.hpp"
#include "app/editor/transcript/jobs.hpp"
#include "appdata/settings_save.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "shellworks/ui/region.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "ui/runtime.hpp"

// Declared at global scope on purpose: inside the namespace below, the same line would name a
// different variable.
extern const std::string_view vesperlark_transcript_css;

namespace vesperlark::editor::transcript {
namespace fs = std::filesystem;

using ui::el;
using ui::Element;

std::string_view transcript_stylesheet() { return vesperlark_transcript_css; }

// Counts the places where a word begins, so runs of spaces add nothing: "  one two " gives 2. Text
// written without white space counts as a single word, however long it is.
size_t word_count(std::string_view text) {
    size_t count = 0;
    bool in_word = false;
    // The loop has no step of its own: next_char() moves `at` past a whole character, so white
    // space of several bytes is recognised too.
    for (size_t at = 0; at < text.size();) {
        bool space = base::is_white_space(base::next_char(text, at));
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

// These ids are compared with the list of unavailable regions and given to parse_region(), so
// their spelling must match both.
std::string_view region_id(core::AiRegion region) {
    switch (region) {
        case core::AiRegion::Europe: return "europe";
        case core::AiRegion::China: return "china";
        case core::AiRegion::Usa: return "usa";
    }
    // Reached only by a value outside the three regions above.
    return "china";
}

std::string region_name(core::AiRegion region) {
    std::string_view id = region_id(region);
    // An id that parse_region() does not know is shown as it is, so the button and the hint still
    // have a text.
    if (auto found = shellworks::views::region::parse_region(id)) return std::string(found->name);
    return std::string(id);
}

namespace {

// The window shares its settings as a context; a panel mounted without one keeps its own.
ui::Signal<core::Settings> use_settings() {
    auto shared = ui::try_use_context<ui::Signal<core::Settings>>();
    // The hook runs in both cases, so the number of hooks does not depend on the context. With a
    // shared signal the slot stays empty and no settings are loaded. As the slot is filled once, a
    // panel has to find the context on each draw or on none.
    auto& own = ui::use_hook<std::optional<ui::Signal<core::Settings>>>([&] {
        return shared ? std::optional<ui::Signal<core::Settings>>() : std::optional(ui::Signal(appdata::load_settings()));
    });
    return shared ? *shared : *own;
}

void on_region_pick(const ui::Signal<core::Settings>& settings, const std::optional<appdata::SettingsProblem>& problem,
                    core::AiRegion region) {
    // The signal is changed before the save, which is given the signal and not the region.
    settings.update([&](core::Settings& s) { s.ai_region = region; });
    appdata::save_shown_settings(settings, problem);
}

}  // namespace

Element TranscriptPanel(const TranscriptPanelProps& p) {
    // The file is loaded here only when the hook is first made; later transcripts come through the
    // watcher or the chapter rows. Members are initialised in the order written, which fixes the
    // order of the hooks.
    TranscriptState t{
        .folder = p.folder,
        .shown = ui::use_hook<ShownTranscript>([&] { return ShownTranscript(core::Transcript::load(p.folder / "transcript.json")); }),
        .status = ui::use_signal<TranscriptStatus>(status::Idle{}),
        .progress = ui::use_signal(0.0f),
        .copied = ui::use_signal(false),
    };
    auto settings = use_settings();
    auto settings_problem = ui::try_use_context<appdata::SettingsProblem>();
    auto unavailable = shellworks::views::region::use_regions();
    ui::use_task([t] { return transcript_watcher(t); });

    const TranscriptStatus& current = t.status.read();
    const bool busy = is_busy(current);
    const std::optional<core::Transcript>& shown = t.shown.read();
    const core::AiRegion chosen = settings.read().ai_region;
    const std::vector<std::string>& off = unavailable.read();

    std::optional<Element> status_part;
    if (const auto* running = std::get_if<status::Transcribing>(&current)) {
        // The bar takes the unrounded value and the text a whole number: progress 0.456 gives a
        // bar of about 45.6% and the text "46%".
        float percent = t.progress.read() * 100.0f;
        // Copied out of the status, because the click comes later, when the value `running` points
        // to may have been replaced.
        CancelFlag cancel = running->cancel;
        status_part = ui::fragment(
            el("div").cls("progress")(el("div").cls("bar").style("width", export_panel::plain_float(percent) + "%")),
            el("div").cls("buttons")(
                el("span").cls("hint")(fmt::format("Transcribing with zephra\u2026 {}%", static_cast<long long>(std::lround(percent)))),
                el("button").on("click", [cancel] { on_cancel_job(cancel); })("Cancel")));
    } else if (std::holds_alternative<status::NamingChapters>(current)) {
        status_part = el("p").cls("hint")("Naming the chapters\u2026");
    } else if (const auto* failed = std::get_if<status::Failed>(&current)) {
        status_part = el("p").cls("error")(base::plain_error_text(failed->text));
    }

    std::optional<Element> content;
    // A failed job is not busy, so without a transcript the choice comes back under the error.
    // During a first transcription neither branch applies and the status part stands alone. During
    // a repeat the old text stays readable with its buttons disabled.
    if (!shown && !busy) {
        std::vector<Element> choices;
        for (core::AiRegion region : {core::AiRegion::Europe, core::AiRegion::China, core::AiRegion::Usa}) {
            bool unserved = std::ranges::find(off, std::string(region_id(region))) != off.end();
            choices.push_back(el("button")
                                  .cls(region == chosen ? "on" : "")
                                  .attr("disabled", unserved)
                                  .attr("title", unserved ? "Coming soon" : "")
                                  .on("click", [settings, settings_problem, region] { on_region_pick(settings, settings_problem, region); })(region_name(region)));
        }
        content = ui::fragment(
            el("p").cls("hint")(fmt::format(
                "Captions, chapters and a transcript for Harborline. The sound is sent to zephra in {}.", region_name(chosen))),
            el("div").cls("segmented")(std::move(choices)),
            el("button").cls("primary wide").on("click", [t] { on_transcribe(t); })("Transcribe"));
    } else if (shown) {
        // One string serves the count, the display and the copy button, so the clipboard gets the
        // text that was drawn.
        std::string text = shown->plain_text();
        std::string summary = fmt::format("{} words", word_count(text));
        if (!shown->language.empty()) summary += " \u00b7 " + base::to_upper(shown->language);
        if (shown->has_two_speakers()) summary += " \u00b7 You and a guest";
        // Stays true after a copy until on_transcribe() sets it back, and the button's label
        // follows it.
        const bool copied = t.copied.read();

        Element chapters_part;
        if (!shown->chapters.empty()) {
            std::vector<Element> rows;
            // A row gets its index in this list and the whole transcript's signal, since an edit
            // replaces the transcript and not just the one chapter.
            for (size_t i = 0; i < shown->chapters.size(); ++i)
                rows.push_back(chapter_row(shown->chapters[i], i, busy, t.folder, t.shown));
            chapters_part = ui::fragment(
                el("ol").cls("chapters")(std::move(rows)),
                el("div").cls("buttons")(
                    el("button").attr("disabled", busy).on("click", [t] { on_name_chapters(t); })("Name with AI")),
                el("p").cls("hint")("Times are in the recording; exports move them to match cuts and speed."));
        } else {
            chapters_part = el("p").cls("hint")("None: the take is too short, or says too little, for chapters.");
        }
        content = ui::fragment(
            el("p").cls("hint")(std::move(summary)), el("div").cls("transcript-text")(text),
            el("div").cls("buttons")(
                el("button").attr("disabled", busy).on("click", [text, copied = t.copied] {
                    // Inside the lambda `copied` is the signal, captured under that name; the
                    // label after it uses the bool read above.
                    on_copy_transcript(text, copied);
                })(copied ? "Copied \u2713" : "Copy text"),
                el("button").attr("disabled", busy).on("click", [t] { on_transcribe(t); })("Transcribe again")),
            el("h3")("Chapters"), std::move(chapters_part));
    }

    // An empty status part or content adds nothing, so the title is there in every state.
    return el("div").cls("export transcript")(el("h2")("Transcript"), std::move(status_part), std::move(content));
}

}  // namespace vesperlark::editor::transcript
