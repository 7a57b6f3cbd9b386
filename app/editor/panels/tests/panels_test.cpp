// The style, noise, zoom, hidden-area and clip panels: what each shows for the project, and
// that each control is one edit ended by one commit.
#include <gtest/gtest.h>

#include "app/editor/items.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/tests/panels_test_support.hpp"

namespace {

using namespace panels_test;
using namespace vesperlark::editor::panels;
namespace fs = std::filesystem;

// ---- Style

struct StyleBench : Bench {
    // The base constructor gets arrange and finishes before the panel is mounted, so the first
    // render already shows the arranged project.
    explicit StyleBench(const std::function<void(core::Project&)>& arrange = nullptr,
                        std::optional<std::string> url = std::nullopt)
        : Bench("style", 60, arrange) {
        mount(ui::component(StylePanel, StylePanelProps{take.folder, std::move(url), state}));
    }
    // The picture's label has the swatch class too, so it is in this list: 0 to 3 are gradients, 4
    // and 5 plain colours, 6 the picture.
    std::vector<uint32_t> swatches() const { return page->find_all({.cls = "swatch"}); }
};

TEST(StylePanel, ANewTakeShowsItsDefaults) {
    StyleBench b;
    EXPECT_EQ(b.page->text_of(b.page->get({.tag = "h2"})), "Style");
    std::vector<std::string> frames, on;
    // Most swatches are buttons as well, so they are left out here to keep only the frame choices.
    for (uint32_t button : b.page->find_all({.tag = "button"}))
        if (!has_class(*b.page, button, "swatch")) {
            frames.push_back(b.page->text_of(button));
            on.push_back(attr_of(*b.page, button, "class"));
        }
    EXPECT_EQ(frames, (std::vector<std::string>{"Screen", "16:9", "9:16", "1:1"}));
    EXPECT_EQ(on, (std::vector<std::string>{"on", "", "", ""}));
    auto swatches = b.swatches();
    ASSERT_EQ(swatches.size(), 7u);
    EXPECT_EQ(attr_of(*b.page, swatches[0], "class"), "swatch on");
    EXPECT_EQ(style_of(*b.page, swatches[0], "background"), "linear-gradient(to bottom, #4f46e5, #db2777)");
    EXPECT_EQ(style_of(*b.page, swatches[3], "background"), "linear-gradient(to bottom, #1e293b, #475569)");
    EXPECT_EQ(style_of(*b.page, swatches[4], "background"), "#f4f4f5");
    // Stops before 6, because the picture square has a class text of its own, checked next.
    for (size_t k = 1; k < 6; ++k) EXPECT_EQ(attr_of(*b.page, swatches[k], "class"), "swatch");
    EXPECT_EQ(attr_of(*b.page, swatches[6], "class"), "swatch picture");
    EXPECT_EQ(attr_of(*b.page, swatches[6], "title"), "A picture of your own (PNG or JPEG)");
    EXPECT_EQ(b.page->text_of(swatches[6]), "+");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "input", .attr = "type", .attr_value = "file"}), "accept"),
              "image/png,image/jpeg");
    EXPECT_EQ(slider_text(*b.page, "Padding"), "6%");
    EXPECT_EQ(slider_text(*b.page, "Corners"), "1.5%");
    EXPECT_EQ(slider_text(*b.page, "Cursor size"), "1.5×");
    EXPECT_EQ(slider_text(*b.page, "Cursor smoothing"), "0.08 s");
    // All three boxes start ticked, which is why the next test unticks them to make a change.
    for (const char* caption : {"Shadow", "Ring on clicks", "Hide the cursor when it rests"}) {
        EXPECT_EQ(prop_of(*b.page, check(*b.page, caption), "checked"), "true") << caption;
        EXPECT_FALSE(disabled(*b.page, check(*b.page, caption)));
    }
    EXPECT_TRUE(b.page->find({.tag = "p", .cls = "hint"}).has_value());
}

