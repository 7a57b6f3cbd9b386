/*
 * Runs the library's edit operations against item files on disk and checks both what a call
 * returns and what the folder holds afterwards. Most tests build items with stored(), write them
 * with put() and then edit them by id; get_item, list_all_items or the LibraryFolder object read
 * the outcome back. The slug and extension tables work on plain values and need no folder.
 * Elsewhere a LibraryFolder is declared first, because put() dereferences library_root() and the
 * edits take no folder argument. Refusals are held to the exact error text and to an unchanged
 * item or folder.
 */
#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "library_folder.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

// The fixed `updated` of 100 lies far below the present time in seconds, so a test can tell that
// an edit stamped the item by checking for a value above 100. `manual` and `auto_status` keep
// their starting values unless a test sets them.
lib::Item stored(std::string id, MediaKind kind, MediaStatus status) {
    lib::Item item;
    item.id = std::move(id);
    item.app = "vesperlark";
    item.kind = kind;
    item.title = "T";
    item.status = status;
    item.date = "2026-11-05";
    item.updated = 100;
    return item;
}

// Writes unconditionally, without the edits under test, so the starting state doesn't depend on
// them. A failed ASSERT_TRUE in this helper returns from the helper alone: the failure is
// recorded, but the calling test runs on.
void put(const lib::Item& item) {
    ASSERT_TRUE(lib::write_item_file(*lib::library_root(), item));
}

}  // namespace

// One dash stands for one character, not for one byte and not for a run: ":" and the blank in "My
// Demo: Part 2" give two dashes, and blank, "№", blank give three although "№" is three bytes in
// UTF-8. Blanks at the ends aren't trimmed. Letters are lowercased beyond ASCII too, and "½" and
// "〇" count as numbers.
TEST(TitleSlug, LettersAndNumbersStayEverythingElseIsADash) {
    struct Case {
        std::string title, slug;
    };
    const std::vector<Case> cases = {
        {"My Demo: Part 2", "my-demo--part-2"},
        {"  Launch video  ", "--launch-video--"},
        {"ÉTÉ № ½ 二〇", "été---½-二〇"},
        {"", ""},
        {"a__b", "a--b"},
    };
    for (const Case& c : cases) EXPECT_EQ(lib::title_slug(c.title), c.slug) << c.title;
}

TEST(PlanItem, MakesAPlannedIdeaTrimmed) {
    LibraryFolder f;
    // Read before and after the call, so the seconds inside the id can be checked as a range; an
    // exact comparison would fail whenever the clock ticked in between.
    uint64_t before = lib::now_seconds();
    auto plan = lib::plan_item(MediaKind::Video, "  Launch video  ", " 2026-11-05T09:00 ", "\n Outline \t",
                               {"launch", " spaced "});
    ASSERT_TRUE(plan) << plan.error().message;
    uint64_t after = lib::now_seconds();
    ASSERT_TRUE(plan->id.starts_with("plan:"));
    // The slug comes from the title before trimming: one dash separates it from the seconds and
    // two more stand for the leading blanks. The stored title further down is the trimmed one.
    ASSERT_TRUE(plan->id.ends_with("---launch-video--"));
    // Cuts out the digits between "plan:" (5 characters) and "---launch-video--" (17 characters).
    uint64_t seconds = std::stoull(plan->id.substr(5, plan->id.size() - 5 - 17));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(plan->app, "library");
    EXPECT_EQ(plan->title, "Launch video");
    EXPECT_EQ(plan->date, "2026-11-05T09:00");
    EXPECT_EQ(plan->notes, "Outline");
    // Tags are kept as given here, blanks included, while set_item_tags trims them.
    EXPECT_EQ(plan->tags, (std::vector<std::string>{"launch", " spaced "}));
    EXPECT_EQ(plan->status, MediaStatus::Planned);
    EXPECT_EQ(plan->auto_status, MediaStatus::Planned);
    EXPECT_TRUE(plan->files.empty());
    // Reading the item back by its id shows that plan_item has saved it, not just built it.
    EXPECT_EQ(lib::get_item(plan->id), *plan);
}

