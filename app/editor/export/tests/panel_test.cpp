// The export panel in the page model: its rows and views, and real exports of a take made in
// the test with Debian's ffmpeg, followed, cancelled and failed through the panel.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <stdlib.h>

#include <regex>

#include "app/editor/export/panel.hpp"
#include "app/editor/export/tests/page_support.hpp"
#include "app/editor/state.hpp"
#include "base/file.hpp"
#include "base/tests/support/temp_home.hpp"
#include "export/tests/take_fixture.hpp"

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace vesperlark::editor::export_panel;
using namespace panel_test;
using exporting::CaptionsMode;
using exporting::ExportOptions;
namespace fs = std::filesystem;

namespace {

// A take on disk with the panel mounted on it. Members are destroyed in reverse order, so the page
// goes before the library folder it works in, and the temporary home goes last.
struct PanelPage {
    // A home of the test's own, so that no Harborline, settings or tools folder from outside counts.
    base::testing::TempHome home{{.tag = "home", .home = "", .unset = {"ProgramFiles"}}};
    // The parent of the take folder, and so the place where finished exports appear.
    export_test::TempFolder library{"library"};
    fs::path folder;
    // Shares its project with the mounted panel: an update made through this copy after mounting
    // shows up in the name the panel proposes.
    EditorState state;
    std::unique_ptr<ui::Headless> page;

    // A take with a real recording (the export fixture), or only its project.
    explicit PanelPage(bool recording = false, bool transcript = false) {
        if (recording) {
            folder = export_test::make_take(library.path(), "Demo");
        } else {
            folder = library / "Demo";
            fs::create_directories(folder);
            // Enough for the rows and the dialog, which need no recording.
            EXPECT_TRUE(core::Project::create(4, 320, 180, {}).save(folder / "project.json"));
        }
        // The take may already have come with a transcript, so both directions are settled here:
        // removed when not wanted, written when wanted and absent. Removing a file that isn't
        // there is no error.
        if (!transcript) {
            fs::remove(folder / "transcript.json");
        } else if (!fs::exists(folder / "transcript.json")) {
            EXPECT_TRUE(export_test::fixture_transcript().to_json(folder / "transcript.json"));
        }
        // The project is read once, here. A later change to project.json on disk reaches an export
        // job but not this state, which the failure test makes use of.
        state = EditorState::create(*core::Project::load(folder / "project.json"), folder / "project.json");
        page = std::make_unique<ui::Headless>(export_panel_of(folder, state));
        page->settle();
    }

    // Settles after the click, so that the next check sees the new render.
    void click(const std::string& text) {
        page->click(page->get({.tag = "button", .text = text}));
        page->settle();
    }
    std::vector<std::vector<std::string>> row_texts() {
        std::vector<std::vector<std::string>> all;
        for (uint32_t r : rows(*page)) all.push_back(button_texts(*page, r));
        return all;
    }
    // The chosen buttons of all rows in one list, in document order: format, size, frame rate and,
    // when its row is there, captions.
    std::vector<std::string> marked() {
        std::vector<std::string> all;
        for (uint32_t r : rows(*page))
            for (auto& t : on_buttons(*page, r)) all.push_back(t);
        return all;
    }
    bool has(const Q& q) { return page->find(q).has_value(); }
    // Export with the name typed into the dialog, and wait for the running view to end.
    void export_as(const std::string& name) {
        // The button that opens the dialog depends on the view: the options offer Export with the
        // format's name, a finished export "Export again", a failed one "Try again". This returns
        // right after the name is confirmed; wait_for_end follows where the result matters.
        click(page->find({.tag = "button", .text = "Export MP4"}) ? "Export MP4"
              : page->find({.tag = "button", .text = "Export GIF"}) ? "Export GIF"
              : page->find({.tag = "button", .text = "Export again"}) ? "Export again" : "Try again");
        uint32_t field = page->get({.tag = "input"});
        page->input(field, name);
        page->settle();
        page->key(field, "Enter");
        page->settle();
    }
    // The progress element exists only in the running view, so its absence means the job's result
    // has become the status. A failed ASSERT leaves just this function; the checks of the calling
    // test still run.
    void wait_for_end() {
        // A whole export, under the sanitizers on a busy machine.
        ASSERT_TRUE(run_until(*page, [&] { return !has({.cls = "progress"}); }, std::chrono::minutes(5)))
            << "the export never ended";
    }
};

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

}  // namespace

