/*
 * Checks how items are merged into, changed in and removed from a folder of item files. A test
 * usually puts a stored version there directly, makes one library call, and compares the returned
 * item with what a fresh read gives. The heart of it is the merge on save: the application's new
 * item meets a stored one that a person may have changed, and a save that changes nothing must not
 * touch the file. The LibraryFolder has to be set up before any call and outlive them all, because
 * functions such as get_item and list_all_items take no folder and must find this one.
 */
#include <gtest/gtest.h>

#include "library_folder.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;
using lib::MediaKind;
using lib::MediaStatus;
using S = lib::MediaStatus;

namespace {

// The two days differ, so the date of a saved item tells which side it came from.
constexpr std::string_view stored_day = "2026-11-01";
constexpr std::string_view app_day = "2026-11-09";

// The id is always the same, so a stored item and the saved one meet in one file. The flag for a
// status set by hand and the last automatic status keep their defaults; tests that need them set
// them.
lib::Item take(MediaKind kind, MediaStatus status, std::string_view date) {
    lib::Item item;
    item.id = "vesperlark:/takes/Demo";
    item.app = "vesperlark";
    item.kind = kind;
    item.title = "Demo";
    item.status = status;
    item.files = {{"/takes/Demo/screen.mov", lib::FileRole::Source}};
    item.date = std::string(date);
    item.open = "/takes/Demo";
    // A value far below both the 100 of stored items and the current time, so it would be noticed
    // if the caller's own stamp were kept.
    item.updated = 5;
    return item;
}

}  // namespace

// For a recording or an image the stored status wins while it is at least as far along as the
// application's. One set by hand to an earlier stage holds until the application says something
// new. Posts, both social and blog, take the application's status outright, even downwards, and
// lose the mark for being set by hand.
TEST(SaveItem, TheHandSetRule) {
    // auto_status is what the application last said, kept apart from the status shown. It is empty
    // for items stored without it.
    struct Stored {
        MediaStatus status;
        std::optional<MediaStatus> auto_status;
        bool manual;
    };
    struct Case {
        std::string_view what;
        MediaKind kind;
        std::optional<Stored> stored;
        MediaStatus saved;  // what the application says
        MediaStatus status;
        bool manual;
        bool stored_date;  // the stored day stays, else the application's
        bool written;
    };
    // Take "posted by hand, the application says ready". Posted is beyond ready, so status, mark
    // and stored day stay, but auto_status goes from polishing to ready, so the file is written.
    // With planned in place of posted, ready is further along: it becomes the status, the mark is
    // dropped and the application's day is used.
    const std::vector<Case> cases = {
        {"first save", MediaKind::Video, std::nullopt, S::Polishing, S::Polishing, false, false, true},
        {"the same again", MediaKind::Video, Stored{S::Polishing, S::Polishing, false}, S::Polishing, S::Polishing,
         false, true, false},
        {"the application moves on", MediaKind::Video, Stored{S::Polishing, S::Polishing, false}, S::Ready, S::Ready,
         false, false, true},
        {"posted by hand, the application still says polishing", MediaKind::Video,
         Stored{S::Posted, S::Polishing, true}, S::Polishing, S::Posted, true, true, false},
        {"posted by hand, the application says ready: auto moves", MediaKind::Video,
         Stored{S::Posted, S::Polishing, true}, S::Ready, S::Posted, true, true, true},
        {"posted by hand, ready again", MediaKind::Video, Stored{S::Posted, S::Ready, true}, S::Ready, S::Posted, true,
         true, false},
        {"planned by hand, the application still says polishing", MediaKind::Video,
         Stored{S::Planned, S::Polishing, true}, S::Polishing, S::Planned, true, true, false},
        {"planned by hand, the application says ready", MediaKind::Video, Stored{S::Planned, S::Polishing, true},
         S::Ready, S::Ready, false, false, true},
        {"set back by hand to what the application says anew", MediaKind::Video, Stored{S::Planned, S::Ready, true},
         S::Ready, S::Planned, true, true, false},
        {"the application goes back: the stored status is at least it", MediaKind::Audio,
         Stored{S::Ready, S::Ready, false}, S::Polishing, S::Ready, false, true, true},
        {"stored without auto, the application's status beyond it", MediaKind::Image,
         Stored{S::Recording, std::nullopt, false}, S::Ready, S::Ready, false, false, true},
        {"stored without auto, the application's status below it", MediaKind::Image,
         Stored{S::Ready, std::nullopt, true}, S::Recording, S::Ready, true, true, true},
        {"a post follows its application down", MediaKind::Social, Stored{S::Published, S::Published, false},
         S::Queued, S::Queued, false, false, true},
        {"a post set by hand follows its application", MediaKind::Blog, Stored{S::Posted, S::Queued, true}, S::Queued,
         S::Queued, false, false, true},
    };
    // Each case gets a new folder, so nothing stored by one reaches the next.
    for (const Case& c : cases) {
        LibraryFolder f;
        std::string name = lib::item_file_name("vesperlark:/takes/Demo");
        if (c.stored) {
            lib::Item stored = take(c.kind, c.stored->status, stored_day);
            stored.auto_status = c.stored->auto_status;
            stored.manual = c.stored->manual;
            // An old stamp, so a rewrite, which puts in the current time, can't be mistaken for
            // the stored version.
            stored.updated = 100;
            ASSERT_TRUE(lib::write_item_file(f.root, stored));
        }
        std::string before = f.text(name);
        // Taken in whole seconds before the save, so a stamp from the same second is still not
        // below it.
        uint64_t start = lib::now_seconds();
        auto saved = lib::save_item(f.root, take(c.kind, c.saved, app_day));
        ASSERT_TRUE(saved) << c.what << ": " << saved.error().message;
        EXPECT_EQ(saved->status, c.status) << c.what;
        EXPECT_EQ(saved->manual, c.manual) << c.what;
        EXPECT_EQ(saved->date, c.stored_date ? stored_day : app_day) << c.what;
        // Holds for all cases, whatever status won: the application's word is remembered so that
        // the next save can tell whether it says something new.
        EXPECT_EQ(saved->auto_status, c.saved) << c.what;
        if (c.written) {
            EXPECT_GE(saved->updated, start) << c.what;
        } else {
            // When nothing changed, the caller gets the stored item with its old stamp, and the
            // file's text is the same to the byte.
            EXPECT_EQ(saved->updated, 100u) << c.what;
            EXPECT_EQ(f.text(name), before) << c.what;
        }
        // What is returned must equal what is on disk, or a caller would go on with an item the
        // library doesn't hold.
        EXPECT_EQ(lib::read_item_file(f.file(name)), *saved) << c.what;
    }
}