// The made item leads the merge and the plan fills in what it lacks. Notes are the exception: the
// plan's come first, then a blank line, then the item's own. The tag "demo" is on both sides and
// stays once, at the made item's position. Status stays Polishing; the plan's Planned isn't
// carried over.
TEST(FulfilPlan, HandsNotesTagsAndLinksOverAndRemovesThePlan) {
    LibraryFolder f;
    lib::Item plan = stored("plan:1-demo", MediaKind::Video, MediaStatus::Planned);
    plan.app = "library";
    plan.notes = "Outline";
    plan.tags = {"launch", "demo"};
    plan.links = {{"harborline", "Draft", "d1"}, {"harborline", "Other", "d2"}};
    lib::Item take = stored("vesperlark:/takes/Demo", MediaKind::Video, MediaStatus::Polishing);
    take.notes = "Recorded";
    take.tags = {"demo"};
    // Shares app and target "d2" with a link of the plan but has another label. The two count as
    // the same link and the made item's label "Mine" wins, so "d1" is the one link taken over.
    take.links = {{"harborline", "Mine", "d2"}};
    take.auto_status = MediaStatus::Polishing;
    put(plan);
    put(take);
    auto made = lib::fulfil_plan_item(plan.id, take.id);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->notes, "Outline\n\nRecorded");
    EXPECT_EQ(made->tags, (std::vector<std::string>{"demo", "launch"}));
    EXPECT_EQ(made->links, (std::vector<lib::Link>{{"harborline", "Mine", "d2"}, {"harborline", "Draft", "d1"}}));
    EXPECT_EQ(made->status, MediaStatus::Polishing);
    EXPECT_EQ(made->date, "2026-11-05");
    EXPECT_GT(made->updated, 100u);
    EXPECT_EQ(lib::get_item(take.id), *made);
    EXPECT_FALSE(lib::get_item(plan.id));
    // The folder is left with the made item's file alone, so the plan is gone from disk as well as
    // from lookups.
    EXPECT_EQ(f.names(), std::vector<std::string>{lib::item_file_name(take.id)});
}

// The blank line between the two notes belongs to the case where both have text; with one side
// empty the other stands alone, with no line breaks added.
TEST(FulfilPlan, NotesWhenOneSideIsEmpty) {
    struct Case {
        std::string plan, made, result;
    };
    const std::vector<Case> cases = {{"Outline", "", "Outline"}, {"", "Recorded", "Recorded"}, {"", "", ""}};
    for (const Case& c : cases) {
        LibraryFolder f;
        lib::Item plan = stored("plan:1-demo", MediaKind::Video, MediaStatus::Planned);
        plan.notes = c.plan;
        lib::Item take = stored("vesperlark:/t", MediaKind::Video, MediaStatus::Ready);
        take.notes = c.made;
        put(plan);
        put(take);
        auto made = lib::fulfil_plan_item(plan.id, take.id);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->notes, c.result);
    }
}

// All cases share one folder, which works because a refusal may not change it: names and contents
// are captured once and compared after every case. "plan:2-ready" shows that the status decides
// what a planned idea is, not the "plan:" prefix of the id.
TEST(FulfilPlan, Refusals) {
    LibraryFolder f;
    lib::Item plan = stored("plan:1-demo", MediaKind::Video, MediaStatus::Planned);
    lib::Item ready = stored("plan:2-ready", MediaKind::Video, MediaStatus::Ready);
    lib::Item take = stored("vesperlark:/t", MediaKind::Video, MediaStatus::Polishing);
    // A file named for one id holding the plan: loading "alias" gives the plan itself.
    lib::Item alias = plan;
    put(plan);
    put(ready);
    put(take);
    // Written through the fixture because put() would name the file after the item's own id,
    // "plan:1-demo". Comparing the two ids passed in can't catch this case; the id inside the
    // loaded item has to be compared.
    f.put(lib::item_file_name("alias"), *lib::item_to_json(alias));
    struct Case {
        std::string plan, made, error;
    };
    const std::vector<Case> cases = {
        {"plan:1-demo", "plan:1-demo", "plan:1-demo is the planned idea itself: give the id of the item made for it"},
        {"plan:1-demo", "alias", "plan:1-demo is the planned idea itself: give the id of the item made for it"},
        {"plan:2-ready", "vesperlark:/t", "plan:2-ready isn't a planned idea"},
        {"plan:none", "vesperlark:/t", "No such file or directory (os error 2)"},
        {"plan:1-demo", "vesperlark:/none", "No such file or directory (os error 2)"},
    };
    std::vector<std::string> names = f.names();
    std::vector<std::string> texts;
    for (const auto& n : names) texts.push_back(f.text(n));
    for (const Case& c : cases) {
        auto made = lib::fulfil_plan_item(c.plan, c.made);
        ASSERT_FALSE(made) << c.plan << " " << c.made;
        EXPECT_EQ(made.error().message, c.error);
        // Nothing changed.
        ASSERT_EQ(f.names(), names);
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(f.text(names[i]), texts[i]);
    }
}