TEST(StylePanel, EachClickIsOneStepAndAClickOnTheChosenOneIsNone) {
    StyleBench b;
    // Screen and swatch 0 are what a new take already has, so the commits find no difference and
    // add no step.
    press(*b.page, "Screen");
    b.page->click(b.swatches()[0]);
    b.page->settle();
    EXPECT_EQ(b.undo_steps(), 0u) << "the chosen frame and swatch change nothing";
    // Going to 9:16 and back makes two steps although the frame ends where it began: each commit
    // is compared with the project just before its own edit.
    press(*b.page, "9:16");
    press(*b.page, "Screen");
    EXPECT_EQ(b.undo_steps(), 2u);
    // One undo takes back only the return to Screen. The file then holds 9:16, which shows that
    // undo writes to disk as well.
    editor::undo_edit(b.state);
    b.page->settle();
    EXPECT_EQ(b.on_disk().style.aspect, core::Aspect::Portrait9x16);
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "9:16"}), "class"), "on");
    b.page->click(b.swatches()[5]);
    b.page->settle();
    EXPECT_EQ(b.on_disk().style.background, core::Background::color("#18181b"));
    // The old swatch has to lose its mark as well as the new one gain it, since the marks are
    // worked out from the background on each render.
    EXPECT_EQ(attr_of(*b.page, b.swatches()[5], "class"), "swatch on");
    EXPECT_EQ(attr_of(*b.page, b.swatches()[0], "class"), "swatch");
    b.page->click(b.swatches()[2]);
    b.page->settle();
    EXPECT_EQ(b.on_disk().style.background, core::Background::gradient("#f59e0b", "#ef4444"));
    tick(*b.page, check(*b.page, "Shadow"), false);
    tick(*b.page, check(*b.page, "Ring on clicks"), false);
    tick(*b.page, check(*b.page, "Hide the cursor when it rests"), false);
    core::Style saved = b.on_disk().style;
    EXPECT_FALSE(saved.shadow || saved.click_effect || saved.hide_idle_cursor);
    EXPECT_EQ(prop_of(*b.page, check(*b.page, "Shadow"), "checked"), "false");
    // drag sends the values as inputs and ends with a change, so the last one, 2.5, is committed
    // and can be read from disk.
    drag(*b.page, "Cursor size", {2.0, 2.5});
    EXPECT_FLOAT_EQ(b.on_disk().style.cursor_scale, 2.5f);
    EXPECT_EQ(slider_text(*b.page, "Cursor size"), "2.5×");
}

TEST(StylePanel, SwatchesMatchTheirColoursExactly) {
    // The number is the index of the swatch expected to be lit, or -1 for none. Colours are
    // compared as text, so #F4F4F5 does not match #f4f4f5 although both paint the same.
    const std::vector<std::pair<core::Background, int>> cases = {
        {core::Background::gradient("#db2777", "#4f46e5"), -1},  // swapped
        {core::Background::color("#F4F4F5"), -1},                // capitals
        {core::Background::color("#f4f4f5"), 4},
        {core::Background::gradient("#0ea5e9", "#22c55e"), 1},
        {core::Background::image("background-1.png"), 6},
    };
    for (auto& [background, chosen] : cases) {
        SCOPED_TRACE(background.first);
        StyleBench b([&](core::Project& p) { p.style.background = background; });
        auto swatches = b.swatches();
        // All seven are checked, so a second lit swatch fails too; with -1 no index matches and
        // every swatch must be off.
        for (int k = 0; k < 7; ++k) EXPECT_EQ(has_class(*b.page, swatches[k], "on"), k == chosen) << k;
    }
}

TEST(StylePanel, APictureSwatchShowsThePictureOrAPlainSquare) {
    // The test creates no such file: only the url passed to the panel decides between the picture
    // and the plain square.
    auto picture = [](core::Project& p) { p.style.background = core::Background::image("background-7.png"); };
    StyleBench unknown(picture);
    uint32_t swatch = unknown.swatches()[6];
    EXPECT_EQ(attr_of(*unknown.page, swatch, "class"), "swatch picture on");
    EXPECT_EQ(style_of(*unknown.page, swatch, "background"), "#18181b");
    EXPECT_EQ(unknown.page->text_of(swatch), "") << "no + once a picture is the background";
    // With a url the picture is painted over the same plain colour, which CSS still shows where
    // the picture doesn't load.
    StyleBench served(picture, "http://127.0.0.1:9/abc.png");
    EXPECT_EQ(style_of(*served.page, served.swatches()[6], "background"),
              "url(\"http://127.0.0.1:9/abc.png\") center / cover no-repeat, #18181b");
}

