// The export-name dialog in the page model: cleaning, the existence test beside the take
// folder, the replace confirmation, and the keys.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/editor/export/dialog.hpp"
#include "app/editor/export/tests/page_support.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "base/file.hpp"

using namespace vesperlark::editor::export_panel;
using namespace panel_test;
namespace fs = std::filesystem;

namespace {

// Mounts the dialog under an outer div and records what comes out of it: closings, the exported
// name and key presses that bubble past it. open() comes first, since page is null until then. The
// callbacks capture this, so a DialogPage stays where it was made once it is open.
struct DialogPage {
    editor_test::TempDir dir{"export-dialog"};
    // The take's own folder. Exports land in its parent, dir.path, so a clip.mp4 written there is
    // what the typed name "clip" collides with.
    fs::path folder = dir.path / "Demo";
    int closed = 0;
    std::optional<std::string> exported;
    int outer_keys = 0;
    std::unique_ptr<ui::Headless> page;

    void open(const std::string& proposed, bool gif = false) {
        fs::create_directories(folder);
        ExportDialogProps props{.folder = folder,
                                .proposed_name = proposed,
                                .gif = gif,
                                .on_close = [this] { ++closed; },
                                .on_export = [this](std::string name) { exported = name; }};
        // The outer div stands for the editor around the dialog: its count goes up only when a
        // keydown isn't stopped on the way up.
        page = std::make_unique<ui::Headless>(
            ui::el("div").cls("outer").on("keydown", [this] { ++outer_keys; })(ui::component(ExportDialog, props)));
        page->settle();
    }
    uint32_t field() { return page->get({.tag = "input"}); }
    void type(const std::string& text) {
        page->input(field(), text);
        page->settle();
    }
    void key(uint32_t target, const std::string& k) {
        page->key(target, k);
        page->settle();
    }
    // Only the name step has a primary button; the replace step confirms with a danger button.
    uint32_t export_button() { return page->get({.tag = "button", .cls = "primary"}); }
};

}  // namespace

TEST(ExportDialog, ProposedNameAndEnterExportsAtOnce) {
    DialogPage d;
    d.open("Demo 1080p 30fps");
    EXPECT_EQ(d.page->text_of(d.page->get({.tag = "h2"})), "Export as");
    EXPECT_EQ(prop_of(*d.page, d.field(), "value"), "Demo 1080p 30fps");
    EXPECT_EQ(attr_of(*d.page, d.field(), "spellcheck"), "false");
    EXPECT_TRUE(d.page->find({.tag = "span", .text = ".mp4"}));
    EXPECT_TRUE(d.page->find({.cls = "hint", .text = "Saved next to the take's folder."}));
    EXPECT_FALSE(disabled(*d.page, d.export_button()));
    d.key(d.field(), "Enter");
    EXPECT_EQ(d.exported, "Demo 1080p 30fps");
    EXPECT_EQ(d.outer_keys, 0);  // the field's keys stop there
}

// Only the current format's ending, in lower case, is dropped: "clip.mp4" becomes "clip" for an
// MP4 but stays whole for a GIF, and "clip.MP4" stays whole too. Blanks after the ending don't
// hide it. A slash, colon or question mark becomes a dash, so a typed name can't lead into another
// folder.
TEST(ExportDialog, TypedNamesAreCleaned) {
    struct Case {
        const char* typed;
        bool gif;
        const char* received;
    } cases[] = {{"  clip.mp4  ", false, "clip"},
                 {"clip.MP4", false, "clip.MP4"},
                 {"clip.mp4", true, "clip.mp4"},
                 {"clip.gif", true, "clip"},
                 {"a/b:c?", false, "a-b-c-"}};
    for (const auto& c : cases) {
        // A new page for each case, so that exported starts empty and can't hold the name of the
        // case before.
        DialogPage d;
        d.open("Demo", c.gif);
        EXPECT_TRUE(d.page->find({.tag = "span", .text = c.gif ? ".gif" : ".mp4"}));
        d.type(c.typed);
        d.page->click(d.export_button());
        d.page->settle();
        EXPECT_EQ(d.exported, c.received) << c.typed;
        EXPECT_EQ(prop_of(*d.page, d.field(), "value"), c.typed) << "the field keeps what was typed";
    }
}

// Each of these is empty once cleaned: blanks and dots alone don't count as a name, and ".mp4" is
// nothing but the ending.
TEST(ExportDialog, NothingUsableDisablesExport) {
    for (const char* typed : {"", "   ", "...", ".mp4", " . . "}) {
        DialogPage d;
        d.open("Demo");
        d.type(typed);
        EXPECT_TRUE(disabled(*d.page, d.export_button())) << typed;
        // Enter goes to the field and not to the button, so a disabled button alone wouldn't prove
        // that the key is refused too.
        d.key(d.field(), "Enter");
        d.page->click(d.export_button());
        d.page->settle();
        EXPECT_EQ(d.exported, std::nullopt) << typed;
        // An empty name isn't reported as taken; the usual hint stays.
        EXPECT_TRUE(d.page->find({.cls = "hint", .text = "Saved next to the take's folder."}));
    }
}