// The text is trimmed, then must be a real calendar date, optionally with "T" and hours and
// minutes. 2024-02-29 passes as a leap day and 2025-02-29 doesn't; a blank in place of "T" or
// added seconds are refused too.
TEST(MoveItemToDate, AcceptedAndRefusedDates) {
    LibraryFolder f;
    put(stored("vesperlark:/t", MediaKind::Video, MediaStatus::Ready));
    struct Case {
        std::string text;
        std::optional<std::string> stored;  // none: refused
    };
    const std::vector<Case> cases = {
        {" 2026-11-05 ", "2026-11-05"},
        {"2026-11-05T09:00", "2026-11-05T09:00"},
        {"\t2024-02-29T23:59\n", "2024-02-29T23:59"},
        {"2026-11-5", std::nullopt},
        {"5.11.2026", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2025-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-11-05T25:00", std::nullopt},
        {"2026-11-05T09:60", std::nullopt},
        {"2026-11-05 09:00", std::nullopt},
        {"2026-11-05T09:00:00", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases run on one item in sequence, so the refused ones start from the last accepted
        // date, "2024-02-29T23:59".
        auto before = lib::get_item("vesperlark:/t");
        auto moved = lib::move_item_to_date("vesperlark:/t", c.text);
        auto after = lib::get_item("vesperlark:/t");
        if (c.stored) {
            ASSERT_TRUE(moved) << c.text << ": " << moved.error().message;
            EXPECT_EQ(after->date, *c.stored);
            EXPECT_EQ(after->status, MediaStatus::Ready);
            // Moving an item must not mark its status as set by hand.
            EXPECT_FALSE(after->manual);
        } else {
            ASSERT_FALSE(moved) << c.text;
            std::string trimmed(base::trim(c.text));
            // The message quotes the trimmed text, so for "" and "   " it ends right after "not ".
            EXPECT_EQ(moved.error().message, "a date is like 2026-11-05 or 2026-11-05T09:00, not " + trimmed);
            // Compares the whole item, so a refused move may not touch `updated` either.
            EXPECT_EQ(after, before);
        }
    }
}

// The date passed is valid, so the refusal comes from the kind: both Social and Blog count as
// posts.
TEST(MoveItemToDate, PostsAndMissingItems) {
    LibraryFolder f;
    put(stored("harborline:post", MediaKind::Social, MediaStatus::Queued));
    put(stored("harborline:blog", MediaKind::Blog, MediaStatus::Queued));
    for (std::string id : {"harborline:post", "harborline:blog"}) {
        auto moved = lib::move_item_to_date(id, "2026-11-06");
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message, "a post's date is in its own file: move it in Harborline");
        EXPECT_EQ(lib::get_item(id)->date, "2026-11-05");
    }
    auto missing = lib::move_item_to_date("none", "2026-11-06");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// A post serves as the item here: unlike its date, its tags and notes can be edited in the
// library.
TEST(SetItemTagsAndNotes, ReplaceTrimmed) {
    LibraryFolder f;
    lib::Item post = stored("harborline:post", MediaKind::Social, MediaStatus::Posted);
    post.tags = {"old"};
    put(post);
    // Tags are trimmed and those left empty are dropped, but repeats stay and the order holds:
    // five entries become "a", "b", "a".
    ASSERT_TRUE(lib::set_item_tags(post.id, {" a ", "", "  ", "b", "a"}));
    EXPECT_EQ(lib::get_item(post.id)->tags, (std::vector<std::string>{"a", "b", "a"}));
    // Trimming covers Unicode white space such as U+3000 at the end; the blank line inside the
    // notes is kept.
    ASSERT_TRUE(lib::set_item_notes(post.id, "\n  Script\n\nline two \u3000"));
    auto item = lib::get_item(post.id);
    EXPECT_EQ(item->notes, "Script\n\nline two");
    EXPECT_GT(item->updated, 100u);
    EXPECT_EQ(item->status, MediaStatus::Posted);
    ASSERT_TRUE(lib::set_item_tags(post.id, {}));
    EXPECT_TRUE(lib::get_item(post.id)->tags.empty());

    auto missing = lib::set_item_notes("none", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    // An edit has to read the item before it can write it, so a file that doesn't parse stops the
    // edit and keeps its text.
    f.put(lib::item_file_name("broken"), "[1]");
    auto broken = lib::set_item_tags("broken", {"x"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "invalid type: integer `1`, expected a string at line 1 column 2");
    EXPECT_EQ(f.text(lib::item_file_name("broken")), "[1]");
}

// The last extension decides, in either case, so "x.mp4.txt" has no kind. ".mp4" is a name without
// an extension under std::filesystem rules, "dir.mp4/" has an empty file name, and "\xff" is no
// valid UTF-8.
TEST(KindFromExtension, Table) {
    struct Case {
        std::string path;
        std::optional<MediaKind> kind;
    };
    const std::vector<Case> cases = {
        {"clip.GIF", MediaKind::Video},  {"a/b.mp4", MediaKind::Video},    {"x.MoV", MediaKind::Video},
        {"x.m4v", MediaKind::Video},     {"x.mkv", MediaKind::Video},      {"x.webm", MediaKind::Video},
        {"voice.Opus", MediaKind::Audio}, {"x.mp3", MediaKind::Audio},     {"x.wav", MediaKind::Audio},
        {"x.m4a", MediaKind::Audio},     {"x.aac", MediaKind::Audio},      {"x.ogg", MediaKind::Audio},
        {"x.flac", MediaKind::Audio},    {"photo.HEIC", MediaKind::Image}, {"x.png", MediaKind::Image},
        {"x.jpg", MediaKind::Image},     {"x.JPEG", MediaKind::Image},     {"x.webp", MediaKind::Image},
        {"archive.tar.gz", std::nullopt}, {"noextension", std::nullopt},   {".mp4", std::nullopt},
        {"name.", std::nullopt},         {"x.mp4.txt", std::nullopt},      {"x.\xff", std::nullopt},
        {"dir.mp4/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lib::kind_from_extension(c.path), c.kind) << c.path;
}

TEST(AddLibraryFiles, AddsNewMediaFilesAsReadyItems) {
    LibraryFolder f;
    // `sub` exists so that "sub/../Song.mp3" below can be resolved on disk; comparing components
    // skips "." but can't remove "..".
    fs::create_directories(f.base / "songs" / "sub");
    ASSERT_TRUE(base::write_file(f.base / "songs" / "Song.mp3", "x"));
    lib::Item song = stored("fernwick:song", MediaKind::Audio, MediaStatus::Ready);
    song.files = {{f.base / "songs" / "Song.mp3", lib::FileRole::Audio}};
    put(song);

    fs::path intro = "/clips/Intro.MP4";
    // Five paths give two items: the text file has no media kind and is passed over without an
    // error, and both spellings of Song.mp3 match a file that an item of another application
    // already holds.
    auto added = lib::add_library_files({intro, "/notes/readme.txt", f.base / "songs" / "." / "Song.mp3",
                                         f.base / "songs" / "sub" / ".." / "Song.mp3", "/pics/a.b.png"});
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(added->size(), 2u);
    const lib::Item& video = (*added)[0];
    EXPECT_EQ(video.id, "library:/clips/Intro.MP4");
    EXPECT_EQ(video.app, "library");
    EXPECT_EQ(video.title, "Intro");
    EXPECT_EQ(video.kind, MediaKind::Video);
    EXPECT_EQ(video.status, MediaStatus::Ready);
    EXPECT_EQ(video.auto_status, MediaStatus::Ready);
    EXPECT_EQ(video.date, lib::today_text());
    EXPECT_EQ(video.files, (std::vector<lib::File>{{intro, lib::FileRole::Video}}));
    EXPECT_EQ((*added)[1].title, "a.b");
    EXPECT_EQ((*added)[1].files[0].role, lib::FileRole::Image);
    EXPECT_EQ(lib::get_item(video.id), video);

    // Once in the library, a path is not added again; paths of one call aren't compared.
    auto again = lib::add_library_files({intro, "/clips/New.mkv", "/clips/New.mkv"});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ((*again)[0].id, "library:/clips/New.mkv");
    // Song, Intro, a.b and New: both entries for New.mkv have the same id and therefore the same
    // item file, so two returned items make one in the folder.
    EXPECT_EQ(lib::list_all_items().size(), 4u);
}

TEST(AddLibraryFiles, ASpellingOfAFileAlreadyThereAddsNothing) {
    LibraryFolder f;
    fs::create_directories(f.base / "Clips");
    ASSERT_TRUE(base::write_file(f.base / "Clips" / "Intro.mp4", "x"));
    // The link makes "clips" and "Clips" lead to one directory. Their components differ by bytes,
    // so the match has to come from the canonical path. Adding nothing is a success with an empty
    // list, not a failure.
    fs::create_symlink(f.base / "Clips", f.base / "clips");
    ASSERT_TRUE(lib::add_library_files({f.base / "Clips" / "Intro.mp4"}));
    auto again = lib::add_library_files({f.base / "clips" / "Intro.mp4"});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(lib::list_all_items().size(), 1u);
}

TEST(AddLibraryFiles, APathThatIsNoTextStopsTheCall) {
    LibraryFolder f;
    // The second path has a known extension, so it isn't skipped as another kind of file; it fails
    // as text. "/clips/c.mp4" is there to show that the call stops at that point instead of going
    // on.
    auto added = lib::add_library_files({"/clips/a.mp4", "/clips/b\xff.mp4", "/clips/c.mp4"});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, "path contains invalid UTF-8 characters");
    // The item saved before it stays.
    ASSERT_EQ(lib::list_all_items().size(), 1u);
    EXPECT_EQ(lib::list_all_items()[0].id, "library:/clips/a.mp4");
}