TEST(StylePanel, AChosenPictureIsCopiedIntoTheTakeEachTime) {
    StyleBench b;
    // The extension is in capitals, while the copy's name is expected to end in .png.
    fs::path picture = b.dir.path / "holiday.PNG";
    ASSERT_TRUE(base::write_file(picture, "not really a png").has_value());
    uint32_t input = b.page->get({.tag = "input", .attr = "type", .attr_value = "file"});
    // The chooser's answer has to be queued before the click that opens it.
    b.page->chooser_answers.push_back({picture.string()});
    b.page->click_file_input(input);
    b.page->settle();
    core::Background first = b.on_disk().style.background;
    ASSERT_EQ(first.kind, core::Background::Kind::Image);
    EXPECT_TRUE(first.first.starts_with("background-") && first.first.ends_with(".png")) << first.first;
    EXPECT_TRUE(fs::exists(b.take.folder / first.first));
    // Without the pause both copies could be made within one millisecond, and the check for
    // different names could fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // names are made of milliseconds
    b.page->chooser_answers.push_back({picture.string()});
    // The input is looked up again because the panel has been rendered anew since the first
    // choice.
    b.page->click_file_input(b.page->get({.tag = "input", .attr = "type", .attr_value = "file"}));
    b.page->settle();
    core::Background second = b.on_disk().style.background;
    EXPECT_NE(second.first, first.first);
    EXPECT_EQ(b.undo_steps(), 2u);
    editor::undo_edit(b.state);
    EXPECT_TRUE(fs::exists(b.take.folder / second.first)) << "undo leaves the copy in the folder";
    // A cancelled chooser changes nothing; a file that can't be read becomes the notice.
    b.page->chooser_answers.push_back({});
    b.page->click_file_input(b.page->get({.tag = "input", .attr = "type", .attr_value = "file"}));
    b.page->settle();
    // Taken just before the failing call: on_background_picture returns ahead of its setter and
    // commit, so both the project and the number of steps must stay the same.
    core::Project before = b.on_disk();
    size_t steps = b.undo_steps();
    // Called directly with a path that was never created, so the copy fails; the notice is the
    // fixed opening followed by the error's own message.
    on_background_picture(b.take.folder, b.state, {(b.dir.path / "gone.png").string()});
    ASSERT_TRUE(b.state.notice.peek().has_value());
    EXPECT_TRUE(b.state.notice.peek()->starts_with("Can't use that picture: ")) << *b.state.notice.peek();
    EXPECT_EQ(b.on_disk(), before);
    EXPECT_EQ(b.undo_steps(), steps);
}

// ---- Noise

struct NoiseBench : Bench {
    // The panel shares the bench's analysis signal, so a test can set another status after
    // mounting and see the panel follow.
    explicit NoiseBench(const std::function<void(core::Project&)>& arrange = nullptr) : Bench("noise", 60, arrange) {
        mount(ui::component(NoisePanel, NoisePanelProps{state, analysis}));
    }
};