// Lists are joined, the caller's entries first and then the stored ones it lacks. Tags "b", "c" on
// stored "a", "b" give "b", "c", "a". A link with the same first and last field is the same link,
// so "two again" takes the place of "two" and isn't added beside it.
TEST(SaveItem, KeepsWhatWasAddedElsewhere) {
    LibraryFolder f;
    lib::Item stored = take(MediaKind::Video, S::Polishing, stored_day);
    stored.tags = {"a", "b"};
    stored.links = {{"harborline", "one", "t1"}, {"harborline", "two", "t2"}};
    stored.notes = "Outline";
    stored.url = "https://example.com/v";
    ASSERT_TRUE(lib::write_item_file(f.root, stored));

    // Notes and address are left unset here, which means the caller has nothing to say about them,
    // so the stored ones stay.
    lib::Item item = take(MediaKind::Video, S::Polishing, app_day);
    item.tags = {"b", "c"};
    item.links = {{"harborline", "two again", "t2"}};
    auto saved = lib::save_item(f.root, item);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->tags, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(saved->links, (std::vector<lib::Link>{{"harborline", "two again", "t2"}, {"harborline", "one", "t1"}}));
    EXPECT_EQ(saved->notes, "Outline");
    EXPECT_EQ(saved->url, "https://example.com/v");

    // The caller's own notes and address win, even a single blank.
    item.notes = " ";
    // Set but empty isn't the same as unset: the empty address replaces the stored one.
    item.url = "";
    saved = lib::save_item(f.root, item);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->notes, " ");
    EXPECT_EQ(saved->url, "");
    EXPECT_EQ(*lib::get_item(item.id), *saved);
}

TEST(SaveItem, TwiceInARowWritesOnce) {
    LibraryFolder f;
    auto first = lib::save_item(f.root, take(MediaKind::Video, S::Recording, app_day));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->auto_status, S::Recording);
    // The stamp is compared after the second save to show that the library as a whole looks
    // untouched to anyone watching it for changes.
    auto stamp = lib::library_stamp();
    lib::Item again = take(MediaKind::Video, S::Recording, app_day);
    // A different stamp from the caller isn't a change by itself; if it were, each repeated save
    // would write.
    again.updated = 999999;
    auto second = lib::save_item(f.root, again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->updated, first->updated);
    EXPECT_EQ(lib::library_stamp(), stamp);
}

TEST(SaveItem, AStoredFileThatIsNoItemIsReplaced) {
    // Broken JSON, an empty file, and sound JSON that lacks fields an item needs. All three count
    // as no stored item, so the save goes on as a first save would.
    for (std::string text : {"{broken", "", R"({"id":"vesperlark:/takes/Demo"})"}) {
        LibraryFolder f;
        f.put(lib::item_file_name("vesperlark:/takes/Demo"), text);
        auto saved = lib::save_item(f.root, take(MediaKind::Video, S::Polishing, app_day));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(lib::get_item("vesperlark:/takes/Demo"), *saved);
    }
}

TEST(SaveItem, AStoredFileThatCannotBeReadFailsTheSaveAndIsLeftAlone) {
    LibraryFolder f;
    fs::path blocker = f.file(lib::item_file_name("vesperlark:/takes/Demo"));
    // A folder under the item's file name makes reading fail, which is different from reading
    // something that is no item. What is stored is then unknown, so the save stops and doesn't
    // write over it.
    fs::create_directories(blocker);
    auto saved = lib::save_item(f.root, take(MediaKind::Video, S::Polishing, app_day));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(blocker));
    // The folder is still the sole entry, so the failed save left no other file behind.
    EXPECT_EQ(f.names(), std::vector<std::string>{blocker.filename()});
}

