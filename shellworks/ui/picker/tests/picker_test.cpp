// The picker's suggestions over real library items and files, and the picker window itself.

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/tests/support.hpp"
#include "shellworks/ui/picker/picker.hpp"
#include "ui/headless.hpp"
#include "ui/runtime.hpp"

using namespace library_test;
using namespace shellworks::views::picker;
using ui::Element;
using ui::Headless;
using K = lib::MediaKind;
using S = lib::MediaStatus;
using R = lib::FileRole;

namespace {

// A fixed clock in seconds, so that ages and scores come out the same on each run; now - 30 *
// 86400 is thirty days ago.
constexpr uint64_t now = 2'000'000'000;

// Built from the inside out: the plain props, then the roles asked for, then the extensions, then
// the words to match. In the scores below a file with the Audio role earns a bonus of 12 and one
// with the Source role 6.
FilePickerProps music_props(std::string_view take) {
    return picker_match_text(picker_extensions(picker_roles(file_picker_props("vesperlark", "Music for this video"),
                                                            {R::Audio, R::Source}),
                                               {"mp3", "m4a", "wav", "aac", "flac"}),
                             take);
}

TEST(Keywords, LowerCasedWordsWithoutStopWords) {
    EXPECT_EQ(keywords_of("The demo for you"), (std::vector<std::string>{"demo"}));
    // Words of two letters are dropped, while "été" in the next case, with three, is kept.
    EXPECT_EQ(keywords_of("ab cd ef"), (std::vector<std::string>{}));
    // The underscore, the hyphen and the space all part words, accented capitals are lowered too,
    // and the second "démo" isn't listed twice.
    EXPECT_EQ(keywords_of("Été_2024-Démo démo"), (std::vector<std::string>{"été", "2024", "démo"}));
    // music_props has already put in "launch" and "demo"; this second call adds to them, so just
    // "walkthrough" is new.
    auto p = picker_match_text(music_props("Launch demo"), "demo walkthrough");
    EXPECT_EQ(p.match_words, (std::vector<std::string>{"launch", "demo", "walkthrough"}));
    EXPECT_EQ(picker_accept_text(p.extensions), ".mp3,.m4a,.wav,.aac,.flac");
    EXPECT_EQ(picker_accept_text({}), "");
}

TEST(PickerSuggestions, FitScoresReasonsAndOrder) {
    fs::path dir = fresh_folder("files");
    auto song = make_file(dir / "song.mp3");
    // The capitals in the extension don't matter: this file counts as "wav" and gets a row below.
    auto take = make_file(dir / "TAKE.WAV");
    auto movie = make_file(dir / "take.mov");
    auto clip = make_file(dir / "clip.mp3");
    auto other = make_file(dir / "other.m4a");
    auto a1 = make_file(dir / "one.flac");
    auto a2 = make_file(dir / "two.flac");

    auto today = item("today", "vesperlark", K::Audio, "Fresh", S::Ready, "2026-03-05", now - 10);
    // Two of these four fit. take.mov has an extension that wasn't asked for and clip.mp3 a role
    // that wasn't, so neither gets a row.
    today.files = {{song, R::Audio}, {take, R::Source}, {movie, R::Source}, {clip, R::Clip}};
    auto yesterday = item("day", "vesperlark", K::Audio, "Fresh", S::Ready, "2026-03-04", now - 86400);
    // This file is never made on the disk, and an item's missing file gives no suggestion.
    yesterday.files = {{dir / "gone.mp3", R::Audio}};
    auto foreign = item("foreign", "fernwick", K::Audio, "Unrelated", S::Posted, "2026-02-01", now - 30 * 86400);
    foreign.files = {{other, R::Audio}};
    // The title is empty and the words to match stand in a tag, so this item shows where the
    // titles of its rows come from and that tags are searched for match words.
    auto matching = item("match", "library", K::Audio, "", S::Published, "2026-01-01", now - 30 * 86400);
    matching.tags = {"launch demo walkthrough music extra"};
    matching.files = {{a1, R::Audio}, {a2, R::Audio}};
    matching.links = {{"harborline", "Post A", "a"}, {"harborline", "Post B", "b"}};

    auto props = music_props("launch demo walkthrough music extra");
    auto got = picker_suggestions({today, yesterday, foreign, matching}, props, now);
    struct Row {
        std::string file;
        int32_t score;
        std::optional<std::string_view> reason;
        std::string title;
    };
    std::vector<Row> rows;
    for (auto& s : got) rows.push_back({s.file_path.filename().string(), s.score, s.reason, s.shown_title});
    // Two rows from the matching item, two from today's and one from the foreign one; yesterday's
    // gives none while its file is missing.
    ASSERT_EQ(rows.size(), 5u);
    // Five match words count as four: 48; two audio files of one item titled by their stems,
    // in the item's order.
    EXPECT_EQ(rows[0].score, 48 + 12);
    EXPECT_EQ(rows[0].reason, "Matches this post");
    EXPECT_EQ(rows[0].title, "one");
    EXPECT_EQ(rows[1].title, "two");
    // Not used yet 15 + Made today 14 + Ready 10, and the role bonus.
    EXPECT_EQ(rows[2].file, "song.mp3");
    EXPECT_EQ(rows[2].score, 39 + 12);
    EXPECT_EQ(rows[2].reason, "Not used yet");
    EXPECT_EQ(rows[2].title, "Fresh");
    EXPECT_EQ(rows[3].file, "TAKE.WAV");
    EXPECT_EQ(rows[3].score, 39 + 6);
    EXPECT_EQ(rows[4].file, "other.m4a");
    // An old, posted item that matches no word is still offered, last, with 5 and the role bonus.
    // It has no reason to show.
    EXPECT_EQ(rows[4].score, 5 + 12);
    EXPECT_FALSE(rows[4].reason);
    // The labels are the second fields of the item's links, in the order of the links.
    EXPECT_EQ(got[0].draft_labels, (std::vector<std::string>{"Post A", "Post B"}));
    EXPECT_EQ(got[0].detail, "Audio \u00B7 launch demo walkthrough music extra");

    // Updated exactly a day ago: This week instead of Made today.
    yesterday.files = {{song, R::Audio}};
    auto week = picker_suggestions({yesterday}, props, now);
    ASSERT_EQ(week.size(), 1u);
    // Not used yet 15, This week 8, Ready 10 and the Audio bonus 12 make 45, against 51 for the
    // same file made today.
    EXPECT_EQ(week[0].score, 15 + 8 + 10 + 12);

    // The source file itself is never offered, though its item is the same recording.
    auto with_source = props;
    // take belongs to today's item, so its own row goes and song.mp3, the item's other fitting
    // file, gains 100: 100 + 39 + 12 = 151.
    with_source.source_file = take;
    auto same = picker_suggestions({today}, with_source, now);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].reason, "Same recording");
    EXPECT_EQ(same[0].score, 100 + 39 + 12);

    // The query: every word somewhere, any case.
    EXPECT_TRUE(picker_matches_query(got[0], "DEMO   one.flac"));
    // A blank query has no words, so nothing can fail to match.
    EXPECT_TRUE(picker_matches_query(got[0], "  "));
    EXPECT_TRUE(picker_matches_query(got[0], "library"));
    EXPECT_FALSE(picker_matches_query(got[0], "added"));
}

