/*
 * Checks where the library lies, which folders in it count as takes, how names for new takes are
 * checked and made, and how a finished recording becomes a saved project. The fixture tests run in
 * this process and point the library at a temporary folder through an environment variable. The
 * default location is settled once per process, so those tests start a probe program with a
 * temporary home and read its output. Renaming and moving older folders is tested both by direct
 * calls and through the probe.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "app/store/library.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using store_test::Environment;

namespace {

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = store_test::make_temp_dir("library");
        library_ = root_ / "lib";
        // The folder itself is not created, so each test decides whether the library exists when
        // it is first used.
        env_.set("VESPERLARK_LIBRARY", library_.string());
    }
    void TearDown() override { fs::remove_all(root_); }

    // A take folder with the files given ("screen.mov" holding `size` bytes).
    fs::path take(const std::string& name, bool recording = true, bool project = true, size_t size = 10) {
        fs::path folder = library_ / name;
        fs::create_directories(folder);
        if (recording) std::ofstream(folder / "screen.mov") << std::string(size, 'v');
        if (project) {
            // A function that returns a value can't use gtest's ASSERT macros, so a failed save is
            // recorded here and the test goes on.
            EXPECT_TRUE(core::Project::create(12.0, 640, 480, {}).save(folder / "project.json"));
        }
        return folder;
    }

    // The order of the scan is kept, since some tests check the sorting through this list.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& t : store::scan_takes()) out.push_back(t.name);
        return out;
    }

    fs::path root_;
    fs::path library_;
    Environment env_;
};

}  // namespace

// A missing library is an empty listing and not an error. Making the first take then has to create
// the library folder along with the take's own.
TEST_F(Library, TheVariableNamesTheLibraryEvenBeforeItExists) {
    EXPECT_EQ(store::library_folder(), library_);
    EXPECT_TRUE(store::scan_takes().empty());
    auto folder = store::make_take_dir("First");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, library_ / "First");
    EXPECT_TRUE(fs::is_directory(*folder));
}

// Names are compared by their bytes, without regard to language: small letters come after capitals
// and capitals after digits. Going down, "demo" is followed by "Demo 2", its prefix "Demo" and
// then the dated names, the latest date first.
TEST_F(Library, TakesAreListedGreatestNameFirst) {
    take("2024-05-01 09.00.00");
    take("2025-01-02 10.00.00");
    take("Demo");
    take("demo");
    take("Demo 2");
    EXPECT_EQ(names(), (std::vector<std::string>{"demo", "Demo 2", "Demo", "2025-01-02 10.00.00", "2024-05-01 09.00.00"}));
}

// A take is a folder with a regular file screen.mov in it, reached directly or through a link. The
// project is optional: if it is missing or can't be read, the take is still listed, without a
// project.
TEST_F(Library, WhatCountsAsATake) {
    take("no project", true, false, 1234);
    take("only project", false, true);
    take("x.mp4");
    // Here screen.mov is a folder, so its parent must not be listed even though an entry of the
    // right name exists.
    fs::create_directories(library_ / "folder recording/screen.mov");
    fs::create_directories(library_ / "dangling");
    fs::create_symlink(library_ / "nowhere", library_ / "dangling/screen.mov");
    fs::create_directories(library_ / "linked");
    // This link leads to a real recording and counts, while the dangling one above doesn't, so the
    // check has to follow links to their target.
    fs::create_symlink(library_ / "x.mp4/screen.mov", library_ / "linked/screen.mov");
    std::ofstream(library_ / "Demo.mp4") << "an export";
    fs::path broken = take("broken project");
    // Opening the stream empties the valid project that `take` saved. What replaces it is proper
    // JSON but lacks the other fields, so loading fails on the contents and not on the syntax.
    std::ofstream(broken / "project.json") << R"({"duration": 1})";

    auto takes = store::scan_takes();
    std::vector<std::string> listed;
    for (const auto& t : takes) listed.push_back(t.name);
    // The numbered checks below depend on this order: 0 is "x.mp4", 1 is "no project" and 3 is
    // "broken project".
    EXPECT_EQ(listed, (std::vector<std::string>{"x.mp4", "no project", "linked", "broken project"}));

    EXPECT_TRUE(takes[0].project.has_value());
    EXPECT_EQ(takes[0].project->width, 640u);
    EXPECT_EQ(takes[0].folder, library_ / "x.mp4");
    EXPECT_FALSE(takes[1].project.has_value());
    EXPECT_EQ(takes[1].size, 1234u);
    EXPECT_FALSE(takes[3].project.has_value());
}

// The byte E9 followed by a blank is not valid UTF-8. The name for display gets U+FFFD in its
// place, while the path keeps the original byte, since the folder couldn't be opened by the
// changed name.
TEST_F(Library, ANameThatIsNotUnicodeIsListedWithReplacements) {
    take(std::string("caf\xE9 take"));
    auto takes = store::scan_takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].name, "caf\xEF\xBF\xBD take");
    EXPECT_EQ(takes[0].folder, library_ / std::string("caf\xE9 take"));
}

// The library path leads to a regular file here, so it exists but can't be listed. The scan gives
// an empty result and doesn't throw.
TEST_F(Library, AnUnreadableLibraryListsNothing) {
    fs::create_directories(root_);
    std::ofstream(root_ / "a file") << "x";
    env_.set("VESPERLARK_LIBRARY", (root_ / "a file").string());
    EXPECT_TRUE(store::scan_takes().empty());
}

// The text is trimmed first and then checked for length, a leading dot, characters that can't be
// used, size in bytes and an existing entry. Each refusal has its own wording, which is compared
// exactly.
TEST_F(Library, TakeNamesAreChecked) {
    take("Existing");
    const std::string length = "the name is 1 to 100 characters and doesn't start with a dot";
    const std::string characters = "the name can't have / \\ : * ? \" < > | in it";
    // The literal is full of escapes, so its size is checked to make sure that none of them added
    // or swallowed a character.
    ASSERT_EQ(characters.size(), 43u);
    std::string e100, e101;
    // A hundred two-byte letters make 200 bytes and must pass, which shows that the limit of 100
    // counts characters.
    for (int i = 0; i < 100; ++i) e100 += "\xC3\xA9";
    e101 = e100 + "\xC3\xA9";
    // Three bytes a character: as many as the file system takes in one name (85 where that
    // is 255 bytes), and one more.
    const size_t limit = store::take_name_byte_limit();
    std::string cjk_fits, cjk_over;
    for (size_t i = 0; i < limit / 3; ++i) cjk_fits += "\xE6\xBC\xA2";
    cjk_over = cjk_fits + "\xE5\xAD\x97";
    // The longer name must stay within 100 characters, or it would be refused for its length and
    // the byte limit would go untested. With 255 bytes it has 86 characters and 258 bytes.
    ASSERT_LE(base::count_chars(cjk_over), 100u);
    struct Case {
        std::string text;
        std::optional<std::string> accepted;
        std::string refusal;
    };
    // " .hidden" is refused because trimming brings the dot to the front. A tab inside a name,
    // U+0085 and 7F get the same refusal as the listed characters. One literal is split before its
    // b because "\x85b" would be read as a single escape. "existing" is free beside "Existing", so
    // letter case makes names different.
    const Case cases[] = {
        {"  Demo  ", "Demo", ""},
        {" .hidden", std::nullopt, length},
        {"", std::nullopt, length},
        {" \t ", std::nullopt, length},
        {e100, e100, ""},
        {e101, std::nullopt, length},
        {cjk_fits, cjk_fits, ""},
        {cjk_over, std::nullopt,
         fmt::format("the name is too long for the file system: {} bytes, at most {}", cjk_over.size(), limit)},
        {"  " + cjk_fits + " ", cjk_fits, ""},
        {"a|b", std::nullopt, characters},
        {"a\tb", std::nullopt, characters},
        {"a\xC2\x85" "b", std::nullopt, characters},
        {"a\x7F", std::nullopt, characters},
        {"a/b", std::nullopt, characters},
        {"Existing", std::nullopt, "there is already a take named Existing"},
        {" Existing ", std::nullopt, "there is already a take named Existing"},
        {"existing", "existing", ""},
        {"Done.", "Done.", ""},
    };
    for (const auto& c : cases) {
        auto result = store::check_take_name(c.text);
        if (c.accepted) {
            ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message;
            EXPECT_EQ(*result, *c.accepted);
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().message, c.refusal) << c.text;
        }
    }
    // Any entry of that name counts, a file or a dangling link too.
    std::ofstream(library_ / "a file") << "x";
    // The link's target doesn't exist, so a check that follows links would call the name free. The
    // entry itself has to be looked at.
    fs::create_symlink(library_ / "nowhere", library_ / "a link");
    EXPECT_FALSE(store::check_take_name("a file").has_value());
    EXPECT_FALSE(store::check_take_name("a link").has_value());
}

// Making a take's folder must fail if the name is taken. Accepting the folder that is there would
// let a new recording write over an old one.
TEST_F(Library, AFolderThatExistsIsNeverMadeAgain) {
    fs::path existing = take("Demo");
    auto again = store::make_take_dir("Demo");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "File exists (os error 17)");
    EXPECT_TRUE(fs::is_regular_file(existing / "screen.mov"));

    std::ofstream(root_ / "a file") << "x";
    // The variable is changed in the middle of the test and has to take effect at once, so a
    // folder named by it can't be remembered from an earlier call. Here a regular file stands in
    // the place of a parent folder.
    env_.set("VESPERLARK_LIBRARY", (root_ / "a file/lib").string());
    auto impossible = store::make_take_dir("Demo");
    ASSERT_FALSE(impossible.has_value());
    EXPECT_EQ(impossible.error().message, "Not a directory (os error 20)");
}

// Five folders are asked for in quick succession, so some will normally share a second and need a
// number. The clock may tick in between, which is why the test checks the pattern of the names and
// not fixed ones.
TEST_F(Library, RecordingsStartedInOneSecondGetFoldersOfTheirOwn) {
    std::vector<fs::path> folders;
    for (int i = 0; i < 5; ++i) {
        auto folder = store::new_take_dir();
        ASSERT_TRUE(folder.has_value()) << folder.error().message;
        folders.push_back(*folder);
    }
    std::set<fs::path> distinct(folders.begin(), folders.end());
    EXPECT_EQ(distinct.size(), folders.size());
    // Group 1 is the date and time, and group 3 is the number when there is one.
    const std::regex clock(R"((\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2})( (\d+))?)");
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].parent_path(), library_);
        std::smatch m;
        std::string name = folders[i].filename().string();
        ASSERT_TRUE(std::regex_match(name, m, clock)) << name;
        if (m[3].matched) {
            // A numbered name follows the plain one of the same second and the numbers before.
            int n = std::stoi(m[3]);
            // Numbers start at 2 because the plain name is the first of its second, and that plain
            // folder must already exist.
            EXPECT_GE(n, 2);
            EXPECT_TRUE(fs::is_directory(library_ / m[1].str()));
        }
        EXPECT_TRUE(fs::is_empty(folders[i]));
    }
    // The newest comes first in the listing.
    for (const auto& folder : folders) std::ofstream(folder / "screen.mov") << "v";
    auto takes = store::scan_takes();
    ASSERT_EQ(takes.size(), folders.size());
    // Within a second, a name ending in " 3" sorts above " 2" and above the plain one, so the last
    // folder made leads the listing. The recordings written just before are needed because a
    // folder without one is not listed.
    EXPECT_EQ(takes.front().folder, folders.back());
}

// Trimming a recording cuts nothing from the video. The parts outside start and end are stored as
// removed ranges, with a split at each cut, so they can be brought back later.
TEST_F(Library, ARecordingsProjectKeepsItsTrimsAsRemovedRanges) {
    struct Case {
        double start, end;
        std::vector<double> splits;
        std::vector<core::Range> removed;
        std::vector<core::Zoom> zooms;
    };
    // The expected zooms differ in their times and horizontal centre; the strength of 1.8 and the
    // vertical centre of 0.5 are shared.
    auto zoom = [](double s, double e, float x) { return core::Zoom{s, e, 1.8f, x, 0.5f}; };
    // Clicks at 1.9, 2.0, 9.99 and 10.0 s; each click's zoom opens 0.8 s before it and holds 1.5 s.
    const Case cases[] = {
        {2.0, 10.0, {2.0, 10.0}, {{0, 2.0}, {10.0, 12.0}}, {zoom(1.2, 3.5, 0.2f), zoom(9.19, 11.49, 0.3f)}},
        {0.0, 12.0, {}, {}, {zoom(1.1, 3.5, 0.15f), zoom(9.19, 11.5, 0.35f)}},
        {4.0, 4.5, {}, {}, {zoom(1.1, 3.5, 0.15f), zoom(9.19, 11.5, 0.35f)}},
    };
    // In the first row the range 2 to 10 takes in its start but not its end: the click at 2.0
    // opens a zoom at 1.2 that ends at 3.5, and those at 1.9 and 10.0 are dropped. Untrimmed, the
    // clicks at 1.9 and 2.0 share one zoom from 1.1 to 3.5, centred at (0.1 + 0.2) / 2 = 0.15. The
    // half-second range in the last row gives the same result as no trim.
    for (const auto& c : cases) {
        fs::path folder = take("recorded", true, false);
        std::ofstream(folder / "events.json")
            << R"({"cursor":[],"clicks":[{"t":1.9,"x":0.1,"y":0.5,"button":"Left"},)"
            << R"({"t":2.0,"x":0.2,"y":0.5,"button":"Left"},{"t":9.99,"x":0.3,"y":0.5,"button":"Left"},)"
            << R"({"t":10.0,"x":0.4,"y":0.5,"button":"Right"}]})";
        auto project = store::save_recorded_project(folder, 12.0, c.start, c.end, 1920, 1080);
        ASSERT_TRUE(project.has_value()) << project.error().message;
        EXPECT_EQ(project->splits, c.splits) << c.start;
        EXPECT_EQ(project->removed, c.removed) << c.start;
        ASSERT_EQ(project->zooms.size(), c.zooms.size()) << c.start;
        for (size_t i = 0; i < c.zooms.size(); ++i) {
            // Times such as 9.99 - 0.8 have no exact binary form, so they are compared with a
            // tolerance. The centre is a float and gets a wider one.
            EXPECT_NEAR(project->zooms[i].start, c.zooms[i].start, 1e-9) << c.start;
            EXPECT_NEAR(project->zooms[i].end, c.zooms[i].end, 1e-9) << c.start;
            EXPECT_NEAR(project->zooms[i].x, c.zooms[i].x, 1e-6) << c.start;
        }
        auto saved = core::Project::load(folder / "project.json");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, *project);
        // The rows share one folder name, so the folder is removed to keep a row from finding the
        // project saved by the one before.
        fs::remove_all(folder);
    }
}

// Missing events are no reason to fail: the project is saved without zooms. A failure to write the
// project itself must be reported.
TEST_F(Library, ARecordingWithoutEventsIsSavedWithoutZooms) {
    fs::path folder = take("recorded", true, false);
    auto project = store::save_recorded_project(folder, 5.0, 0.0, 5.0, 800, 600);
    ASSERT_TRUE(project.has_value());
    EXPECT_TRUE(project->zooms.empty());
    EXPECT_EQ(project->width, 800u);
    EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));

    // A folder already occupies the name project.json, so a file can't be put there and the save
    // fails.
    fs::create_directories(folder / "blocked/project.json");
    auto failed = store::save_recorded_project(folder / "blocked", 5.0, 0.0, 5.0, 800, 600);
    EXPECT_FALSE(failed.has_value());
}

// Both functions must leave existing folders untouched when the current name is already taken,
// since either folder may hold takes.
TEST(LegacyFolders, CaseAndMoveRules) {
    fs::path root = store_test::make_temp_dir("legacy");
    // A letter-case repair needs the older name and no current one.
    fs::create_directories(root / "a/VesperLark");
    store::fix_folder_case(root / "a", "VesperLark", "Vesperlark");
    EXPECT_TRUE(fs::is_directory(root / "a/Vesperlark"));
    EXPECT_FALSE(fs::exists(root / "a/VesperLark"));
    fs::create_directories(root / "b/VesperLark");
    fs::create_directories(root / "b/Vesperlark");
    store::fix_folder_case(root / "b", "VesperLark", "Vesperlark");
    EXPECT_TRUE(fs::is_directory(root / "b/VesperLark"));
    // A parent folder that doesn't exist must be passed over quietly; an exception here would fail
    // the test.
    store::fix_folder_case(root / "missing", "VesperLark", "Vesperlark");

    // The move: only when the legacy folder exists and the current one doesn't.
    fs::create_directories(root / "c/Tidy Motion/take");
    EXPECT_EQ(store::move_legacy_folder(root / "c/Tidy Motion", root / "c/Vesperlark"), root / "c/Vesperlark");
    EXPECT_TRUE(fs::is_directory(root / "c/Vesperlark/take"));
    // With neither folder present there is nothing to move, and the answer is the current path.
    EXPECT_EQ(store::move_legacy_folder(root / "d/Tidy Motion", root / "d/Vesperlark"), root / "d/Vesperlark");
    // A move that fails leaves the takes where they are, and they are used there.
    fs::create_directories(root / "e/Tidy Motion");
    // The link leads nowhere, so a check that follows links finds no current folder. Renaming a
    // folder onto the link fails all the same, and the returned path must then be the older one,
    // where the takes still are.
    fs::create_symlink(root / "e/nowhere", root / "e/Vesperlark");
    EXPECT_EQ(store::move_legacy_folder(root / "e/Tidy Motion", root / "e/Vesperlark"), root / "e/Tidy Motion");
    fs::remove_all(root);
}

// The default library folder, found once per process, is asked of a process of its own
// started with a temporary home and its XDG folders.
namespace {

// The members are initialized in the order they are declared and each path is built from the one
// before, so that order must be kept. The Videos folder is named but not created; tests that need
// it make it themselves.
struct Home {
    fs::path root = store_test::make_temp_dir("home");
    fs::path home = root / "home";
    fs::path videos = home / "Videos";
    // Without user-dirs.dirs the home has no videos folder configured, which sends the lookup to
    // its fallback.
    Home(bool user_dirs = true) {
        fs::create_directories(home / ".config");
        if (user_dirs) std::ofstream(home / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    }
    ~Home() { fs::remove_all(root); }

    // Runs the probe in this home and returns its output split into lines. Its error output goes
    // to the test's own, where a failure can be read.
    std::vector<std::string> probe(std::vector<std::string> arguments,
                                   std::vector<std::pair<std::string, std::string>> extra = {}) const {
        std::vector<std::pair<std::string, std::string>> environment = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()}};
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<std::string> unset;
        bool library_given = false;
        // The library variable is removed from the child's environment unless the test passes one.
        // Otherwise a value set where the tests are run could hide the default location.
        for (const auto& [k, v] : extra) library_given = library_given || k == "VESPERLARK_LIBRARY";
        if (!library_given) unset.push_back("VESPERLARK_LIBRARY");
        auto process = base::Process::spawn({.program = LIBRARY_PROBE,
                                             .arguments = std::move(arguments),
                                             .errors = base::Stdio::Inherit,
                                             .environment = environment,
                                             .unset_environment = unset});
        EXPECT_TRUE(process.has_value());
        std::string output = store_test::output_to_end(*process);
        std::vector<std::string> lines;
        size_t start = 0;
        // A line counts once its newline is found, so empty output gives an empty list and not one
        // empty line.
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(output.substr(start, end - start));
        return lines;
    }

    // The Videos folder must exist, because the iterator throws if it doesn't. A set is used since
    // the order in which a folder is read is not fixed.
    std::set<std::string> in_videos() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(videos)) names.insert(e.path().filename().string());
        return names;
    }
};

}  // namespace

TEST(DefaultLibrary, LiesInTheVideosFolder) {
    Home h;
    fs::create_directories(h.videos);
    EXPECT_EQ(h.probe({"folder"}), std::vector<std::string>{(h.videos / "Vesperlark").string()});
    EXPECT_TRUE(h.in_videos().empty());  // found, not made
}

// With no videos folder configured, the library falls back to Movies in the home folder.
TEST(DefaultLibrary, WithoutAVideosFolderLiesInMovies) {
    Home h(false);
    EXPECT_EQ(h.probe({"folder"}), std::vector<std::string>{(h.home / "Movies/Vesperlark").string()});
}

TEST(DefaultLibrary, OlderFoldersAreRenamedOrMoved) {
    struct Case {
        std::vector<std::string> before;
        std::string used;
        std::set<std::string> after;
    };
    // The letter-case repair comes before the move. In the last row "VesperLark" first becomes
    // "Vesperlark", so the current folder exists by the time of the move and "Tidy Motion" stays.
    // Where both spellings are present, neither is touched.
    const Case cases[] = {
        {{"VesperLark"}, "Vesperlark", {"Vesperlark"}},
        {{"VesperLark", "Vesperlark"}, "Vesperlark", {"VesperLark", "Vesperlark"}},
        {{"Tidy Motion"}, "Vesperlark", {"Vesperlark"}},
        {{"Tidy Motion", "Vesperlark"}, "Vesperlark", {"Tidy Motion", "Vesperlark"}},
        {{"Tidy Motion", "VesperLark"}, "Vesperlark", {"Tidy Motion", "Vesperlark"}},
    };
    for (const auto& c : cases) {
        Home h;
        for (const auto& name : c.before) {
            // The take is named after the folder it starts in, so a later scan shows which
            // folder's contents were moved.
            fs::create_directories(h.videos / name / ("take in " + name));
            std::ofstream(h.videos / name / ("take in " + name) / "screen.mov") << "v";
        }
        EXPECT_EQ(h.probe({"folder"}), std::vector<std::string>{(h.videos / c.used).string()}) << c.before[0];
        EXPECT_EQ(h.in_videos(), c.after) << c.before[0];
        // The takes of a moved folder are listed from the new place.
        if (c.before == std::vector<std::string>{"Tidy Motion"}) {
            EXPECT_EQ(h.probe({"scan"}), std::vector<std::string>{"take in Tidy Motion"});
        }
    }
}

// The probe must print the older folder when the move can't be done, so the takes in it remain in
// use.
TEST(DefaultLibrary, AFailedMoveKeepsUsingTheOlderFolder) {
    Home h;
    fs::create_directories(h.videos / "Tidy Motion");
    // The dangling link gets in the way of the move, as in the direct test of
    // `move_legacy_folder`.
    fs::create_symlink(h.videos / "nowhere", h.videos / "Vesperlark");
    EXPECT_EQ(h.probe({"folder"}), std::vector<std::string>{(h.videos / "Tidy Motion").string()});
}

// Both older folders are present and would be renamed or moved by the default lookup. With the
// variable set they must stay as they are, and asking for the folder must not create it.
TEST(DefaultLibrary, TheVariableStopsEveryLookupAndMove) {
    Home h;
    fs::create_directories(h.videos / "Tidy Motion");
    fs::create_directories(h.videos / "VesperLark");
    EXPECT_EQ(h.probe({"folder"}, {{"VESPERLARK_LIBRARY", (h.root / "elsewhere").string()}}),
              std::vector<std::string>{(h.root / "elsewhere").string()});
    EXPECT_EQ(h.in_videos(), (std::set<std::string>{"Tidy Motion", "VesperLark"}));
    EXPECT_FALSE(fs::exists(h.root / "elsewhere"));
}

// If callers did the move separately, a late one could find the older folder gone or its own move
// failing, and answer with another path. One printed line and one remaining folder show a single
// shared result.
TEST(DefaultLibrary, ConcurrentFirstCallersShareOneAnswer) {
    Home h;
    fs::create_directories(h.videos / "Tidy Motion");
    EXPECT_EQ(h.probe({"race"}), std::vector<std::string>{(h.videos / "Vesperlark").string()});
    EXPECT_EQ(h.in_videos(), std::set<std::string>{"Vesperlark"});
}
