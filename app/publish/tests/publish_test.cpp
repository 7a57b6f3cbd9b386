// Publishing takes from a take library of the test's own into a shared library of its own.
// Recordings and exports are real files made by ffmpeg; modification times are set to known
// local days.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/publish/publish.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "shellworks/library/item.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;
namespace pub = vesperlark::publish;
using lib::FileRole;
using lib::MediaStatus;

namespace {

// Media made once per test process.
struct Media {
    fs::path folder, mov, mp4, gif;
};

// The function-local static runs ffmpeg on the first call only; later tests copy the finished
// files. The process id in the folder name keeps test processes running side by side from
// overwriting each other's media.
const Media& media() {
    static const Media made = [] {
        Media m;
        m.folder = fs::path(testing::TempDir()) / ("publish-media-" + std::to_string(::getpid()));
        fs::create_directories(m.folder);
        m.mov = m.folder / "screen.mov";
        m.mp4 = m.folder / "export.mp4";
        m.gif = m.folder / "export.gif";
        for (const fs::path& out : {m.mov, m.mp4, m.gif}) {
            // A tenth of a second per frame for 0.3 seconds gives about three tiny frames, enough
            // for a real file at little cost.
            std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                          "-t", "0.3"};
            // The H.264 options don't suit a GIF, so ffmpeg picks that encoder from the extension.
            if (out.extension() != ".gif") args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
            args.push_back(out.string());
            auto run = base::run({.program = "ffmpeg", .arguments = args});
            EXPECT_TRUE(run && run->status.success()) << (run ? run->errors : run.error().message);
        }
        return m;
    }();
    return made;
}