TEST(NoisePanel, OffOnAndAStrengthThatIsNotKept) {
    NoiseBench b;
    uint32_t box = check(*b.page, "Reduce background noise");
    EXPECT_EQ(b.page->text_of(b.page->get({.tag = "h2"})), "Background noise");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "div"}), "class"), "noise");
    EXPECT_EQ(prop_of(*b.page, box, "checked"), "false");
    // Off means that denoise holds no value, so there is no strength for a slider to show.
    EXPECT_FALSE(find_slider(*b.page, "Strength").has_value());
    EXPECT_FALSE(b.page->find({.cls = "hint"}).has_value());
    tick(*b.page, box, true);
    EXPECT_EQ(b.on_disk().denoise, 0.5f);
    EXPECT_EQ(slider_text(*b.page, "Strength"), "Medium");
    EXPECT_TRUE(b.page->text_of(b.page->get({.cls = "hint"})).starts_with("Takes the steady hum"));
    EXPECT_EQ(b.undo_steps(), 1u);
    // A strength of 0 still counts as on: the slider stays and reads Light, because only clearing
    // denoise removes it. 0.9 comes last, so it is the value that switching off has to forget.
    const std::vector<std::pair<double, std::string>> words = {
        {0.3, "Light"}, {0.35, "Medium"}, {0.65, "Medium"}, {0.7, "Strong"}, {0, "Light"}, {0.9, "Strong"}};
    for (auto& [v, word] : words) {
        drag(*b.page, "Strength", {v});
        EXPECT_EQ(slider_text(*b.page, "Strength"), word) << v;
    }
    // Unticking clears the value instead of keeping it beside a flag, so the next tick has nothing
    // to restore and starts from 0.5.
    tick(*b.page, check(*b.page, "Reduce background noise"), false);
    EXPECT_FALSE(b.on_disk().denoise.has_value());
    tick(*b.page, check(*b.page, "Reduce background noise"), true);
    EXPECT_EQ(b.on_disk().denoise, 0.5f) << "switched on again at 0.5, not 0.9";
}

TEST(NoisePanel, ARecordingWithoutSoundLocksTheBoxWhereItIs) {
    // Runs with the box off and on, because a recording without sound must lock it in either
    // position.
    for (bool on : {false, true}) {
        NoiseBench b([&](core::Project& p) { if (on) p.denoise = 0.8f; });
        // None of these statuses says that the recording has no sound, so the box stays usable and
        // the slider depends on denoise alone. The two failures show no error in this panel.
        for (auto status : {editor::SoundAnalysis::listening(), editor::SoundAnalysis::failed("Reading the sound: no"),
                            editor::SoundAnalysis::ffmpeg_missing("Getting ffmpeg: offline")}) {
            b.analysis.set(status);
            b.page->settle();
            EXPECT_FALSE(disabled(*b.page, check(*b.page, "Reduce background noise")));
            EXPECT_EQ(find_slider(*b.page, "Strength").has_value(), on);
            EXPECT_FALSE(b.page->find({.cls = "error"}).has_value());
        }
        // The same mounted panel now gets the one status that locks it, so the change has to
        // arrive through the signal.
        b.analysis.set(editor::SoundAnalysis::no_sound());
        b.page->settle();
        uint32_t box = check(*b.page, "Reduce background noise");
        EXPECT_TRUE(disabled(*b.page, box));
        EXPECT_EQ(prop_of(*b.page, box, "checked"), on ? "true" : "false");
        EXPECT_FALSE(find_slider(*b.page, "Strength").has_value());
        EXPECT_EQ(b.page->text_of(b.page->get({.cls = "hint"})),
                  "This recording has no sound, so there's no noise to take out.");
        // The lock affects only what is shown: a stored strength of 0.8 is kept although its
        // slider is hidden, and nothing is stored where there was none.
        EXPECT_EQ(b.project().denoise.has_value(), on);
    }
}

// ---- Zoom and hidden area, in the whole editor: the selection decides the panel.

struct ScreenBench : Bench {
    // The environment variable is set before the editor is mounted, so it is in place for anything
    // that reads it while mounting. It belongs to the whole process, and each new bench overwrites
    // it with its own folder.
    explicit ScreenBench(const std::function<void(core::Project&)>& arrange) : Bench("screen", 60, arrange) {
        ::setenv("QUORVANE_LIBRARY", (dir.path / "library").c_str(), 1);
        mount(editor::editor_of(take.folder));
        // Starts counting only after the mount, so a write made while the editor opens is not
        // taken for a step.
        writes.emplace(take.project_path());
    }
    // The commits that changed something since the last call: each writes project.json once.
    int steps() { return writes->take(); }
    std::optional<WriteCounter> writes;
    // Items are counted from 0 in page order. A failed ASSERT_GT leaves only this helper, not the
    // test that called it, so the test goes on without the click.
    void click_lane_item(const std::string& cls, size_t k) {
        auto items = page->find_all({.cls = cls});
        ASSERT_GT(items.size(), k) << cls;
        page->click(items[k]);
        page->settle();
    }
    // Reads the first child of the inspector's first child, so it relies on the selected item's
    // panel coming first and opening with its heading.
    std::string panel_heading() {
        uint32_t inspector = page->get({.tag = "aside", .cls = "inspector"});
        return page->text_of(page->node(page->node(inspector)->children.front())->children.front());
    }
    // The hints of the panel at the inspector's head; the panels below it have their own.
    size_t first_panel_hints() {
        uint32_t inspector = page->get({.tag = "aside", .cls = "inspector"});
        const std::string html = page->html(page->node(inspector)->children.front());
        size_t count = 0;
        // Each search starts one character after the last hit, so no hint is counted twice. It
        // finds only paragraphs whose class is exactly hint and is written first in the tag.
        for (size_t at = html.find("<p class=\"hint\""); at != std::string::npos; at = html.find("<p class=\"hint\"", at + 1))
            ++count;
        return count;
    }
};