TEST(ExportDialog, ATakenNameAsksBeforeReplacing) {
    DialogPage d;
    fs::create_directories(d.dir.path);
    ASSERT_TRUE(base::write_file(d.dir.path / "clip.mp4", "video"));
    d.open("Demo");
    d.type("clip");
    EXPECT_TRUE(d.page->find(
        {.tag = "p", .cls = "error", .text = "A video with this name is already there. Export asks before replacing it."}));
    EXPECT_FALSE(d.page->find({.cls = "hint", .text = "Saved next to the take's folder."}));
    // The first confirmation only asks. The name reaches on_export after the danger button, at the
    // end of the test.
    d.key(d.field(), "Enter");
    EXPECT_EQ(d.exported, std::nullopt);
    EXPECT_EQ(d.page->text_of(d.page->get({.tag = "h2"})), "Replace the existing video?");
    EXPECT_EQ(d.page->text_of(d.page->get({.cls = "delete-name"})), "clip.mp4");
    uint32_t box = d.page->get({.cls = "modal"});
    // A div takes keyboard focus only with a tabindex; without one, Escape would not reach the
    // box.
    EXPECT_EQ(attr_of(*d.page, box, "tabindex"), "0");
    // The focus request is read as the newest script of the page, so a script sent after it would
    // break this check.
    EXPECT_NE(d.page->scripts.back().find(".modal[tabindex]"), std::string::npos) << "the box asks for the focus";

    // Escape: back to the name, as typed, still warned.
    d.key(box, "Escape");
    EXPECT_EQ(d.outer_keys, 0);
    EXPECT_EQ(prop_of(*d.page, d.field(), "value"), "clip");
    EXPECT_TRUE(d.page->find({.tag = "p", .cls = "error"}));
    EXPECT_NE(d.page->scripts.back().find(".export-name input"), std::string::npos) << "the field asks for the focus again";

    // A click on the replace modal's backdrop goes back too; one inside the box changes nothing.
    d.key(d.field(), "Enter");
    // A click on the box would bubble to the backdrop around it, which goes back, so the box has
    // to keep its own clicks.
    d.page->click(d.page->get({.cls = "modal"}));
    d.page->settle();
    EXPECT_EQ(d.page->text_of(d.page->get({.tag = "h2"})), "Replace the existing video?");
    d.page->click(d.page->get({.cls = "modal-backdrop"}));
    d.page->settle();
    EXPECT_EQ(d.page->text_of(d.page->get({.tag = "h2"})), "Export as");
    // Escape and the backdrop lead one step back here; in the name step the same two close the
    // dialog.
    EXPECT_EQ(d.closed, 0);

    d.key(d.field(), "Enter");
    d.page->click(d.page->get({.tag = "button", .cls = "danger"}));
    d.page->settle();
    EXPECT_EQ(d.exported, "clip");
}

// The existence test includes the ending: clip.mp4 is there, but a GIF would be written to
// clip.gif, so Enter exports without asking.
TEST(ExportDialog, TheOtherFormatsNameIsFree) {
    DialogPage d;
    fs::create_directories(d.dir.path);
    ASSERT_TRUE(base::write_file(d.dir.path / "clip.mp4", "video"));
    d.open("clip", true);
    EXPECT_FALSE(d.page->find({.tag = "p", .cls = "error"}));
    d.key(d.field(), "Enter");
    EXPECT_EQ(d.exported, "clip");
}

// Each way gets its own page and must close exactly once. A click on the close button that also
// reached the backdrop would count two.
TEST(ExportDialog, ClosingWays) {
    for (int way = 0; way < 4; ++way) {
        DialogPage d;
        d.open("Demo");
        if (way == 0) d.page->click(d.page->get({.cls = "modal-backdrop"}));
        if (way == 1) d.page->click(d.page->get({.cls = "modal-close"}));
        // The button's text is its label and its key hint run together.
        if (way == 2) d.page->click(d.page->get({.tag = "button", .text = "CancelEsc"}));
        if (way == 3) d.key(d.field(), "Escape");
        d.page->settle();
        EXPECT_EQ(d.closed, 1) << way;
        EXPECT_EQ(d.exported, std::nullopt);
    }
    DialogPage d;
    d.open("Demo");
    d.page->click(d.page->get({.cls = "modal"}));
    d.page->settle();
    EXPECT_EQ(d.closed, 0) << "a click inside the box stays there";
}