TEST(SaveItem, SaveAppItemUsesTheLibraryFolder) {
    LibraryFolder f;
    auto saved = lib::save_app_item(take(MediaKind::Video, S::Recording, app_day));
    ASSERT_TRUE(saved);
    EXPECT_EQ(lib::list_all_items(), std::vector<lib::Item>{*saved});
}

TEST(StatusByHand, SetsTheStatusTheFlagAndToday) {
    LibraryFolder f;
    // This date has a time of day as well; the change by hand replaces it as a whole with today's.
    lib::Item stored = take(MediaKind::Video, S::Polishing, "2026-11-05T09:00");
    stored.auto_status = S::Polishing;
    stored.updated = 100;
    ASSERT_TRUE(lib::write_item_file(f.root, stored));
    ASSERT_TRUE(lib::set_item_status_by_hand(stored.id, S::Posted));
    auto item = lib::get_item(stored.id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, S::Posted);
    EXPECT_TRUE(item->manual);
    EXPECT_EQ(item->date, lib::today_text());
    // The application's last word stays as it was. That is what lets the next save see that
    // polishing is nothing new and keep posted.
    EXPECT_EQ(item->auto_status, S::Polishing);
    EXPECT_GT(item->updated, 100u);

    // The application's next save keeps it.
    auto saved = lib::save_item(f.root, take(MediaKind::Video, S::Polishing, app_day));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, S::Posted);
    // The save came with another day, but the status set by hand was kept, and its date is kept
    // with it.
    EXPECT_EQ(saved->date, lib::today_text());
}

TEST(StatusByHand, Failures) {
    LibraryFolder f;
    // An id without a file is an error here, unlike in delete_item, since there is no item whose
    // status could be set.
    auto missing = lib::set_item_status_by_hand("nothing", S::Ready);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(f.root));  // never creates an item, nor the folder

    // Status names are matched with their case, so "Ready" makes the file unreadable as an item.
    // Column 67 in the message is the closing quote of that word: 51 characters come before
    // "status", and the name, colon and value take 16.
    f.put(lib::item_file_name("broken"), R"({"id":"broken","app":"a","kind":"video","title":"","status":"Ready"})");
    auto broken = lib::set_item_status_by_hand("broken", S::Ready);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message,
              "unknown variant `Ready`, expected one of `planned`, `recording`, `polishing`, `ready`, `queued`, "
              "`posted`, `published` at line 1 column 67");
    // Unlike save_item, which replaces such a file, a change by hand leaves it where it is.
    EXPECT_EQ(f.names(), std::vector<std::string>{lib::item_file_name("broken")});
}

// Deleting is about the end state: an item that is already gone, or was never there, counts as
// success.
TEST(DeleteItem, GoneTwiceIsFine) {
    LibraryFolder f;
    EXPECT_TRUE(lib::delete_item("nothing"));  // no folder at all
    ASSERT_TRUE(lib::save_app_item(take(MediaKind::Video, S::Recording, app_day)));
    EXPECT_TRUE(lib::delete_item("vesperlark:/takes/Demo"));
    EXPECT_TRUE(lib::delete_item("vesperlark:/takes/Demo"));
    EXPECT_TRUE(f.names().empty());
}

// An item is removed when three things hold: it belongs to the application, its id has the prefix,
// and it isn't in the list to keep. Here a and b go. "other:/takes/c" lacks the prefix, and d has
// it but belongs to fernwick.
TEST(PruneAppItems, TakesOnlyTheApplicationsItemsWithThePrefixNotKept) {
    LibraryFolder f;
    auto put = [&](std::string id, std::string app) {
        lib::Item item = take(MediaKind::Video, S::Ready, app_day);
        item.id = std::move(id);
        item.app = std::move(app);
        ASSERT_TRUE(lib::write_item_file(f.root, item));
    };
    put("vesperlark:/takes/a", "vesperlark");
    put("vesperlark:/takes/b", "vesperlark");
    put("vesperlark:/takes/kept", "vesperlark");
    put("other:/takes/c", "vesperlark");
    put("vesperlark:/takes/d", "fernwick");
    put("plan:1-x", "library");
    ASSERT_TRUE(lib::prune_app_items("vesperlark", "vesperlark:", {"vesperlark:/takes/kept"}));
    std::vector<std::string> left;
    for (const auto& item : lib::list_all_items()) left.push_back(item.id);
    // Sorted so the comparison doesn't depend on the order in which the items are listed.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other:/takes/c", "plan:1-x", "vesperlark:/takes/d",
                                              "vesperlark:/takes/kept"}));
    // An empty list keeps nothing: the item spared before goes now, and the three that fail the
    // owner or prefix test remain.
    ASSERT_TRUE(lib::prune_app_items("vesperlark", "vesperlark:", {}));
    EXPECT_EQ(lib::list_all_items().size(), 3u);
}
