/*
 * Follows the files that belong to a take by their names: a typed export name is cleaned and
 * turned into a path, a free path is reserved for the export, and finished exports are found again
 * beside the take by the name they begin with. Copies into a take and the CSS for its background
 * are checked as well. Ownership rests on names alone, so the rules for spaces, extensions and
 * longer take names in these tests have to agree with each other. Tests that need files work in a
 * temporary folder of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <chrono>
#include <fstream>
#include <regex>

#include "app/store/take_files.hpp"
#include "base/file.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;

// The cleaned name carries no extension, and nullopt means that nothing usable was left.
TEST(ExportNames, TypedNamesAreCleaned) {
    struct Case {
        std::string typed;
        bool gif;
        std::optional<std::string> name;
    };
    // Only the extension of the chosen format is cut, and only in lower case: "My video.mp4" keeps
    // its ending for a GIF, and "Demo.MP4" keeps its own. Spaces and dots at the end go, but a
    // typed dash stays. A tab inside the name becomes a dash, while blanks at either end are
    // trimmed instead of replaced, including ones outside ASCII.
    const Case cases[] = {
        {"  My video.mp4  ", false, "My video"},
        {"  My video.mp4  ", true, "My video.mp4"},
        {"clip.gif", true, "clip"},
        {"a/b:c", false, "a-b-c"},
        {"Title . . .", false, "Title"},
        {"...", false, std::nullopt},
        {"   ", false, std::nullopt},
        {"", false, std::nullopt},
        {".mp4", false, std::nullopt},
        {"Demo.MP4", false, "Demo.MP4"},
        {"tab\there", false, "tab-here"},
        {"caf\xC3\xA9 \xE2\x80\x94 take", false, "caf\xC3\xA9 \xE2\x80\x94 take"},
        {"\xE2\x80\x83Wide\xE2\x80\x83", false, "Wide"},
        {"x\xC2\x85", false, "x"},
        {"end -", false, "end -"},
    };
    for (const auto& c : cases) EXPECT_EQ(store::clean_export_name(c.typed, c.gif), c.name) << c.typed;
    // The extension is appended, never swapped, so a name that still ends in .mp4 gives .mp4.gif.
    EXPECT_EQ(store::export_path("/lib", "My video.mp4", true), fs::path("/lib/My video.mp4.gif"));
    EXPECT_EQ(store::export_path("/lib", "Demo", false), fs::path("/lib/Demo.mp4"));
}

// The function appends to what `out` already holds, so "keep:" survives. Each forbidden character
// gives one dash, counted by character and not by byte: the pair \xC2\x9F becomes a single dash,
// which makes five at the end, while the pair \xC3\xA9 passes through whole.
TEST(ExportNames, SanitizingKeepsTheCharacterCount) {
    std::string out = "keep:";
    store::sanitize_file_name("a\tb\xC3\xA9<>|\x7F\xC2\x9F", out);
    EXPECT_EQ(out, "keep:a-b\xC3\xA9-----");
}

TEST(TakeExports, AreTheFilesBesideTheTakeNamedAfterIt) {
    fs::path lib = store_test::make_temp_dir("exports");
    fs::create_directories(lib / "demo");
    fs::create_directories(lib / "demo 2");
    // Near misses for "demo": "demo2.mp4" has no space after the name, "demo 3.MP4" an upper-case
    // extension, "demo.mp4.gif" something other than a plain extension after the name, and .srt,
    // .vtt and .txt are not exports.
    for (const char* name : {"demo.mp4", "demo.gif", "demo clip 1s-5s.mp4", "demo2.mp4", "demo.srt", "demo 3.MP4",
                             "demo 2.mp4", "demo.chapters.txt", "demo 2.vtt", "demo.mp4.gif", ".mp4"})
        std::ofstream(lib / name) << "x";
    fs::create_directories(lib / "demo 9.mp4");
    // A link to a file counts as an export, while a dangling link and a folder with a fitting name
    // do not.
    fs::create_symlink(lib / "demo.mp4", lib / "demo linked.mp4");
    fs::create_symlink(lib / "nowhere", lib / "demo dangling.mp4");

    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
    // "demo 2.mp4" is the export of the take "demo 2" that lies beside: it is not "demo"'s too.
    EXPECT_EQ(names(store::list_take_exports(lib / "demo")),
              (std::vector<std::string>{"demo clip 1s-5s.mp4", "demo linked.mp4", "demo.gif", "demo.mp4"}));
    EXPECT_EQ(names(store::list_take_exports(lib / "demo 2")), std::vector<std::string>{"demo 2.mp4"});
    // The path "demo/" has an empty filename(), so the take's name must be found despite the
    // trailing slash.
    EXPECT_EQ(names(store::list_take_exports(lib / "demo/")), names(store::list_take_exports(lib / "demo")));
    // A folder that can't be listed and a path without a name both give an empty list, not an
    // error.
    EXPECT_EQ(store::list_take_exports(lib / "missing/demo"), std::vector<fs::path>{});
    EXPECT_EQ(store::list_take_exports("/"), std::vector<fs::path>{});
    // The name alone would fit, so the answer depends on what lies on disk: this one is a folder.
    EXPECT_FALSE(store::is_take_export("demo", lib / "demo 9.mp4"));
    EXPECT_TRUE(store::is_take_export("demo", lib / "demo.mp4"));
    // With an empty take name, ".mp4" would otherwise match as name plus extension.
    EXPECT_FALSE(store::is_take_export("", lib / ".mp4"));
    // Names of other takes that begin with this one's; a file that fits one of them is theirs,
    // while "demo clip 1s-5s.mp4" fits none and stays with "demo".
    const std::vector<std::string> longer{"demo 2"};
    EXPECT_FALSE(store::is_take_export("demo", lib / "demo 2.mp4", longer));
    EXPECT_TRUE(store::is_take_export("demo", lib / "demo clip 1s-5s.mp4", longer));
    fs::remove_all(lib);
}

// Importing one file twice makes "sync" and "sync 2": each take's exports are its own only.
TEST(TakeFiles, ATakeWithALongerNameOwnsTheExportsThatBeginWithIt) {
    fs::path lib = store_test::make_temp_dir("owners");
    for (const char* take : {"sync", "sync 2", "sync 2 old"}) fs::create_directories(lib / take);
    for (const char* name : {"sync 640px 2026-12-27 10.00.00.gif", "sync 2 640px 2026-12-27 10.00.01.gif",
                             "sync 2.mp4", "sync 2 old.mp4", "sync 2 old 1080p.mp4", "sync 20.mp4"})
        std::ofstream(lib / name) << "x";
    auto names = [&](const char* take) {
        std::vector<std::string> out;
        for (const auto& p : store::list_take_exports(lib / take)) out.push_back(p.filename().string());
        return out;
    };
    // The longest fitting take name wins. "sync 20.mp4" stays with "sync" because "sync 2" must be
    // followed by a space or the extension, not by another digit.
    EXPECT_EQ(names("sync"), (std::vector<std::string>{"sync 20.mp4", "sync 640px 2026-12-27 10.00.00.gif"}));
    EXPECT_EQ(names("sync 2"), (std::vector<std::string>{"sync 2 640px 2026-12-27 10.00.01.gif", "sync 2.mp4"}));
    EXPECT_EQ(names("sync 2 old"), (std::vector<std::string>{"sync 2 old 1080p.mp4", "sync 2 old.mp4"}));
    fs::remove_all(lib);
}

// An export's name replaces nothing: an existing file or one another export is writing moves
// it on to " 2", " 3", …; two exports choosing at once get two names.
TEST(TakeFiles, ExportNamesNeverCollide) {
    fs::path lib = store_test::make_temp_dir("reserve");
    struct Case {
        std::vector<std::string> present;
        bool gif;
        std::string chosen;
    };
    // Numbering is per extension, so demo.mp4 does not stand in the way of demo.gif. A hidden
    // ".exporting-" file blocks the name it carries as if the finished file were there: demo.gif
    // plus one for "demo 2.gif" leads to "demo 3.gif".
    const Case cases[] = {
        {{}, false, "demo.mp4"},
        {{"demo.mp4"}, false, "demo 2.mp4"},
        {{"demo.mp4", "demo 2.mp4"}, false, "demo 3.mp4"},
        {{"demo.mp4"}, true, "demo.gif"},
        {{".demo.mp4.exporting-123-abc-0.mp4"}, false, "demo 2.mp4"},
        {{"demo.gif", ".demo 2.gif.exporting-9-1-2.chosen"}, true, "demo 3.gif"},
    };
    for (const Case& c : cases) {
        // The case's index names its folder, so files of one case can't influence the next.
        fs::path folder = lib / std::to_string(&c - cases);
        fs::create_directories(folder);
        for (const auto& name : c.present) std::ofstream(folder / name) << "x";
        auto reserved = store::reserve_export_path(folder, "demo", c.gif);
        ASSERT_TRUE(reserved) << reserved.error().message;
        EXPECT_EQ(reserved->path(), folder / c.chosen);
    }
    // Held, the chosen name is taken for the next chooser; let go, it is free again.
    {
        // No same.mp4 is written here; the live reservation alone pushes the second caller on to "
        // 2".
        auto first = store::reserve_export_path(lib, "same", false);
        auto second = store::reserve_export_path(lib, "same", false);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->path(), lib / "same.mp4");
        EXPECT_EQ(second->path(), lib / "same 2.mp4");
    }
    // Both reservations ended with the block above, so the first name is free again; this
    // temporary one ends with the statement.
    EXPECT_EQ(store::reserve_export_path(lib, "same", false)->path(), lib / "same.mp4");
    // Eight choosers at once, as eight exports started in one second: eight names.
    std::vector<std::optional<store::ExportReservation>> held(8);
    std::vector<std::thread> threads;
    // Each thread fills only its own slot and the vector never changes size, so no mutex is
    // needed. The reservations are moved out to `held` because one that ended with its thread
    // would free its name for a later chooser. Failures show up as empty slots, checked after the
    // join.
    for (auto& slot : held)
        threads.emplace_back([&lib, &slot] {
            auto r = store::reserve_export_path(lib, "race", true);
            if (r) slot.emplace(std::move(*r));
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> paths;
    for (const auto& r : held) {
        ASSERT_TRUE(r.has_value());
        paths.insert(r->path());
    }
    EXPECT_EQ(paths.size(), 8u);
    // The plain name counts as the first, so eight choosers end at " 8" with no number skipped.
    EXPECT_TRUE(paths.contains(lib / "race 8.gif"));
    fs::remove_all(lib);
}

TEST(TakeFiles, CopiesGetANameOfTheirOwn) {
    fs::path root = store_test::make_temp_dir("copies");
    fs::path take = root / "take";
    fs::create_directories(take);
    std::ofstream(root / "Tune.MP3") << "song";
    std::ofstream(root / "noext") << "raw";
    std::ofstream(root / "dot.") << "dot";
    std::ofstream(root / std::string("odd.\xFF")) << "odd";
    struct Case {
        std::string source;
        std::string prefix;
        std::string extension;
        std::string content;
    };
    // The extension is lower-cased and kept with its dot, even when the dot is all there is. A
    // missing extension, or one with the byte \xFF, which is never valid in UTF-8, becomes .bin.
    const Case cases[] = {{"Tune.MP3", "music", ".mp3", "song"},
                          {"noext", "music", ".bin", "raw"},
                          {"dot.", "background", ".", "dot"},
                          {std::string("odd.\xFF"), "background", ".bin", "odd"}};
    for (const auto& c : cases) {
        // The digits in the new name are milliseconds since the epoch, so they can't be lower than
        // a clock reading taken just before the copy.
        auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
        auto name = store::copy_into_take(take, root / c.source, c.prefix);
        ASSERT_TRUE(name.has_value()) << name.error().message;
        std::smatch m;
        // Group 1 is the time, group 2 everything from the dot on. The match covers the whole
        // string, so the returned value is a bare file name that has to be joined to the take
        // folder.
        ASSERT_TRUE(std::regex_match(*name, m, std::regex(c.prefix + "-(\\d+)(\\..*)"))) << *name;
        EXPECT_GE(std::stoll(m[1]), before);
        EXPECT_EQ(m[2].str(), c.extension);
        EXPECT_EQ(base::read_file(take / *name).value(), c.content);
    }
    auto missing = store::copy_into_take(take, root / "gone.png", "background");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    fs::remove_all(root);
}

TEST(TakeFiles, BackgroundCss) {
    EXPECT_EQ(store::background_css(core::Background::color("#f4f4f5"), std::nullopt), "#f4f4f5");
    EXPECT_EQ(store::background_css(core::Background::gradient("#1e293b", "#475569"), std::nullopt),
              "linear-gradient(to bottom, #1e293b, #475569)");
    // An image needs a URL to be shown; without one only the plain colour is left. With one, the
    // same colour stays beneath the picture, and the URL is used in place of the stored file name.
    EXPECT_EQ(store::background_css(core::Background::image("background-1.png"), std::nullopt), "#18181b");
    EXPECT_EQ(store::background_css(core::Background::image("background-1.png"), "http://127.0.0.1:5000/ab.png"),
              "url(\"http://127.0.0.1:5000/ab.png\") center / cover no-repeat, #18181b");
}