// What the window handed back. Each call of on_pick adds one inner list, so three files dropped
// together count as one pick. The log is shared with the opening, which lets a test change its
// answer while the window is open.
struct Picked {
    std::vector<std::vector<std::string>> picks;
    int cancels = 0;
    std::shared_ptr<OpenLog> log = std::make_shared<OpenLog>();
};

// The callbacks hold p by reference, so the Picked must outlive the returned page; the tests
// declare it first for that. The props' own on_pick, on_cancel and opening are replaced.
std::unique_ptr<Headless> open_picker(Picked& p, FilePickerProps props) {
    props.on_pick = [&p](std::vector<fs::path> paths) {
        std::vector<std::string> out;
        for (auto& x : paths) out.push_back(x.string());
        p.picks.push_back(out);
    };
    props.on_cancel = [&p] { ++p.cancels; };
    props.opening = recording_opening(p.log);
    auto h = std::make_unique<Headless>(ui::component(FilePicker, std::move(props)));
    h->settle();
    return h;
}

std::vector<std::string> sections(Headless& h) {
    std::vector<std::string> out;
    for (auto id : h.find_all({.cls = "kit-pick-section"})) out.push_back(h.text_of(id));
    return out;
}

TEST(FilePicker, EmptyLibrarySectionsEnterAndEscape) {
    use_library_folder();
    Picked p;
    {
        // The inner block ends this window before the library is filled, so the second one starts
        // afresh with the seven items.
        auto h = open_picker(p, music_props("demo"));
        EXPECT_EQ(h->text_of(h->get({.cls = "kit-pick-empty"})),
                  "Nothing in the library fits yet.What Vesperlark, Fernwick and Harborline make shows here on its "
                  "own. Drop a file here or choose one from the disk below.");
        // With no row to choose, Enter must not call on_pick with an empty list.
        h->key(h->get({.cls = "kit-lib-search"}), "Enter");
        EXPECT_TRUE(p.picks.empty());
    }
    fs::path dir = fresh_folder("files");
    // Items 0 to 3 belong to one app and 4 to 6 to another, and just item 0 is Ready. All are
    // thirty days old, so none earns points for being new.
    for (int i = 0; i < 7; ++i) {
        auto it = item("i" + std::to_string(i), i < 4 ? "vesperlark" : "fernwick", K::Audio, "Song " + std::to_string(i),
                       i == 0 ? S::Ready : S::Published, "2026-01-0" + std::to_string(i + 1),
                       lib::now_seconds() - 30 * 86400);
        it.files = {{make_file(dir / ("s" + std::to_string(i) + ".mp3")), R::Audio}};
        store(it);
    }
    auto h = open_picker(p, music_props("demo"));
    EXPECT_EQ(sections(*h), (std::vector<std::string>{"Suggested", "Fernwick", "Vesperlark"})) << h->html(h->get({.cls = "kit-pick-list"}));
    // The two words match in different places: "SONG" in the title, whatever its case, and "s3."
    // in the file name s3.mp3, which leaves one row.
    h->input(h->get({.cls = "kit-lib-search"}), "SONG s3.");
    h->settle();
    EXPECT_EQ(h->find_all({.cls = "kit-pick-row"}).size(), 1u);
    // The section headings go away while a query narrows the list.
    EXPECT_TRUE(sections(*h).empty());
    // In single-file mode Enter in the search field picks the row that is left.
    h->key(h->get({.cls = "kit-lib-search"}), "Enter");
    ASSERT_EQ(p.picks.size(), 1u);
    EXPECT_EQ(p.picks[0], (std::vector<std::string>{(dir / "s3.mp3").string()}));
    h->input(h->get({.cls = "kit-lib-search"}), " zzz ");
    h->settle();
    // The message quotes the query as it was typed, outer spaces included, though they play no
    // part in the matching.
    EXPECT_EQ(h->text_of(h->get({.cls = "kit-pick-empty"})), "Nothing matches \u201C zzz \u201D.");
    h->key(h->get({.cls = "kit-lib-search"}), "Escape");
    h->click(h->get({.cls = "kit-pick-close"}));
    // This click lands inside the window and must not cancel. Of the four actions here Escape, the
    // close button and the backdrop count, which makes three. The test's on_cancel just counts, so
    // one page can take them all.
    h->click(h->get({.cls = "kit-pick-window"}));
    h->click(h->get({.cls = "kit-pick-backdrop"}));
    EXPECT_EQ(p.cancels, 3);
    // Escape with the focus outside the picker window: the page's key guard says so.
    auto guard = h->channel_of("_kitPickKeys");
    ASSERT_TRUE(guard);
    h->post(*guard, base::json::Value(true));
    h->settle();
    EXPECT_EQ(p.cancels, 4);
}

