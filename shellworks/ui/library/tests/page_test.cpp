// The library page and its rows on a real library folder: filters, chips, search, count, the
// plan form, dropped files, and what each row shows and does.

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/tests/support.hpp"
#include "shellworks/ui/library/view.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"

using namespace library_test;
using namespace shellworks::views::library;
using ui::Element;
using ui::Headless;
using K = lib::MediaKind;
using S = lib::MediaStatus;

namespace {

// Runs the library page on a library folder and checks what it lists, what its form, drops and row
// controls write to the store, and which opening operations they call. A test stores items, then
// open_page mounts Root, which feeds the library's items to LibraryView. Events go in through the
// host, and settle must follow before the markup is read. A Page has to stay in place while its
// host lives, because the on_open callback holds a reference to it. The log is shared with the
// opening operations, and its answer field sets whether they succeed.
struct Page {
    std::shared_ptr<OpenLog> log = std::make_shared<OpenLog>();
    std::vector<std::string> opened;
    std::unique_ptr<Headless> host;
};

Items* root_items = nullptr;

struct RootProps {
    Opening opening;
    ui::Callback<std::string> on_open;
    bool operator==(const RootProps&) const = default;
};

// The static keeps the items handle beyond the page that made it; each render, also that of a
// later page, overwrites it.
Element Root(const RootProps& p) {
    static Items kept;
    kept = use_library();
    root_items = &kept;
    return ui::component(LibraryView, LibraryProps{"vesperlark", kept, p.on_open, p.opening});
}

// Settles once, so a test can look at the first finished render as soon as this returns.
void open_page(Page& page) {
    page.host = std::make_unique<Headless>(ui::component(
        Root, RootProps{recording_opening(page.log), [&page](std::string open) { page.opened.push_back(open); }}));
    page.host->settle();
}

// An event carrying only the new value, in the shape that the change handlers of the selects and
// the tags field take.
base::json::Value value(const std::string& v) {
    auto d = base::json::Value::object();
    d.as_object()["value"] = base::json::Value(v);
    return d;
}

// Titles in the order of the page, so comparing the whole list checks both the filter and the
// sorting.
std::vector<std::string> titles(const Headless& h) {
    std::vector<std::string> out;
    for (auto id : h.find_all({.cls = "kit-lib-name"})) out.push_back(h.text_of(id));
    return out;
}

std::string count(const Headless& h) { return h.text_of(h.get({.cls = "kit-lib-count"})); }

// The dates fall from one item to the next, so the newest-first list keeps this order. The two
// blog posts differ in app and status: the default filter admits the planned one and hides the
// queued one.
void seed_mixed() {
    store(item("v", "vesperlark", K::Video, "Demo take", S::Polishing, "2026-03-05"));
    store(item("p", "library", K::Blog, "Planned post", S::Planned, "2026-03-04"));
    store(item("q", "harborline", K::Blog, "Queued post", S::Queued, "2026-03-03"));
    store(item("i", "library", K::Image, "Cover picture", S::Ready, "2026-03-02"));
}

TEST(LibraryPage, DefaultFilterKindFilterChipsAndCount) {
    use_library_folder();
    seed_mixed();
    Page page;
    open_page(page);
    Headless& h = *page.host;
    EXPECT_EQ(titles(h), (std::vector<std::string>{"Demo take", "Planned post", "Cover picture"}));
    // The second number counts the whole library, hidden items included.
    EXPECT_EQ(count(h), "3 of 4");
    auto select = h.get({.tag = "select", .cls = "kit-lib-select"});
    struct Case {
        const char* value;
        std::vector<std::string> shown;
    } cases[] = {
        {"all", {"Demo take", "Planned post", "Queued post", "Cover picture"}},
        {"Blog", {"Planned post", "Queued post"}},
        {"Image", {"Cover picture"}},
        {"blog", {"Demo take", "Planned post", "Cover picture"}},  // no exact name: media
    };
    for (auto& c : cases) {
        // The select's id is taken once and used throughout, as the element stays in place while
        // the list below it changes.
        h.fire(select, "change", value(c.value));
        h.settle();
        EXPECT_EQ(titles(h), c.shown) << c.value;
    }
    // Image, then the Posted chip: nothing is a posted picture.
    h.fire(select, "change", value("Image"));
    h.settle();
    h.click(h.get({.tag = "button", .text = "Posted"}));
    h.settle();
    EXPECT_EQ(count(h), "0 of 4");
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-lib-empty"})), "Nothing matches.");
    // The chosen chip again: every status, and "All" marked.
    h.click(h.get({.tag = "button", .text = "Posted"}));
    h.settle();
    EXPECT_EQ(h.node(h.get({.tag = "button", .text = "All"}))->attrs[0].second, "kit-chip kit-on");
    // Clearing the chip leaves the kind filter alone: Image still holds, so one item of four is
    // shown.
    EXPECT_EQ(count(h), "1 of 4");
    h.fire(select, "change", value("media"));
    h.settle();
    // The search ignores case: DEMO finds "Demo take".
    h.input(h.get({.cls = "kit-lib-search"}), "DEMO");
    h.settle();
    EXPECT_EQ(titles(h), (std::vector<std::string>{"Demo take"}));
}

TEST(LibraryPage, EmptyLibraryAndNothingMatching) {
    unmakeable_library_folder();
    Page page;
    open_page(page);
    Headless& h = *page.host;
    auto empty = h.get({.cls = "kit-lib-empty"});
    EXPECT_EQ(h.node(empty)->tag, "div");
    // The heading and the paragraph run together without a space, because text_of joins the texts
    // of the children as they are.
    EXPECT_EQ(h.text_of(empty), "Nothing here yet.Takes from Vesperlark, recordings from Fernwick and posts from "
                                "Harborline show up here on their own. Drop videos, audio or pictures here to add them.");
    EXPECT_EQ(count(h), "0 of 0");
    // Planning where no folder can be made fails with the store's sentence and keeps the form.
    h.click(h.get({.tag = "button", .text = "Plan\u2026"}));
    h.settle();
    // The title is enough to enable the button, since the form's date starts as today.
    h.input(h.get({.tag = "input", .attr = "placeholder", .attr_value = "What you'll make"}), "Idea");
    h.settle();
    h.click(h.get({.tag = "button", .text = "Put it on the calendar"}));
    h.settle();
    // Only the prefix is fixed here; the sentence after it comes from the store.
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-lib-error"})).rfind("Couldn't plan it: ", 0), 0u);
    EXPECT_TRUE(h.find({.cls = "kit-lib-plan"}));
}

// The default filter hides both Harborline posts, yet the library isn't empty. The page must
// therefore say that nothing matches and not show its first-use text, and the count still has 2 as
// its total.
TEST(LibraryPage, OnlyPostsOutOfTheDefaultFilterShowNothingMatches) {
    use_library_folder();
    store(item("q", "harborline", K::Blog, "Queued post", S::Queued, "2026-03-03"));
    store(item("r", "harborline", K::Social, "Posted", S::Posted, "2026-03-02"));
    Page page;
    open_page(page);
    EXPECT_EQ(page.host->text_of(page.host->get({.cls = "kit-lib-empty"})), "Nothing matches.");
    EXPECT_EQ(count(*page.host), "0 of 2");
}

TEST(LibraryPage, PlanFormTogglesValidatesAndPlans) {
    use_library_folder();
    Page page;
    open_page(page);
    Headless& h = *page.host;
    auto plan_button = h.get({.tag = "button", .text = "Plan\u2026"});
    h.click(plan_button);
    h.settle();
    auto title = h.get({.tag = "input", .attr = "placeholder", .attr_value = "What you'll make"});
    // Typed and then abandoned: closing the form must throw the draft away, so the reopened form
    // starts blank.
    h.input(title, "Forgotten");
    h.settle();
    h.click(plan_button);
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-lib-plan"}));
    h.click(plan_button);
    h.settle();
    // The form was removed and built again, so the old input's id can't be relied on.
    title = h.get({.tag = "input", .attr = "placeholder", .attr_value = "What you'll make"});
    EXPECT_EQ(h.node(title)->props.at("value"), "");
    auto date = h.get({.tag = "input", .attr = "type", .attr_value = "date"});
    EXPECT_EQ(h.node(date)->props.at("value"), lib::today_text());
    auto put = [&] { return h.get({.tag = "button", .text = "Put it on the calendar"}); };
    // Looks for the attribute's presence and ignores its value, as HTML does for disabled.
    auto disabled = [&] {
        for (auto& [k, v] : h.node(put())->attrs)
            if (k == "disabled") return true;
        return false;
    };
    EXPECT_TRUE(disabled());
    // Spaces alone don't count as a title.
    h.input(title, "   ");
    h.settle();
    EXPECT_TRUE(disabled());
    h.input(title, "  Launch video ");
    h.settle();
    EXPECT_FALSE(disabled());
    // The date is required as well: with a good title still in place, emptying it disables the
    // button again.
    h.input(date, "");
    h.settle();
    EXPECT_TRUE(disabled());
    h.input(date, "2026-04-10");
    // The first select of this class is the page's own filter; the second is the kind in the form.
    h.fire(h.find_all({.tag = "select", .cls = "kit-lib-select"}).at(1), "change", value("Blog"));
    h.input(h.get({.tag = "textarea"}), "Outline");
    h.settle();
    h.click(put());
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-lib-plan"}));
    // The title is stored without its outer spaces. The new item shows at once under the default
    // filter, which admits a planned blog post.
    EXPECT_EQ(titles(h), (std::vector<std::string>{"Launch video"}));
    auto stored = lib::list_all_items();
    // Guards the reads of stored[0] below, which need an item to be there.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].kind, K::Blog);
    EXPECT_EQ(stored[0].status, S::Planned);
    EXPECT_EQ(stored[0].date, "2026-04-10");
    EXPECT_EQ(stored[0].notes, "Outline");
}

TEST(LibraryPage, DroppedFilesBecomeItemsWhereTheyLie) {
    fs::path folder = use_library_folder();
    fs::path files = fresh_folder("files");
    auto text = make_file(files / "notes.txt");
    auto picture = make_file(files / "cover.png");
    Page page;
    open_page(page);
    Headless& h = *page.host;
    auto root = h.get({.cls = "kit-library"});
    h.fire(root, "dragover");
    h.settle();
    EXPECT_EQ(h.node(root)->attrs[0].second, "kit-library kit-drop-over");
    // The host hands these paths to the drop handler, so they must be set before the event is
    // fired.
    h.dropped = {text.string()};
    h.fire(root, "drop");
    h.settle();
    EXPECT_EQ(h.node(root)->attrs[0].second, "kit-library");
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-lib-error"})),
              "Nothing added: drop videos, audio or pictures that aren't in the library yet.");
    // In a mixed drop the picture is added and the text file is passed over without a message; the
    // earlier error goes away.
    h.dropped = {text.string(), picture.string()};
    h.fire(root, "drop");
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-lib-error"}));
    EXPECT_EQ(titles(h).size(), 1u);
    // The same picture again is already held.
    h.dropped = {picture.string()};
    h.fire(root, "drop");
    h.settle();
    EXPECT_TRUE(h.find({.cls = "kit-lib-error"}));
    EXPECT_EQ(lib::list_all_items().size(), 1u);
    // The picture is still at its own path after being added: the item points to the file and
    // doesn't move it.
    EXPECT_TRUE(fs::exists(picture));
}