// The captions row depends on transcript.json in the take folder, which this take doesn't have, so
// there are three rows instead of four.
TEST(ExportPanel, NewPanelOffersAnMp4) {
    PanelPage p;
    EXPECT_EQ(p.page->text_of(p.page->get({.tag = "h2"})), "Export");
    EXPECT_EQ(p.row_texts(), (Rows{{"MP4", "GIF"}, {"1080p", "1440p", "4K"}, {"30 fps", "60 fps"}}));
    EXPECT_EQ(p.marked(), (Texts{"MP4", "1080p", "30 fps"}));
    uint32_t button = p.page->get({.tag = "button", .text = "Export MP4"});
    EXPECT_TRUE(has_class(*p.page, button, "primary") && has_class(*p.page, button, "wide"));
    EXPECT_FALSE(p.has({.cls = "hint"})) << "no captions row and no hint without a transcript";
}

TEST(ExportPanel, FormatSwitchesItsListsAndDefaults) {
    PanelPage p(false, true);
    EXPECT_EQ(p.row_texts().size(), 4u);
    // Both choices differ from the defaults, so that the reset by the format switch can be seen.
    p.click("4K");
    p.click("Caption files");
    p.click("GIF");
    EXPECT_EQ(p.row_texts(), (Rows{{"MP4", "GIF"}, {"640 px", "960 px", "1280 px"}, {"10 fps", "15 fps", "24 fps"}}));
    EXPECT_EQ(p.marked(), (Texts{"GIF", "960 px", "15 fps"}));
    EXPECT_TRUE(p.has({.tag = "button", .text = "Export GIF"}));
    EXPECT_TRUE(p.has({.cls = "hint", .text = "No sound, loops forever. Best for short clips."}));
    p.click("GIF");  // the format already chosen: nothing
    EXPECT_EQ(p.marked(), (Texts{"GIF", "960 px", "15 fps"}));
    // Coming back to MP4 gives its defaults, 1080p and no captions, and not the 4K and caption
    // files chosen before.
    p.click("MP4");
    EXPECT_EQ(p.marked(), (Texts{"MP4", "1080p", "30 fps", "No captions"}));
    uint32_t files = p.page->get({.tag = "button", .text = "Caption files"});
    EXPECT_EQ(attr_of(*p.page, files, "title"), "SRT and VTT captions and the chapters, beside the video");
}

// The chosen captions outlive their row: with the transcript gone the row disappears, and the hint
// takes its place because captions are still set. A panel without captions chosen shows no hint.
TEST(ExportPanel, CaptionsChosenThenTranscriptGoneShowsTheHint) {
    PanelPage p(false, true);
    p.click("Burned in + files");
    fs::remove(p.folder / "transcript.json");
    p.click("60 fps");  // the panel renders again and looks for the file anew
    EXPECT_EQ(p.row_texts().size(), 3u);
    EXPECT_TRUE(p.has({.tag = "p", .cls = "hint", .text = "Transcribe the take to add captions."}));
}

TEST(ExportPanel, TheProposedNameDescribesTheExport) {
    PanelPage p;
    // Changed after the panel was mounted, so the name has to be built from the project as it is
    // when the dialog opens. Square gives "1x1", the speed "1.5x", and a set blanks value "blanks
    // cut".
    p.state.project.update([](core::Project& project) {
        project.style.aspect = core::Aspect::Square;
        project.speed = 1.5;
        project.blanks = core::BlankParams{};
    });
    p.click("60 fps");
    p.click("Export MP4");
    std::string proposed = prop_of(*p.page, p.page->get({.tag = "input"}), "value");
    // The time comes from the clock, so only its form can be checked.
    EXPECT_THAT(proposed, testing::MatchesRegex(R"(Demo 1080p 60fps 1x1 1\.5x blanks cut \(exported [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}\.[0-9]{2}\.[0-9]{2}\))"));
    EXPECT_TRUE(p.has({.tag = "button", .text = "Export MP4"})) << "the view behind the dialog stays";
    p.click("CancelEsc");
    EXPECT_FALSE(p.has({.cls = "modal"}));
}