TEST(FilePicker, DropsManyFilesModeAndShowingAFile) {
    use_library_folder();
    fs::path dir = fresh_folder("files");
    auto held = make_file(dir / "held.mp3");
    auto it = item("held", "library", K::Audio, "Held", S::Ready, "2026-01-01", now);
    it.files = {{held, R::Audio}};
    store(it);
    auto text = make_file(dir / "notes.txt");
    auto song = make_file(dir / "new.mp3");
    Picked p;
    auto props = music_props("");
    props.allow_many = true;
    auto h = open_picker(p, props);
    auto window = h->get({.cls = "kit-pick-window"});
    // The files that the next "drop" event brings: one the library holds already, one whose
    // extension wasn't asked for and a new one.
    h->dropped = {held.string(), text.string(), song.string()};
    h->fire(window, "drop");
    h->settle();
    ASSERT_EQ(p.picks.size(), 1u);
    // All three are handed back, in the order they were dropped, even the text file that the list
    // wouldn't offer.
    EXPECT_EQ(p.picks[0], (std::vector<std::string>{held.string(), text.string(), song.string()}));
    // The held file isn't stored twice and notes.txt isn't kept, so new.mp3 is the one item added.
    EXPECT_EQ(lib::list_all_items().size(), 2u);
    EXPECT_EQ(h->find_all({.cls = "kit-pick-row"}).size(), 2u);
    // Looks the button up again at each call, because its text changes with the number of chosen
    // rows.
    auto add = [&] { return h->text_of(h->get({.tag = "button", .cls = "kit-on"})); };
    EXPECT_EQ(add(), "Add");
    auto rows = h->find_all({.cls = "kit-pick-row"});
    h->click(rows[0]);
    h->settle();
    EXPECT_EQ(add(), "Add 1 file");
    h->click(rows[1]);
    h->settle();
    EXPECT_EQ(add(), "Add 2 files");
    // A second click on a chosen row takes it out again.
    h->click(rows[1]);
    h->settle();
    EXPECT_EQ(add(), "Add 1 file");
    h->key(window, "Enter");  // nothing in many-files mode
    EXPECT_EQ(p.picks.size(), 1u);
    h->click(h->get({.tag = "button", .cls = "kit-on"}));
    EXPECT_EQ(p.picks.size(), 2u);
    // "⌕" shows the file and isn't a click on the row.
    p.log->answer = base::fail(held.string() + " isn't there any more.");
    h->click(h->find_all({.cls = "kit-pick-where"}).at(0));
    h->settle();
    EXPECT_EQ(h->text_of(h->get({.cls = "kit-lib-error"})), held.string() + " isn't there any more.");
    // rows[0] was the chosen row. Had the click reached it, it would have been unmarked and the
    // button would say "Add".
    EXPECT_EQ(add(), "Add 1 file");
    EXPECT_EQ(p.picks.size(), 2u);
}

TEST(FilePicker, AddingWhereNoFolderCanBeMadeStillPicks) {
    unmakeable_library_folder();
    fs::path dir = fresh_folder("files");
    auto song = make_file(dir / "new.mp3");
    Picked p;
    auto h = open_picker(p, music_props(""));
    h->dropped = {song.string()};
    h->fire(h->get({.cls = "kit-pick-window"}), "drop");
    h->settle();
    // rfind from position 0 gives 0 when the text begins with this; the reason that follows is
    // left open.
    EXPECT_EQ(h->text_of(h->get({.cls = "kit-lib-error"})).rfind("Chosen, but not kept in the library: ", 0), 0u);
    // Failing to keep the file in the library must not cost the user the choice.
    ASSERT_EQ(p.picks.size(), 1u);
}

}  // namespace