TEST(ZoomPanel, RetimesScalesAimsAndDeletesTheSelectedZoom) {
    ScreenBench b([](core::Project& p) {
        // The numbers are start, end, scale and the focus across and down. The middle zoom lies
        // between one that ends at 5 and one that starts at 20, the limits the drags below run
        // into.
        p.zooms = {{2, 5, 1.8f, 0.5f, 0.5f}, {10, 14, 2.0f, 0.25f, 0.333f}, {20, 22, 1.5f, 0, 1}};
    });
    EXPECT_EQ(b.panel_heading(), "Style");
    b.click_lane_item("zoom", 1);
    EXPECT_EQ(b.panel_heading(), "Zoom 2");
    EXPECT_EQ(slider_text(*b.page, "Start"), "10.00 s");
    EXPECT_EQ(slider_text(*b.page, "End"), "14.00 s");
    EXPECT_EQ(slider_text(*b.page, "Zoom"), "2.0×");
    EXPECT_EQ(slider_text(*b.page, "Focus left–right"), "25%");
    EXPECT_EQ(slider_text(*b.page, "Focus top–bottom"), "33%");
    // The slider spans the whole 60 s take, not the gap between the neighbours; holding the zoom
    // inside that gap is left to the edit.
    EXPECT_EQ(attr_of(*b.page, slider(*b.page, "End"), "max"), "60");
    EXPECT_EQ(attr_of(*b.page, slider(*b.page, "Zoom"), "min"), "1.1");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Delete"}), "title"), "(none)");
    // Dragged into its neighbours, the zoom stops at them.
    drag(*b.page, "Start", {8, 4, 1});
    // Asked for 8, then 4, then 1, the start is held at 5, where the first zoom ends.
    EXPECT_EQ(b.on_disk().zooms[1].start, 5.0);
    drag(*b.page, "End", {30, 40});
    // 30 and 40 both lie past the third zoom, so the end is held at its start, 20.
    EXPECT_EQ(b.on_disk().zooms[1].end, 20.0);
    drag(*b.page, "Start", {19.9});
    // With the end at 20, a start of 19.9 would leave 0.1 s, so it is held at 20 - 0.3 = 19.7.
    EXPECT_NEAR(b.on_disk().zooms[1].start, 19.7, 1e-9) << "never shorter than 0.3 s";
    drag(*b.page, "Zoom", {3.2});
    drag(*b.page, "Focus left–right", {1});
    EXPECT_EQ(b.on_disk().zooms[1].scale, 3.2f);
    EXPECT_EQ(slider_text(*b.page, "Focus left–right"), "100%");
    // Five drags, five writes: two of Start and one each of End, Zoom and the left-right focus,
    // however many values each had.
    EXPECT_EQ(b.steps(), 5);
    size_t scripts = b.page->scripts.size();
    press(*b.page, "Go to start");
    ASSERT_GT(b.page->scripts.size(), scripts);
    // The playhead is moved by a script sent to the page. It must carry the start after the drags,
    // not the original 10, and searching for a prefix allows more digits after 19.7.
    EXPECT_NE(b.page->scripts.back().find("seek(19.7"), std::string::npos) << b.page->scripts.back();
    press(*b.page, "Delete");
    EXPECT_EQ(b.panel_heading(), "Style") << "the selection went first";
    EXPECT_EQ(b.on_disk().zooms.size(), 2u);
    // Clearing the selection adds no write, because it isn't part of the project.
    EXPECT_EQ(b.steps(), 1);
    press(*b.page, "Undo");
    EXPECT_EQ(b.on_disk().zooms.size(), 3u);
    EXPECT_EQ(b.panel_heading(), "Style") << "undo brings the zoom back, not the selection";
    b.click_lane_item("zoom", 0);
    // Discards the count so far, which includes the undo's write, so the zero below speaks for
    // Done alone.
    b.steps();
    press(*b.page, "Done");
    EXPECT_EQ(b.panel_heading(), "Style");
    EXPECT_EQ(b.steps(), 0);
}

