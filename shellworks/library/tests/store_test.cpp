#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/file.hpp"
#include "base/tests/support/temp_home.hpp"
#include "library_folder.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/folder_lock.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

lib::Item item_of(std::string id, std::string date, uint64_t updated) {
    lib::Item item;
    item.id = std::move(id);
    item.app = "fernwick";
    item.kind = MediaKind::Audio;
    item.title = item.id;
    item.status = MediaStatus::Ready;
    item.date = std::move(date);
    item.updated = updated;
    return item;
}

std::string text_of(const lib::Item& item) { return *lib::item_to_json(item); }

// Runs `work` in a child process and gives what it returned, or none when it didn't finish
// within the limit (the child is then killed) or died on the way. A reader that blocks on a
// FIFO or streams a device for ever fails the test instead of hanging the suite. The child's
// address space is bounded, so that a read without end fails quickly rather than filling the
// machine's memory (not under the address sanitizer, whose shadow memory needs the room).
std::optional<std::string> bounded(const std::function<std::string()>& work,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
        const struct rlimit bound{room, room};
        ::setrlimit(RLIMIT_AS, &bound);
#endif
        const std::string out = work();
        size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) ::_exit(2);
            at += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) out.append(buffer, size_t(n));
        else ended = true;
    }
    ::close(fds[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

void set_mtime(const fs::path& path, time_t seconds, long nanos) {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(LibraryStore, FileNamesAreTheFnv1aHashOfTheId) {
    struct Case {
        std::string id;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"", "cbf29ce484222325.json"},
        {"a", "af63dc4c8601ec8c.json"},
        {"foobar", "85944171f73967e8.json"},
        {"vesperlark:/home/me/Vidéos/Démo", fmt::format("{:016x}.json", lib::fnv1a_64("vesperlark:/home/me/Vidéos/Démo"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib::item_file_name(c.id), c.name) << c.id;
        EXPECT_EQ(lib::item_file_name(c.id).size(), 21u);
    }
    // Hashed over the UTF-8 bytes: "é" is two of them.
    EXPECT_EQ(lib::fnv1a_64("é"), lib::fnv1a_64("\xC3\xA9"));
    EXPECT_NE(lib::fnv1a_64("é"), lib::fnv1a_64("e"));
}

TEST(LibraryStore, LibraryFolderFromTheEnvironment) {
    struct Case {
        std::optional<std::string> library, xdg, home;
        std::optional<std::string> root;
    };
    const std::vector<Case> cases = {
        {"/x/lib", "/xdg", "/home/me", "/x/lib"},
        {"", "/xdg", "/home/me", ""},  // present counts, whatever its value
        {"relative/lib", std::nullopt, "/home/me", "relative/lib"},
        {std::nullopt, "/xdg", "/home/me", "/xdg/quorvane/library"},
        {std::nullopt, std::nullopt, "/home/me", "/home/me/.local/share/quorvane/library"},
        {std::nullopt, "relative", "/home/me", "/home/me/.local/share/quorvane/library"},
        {std::nullopt, "", "/home/me", "/home/me/.local/share/quorvane/library"},
    };
    base::testing::Environment env;
    auto put = [&](const char* name, const std::optional<std::string>& value) {
        if (value) env.set(name, *value);
        else env.unset(name);
    };
    for (const Case& c : cases) {
        put("QUORVANE_LIBRARY", c.library);
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        auto root = lib::library_root();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->native(), *c.root);
    }
}

TEST(LibraryStore, WriteMakesTheFolderAndLeavesOnlyTheItemFile) {
    LibraryFolder lib_folder;
    fs::path deep = lib_folder.base / "a" / "b" / "library";
    lib::Item item = item_of("fernwick:one", "2026-11-05", 12);
    ASSERT_TRUE(lib::write_item_file(deep, item));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(deep)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{lib::item_file_name("fernwick:one")});
    EXPECT_EQ(*base::read_file(deep / lib::item_file_name("fernwick:one")), text_of(item));
    // The lock file lies beside the folder, not in it.
    EXPECT_TRUE(fs::exists(lib_folder.base / "a" / "b" / "library.lock"));

    // A rewrite replaces the whole text.
    item.title = "x";
    item.notes = std::string(5000, 'n');
    ASSERT_TRUE(lib::write_item_file(deep, item));
    item.notes.clear();
    ASSERT_TRUE(lib::write_item_file(deep, item));
    EXPECT_EQ(*base::read_file(deep / lib::item_file_name("fernwick:one")), text_of(item));
}

TEST(LibraryStore, AFailedWriteLeavesTheItemFileAsItWas) {
    LibraryFolder f;
    lib::Item item = item_of("fernwick:one", "2026-11-05", 12);
    ASSERT_TRUE(lib::write_item_file(f.root, item));
    std::string before = f.text(lib::item_file_name(item.id));

    lib::Item bad = item;
    bad.files.push_back({"/tmp/\xff.mp4", lib::FileRole::Audio});
    auto written = lib::write_item_file(f.root, bad);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(f.text(lib::item_file_name(item.id)), before);

    // A folder that is a file can't be made.
    f.put("plain", "x");
    auto blocked = lib::write_item_file(f.root / "plain" / "library", item);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
    EXPECT_EQ(f.names(), (std::vector<std::string>{lib::item_file_name(item.id), "plain"}));
}

TEST(LibraryStore, ListingSkipsWhatIsNoItem) {
    LibraryFolder f;
    f.put("a.json", "{not json");
    f.put("b.JSON", text_of(item_of("b", "2026-11-05", 1)));
    fs::create_directories(f.root / "c.json");
    f.put("d.json", text_of(item_of("d", "2026-11-05", 1)));
    f.put("e.4242.tmp", text_of(item_of("e", "2026-11-05", 1)));
    f.put(".json", text_of(item_of("f", "2026-11-05", 1)));
    f.put("g.json", R"({"id":"g","app":"a","kind":"video","title":"t","status":"Ready","date":"d"})");
    auto items = lib::library_list_items(f.root);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "d");
    EXPECT_TRUE(lib::library_list_items(f.base / "missing").empty());
}

// Another application, or anyone who can write into the shared folder, may leave entries
// named like item files that are no files: reading one must neither block nor run without end.
TEST(LibraryStore, FifosDevicesAndEndlessFilesAreNoItems) {
    LibraryFolder f;
    f.put("real.json", text_of(item_of("real", "2026-11-05", 1)));
    // Each odd entry is the file of the item with this id.
    std::vector<std::string> odd = {"fifo", "link to /dev/zero", "link to a fifo"};
    ASSERT_EQ(::mkfifo(f.file(lib::item_file_name("fifo")).c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", f.file(lib::item_file_name("link to /dev/zero")));
    ASSERT_EQ(::mkfifo((f.base / "elsewhere.fifo").c_str(), 0644), 0);
    fs::create_symlink(f.base / "elsewhere.fifo", f.file(lib::item_file_name("link to a fifo")));
    // A device node of its own (/dev/zero's numbers) where the system lets us make one.
    if (::mknod(f.file(lib::item_file_name("device")).c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0)
        odd.push_back("device");
    else
        std::cerr << "no device node made here: " << std::strerror(errno) << "\n";

    auto listed = bounded([&] {
        std::string ids;
        for (const lib::Item& item : lib::library_list_items(f.root)) ids += item.id + ";";
        for (const lib::Item& item : lib::list_all_items()) ids += item.id + ";";
        return ids;
    });
    ASSERT_TRUE(listed) << "the listing didn't end";
    EXPECT_EQ(*listed, "real;real;");

    for (const std::string& id : odd) {
        SCOPED_TRACE(id);
        auto read = bounded([&] {
            auto loaded = lib::load_item(f.root, id);
            // Saving over it fails, and the entry stays as it was.
            auto saved = lib::save_item(f.root, item_of(id, "2026-11-05", 1));
            return std::string(lib::read_item_file(f.file(lib::item_file_name(id))) ? "item;" : "none;") +
                   (lib::get_item(id) ? "item;" : "none;") +
                   (loaded ? std::string("loaded") : loaded.error().message) + ";" +
                   (saved ? std::string("saved") : saved.error().message);
        });
        ASSERT_TRUE(read) << "reading didn't end";
        EXPECT_EQ(*read, "none;none;Not a regular file;Not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(f.file(lib::item_file_name("fifo"))));
    EXPECT_TRUE(fs::is_symlink(f.file(lib::item_file_name("link to /dev/zero"))));
}

// An item file is small: one larger than the bound is no item, even when its text would be one.
TEST(LibraryStore, ItemFilesHaveASizeBound) {
    LibraryFolder f;
    const std::string text = text_of(item_of("at the bound", "2026-11-05", 1));
    f.put(lib::item_file_name("at the bound"), text + std::string(lib::item_file_limit - text.size(), ' '));
    const std::string over = text_of(item_of("over the bound", "2026-11-05", 1));
    f.put(lib::item_file_name("over the bound"), over + std::string(lib::item_file_limit + 1 - over.size(), ' '));
    auto items = lib::library_list_items(f.root);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "at the bound");
    EXPECT_FALSE(lib::get_item("over the bound"));
    // It is told, in the same words wherever it is met: by the listing, by reading it and by
    // saving over it (which leaves it as it was).
    const std::string told = "The item file " + lib::item_file_name("over the bound") +
                             " is larger than 16 MiB, so it can't be read.";
    EXPECT_EQ(lib::library_listing(f.root).unreadable, std::vector<std::string>{told});
    EXPECT_EQ(lib::unreadable_item_files(), std::vector<std::string>{told});
    auto loaded = lib::load_item(f.root, "over the bound");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, told);
    auto found = lib::find_item("over the bound");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, told);
    auto saved = lib::set_item_tags("over the bound", {"x"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, told);
    EXPECT_EQ(fs::file_size(f.file(lib::item_file_name("over the bound"))), lib::item_file_limit + 1);
}

// The listing keeps what it parsed and reads a file again only when it changed; whatever way
// it changed (replaced by a rename, written over in place at the same size, removed, added),
// the next listing shows it.
TEST(LibraryStore, AListingSeesEveryChangeOfItsFiles) {
    LibraryFolder f;
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(lib::write_item_file(f.root, item_of(id, "2026-11-05", 1)));
    ASSERT_EQ(lib::list_all_items().size(), 3u);
    auto titles = [] {
        std::vector<std::string> out;
        for (const auto& item : lib::list_all_items()) out.push_back(item.id + "=" + item.title);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> first = titles();
    lib::Item renamed = item_of("b", "2026-11-05", 1);
    renamed.title = "B renamed";
    ASSERT_TRUE(lib::write_item_file(f.root, renamed));
    // Written over in place by hand, same inode and the same length.
    lib::Item same_size = item_of("c", "2026-11-05", 1);
    const std::string c_text = text_of(same_size);
    same_size.title = std::string(same_size.title.size(), 'Z');
    const std::string z_text = text_of(same_size);
    ASSERT_EQ(c_text.size(), z_text.size());
    f.put(lib::item_file_name("c"), z_text);
    fs::remove(f.file(lib::item_file_name("a")));
    ASSERT_TRUE(lib::write_item_file(f.root, item_of("d", "2026-11-06", 1)));
    EXPECT_EQ(titles(), (std::vector<std::string>{"b=B renamed", "c=" + same_size.title, "d=" + item_of("d", "", 1).title}));
    EXPECT_NE(titles(), first);
}

// The views' listing copies no item: while no file changes it is the same list, and after one
// file changed only that item is new; the others are the objects of the listing before.
TEST(LibraryStore, AListingSharesTheItemsWhoseFilesDidntChange) {
    LibraryFolder f;
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(lib::write_item_file(f.root, item_of(id, "2026-11-05", 1)));
    auto by_id = [](const lib::ItemList& list) {
        std::map<std::string, const lib::Item*> out;
        for (size_t i = 0; i < list.size(); ++i) out[list[i].id] = list.shared(i).get();
        return out;
    };
    // A file younger than the file times' step is read again at each listing; wait until they aren't.
    lib::ItemList before = lib::library_items();
    for (int i = 0; i < 100000 && by_id(lib::library_items()) != by_id(before); ++i) before = lib::library_items();
    ASSERT_EQ(by_id(lib::library_items()), by_id(before));
    ASSERT_EQ(before.size(), 3u);

    lib::Item renamed = item_of("b", "2026-11-05", 1);
    renamed.title = "B renamed";
    ASSERT_TRUE(lib::write_item_file(f.root, renamed));
    lib::ItemList after = lib::library_items();
    ASSERT_EQ(after.size(), 3u);
    auto was = by_id(before), now = by_id(after);
    EXPECT_EQ(now["a"], was["a"]);
    EXPECT_EQ(now["c"], was["c"]);
    EXPECT_NE(now["b"], was["b"]);
    EXPECT_EQ(now["b"]->title, "B renamed");
    EXPECT_EQ(was["b"]->title, "b") << "the listing before changed under its holder";
    EXPECT_EQ(after.to_vector(), lib::list_all_items());
}

TEST(LibraryStore, ListingOrderIsDateDescendingThenUpdatedDescending) {
    LibraryFolder f;
    const std::vector<lib::Item> stored = {
        item_of("day old", "2026-11-05", 50),      item_of("timed early", "2026-11-05T09:00", 1),
        item_of("day new", "2026-11-05", 90),      item_of("next day", "2026-11-06", 1),
        item_of("undated", "", 500),               item_of("timed late", "2026-11-05T17:30", 1),
        item_of("day tie", "2026-11-05", 50),
    };
    for (const auto& item : stored) ASSERT_TRUE(lib::write_item_file(f.root, item));
    std::vector<std::string> ids;
    for (const auto& item : lib::list_all_items()) ids.push_back(item.id);
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
              (std::vector<std::string>{"next day", "timed late", "timed early", "day new"}));
    // The two equal in both keys keep the listing's order between them.
    EXPECT_TRUE((ids[4] == "day old" && ids[5] == "day tie") || (ids[4] == "day tie" && ids[5] == "day old"));
    EXPECT_EQ(ids[6], "undated");
}

TEST(LibraryStore, GetItemReadsWhateverTheFileHolds) {
    LibraryFolder f;
    EXPECT_FALSE(lib::get_item("fernwick:one"));
    lib::Item other = item_of("another id", "2026-11-05", 3);
    f.put(lib::item_file_name("fernwick:one"), text_of(other));
    EXPECT_EQ(lib::get_item("fernwick:one"), other);
    f.put(lib::item_file_name("broken"), "{");
    EXPECT_FALSE(lib::get_item("broken"));
    EXPECT_EQ(lib::read_item_file(f.file(lib::item_file_name("fernwick:one"))), other);
    EXPECT_FALSE(lib::read_item_file(f.file("nothing.json")));
}

TEST(LibraryStore, LoadItemSaysWhy) {
    LibraryFolder f;
    auto missing = lib::load_item(f.root, "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    f.put(lib::item_file_name("broken"), R"({"id":"x"})");
    auto broken = lib::load_item(f.root, "broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "missing field `app` at line 1 column 10");
    fs::create_directories(f.root / lib::item_file_name("folder"));
    auto folder = lib::load_item(f.root, "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

TEST(LibraryStore, AMissingFolderReadsAsEmpty) {
    LibraryFolder f;
    EXPECT_TRUE(lib::list_all_items().empty());
    EXPECT_EQ(lib::library_stamp(), 0u);
    EXPECT_FALSE(lib::get_item("x"));
}

TEST(LibraryStore, StampFollowsEveryChangeOfTheEntries) {
    LibraryFolder f;
    EXPECT_EQ(lib::library_stamp(), 0u);  // missing
    fs::create_directories(f.root);
    EXPECT_EQ(lib::library_stamp(), 0u);  // empty

    lib::Item item = item_of("one", "2026-11-05", 1);
    ASSERT_TRUE(lib::write_item_file(f.root, item));
    fs::path path = f.file(lib::item_file_name("one"));
    set_mtime(path, 1700000000, 123456789);
    uint64_t expected = ((1700000000ull * 1000000000ull + 123456789ull) ^ 21ull) + 1;
    EXPECT_EQ(lib::library_stamp(), expected);

    f.put("note.txt", "x");  // every entry counts, items or not
    set_mtime(f.file("note.txt"), 0, 0);
    EXPECT_EQ(lib::library_stamp(), expected + (8 ^ 0) + 1);
    fs::create_directories(f.root / "sub");
    set_mtime(f.root / "sub", -5, 0);  // before the epoch counts as 0
    EXPECT_EQ(lib::library_stamp(), expected + 9 + 4);

    uint64_t before = lib::library_stamp();
    item.title = "rewritten";
    ASSERT_TRUE(lib::write_item_file(f.root, item));
    EXPECT_NE(lib::library_stamp(), before);
    before = lib::library_stamp();
    ASSERT_TRUE(lib::write_item_file(f.root, item_of("two", "2026-11-05", 1)));
    EXPECT_NE(lib::library_stamp(), before);
    before = lib::library_stamp();
    fs::remove(f.file(lib::item_file_name("two")));
    EXPECT_NE(lib::library_stamp(), before);
}

TEST(LibraryStore, FolderEntriesSortedByPathThenTime) {
    LibraryFolder f;
    EXPECT_TRUE(lib::list_folder_entries(f.root).empty());
    f.put("b.mp4", "x");
    f.put("a", "x");
    f.put("B", "x");
    fs::create_directories(f.root / "Take 1");
    set_mtime(f.file("a"), 1000, 5);
    auto entries = lib::list_folder_entries(f.root);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.path.filename());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Take 1", "a", "b.mp4"}));
    EXPECT_EQ(entries[0].path, f.root / "B");
    ASSERT_TRUE(entries[2].modified);
    EXPECT_EQ(entries[2].modified->time_since_epoch(), std::chrono::seconds(1000) + std::chrono::nanoseconds(5));
    EXPECT_EQ(lib::file_modified_time(f.file("a")), entries[2].modified);
    EXPECT_FALSE(lib::file_modified_time(f.file("none")));
}

TEST(LibraryStore, PathsCompareByComponents) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"C:\\Videos\\a.mp4", "c:/Videos//a.mp4", true},
        {"C:\\Videos\\a.mp4", "C:\\videos\\a.mp4", false},
        {"/home/me/./clips//a.mp4/", "/home/me/clips/a.mp4", true},
        {"/home/me/clips/a.mp4", "home/me/clips/a.mp4", false},
        {"/home/me/clips/a.mp4", "/home/me/clips/A.mp4", false},
        {"clips/../a.mp4", "a.mp4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib::paths_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(lib::same_file_path(c.a, c.b), c.equal) << c.a << " / " << c.b;  // none of them exists
    }
    EXPECT_TRUE(lib::path_less("/a/B", "/a/a"));
    EXPECT_TRUE(lib::path_less("/a/b", "/a/b/c"));
}

TEST(LibraryStore, SameFilePathResolvesSpellingsOfAnExistingFile) {
    LibraryFolder f;
    f.put("Intro.MP4", "x");
    fs::create_symlink(f.file("Intro.MP4"), f.root / "link.mp4");
    fs::create_directories(f.root / "sub");
    EXPECT_TRUE(lib::same_file_path(f.file("Intro.MP4"), f.root / "link.mp4"));
    EXPECT_TRUE(lib::same_file_path(f.file("Intro.MP4"), f.root / "sub" / ".." / "Intro.MP4"));
    EXPECT_FALSE(lib::same_file_path(f.file("Intro.MP4"), f.file("intro.mp4")));  // this file system tells case
    EXPECT_FALSE(lib::same_file_path(f.file("gone.mp4"), f.file("Gone.mp4")));
}

TEST(LibraryStore, DateTexts) {
    EXPECT_EQ(lib::today_text().size(), 10u);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(lib::day_text_of(lib::TimePoint(std::chrono::seconds(1793836800))), "2026-11-05");
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    EXPECT_EQ(lib::day_text_of(lib::TimePoint(std::chrono::seconds(1793836800 - 3600))), "2026-11-05");
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    EXPECT_EQ(lib::day_text_of(lib::TimePoint(std::chrono::seconds(1793836800))), "2026-11-04");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(LibraryStore, ThreadsWritingOneItemNeverShareATemporaryFile) {
    LibraryFolder f;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                lib::Item item = item_of("shared", "2026-11-05", static_cast<uint64_t>(t * 1000 + n));
                item.notes = std::string(static_cast<size_t>(100 * (t + 1)), 'x');
                if (!lib::write_item_file(f.root, item)) ++failures;
            }
        });
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop)
            if (fs::exists(f.file(lib::item_file_name("shared"))) && !lib::get_item("shared")) ++torn;
    });
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(f.names(), std::vector<std::string>{lib::item_file_name("shared")});
}