TEST(LibraryRow, FilesMissingFilesAndMainFile) {
    use_library_folder();
    fs::path files = fresh_folder("files");
    auto it = item("many", "fernwick", K::Video, "Seven", S::Ready, "2025-03-14T09:30");
    // Files 0 to 4 exist and 5 and 6 don't, which gives the two moved or deleted ones. File 2
    // alone has the video role, so the main file can be told from the first.
    for (int i = 0; i < 7; ++i) {
        fs::path p = files / ("f" + std::to_string(i) + ".mov");
        if (i < 5) make_file(p);
        it.files.push_back({p, i == 2 ? lib::FileRole::Video : lib::FileRole::Source});
    }
    it.url = "https://example.invalid/v";
    it.links = {{"library", "Draft one", "t1"}, {"harborline", "Post", "t2"}};
    it.notes = "line";
    it.tags = {"a", "b"};
    store(it);
    store(item("idea", "fernwick", K::Video, "Idea", S::Planned, "2025-03-13"));
    store(item("post", "harborline", K::Social, "Post", S::Queued, "2025-03-12"));
    Page page;
    open_page(page);
    Headless& h = *page.host;
    // The queued post is hidden by the default filter, so all three rows need "all".
    h.fire(h.get({.tag = "select", .cls = "kit-lib-select"}), "change", value("all"));
    h.settle();
    auto rows = h.find_all({.cls = "kit-lib-row"});
    ASSERT_EQ(rows.size(), 3u);
    std::string first = h.html(rows[0]);
    EXPECT_NE(first.find("<span>Fernwick</span><span>2025-03-14</span>"), std::string::npos) << first;
    // The other two items have no files, so these four are all from the first row. It lists 4 of
    // its 7 and sums up the other 3 as "+3 files".
    EXPECT_EQ(h.find_all({.cls = "kit-lib-file"}).size(), 4u);
    EXPECT_NE(first.find("<span>+3 files</span>"), std::string::npos);
    EXPECT_NE(first.find("<span class=\"kit-missing\">2 moved or deleted</span>"), std::string::npos);
    EXPECT_NE(first.find("title=\"Open in library\""), std::string::npos);
    EXPECT_NE(first.find("\u2192 Draft one"), std::string::npos);
    EXPECT_EQ(h.node(h.get({.cls = "kit-lib-tags"}))->props.at("value"), "a, b");
    // Play, Online, Show for the item with files and url; Remove only for the planned idea.
    auto actions = [&](uint32_t row) {
        // A chip belongs to the row if its markup occurs in the row's markup. This works while
        // chips in different rows differ: two rows with an equal Remove button would each list it
        // twice.
        std::vector<std::string> out;
        for (auto id : h.find_all({.tag = "button", .cls = "kit-chip"}))
            if (h.html(row).find(h.html(id)) != std::string::npos) out.push_back(h.text_of(id));
        return out;
    };
    EXPECT_EQ(actions(rows[0]), (std::vector<std::string>{"Play", "Online", "Show"}));
    EXPECT_EQ(actions(rows[1]), (std::vector<std::string>{"Remove"}));
    EXPECT_EQ(actions(rows[2]), (std::vector<std::string>{}));
    // A post's select is disabled with Harborline's title; all seven options are there.
    std::string post = h.html(rows[2]);
    EXPECT_NE(post.find("title=\"Set by Harborline: publish or schedule it there\" disabled=\"\""), std::string::npos)
        << post;
    // One such option in each of the three rows.
    EXPECT_EQ(h.find_all({.tag = "option", .text = "Published"}).size(), 3u);

    // Play opens the main file (the video role); a failure shows, a success clears it.
    page.log->answer = base::fail("Couldn't open it.");
    h.click(h.get({.tag = "button", .text = "Play"}));
    h.settle();
    EXPECT_EQ(h.text_of(h.get({.cls = "kit-lib-error"})), "Couldn't open it.");
    // An empty answer means success, so the next opening that reports back clears the line.
    page.log->answer = {};
    h.click(h.get({.tag = "button", .text = "Online"}));
    h.settle();
    EXPECT_TRUE(h.find({.cls = "kit-lib-error"}));  // Online leaves the line alone
    h.click(h.get({.tag = "button", .text = "Show"}));
    h.settle();
    EXPECT_FALSE(h.find({.cls = "kit-lib-error"}));
    // Online left no entry in the log: Play is call 0 and Show is already call 1. Both use f2, the
    // file with the video role, and not f0.
    EXPECT_EQ(page.log->calls[0], "file " + (files / "f2.mov").string());
    EXPECT_EQ(page.log->calls[1], "show " + (files / "f2.mov").string());
    h.click(h.get({.tag = "button", .text = "\u2192 Post"}));
    h.click(h.get({.cls = "kit-lib-name", .text = "Seven"}));
    // The entry names the app that asks, then the app and the id held in the link.
    EXPECT_EQ(page.log->calls[2], "app vesperlark harborline t2");
    EXPECT_EQ(page.log->calls[3], "item vesperlark many");
}