TEST(MaskPanel, CoverTimesAndDeletion) {
    ScreenBench b([](core::Project& p) {
        // The mask at 30 s comes first in the list, so index 1 is the earlier one in time. It runs
        // from 5 to 8 s, wholly within the zoom from 4 to 9.
        p.masks = {core::Mask{30, 33, 0.1f, 0.1f, 0.2f, 0.2f, core::Cover::Solid},
                   core::Mask{5, 8, 0.4f, 0.4f, 0.2f, 0.1f, core::Cover::Solid}};
        p.zooms = {{4, 9, 1.8f, 0.5f, 0.5f}};
    });
    b.click_lane_item("mask-span", 1);
    EXPECT_EQ(b.panel_heading(), "Hidden area 2") << "numbered in list order, not time order";
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Solid box"}), "class"), "on");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Blur"}), "class"), "");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Delete"}), "title"), "⌫");
    EXPECT_EQ(b.first_panel_hints(), 2u);
    // The first press changes Solid to Blur; the second sets what is already there, so its commit
    // has nothing to save.
    press(*b.page, "Blur");
    press(*b.page, "Blur");
    EXPECT_EQ(b.steps(), 1) << "the cover it has already adds no step";
    EXPECT_EQ(b.on_disk().masks[1].cover, core::Cover::Blur);
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Blur"}), "class"), "on");
    // The area drawn over the picture has to follow the panel as well; its data-index is the
    // position in the list, counted from 0.
    EXPECT_TRUE(has_class(*b.page, b.page->get({.cls = "mask", .attr = "data-index", .attr_value = "1"}), "blur"));
    drag(*b.page, "End", {4, 2});
    // The mask starts at 5, so an end asked to go to 4 and then 2 stops at 5 + 0.1 = 5.1.
    EXPECT_NEAR(b.on_disk().masks[1].end, 5.1, 1e-9) << "at least 0.1 s";
    drag(*b.page, "Start", {70});
    // 70 lies past the end of the 60 s take, so the start stops at 60 - 0.1 = 59.9. The end, at
    // 5.1 until now, is pushed along to 60 so that the mask keeps its shortest length.
    EXPECT_NEAR(b.on_disk().masks[1].start, 59.9, 1e-9);
    EXPECT_EQ(b.on_disk().masks[1].end, 60.0);
    EXPECT_EQ(slider_text(*b.page, "Start"), "59.90 s");
    press(*b.page, "Delete");
    EXPECT_EQ(b.on_disk().masks.size(), 1u);
    EXPECT_EQ(b.panel_heading(), "Style");
    press(*b.page, "Undo");
    EXPECT_EQ(b.on_disk().masks.size(), 2u);
    EXPECT_EQ(b.panel_heading(), "Style");
}

// ---- Clip