// Goes through two whole exports on one panel, first without captions and then with them, since
// the Done view and the hand-over depend on what the last export wrote.
TEST(ExportPanel, ARealExportRunsAndFinishes) {
    PanelPage p(true, true);
    p.export_as("Out");
    // Running: every choice disabled, the Export button gone, the bar and its percentage.
    ASSERT_TRUE(p.has({.cls = "progress"}));
    EXPECT_FALSE(p.has({.cls = "modal"}));
    for (uint32_t r : rows(*p.page))
        for (uint32_t b : p.page->node(r)->children) EXPECT_TRUE(disabled(*p.page, b));
    EXPECT_FALSE(p.has({.tag = "button", .text = "Export MP4"}));
    EXPECT_TRUE(p.has({.tag = "button", .text = "Cancel"}));
    // The bar's width may have decimals, while the text beside it is a whole percentage.
    EXPECT_THAT(style_of(*p.page, p.page->get({.cls = "bar"}), "width"), testing::MatchesRegex(R"([0-9.]+%)"));
    // The expression has to match the whole text, so this also shows that no ffmpeg message stands
    // in front of the percentage.
    EXPECT_THAT(p.page->text_of(p.page->get({.cls = "buttons"})), testing::MatchesRegex(R"([0-9]+%Cancel)"));
    p.wait_for_end();

    EXPECT_TRUE(p.has({.tag = "p", .cls = "hint", .text = "Saved Out.mp4"}));
    EXPECT_TRUE(fs::is_regular_file(p.library / "Out.mp4"));
    EXPECT_TRUE(p.has({.tag = "button", .text = "Show in folder"}));
    EXPECT_TRUE(p.has({.tag = "button", .text = "Export again"}));
    // The take has a transcript, but this export was made without captions: the caption line and
    // the hand-over follow the export, not the take.
    EXPECT_FALSE(p.has({.text = "With its captions (.srt, .vtt) and chapters beside it."}));
    EXPECT_FALSE(p.has({.tag = "button", .text = "Send to Harborline"}));
    // Asks the file itself for codec, width and height. The option's 1920 is the width here, which
    // the panel calls 1080p.
    auto probed = export_test::run_program("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "stream=codec_name,width,height", "-of", "csv=p=0",
                                                       (p.library / "Out.mp4").string()});
    EXPECT_EQ(probed.output, "h264,1920,1080\n");

    // A size in the Done view keeps it; captions this time, then the hand-over.
    p.click("4K");
    // A new size leaves the finished export in view, unlike a new format, which goes back to the
    // options at the end of this test.
    EXPECT_TRUE(p.has({.tag = "p", .cls = "hint", .text = "Saved Out.mp4"}));
    p.click("1080p");
    p.click("Caption files");
    // Started from the Done view, so the dialog is opened by "Export again".
    p.export_as("With captions");
    EXPECT_TRUE(p.has({.cls = "progress"}));
    p.wait_for_end();
    EXPECT_TRUE(p.has({.tag = "p", .cls = "hint", .text = "Saved With captions.mp4"}));
    // The caption file takes the video's name with its own ending.
    EXPECT_TRUE(fs::is_regular_file(p.library / "With captions.srt"));
    EXPECT_TRUE(p.has({.tag = "p", .cls = "hint", .text = "With its captions (.srt, .vtt) and chapters beside it."}));
    uint32_t send = p.page->get({.tag = "button", .text = "Send to Harborline"});
    EXPECT_TRUE(has_class(*p.page, send, "wide"));
    p.click("Send to Harborline");
    // Harborline isn't installed in this home: its sentence under the button, which stays.
    EXPECT_TRUE(p.has({.tag = "p", .cls = "error", .text = "Open Harborline: it picks the video up when it opens."}));
    // A failed hand-over keeps the button, so it can be pressed again.
    EXPECT_TRUE(p.has({.tag = "button", .text = "Send to Harborline"}));

    // The other format returns to the options.
    p.click("GIF");
    EXPECT_TRUE(p.has({.tag = "button", .text = "Export GIF"}));
}

// Cancel only raises the job's flag. The view changes when the worker's result arrives through
// poll_export, and that result becomes Idle, so no error is shown.
TEST(ExportPanel, CancelReturnsToTheOptionsAndLeavesNoFile) {
    PanelPage p(true);
    p.export_as("Cancelled");
    p.click("Cancel");
    EXPECT_TRUE(p.has({.cls = "progress"})) << "the running view stays until the result is back";
    p.wait_for_end();
    EXPECT_TRUE(p.has({.tag = "button", .text = "Export MP4"}));
    EXPECT_FALSE(p.has({.cls = "error"}));
    // Walks the whole library folder and not just the output's name, so that a partial or
    // temporary file under another name is found too.
    for (const auto& entry : fs::directory_iterator(p.library.path()))
        EXPECT_EQ(entry.path().filename(), "Demo") << "left behind: " << entry.path();
}