TEST(LibraryRow, StatusTagsAndRemoveWriteTheLibrary) {
    use_library_folder();
    store(item("a", "library", K::Audio, "Song", S::Ready, "2025-01-01"));
    Page page;
    open_page(page);
    Headless& h = *page.host;
    // Looked up anew for each use, since a change of status renders the row again.
    auto status = [&] { return h.get({.tag = "select", .cls = "kit-status-select"}); };
    // This is the label shown for a status; the select's change is read by its code, such as
    // "posted" below.
    h.fire(status(), "change", value("Published"));  // no status word: nothing at all
    h.settle();
    EXPECT_EQ(lib::get_item("a")->status, S::Ready);
    h.fire(status(), "change", value("posted"));
    h.settle();
    auto stored = lib::get_item("a");
    EXPECT_EQ(stored->status, S::Posted);
    // A status chosen on the page is marked as set by hand, and turning to posted also replaces
    // the date of 2025-01-01 with today.
    EXPECT_TRUE(stored->manual);
    EXPECT_EQ(stored->date, lib::today_text());
    EXPECT_NE(h.node(status())->attrs[0].second.find("kit-status-posted"), std::string::npos);
    // Split at the commas, with spaces trimmed and empty parts dropped: five parts leave three
    // tags. The field then shows the stored list and not the typed text.
    h.fire(h.get({.cls = "kit-lib-tags"}), "change", value("a, b,,c ,"));
    h.settle();
    EXPECT_EQ(lib::get_item("a")->tags, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.node(h.get({.cls = "kit-lib-tags"}))->props.at("value"), "a, b, c");
    // An empty field clears the tags and isn't taken for one empty tag.
    h.fire(h.get({.cls = "kit-lib-tags"}), "change", value(""));
    h.settle();
    EXPECT_TRUE(lib::get_item("a")->tags.empty());
    h.click(h.get({.tag = "button", .text = "Remove"}));
    h.settle();
    // Remove takes the item out of the store as well as its row off the page.
    EXPECT_FALSE(lib::get_item("a"));
    EXPECT_FALSE(h.find({.cls = "kit-lib-row"}));
}

}  // namespace