TEST(ClipPanel, NumberPlaceLengthAndTheToggle) {
    ScreenBench b([](core::Project& p) {
        p.duration = 20;
        // Splits at 5 and 12 in a 20 s take make three clips: 0 to 5, 5 to 12 and 12 to 20. Index
        // 1 is the middle one.
        p.splits = {5, 12};
        p.speed = 2;
        p.blanks = core::BlankParams{-45, 1, 0.25};
        p.cuts = {{12.5, 19.5, false}};
    });
    b.click_lane_item("clip", 1);
    EXPECT_EQ(b.panel_heading(), "Clip 2");
    auto hints = b.page->find_all({.tag = "p", .cls = "hint"});
    ASSERT_GE(hints.size(), 2u);
    // The length is 12 - 5 = 7.0 s of the recording; played at speed 2 it would take 3.5 s.
    EXPECT_EQ(b.page->text_of(hints[0]), "0:05 – 0:12 · 7.0 s") << "the speed doesn't change the length";
    uint32_t toggle = b.page->get({.tag = "button", .text = "Remove"});
    EXPECT_EQ(attr_of(*b.page, toggle, "class"), "danger");
    EXPECT_EQ(attr_of(*b.page, toggle, "title"), "⌫");
    press(*b.page, "Remove");
    // Removing stores the clip's span as a range and leaves the clip on the timeline, so the panel
    // can go on showing it and offer to put it back.
    EXPECT_EQ(b.on_disk().removed, (std::vector<core::Range>{{5, 12}}));
    EXPECT_EQ(b.panel_heading(), "Clip 2") << "the clip stays selected";
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "button", .text = "Put back"}), "class"), "primary");
    EXPECT_EQ(b.page->text_of(b.page->find_all({.tag = "p", .cls = "hint"})[0]),
              "0:05 – 0:12 · 7.0 s · left out of the video");
    press(*b.page, "Undo");
    EXPECT_TRUE(b.on_disk().removed.empty());
    // The clip is still selected after the undo, so the same panel has to offer Remove again
    // without a new click.
    EXPECT_TRUE(b.page->find({.tag = "button", .text = "Remove"}).has_value());
    // The last clip lies inside a pause that blank cutting cuts: it isn't left out by hand.
    b.click_lane_item("clip", 2);
    EXPECT_EQ(b.panel_heading(), "Clip 3");
    // This clip's midpoint, 16, lies in the cut from 12.5 to 19.5, but the button looks only at
    // the ranges in removed, which is empty here.
    EXPECT_TRUE(b.page->find({.tag = "button", .text = "Remove"}).has_value());
    press(*b.page, "Done");
    EXPECT_EQ(b.panel_heading(), "Style");
}

TEST(ClipPanel, LeftOutByItsMidpointAndNumberedOneWhenNoClipMatches) {
    core::Project p;
    p.duration = 20;
    p.splits = {5, 12};
    // Numbers count from 1, and a span has to match a clip at both ends: 5 to 11 shares only its
    // start with the second clip, so it falls back to 1. A take without splits is one clip, also
    // number 1.
    EXPECT_EQ(clip_number(p, {5, 12}), 2u);
    EXPECT_EQ(clip_number(p, {12, 20}), 3u);
    EXPECT_EQ(clip_number(p, {5, 11}), 1u);
    core::Project whole;
    whole.duration = 9;
    EXPECT_EQ(clip_number(whole, {0, 9}), 1u);
    // The clip is 5 to 12, with its midpoint at (5 + 12) / 2 = 8.5. A range leaves it out when its
    // start is at or before 8.5 and its end after it, so of two ranges that each cover half the
    // clip, 8.5 to 12 counts and 5 to 8.5 doesn't.
    const std::vector<std::pair<std::vector<core::Range>, bool>> cases = {
        {{{8.5, 12}}, true},   // covers the midpoint 8.5 by its start
        {{{5, 8.5}}, false},   // ends at the midpoint
        {{{0, 8}}, false},
        {{{4, 13}}, true},
    };
    for (auto& [removed, left_out] : cases) {
        Bench b("clip", 20, [&](core::Project& q) {
            q.splits = {5, 12};
            q.removed = removed;
        });
        // The span is passed to the panel as a prop, so no clip has to be selected on a timeline
        // first. Put back appears exactly when the panel takes the clip as left out.
        b.mount(ui::component(ClipPanel, ClipPanelProps{b.state, ui::Signal<std::optional<editor::ClipSpan>>(), {5, 12}}));
        EXPECT_EQ(b.page->find({.tag = "button", .text = "Put back"}).has_value(), left_out) << removed[0].first;
    }
}

}  // namespace