// The panel already holds a good project when the file is spoilt, so the dialog works as usual and
// the failure comes from the job, which reads project.json again.
TEST(ExportPanel, AFailureShowsItsSentenceAndTryAgainAsksForTheNameAgain) {
    PanelPage p;
    ASSERT_TRUE(base::write_file(p.folder / "project.json", "{ not json"));
    p.export_as("Broken");
    p.wait_for_end();
    uint32_t error = p.page->get({.tag = "p", .cls = "error"});
    EXPECT_THAT(p.page->text_of(error), testing::StartsWith("Reading the project: "));
    EXPECT_TRUE(p.has({.tag = "button", .cls = "primary", .text = "Try again"}));
    // Only opens the dialog: the status is still the failure until a name is confirmed.
    p.click("Try again");
    EXPECT_TRUE(p.has({.cls = "modal"}));
    EXPECT_TRUE(p.has({.tag = "p", .cls = "error"})) << "the failure stays behind the dialog";
}

// An empty result is a success and gives Done with the job's output path. Cancelling is an error
// with a kind of its own, which is why the same words in an ordinary error still count as a
// failure.
TEST(ExportJob, ResultsBecomeStatusesByKind) {
    ExportJob job{.output = "/takes/Out.mp4"};
    EXPECT_EQ(status_of_result(job, {}), ExportStatus(status::Done{"/takes/Out.mp4"}));
    EXPECT_EQ(status_of_result(job, base::fail(exporting::export_cancelled())), ExportStatus(status::Idle{}));
    EXPECT_EQ(status_of_result(job, base::fail(base::Error::ffmpeg_missing("Getting ffmpeg: no network"))),
              ExportStatus(status::FfmpegMissing{"Getting ffmpeg: no network"}));
    // Told apart by kind, never by text.
    EXPECT_EQ(status_of_result(job, base::fail("Export cancelled")), ExportStatus(status::Failed{"Export cancelled"}));
}

// Plays the worker by hand: the test writes the progress and sends the result itself, and calls
// poll_export in place of the timer, so each look happens at a known moment.
TEST(ExportJob, TheWatcherMirrorsProgressAndTakesTheOneResult) {
    ExportSignals s{.export_options = ui::Signal(ExportOptions{}),
                    .export_status = ui::Signal<ExportStatus>(status::Idle{}),
                    .export_name = ui::Signal<std::optional<std::string>>(std::nullopt),
                    .export_fraction = ui::Signal(0.0f),
                    .hand_over = ui::Signal<HandOverState>(hand_over::NotSent{}),
                    .getting_ffmpeg = ui::Signal(false)};
    // Running gets a copy of this job, but progress, cancel and the channel are shared through
    // pointers, so what the test writes here is what poll_export reads.
    ExportJob job{.receiver = base::make_channel<base::Result<void>>(),
                  .output = "/takes/Out.mp4",
                  .progress = std::make_shared<exporting::ExportProgress>(),
                  .cancel = std::make_shared<std::atomic<bool>>(false)};
    s.export_status.set(status::Running{job});
    // 424 of 1000 gives the fraction 0.424, shown as 42%.
    job.progress->done = 424;
    job.progress->total = 1000;
    job.progress->getting_ffmpeg = true;
    poll_export(s);
    EXPECT_FLOAT_EQ(s.export_fraction.peek(), 0.424f);
    EXPECT_TRUE(s.getting_ffmpeg.peek());
    EXPECT_EQ(progress_text(s.export_fraction.peek(), true), "Getting ffmpeg (first export only)\u2026 42%");
    EXPECT_EQ(progress_text(0.424f, false), "42%");
    // Nothing has been sent yet, so the first look leaves the status alone.
    EXPECT_TRUE(std::holds_alternative<status::Running>(s.export_status.peek()));

    // The flag doesn't decide the outcome: the result sent next is a missing ffmpeg, and that
    // becomes the status although cancelling was asked for.
    on_cancel_job(job.cancel);
    EXPECT_TRUE(job.cancel->load());
    job.receiver->send(base::fail(base::Error::ffmpeg_missing("Getting ffmpeg: offline")));
    poll_export(s);
    EXPECT_EQ(s.export_status.peek(), ExportStatus(status::FfmpegMissing{"Getting ffmpeg: offline"}));
    EXPECT_FLOAT_EQ(s.export_fraction.peek(), 0.424f) << "the last values stay";
}