// Noon of a local day, as a file time.
void set_day(const fs::path& path, int year, int month, int day) {
    // struct tm counts years from 1900 and months from 0, so 2026-03-01 becomes 126, 2 and 1. Noon
    // keeps the time well away from both midnights, and -1 for tm_isdst lets mktime work out
    // daylight saving itself.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    std::time_t t = std::mktime(&local);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
    // runs on and is still marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each test gets a fresh temporary directory with a take library and a shared library inside, and
// the code under test finds both through the environment variables. These belong to the whole
// process, so TearDown unsets them before it deletes the directory.
class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vl-publish-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable
        // string.
        dir = ::mkdtemp(pattern.data());
        takes = dir / "Vesperlark";
        // Only the path is set here; the folder itself isn't created, so the first save starts
        // without one.
        library = dir / "library";
        fs::create_directories(takes);
        ::setenv("VESPERLARK_LIBRARY", takes.c_str(), 1);
        ::setenv("QUORVANE_LIBRARY", library.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VESPERLARK_LIBRARY");
        ::unsetenv("QUORVANE_LIBRARY");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The two flags choose the states that publishing tells apart: no recording is a take that is
    // only registered, and a project.json moves it past recording. The project's content is a bare
    // object because publishing checks only that the file exists.
    fs::path take(const std::string& name, bool recording = true, bool project = false) {
        fs::path folder = takes / name;
        fs::create_directories(folder);
        if (recording) fs::copy_file(media().mov, folder / "screen.mov", fs::copy_options::overwrite_existing);
        if (project) {
            EXPECT_TRUE(base::write_file(folder / "project.json", "{}"));
        }
        return folder;
    }
    // Puts a file next to the take folders, where exports lie, and picks its content by extension.
    // The comparison is case-sensitive, so "Names.MP4" gets the caption text like any other
    // extension; that is enough for a file the tests expect to be ignored.
    fs::path beside(const std::string& name) {
        fs::path path = takes / name;
        const fs::path& from = path.extension() == ".gif" ? media().gif : media().mp4;
        if (path.extension() == ".gif" || path.extension() == ".mp4") {
            fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        } else {
            EXPECT_TRUE(base::write_file(path, "1\n00:00:00,000 --> 00:00:01,000\nHi\n"));
        }
        return path;
    }

    static std::optional<lib::Item> item_of(const fs::path& folder) { return lib::get_item(pub::take_item_id(folder)); }

    // Sorted, so that the tests don't depend on the order in which the library lists its items.
    std::vector<std::string> item_ids() {
        std::vector<std::string> ids;
        for (const lib::Item& i : lib::list_all_items()) ids.push_back(i.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    fs::path dir, takes, library;
};

}  // namespace

// The take has no screen.mov here, as at the moment before capture starts. Besides the fields that
// registering fills, the test pins down those it must leave empty.
TEST_F(Publish, ARegisteredTakeIsRecordingWithoutFilesDatedToday) {
    fs::path folder = take("2026-11-04 09.00.00", false);
    pub::register_take_in_library(folder);
    auto item = item_of(folder);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "vesperlark:" + folder.string());
    EXPECT_EQ(item->app, "vesperlark");
    EXPECT_EQ(item->kind, lib::MediaKind::Video);
    EXPECT_EQ(item->title, "2026-11-04 09.00.00");
    EXPECT_EQ(item->status, MediaStatus::Recording);
    EXPECT_EQ(item->auto_status, MediaStatus::Recording);
    EXPECT_FALSE(item->manual);
    EXPECT_TRUE(item->files.empty());
    EXPECT_EQ(item->date, lib::today_text());
    EXPECT_EQ(item->open, folder.string());
    EXPECT_TRUE(item->notes.empty());
    EXPECT_FALSE(item->network || item->url);
}

// The shared library's path leads through a regular file, so its folder can't be created. All
// three entry points must get through that without throwing, and the file in the way must keep its
// content.
TEST_F(Publish, ARegistrationWithoutAUsableLibraryFolderDoesNothing) {
    ASSERT_TRUE(base::write_file(dir / "a-file", "x"));
    ::setenv("QUORVANE_LIBRARY", (dir / "a-file" / "library").c_str(), 1);
    fs::path folder = take("T", false);
    pub::register_take_in_library(folder);
    pub::publish_take(folder);
    pub::sync_takes_to_library();
    EXPECT_EQ(base::read_file(dir / "a-file").value_or(""), "x");
}

// Runs publish_take over a table of takes. Exports get rising days in the order listed, so the
// expected day shows which files counted. In "Names" the six files are dated from the 10th to the
// 15th, yet the 13th is expected: "Namesake.mp4" and "Names.MP4" are newer but are not exports of
// this take.
TEST_F(Publish, StatusDayAndFilesOfATake) {
    struct Case {
        std::string name;
        bool project;
        std::vector<std::string> exports;  // beside the take folder
        MediaStatus status;
        std::string day;
        std::vector<std::pair<std::string, FileRole>> files;  // names: in the take folder when no "/"
    };
    // screen.mov 2026-03-01, project.json 2026-03-02, exports from 2026-03-10 on, in this order.
    std::vector<Case> cases = {
        {"Only recorded", false, {}, MediaStatus::Recording, "2026-03-01", {{"screen.mov", FileRole::Source}}},
        {"Edited", true, {}, MediaStatus::Polishing, "2026-03-02", {{"screen.mov", FileRole::Source}}},
        {"Exported", true, {"Exported.mp4", "Exported clip 2.mp4"}, MediaStatus::Ready, "2026-03-11",
         {{"screen.mov", FileRole::Source}, {"/Exported clip 2.mp4", FileRole::Clip}, {"/Exported.mp4", FileRole::Video}}},
        {"No project", false, {"No project.gif"}, MediaStatus::Recording, "2026-03-01",
         {{"screen.mov", FileRole::Source}, {"/No project.gif", FileRole::Clip}}},
        {"Names", true, {"Names clip.mp4", "Names Clip 3.mp4", "Names.gif", "Names clip 4.mp4", "Namesake.mp4", "Names.MP4"},
         MediaStatus::Ready, "2026-03-13",
         {{"screen.mov", FileRole::Source},
          {"/Names Clip 3.mp4", FileRole::Video},
          {"/Names clip 4.mp4", FileRole::Clip},
          {"/Names clip.mp4", FileRole::Video},
          {"/Names.gif", FileRole::Clip}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = take(c.name, true, c.project);
        set_day(folder / "screen.mov", 2026, 3, 1);
        if (c.project) set_day(folder / "project.json", 2026, 3, 2);
        int day = 10;
        // The first export listed gets 2026-03-10 and each further one a day later, so the list's
        // order, not the names, decides which is newest.
        for (const std::string& e : c.exports) set_day(beside(e), 2026, 3, day++);
        pub::publish_take(folder);
        auto item = item_of(folder);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->status, c.status);
        EXPECT_EQ(item->date, c.day);
        std::vector<lib::File> expected;
        for (const auto& [name, role] : c.files)
            expected.push_back({name.starts_with("/") ? takes / name.substr(1) : folder / name, role});
        // The order is compared too: the recording first, then the exports by path. A space sorts
        // before a dot and capitals before small letters, hence "Names Clip 3.mp4", "Names clip
        // 4.mp4", "Names clip.mp4", "Names.gif".
        EXPECT_EQ(item->files, expected);
        EXPECT_EQ(item->title, c.name);
        EXPECT_EQ(item->open, folder.string());
    }
}

// Each export is followed by its own caption files, in the order srt, vtt, chapters.txt. "Talk
// 3.srt" stays out because captions are looked up from the exports, and there is no "Talk 3.mp4".
TEST_F(Publish, ExportsOfEqualTimesAndTheirCaptionFiles) {
    fs::path folder = take("Talk", true, true);
    fs::path a = beside("Talk 1.mp4"), b = beside("Talk 2.mp4");
    beside("Talk 1.srt");
    beside("Talk 1.vtt");
    beside("Talk 1.chapters.txt");
    beside("Talk 2.vtt");
    beside("Talk 3.srt");  // of no export
    set_day(a, 2026, 5, 6);
    set_day(b, 2026, 5, 6);
    pub::publish_take(folder);
    auto item = item_of(folder);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, MediaStatus::Ready);
    EXPECT_EQ(item->date, "2026-05-06");
    std::vector<lib::File> expected{{folder / "screen.mov", FileRole::Source},
                                    {a, FileRole::Video},
                                    {takes / "Talk 1.srt", FileRole::Captions},
                                    {takes / "Talk 1.vtt", FileRole::Captions},
                                    {takes / "Talk 1.chapters.txt", FileRole::Captions},
                                    {b, FileRole::Video},
                                    {takes / "Talk 2.vtt", FileRole::Captions}};
    EXPECT_EQ(item->files, expected);

    // The newest export gives the day; the later in path order wins only a tie.
    fs::path later = take("Later", true, true);
    // The file that comes first by path is made the newer one; simply taking the last export would
    // give 2026-05-07.
    set_day(beside("Later 1.mp4"), 2026, 5, 9);
    set_day(beside("Later 2.mp4"), 2026, 5, 7);
    pub::publish_take(later);
    EXPECT_EQ(item_of(later)->date, "2026-05-09");
    // The day stays with the status: a newer export of a take that stays ready keeps it.
    set_day(a, 2026, 5, 8);
    // The newest export is now of 2026-05-08 and publish_take passes that day on, so it is the
    // save that holds on to the stored one.
    pub::publish_take(folder);
    EXPECT_EQ(item_of(folder)->date, "2026-05-06");
}

// Publishing builds its item from nothing each time, so a status set by hand, tags and notes
// survive only because the save merges them from the stored item. The second half checks that
// saving an item without changes doesn't touch its file.
TEST_F(Publish, WhatWasSetElsewhereStaysAndAnUnchangedTakeIsNotWritten) {
    fs::path folder = take("Kept", true, true);
    pub::publish_take(folder);
    std::string id = pub::take_item_id(folder);
    ASSERT_TRUE(lib::set_item_status_by_hand(id, MediaStatus::Queued));
    lib::Item tagged = *lib::get_item(id);
    tagged.tags = {"launch"};
    tagged.notes = "Script";
    // Written straight to the item file, past save_app_item, as an edit from outside this
    // application would be.
    ASSERT_TRUE(lib::write_item_file(library, tagged));

    pub::publish_take(folder);
    auto item = lib::get_item(id);
    EXPECT_EQ(item->status, MediaStatus::Queued);
    EXPECT_TRUE(item->manual);
    EXPECT_EQ(item->tags, std::vector<std::string>{"launch"});
    EXPECT_EQ(item->notes, "Script");

    fs::path file = lib::item_file_path(library, id);
    std::string text = *base::read_file(file);
    // With the file dated years back, a rewrite would give it a clearly different time even if the
    // text came out the same. The stamp is read afterwards, so this change of date isn't counted.
    set_day(file, 2020, 1, 1);
    auto stamp = lib::library_stamp();
    pub::publish_take(folder);
    pub::sync_takes_to_library();
    EXPECT_EQ(lib::library_stamp(), stamp);
    EXPECT_EQ(*base::read_file(file), text);
}

// Covers the ways a path can stop naming a take: a deleted folder, a path with no last component,
// and a regular file.
TEST_F(Publish, AFolderThatIsGoneLosesItsItem) {
    fs::path folder = take("Gone");
    pub::publish_take(folder);
    ASSERT_TRUE(item_of(folder));
    fs::remove_all(folder);
    pub::publish_take(folder);
    EXPECT_FALSE(item_of(folder));
    // A path without a last component names no take: its item goes too.
    lib::Item odd = lib::new_item("vesperlark:/", "vesperlark", lib::MediaKind::Video, "", MediaStatus::Ready);
    ASSERT_TRUE(lib::write_item_file(library, odd));
    // The root is a directory, so here it is the missing name alone that leads to the deletion.
    pub::publish_take("/");
    EXPECT_FALSE(lib::get_item("vesperlark:/"));
    // A file is no take folder.
    fs::path file = beside("Gone.mp4");
    lib::Item of_file = lib::new_item(pub::take_item_id(file), "vesperlark", lib::MediaKind::Video, "", MediaStatus::Ready);
    ASSERT_TRUE(lib::write_item_file(library, of_file));
    pub::publish_take(file);
    EXPECT_FALSE(item_of(file));
}

// Sets up one folder for each branch of the sync: with a recording, without recording or item, and
// without a recording but registered. Items that have no folder then test the limits of the prune.
TEST_F(Publish, SyncPublishesKeepsAndPrunes) {
    fs::path recorded = take("Recorded", true, true);
    fs::path empty = take("Empty", false);
    fs::path registered = take("Registered", false);
    pub::register_take_in_library(registered);
    lib::Item old = *item_of(registered);
    // A day in the past makes a rewrite visible: registering this folder again would date it
    // today.
    old.date = "2026-01-01";
    ASSERT_TRUE(lib::write_item_file(library, old));
    std::string registered_text = *base::read_file(lib::item_file_path(library, old.id));
    beside("Recorded.mp4");  // files of the take library are no takes

    // Items that pruning must leave alone.
    lib::Item other_app = lib::new_item("vesperlark:/elsewhere/T", "fernwick", lib::MediaKind::Audio, "T", MediaStatus::Ready);
    // Pruning needs both the application's name and the id prefix to match. The first item has
    // only the prefix, this one only the application, and "Gone" has both but no folder, so it
    // alone is removed.
    lib::Item no_prefix = lib::new_item("take:/elsewhere/T", "vesperlark", lib::MediaKind::Video, "T", MediaStatus::Ready);
    lib::Item gone = lib::new_item("vesperlark:/elsewhere/Gone", "vesperlark", lib::MediaKind::Video, "Gone", MediaStatus::Ready);
    for (const lib::Item& i : {other_app, no_prefix, gone}) ASSERT_TRUE(lib::write_item_file(library, i));

    pub::sync_takes_to_library();
    EXPECT_EQ(item_ids(), (std::vector<std::string>{"take:/elsewhere/T", "vesperlark:/elsewhere/T",
                                                    "vesperlark:" + recorded.string(), "vesperlark:" + registered.string()}));
    EXPECT_FALSE(item_of(empty));
    EXPECT_EQ(*base::read_file(lib::item_file_path(library, old.id)), registered_text);
    EXPECT_EQ(item_of(recorded)->status, MediaStatus::Ready);

    // Deleted and renamed take folders.
    fs::rename(recorded, takes / "Renamed");
    fs::remove_all(registered);
    pub::sync_takes_to_library();
    EXPECT_EQ(item_ids(), (std::vector<std::string>{"take:/elsewhere/T", "vesperlark:/elsewhere/T",
                                                    "vesperlark:" + (takes / "Renamed").string()}));
    // Its export kept the old name, so it is no export of the renamed take.
    EXPECT_EQ(item_of(takes / "Renamed")->status, MediaStatus::Polishing);
}

TEST_F(Publish, ATakeLibraryThatCantBeListedChangesNothing) {
    fs::path folder = take("T");
    pub::sync_takes_to_library();
    ASSERT_TRUE(item_of(folder));
    ::setenv("VESPERLARK_LIBRARY", (dir / "missing").c_str(), 1);
    // A folder that can't be opened must not be taken for an empty one, which would cost the item
    // just published.
    pub::sync_takes_to_library();
    EXPECT_TRUE(item_of(folder));
    EXPECT_TRUE(pub::list_take_folders().empty());
}

// The byte E9 on its own is not valid UTF-8. Id, title and open path therefore carry the
// replacement character EF BF BD, while the folder on disk keeps its real name.
TEST_F(Publish, NamesThatAreNoUnicode) {
    // Registered before its recording exists, the item names the folder with U+FFFD in place.
    fs::path folder = take(std::string("Caf\xe9"), false);
    pub::register_take_in_library(folder);
    auto items = lib::list_all_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "vesperlark:" + takes.string() + "/Caf\xef\xbf\xbd");
    EXPECT_EQ(items[0].title, "Caf\xef\xbf\xbd");
    EXPECT_EQ(items[0].open, takes.string() + "/Caf\xef\xbf\xbd");
    // Its recording's path can't be written into an item file: that item stays as it was.
    fs::copy_file(media().mov, folder / "screen.mov");
    // The sync now takes the publishing branch because screen.mov exists. It adds the id to the
    // keep set whether or not the save worked, so the prune leaves the registered item in place.
    pub::sync_takes_to_library();
    EXPECT_EQ(lib::list_all_items(), items);
}
