// Opening items: hand-overs written into a configuration folder of the test's own, and the
// programs started found in its own ~/.local/bin and PATH. xdg-open and the applications are
// stand-ins that record the arguments they were started with; no session bus is reachable, so
// showing a file opens its folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/tests/support/eventually.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/handoff.hpp"
#include "shellworks/library/open.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;
using lib::FileRole;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

// The fixture gives each test a fresh home and root folder, scripts that record how they were
// started, and readers for what the library leaves behind: started programs through record() and
// hand-over files through handoff(). Two program folders matter. user_bin lies under the test's
// HOME, and path_bin is the whole of PATH.
class OpenItems : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user_bin);
        fs::create_directories(path_bin);
        // PATH is replaced, not extended, so a real xdg-open or application on the machine can't
        // be picked up. The scripts still run, because they name /bin/sh by its full path and use
        // shell builtins alone.
        temp.set("PATH", path_bin.string());
        // Nothing creates this socket, so connecting to the session bus fails and showing a file
        // has to take the way through the folder.
        temp.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
        // The scripts read this variable from the environment they inherit, so it has to be set
        // before anything is started.
        temp.set("OPEN_RECORD", (dir / "record").string());
        program(path_bin / "xdg-open", "xdg-open");
    }

    // A stand-in that adds one line to the record: its label and its arguments, "|" between.
    void program(const fs::path& where, const std::string& label) {
        // The label goes into a double-quoted shell string: a "~" stays as it is, but a quote, a
        // "$" or a backquote in a label would be read by the shell. Started with /t/a.mp4, the
        // script labelled xdg-open appends "xdg-open|/t/a.mp4". An argument with blanks stays one
        // field, which lets a test see how the arguments were split.
        ASSERT_TRUE(base::write_file(where, "#!/bin/sh\nline=\"" + label +
                                                "\"; for a in \"$@\"; do line=\"$line|$a\"; done\n"
                                                "printf '%s\\n' \"$line\" >> \"$OPEN_RECORD\"\n"));
        ::chmod(where.c_str(), 0755);
    }

    // The record once it holds `lines` lines.
    std::vector<std::string> record(size_t lines) {
        // The scripts write from processes of their own, so the record may lag behind the call
        // that started them and has to be polled. If the lines don't come, whatever was last read
        // is returned, and the caller's comparison shows it.
        std::vector<std::string> out;
        base::testing::eventually([&] {
            // Each try reads the file from its beginning, so lines from the try before must go or
            // they would be counted twice.
            out.clear();
            if (auto text = base::read_file(dir / "record")) {
                size_t start = 0;
                // A line counts once its newline is there. With "a\nb" in the file the result is
                // just "a", so a line still being written is never returned cut short.
                for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
                    out.push_back(text->substr(start, nl - start));
            }
            return out.size() >= lines;
        });
        return out;
    }

    // Nothing was started by what came before: a later start is the record's only line.
    void expect_nothing_started() {
        // Looking at an empty record would prove little, since a start may still be on its way. A
        // known start is made instead and the whole record compared with it. This needs the
        // xdg-open script in path_bin and no record left from earlier steps.
        fs::path probe = dir / "probe.txt";
        ASSERT_TRUE(base::write_file(probe, "x"));
        ASSERT_TRUE(lib::open_file_with_explorer(probe.native()));
        EXPECT_EQ(record(1), std::vector<std::string>{"xdg-open|" + probe.string()});
        // The probe's own line is removed, so a test can go on, or call this again, with an empty
        // record.
        fs::remove(dir / "record");
    }

    // Creates the file for real, because opening a path that doesn't exist fails before any
    // program is started. The check is an EXPECT since gtest's ASSERT macros can't be used in a
    // function that returns a value.
    fs::path file(const std::string& name) {
        fs::path p = dir / name;
        EXPECT_TRUE(base::write_file(p, "x"));
        return p;
    }

    // Looks at the request without taking it, straight from the file under HOME's .config. It
    // ignores XDG_CONFIG_HOME, so it finds nothing while a test points that elsewhere. A missing
    // file and one that isn't JSON both give nullopt.
    std::optional<base::json::Value> handoff(const std::string& app) {
        auto text = base::read_file(home / ".config" / "quorvane" / "handoff" / (app + "-open.json"));
        if (!text) return std::nullopt;
        auto value = base::json::parse(*text);
        if (!value) return std::nullopt;
        return *value;
    }

    // Builds an item from the four things that decide how it is opened: its application, its
    // status, its open value and its files. The rest is filler.
    static lib::Item item(std::string app, MediaStatus status, std::string open, std::vector<lib::File> files) {
        lib::Item i;
        // The id is made from app before the next line moves app away; swapped, the id could lose
        // its first part.
        i.id = app + ":x";
        i.app = std::move(app);
        i.kind = MediaKind::Video;
        i.title = "x";
        i.status = status;
        i.open = std::move(open);
        i.files = std::move(files);
        i.date = "2026-11-04";
        return i;
    }

    // A home of the test's own with neither XDG folder set, so the ones under HOME count.
    base::testing::TempHome temp{{.tag = "open",
                                  .data = std::nullopt,
                                  .config = std::nullopt,
                                  .unset = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "ProgramFiles"}}};
    // Members are initialised in the order they are declared. temp must stay first, and home and
    // dir must come before the two program folders derived from them.
    fs::path dir = temp.root, home = temp.home, user_bin = home / ".local" / "bin", path_bin = dir / "bin";
};

}  // namespace

// The three known ids get a capital letter; "studio", which isn't one of them, comes back
// unchanged. The error sentences tested below begin with these names.
TEST_F(OpenItems, DisplayNames) {
    EXPECT_EQ(lib::app_display_name("vesperlark"), "Vesperlark");
    EXPECT_EQ(lib::app_display_name("fernwick"), "Fernwick");
    EXPECT_EQ(lib::app_display_name("harborline"), "Harborline");
    EXPECT_EQ(lib::app_display_name("Harborline"), "Harborline");
    EXPECT_EQ(lib::app_display_name("studio"), "studio");
}

// Planned counts before the open value does. The second item belongs to another application and
// has "/rec/1" to open, yet no hand-over is written and the call still reports success.
TEST_F(OpenItems, APlannedIdeaWithoutFilesOpensNothingAndSaysNothing) {
    int opened = 0;
    auto on_open = [&](const std::string&) { ++opened; };
    EXPECT_TRUE(lib::open_item("vesperlark", item("library", MediaStatus::Planned, "", {}), on_open));
    EXPECT_TRUE(lib::open_item("vesperlark", item("fernwick", MediaStatus::Planned, "/rec/1", {}), on_open));
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(handoff("fernwick"));
    expect_nothing_started();
}

// When the item's application is the one asking, its open value goes to the callback, and neither
// a hand-over nor a new process is involved.
TEST_F(OpenItems, AnOwnTakeGoesToTheViewsHandler) {
    std::vector<std::string> opened;
    // The application is installed here so that a wrong start would succeed and show up in the
    // record.
    program(user_bin / "vesperlark", "vesperlark");
    auto take = item("vesperlark", MediaStatus::Polishing, "/videos/Vesperlark/My take", {});
    EXPECT_TRUE(lib::open_item("vesperlark", take, [&](const std::string& open) { opened.push_back(open); }));
    EXPECT_EQ(opened, std::vector<std::string>{"/videos/Vesperlark/My take"});
    EXPECT_FALSE(handoff("vesperlark"));
    expect_nothing_started();
}

TEST_F(OpenItems, AnotherApplicationsItemIsHandedOverAndItsApplicationStarted) {
    // The two scripts have different labels, so the record tells which of them was started.
    program(user_bin / "vesperlark", "vesperlark in ~/.local/bin");
    program(path_bin / "vesperlark", "vesperlark on PATH");
    int opened = 0;
    auto take = item("vesperlark", MediaStatus::Ready, "/videos/Vesperlark/My take", {});
    // Whole seconds, rounded down and taken before the call. The request's "at" is in seconds too,
    // so one written within the same second still passes the check for at least this value.
    int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_TRUE(lib::open_item("fernwick", take, [&](const std::string&) { ++opened; }));
    EXPECT_EQ(opened, 0);
    // Started with no arguments, from the first place that holds it.
    EXPECT_EQ(record(1), std::vector<std::string>{"vesperlark in ~/.local/bin"});
    // The file is read here before take_handoff gets at it below, so the raw request and the
    // receiving side are checked separately.
    auto request = handoff("vesperlark");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request->string_at("open"), "/videos/Vesperlark/My take");
    EXPECT_EQ(*request->string_at("from"), "fernwick");
    EXPECT_GE(static_cast<int64_t>(request->find("at")->as_uint()), before);
    // The receiving application takes it.
    auto taken = shellworks::take_handoff("vesperlark", "open");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken->string_at("open"), "/videos/Vesperlark/My take");
}

// Covers what open_in_app answers for a known application that starts, one that can't be run, one
// that isn't there, and ids that aren't known at all.
TEST_F(OpenItems, StartingApplications) {
    program(user_bin / "vesperlark", "vesperlark");
    // This file is found but has no execute bit. The answer is then the system's permission error
    // and not "isn't installed", so a broken installation isn't reported as a missing one.
    ASSERT_TRUE(base::write_file(user_bin / "fernwick", "#!/bin/sh\n"));
    ::chmod((user_bin / "fernwick").c_str(), 0644);
    fs::create_directories(user_bin / "harborline");  // a folder of that name is no program
    // A runnable program with an unknown id. Joined to path_bin, "../bin/studio" would lead back
    // to this very file, so a lookup that merely joined the id to a folder would start it.
    program(path_bin / "studio", "studio");
    struct Case {
        std::string app;
        std::string sentence;  // empty: started
    } cases[] = {
        {"vesperlark", ""},
        {"fernwick", "Couldn't open Fernwick: Permission denied (os error 13)"},
        {"harborline", "Harborline isn't installed: get it at https://quorvane.example/en/apps/harborline."},
        {"studio", "studio isn't installed: get it at https://quorvane.example/en/apps/studio."},
        {"Studio", "Studio isn't installed: get it at https://quorvane.example/en/apps/Studio."},
        // Ids come from item files: none reaches a program outside the places.
        {"../bin/studio", "../bin/studio isn't installed: get it at https://quorvane.example/en/apps/../bin/studio."},
        {"..", ".. isn't installed: get it at https://quorvane.example/en/apps/..."},
        {"", " isn't installed: get it at https://quorvane.example/en/apps/."},
    };
    // Success is turned into an empty string, so one comparison checks both whether the start
    // worked and which sentence came back.
    for (const Case& c : cases) {
        auto opened = lib::open_in_app(c.app);
        EXPECT_EQ(opened ? std::string() : opened.error().message, c.sentence) << c.app;
    }
    // Eight ids were tried and a single line is expected: only the first case starts a program.
    EXPECT_EQ(record(1), std::vector<std::string>{"vesperlark"});
}

// The application id comes from an item file that anyone may write: it starts one of the
// maker's applications from where that application is installed, and nothing else.
TEST_F(OpenItems, AnItemStartsOnlyTheMakersApplicationsFromTheirInstallFolders) {
    // All five names can be run from PATH, the maker's three included. "fernwick" with no
    // installation must still be reported as missing, which shows that being on PATH isn't enough.
    for (const char* name : {"poweroff", "studio", "fernwick", "harborline", "vesperlark"})
        program(path_bin / name, std::string(name) + " on PATH");
    // With XDG_DATA_HOME unset, the data folder is .local/share under HOME, and the user's own
    // installations are looked for in Programs there.
    const fs::path programs = home / ".local" / "share" / "Programs";
    const fs::path program_files = dir / "Program Files";
    ::setenv("ProgramFiles", program_files.c_str(), 1);
    struct Case {
        std::string app;
        std::vector<fs::path> installed;  // stand-ins placed before the item is opened
        std::string outcome;             // the record's line, or the sentence
    } cases[] = {
        {"poweroff", {}, "poweroff isn't installed: get it at https://quorvane.example/en/apps/poweroff."},
        {"studio", {user_bin / "studio"}, "studio isn't installed: get it at https://quorvane.example/en/apps/studio."},
        {"fernwick", {}, "Fernwick isn't installed: get it at https://quorvane.example/en/apps/fernwick."},
        {"fernwick", {programs / "Fernwick" / "fernwick"}, "started " + (programs / "Fernwick" / "fernwick").string()},
        {"harborline", {program_files / "Harborline" / "harborline"},
         "started " + (program_files / "Harborline" / "harborline").string()},
        // The user's own programs come first, then the local install, then the system's.
        {"vesperlark",
         {program_files / "Vesperlark" / "vesperlark", programs / "Vesperlark" / "vesperlark", user_bin / "vesperlark"},
         "started " + (user_bin / "vesperlark").string()},
        {"harborline", {programs / "Harborline" / "harborline"},
         "started " + (programs / "Harborline" / "harborline").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        // The record is appended to, so a line left by the case before would satisfy record(1) at
        // once. Removing a file that doesn't exist is no error.
        fs::remove(dir / "record");
        for (const fs::path& place : c.installed) {
            fs::create_directories(place.parent_path());
            // The label holds the script's full path, so the record names the very copy that ran.
            // For "vesperlark" three copies exist at once and the one in user_bin must win.
            program(place, "started " + place.string());
        }
        // "library-test" is the application of none of the items, so none counts as the asker's
        // own. Ready and a filled open value send each item down the hand-over path, and the empty
        // callback is never needed.
        auto opened = lib::open_item("library-test", item(c.app, MediaStatus::Ready, "/some/thing", {}), {});
        // No error sentence begins with "started ", so the prefix alone decides whether the case
        // expects a start or a refusal.
        if (c.outcome.starts_with("started ")) {
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(record(1), std::vector<std::string>{c.outcome});
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message, c.outcome);
            expect_nothing_started();
        }
        // Harborline comes up twice with different places. Its first copy has to be gone before
        // the second case, or two would be installed. The folders may stay, as create_directories
        // accepts existing ones.
        for (const fs::path& place : c.installed) fs::remove(place);
    }
}

// The request is written before the application is looked for, and a failed start doesn't take it
// back. It is still in the folder afterwards, with the value to open and the name of the asker.
TEST_F(OpenItems, AHandOverStaysWhenTheApplicationIsMissing) {
    auto result = lib::open_item_in_app("vesperlark", "harborline", "draft:7", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Harborline isn't installed: get it at https://quorvane.example/en/apps/harborline.");
    auto request = handoff("harborline");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request->string_at("open"), "draft:7");
    EXPECT_EQ(*request->string_at("from"), "vesperlark");
}

TEST_F(OpenItems, AHandOverThatCantBeWrittenStartsNothing) {
    // Fernwick can be started here, so if the write error were passed over, the start would appear
    // in the record.
    program(user_bin / "fernwick", "fernwick");
    // A plain file stands where the configuration folder should be, so no folder can be created
    // below it.
    ASSERT_TRUE(base::write_file(dir / "config-file", "not a folder"));
    ::setenv("XDG_CONFIG_HOME", (dir / "config-file").c_str(), 1);
    auto result = lib::open_item_in_app("vesperlark", "fernwick", "/rec/1", {});
    ASSERT_FALSE(result);
    // Just the beginning is compared; what follows the path is left open.
    EXPECT_TRUE(result.error().message.starts_with("Couldn't create " + (dir / "config-file").string())) <<
        result.error().message;
    // An id that could leave the hand-over folder is refused before anything is written.
    EXPECT_FALSE(lib::open_item_in_app("vesperlark", "../fernwick", "/rec/1", {}));
    ::unsetenv("XDG_CONFIG_HOME");
    expect_nothing_started();
}

// Without a hand-over, one file is chosen by its role. The cases show video, audio and clip each
// going before source or clip, then text before image, image before thumbnail, thumbnail before
// captions, and captions before any other file. In most of them the winner is listed second, so
// list order can't explain the choice.
TEST_F(OpenItems, ItemsOpenedThroughTheirFiles) {
    // All of these exist on disk, so a case can fail only by choosing another file, not because
    // one is missing.
    fs::path video1 = file("a.mp4"), video2 = file("b.mp4"), captions = file("a.srt"), thumb = file("a.png"),
             other = file("a.bin"), source = file("screen.mov"), clip = file("c.gif"), audio = file("a.mp3"),
             text = file("a.txt"), image = file("i.png");
    struct Case {
        std::string name;
        lib::Item item;
        fs::path opened;
    } cases[] = {
        {"a planned idea of the library with a file", item("library", MediaStatus::Planned, "", {{video1, FileRole::Video}}),
         video1},
        {"another application's item without an open value",
         item("fernwick", MediaStatus::Ready, "", {{other, FileRole::Other}, {audio, FileRole::Audio}}), audio},
        {"an item of the library with an open value", item("library", MediaStatus::Ready, "/x", {{text, FileRole::Text}}),
         text},
        {"captions and a thumbnail", item("library", MediaStatus::Ready, "", {{captions, FileRole::Captions}, {thumb, FileRole::Thumbnail}}),
         thumb},
        {"captions and another file", item("library", MediaStatus::Ready, "", {{captions, FileRole::Captions}, {other, FileRole::Other}}),
         captions},
        {"two videos", item("library", MediaStatus::Ready, "", {{source, FileRole::Source}, {video2, FileRole::Video}, {video1, FileRole::Video}}),
         video2},
        {"audio before a clip", item("library", MediaStatus::Ready, "", {{clip, FileRole::Clip}, {audio, FileRole::Audio}}), audio},
        {"a clip before the source", item("library", MediaStatus::Ready, "", {{source, FileRole::Source}, {clip, FileRole::Clip}}), clip},
        {"text before an image", item("library", MediaStatus::Ready, "", {{image, FileRole::Image}, {text, FileRole::Text}}), text},
        {"an image before a thumbnail", item("library", MediaStatus::Ready, "", {{thumb, FileRole::Thumbnail}, {image, FileRole::Image}}), image},
    };
    // "vesperlark" asks and owns none of these items, so the callback must stay unused. An open
    // value on an item of "library" doesn't change that: "/x" is passed over and the text file
    // opened.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "record");
        int handled = 0;
        EXPECT_TRUE(lib::open_item("vesperlark", c.item, [&](const std::string&) { ++handled; }));
        EXPECT_EQ(handled, 0);
        EXPECT_EQ(record(1), std::vector<std::string>{"xdg-open|" + c.opened.string()});
    }
    // An item without files is an error unless it is planned; the planned one in the earlier test
    // opens nothing and still succeeds.
    auto nothing = lib::open_item("vesperlark", item("library", MediaStatus::Ready, "", {}), {});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, "It has no file to open.");
}

TEST_F(OpenItems, ShowingAndPlayingFiles) {
    // The blanks show that the path travels as one argument. Split by a shell, the record would
    // read "my|clip|2.mp4" at its end.
    fs::path with_blanks = file("my clip 2.mp4");
    ASSERT_TRUE(lib::show_file_in_explorer(with_blanks.native()));
    EXPECT_EQ(record(1), std::vector<std::string>{"xdg-open|" + dir.string()});
    // The record is cleared after each step, so that record(1) waits for the next start and
    // doesn't return the last one.
    fs::remove(dir / "record");
    ASSERT_TRUE(lib::open_file_with_explorer(with_blanks.native()));
    EXPECT_EQ(record(1), std::vector<std::string>{"xdg-open|" + with_blanks.string()});
    fs::remove(dir / "record");
    // A folder opens too.
    ASSERT_TRUE(lib::open_file_with_explorer(dir.native()));
    EXPECT_EQ(record(1), std::vector<std::string>{"xdg-open|" + dir.string()});
    fs::remove(dir / "record");

    fs::path gone = dir / "gone.mp4";
    // Cut at the NUL, this path names the file that exists. It must be refused as a whole, and the
    // error text carries it in full, NUL included.
    std::string with_nul = with_blanks.string() + std::string(1, '\0') + "x";
    for (const std::string& path : {gone.string(), with_nul}) {
        auto shown = lib::show_file_in_explorer(path);
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error().message, path + " isn't there any more.");
        auto opened = lib::open_file_with_explorer(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, path + " isn't there any more.");
    }
    // open_item passes on the error of the file it chose, with the same words as opening that path
    // directly.
    auto gone_item = lib::open_item("vesperlark", item("library", MediaStatus::Ready, "", {{gone, FileRole::Video}}), {});
    ASSERT_FALSE(gone_item);
    EXPECT_EQ(gone_item.error().message, gone.string() + " isn't there any more.");

    // Without xdg-open or gio nothing can be started.
    fs::remove(path_bin / "xdg-open");
    // The file itself is still there, so error 2 here means the program to start wasn't found. The
    // sentence differs from "isn't there any more" for that reason.
    auto shown = lib::show_file_in_explorer(with_blanks.native());
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message, "Couldn't show " + with_blanks.string() + ": No such file or directory (os error 2)");
    auto opened = lib::open_file_with_explorer(with_blanks.native());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Couldn't open " + with_blanks.string() + ": No such file or directory (os error 2)");
}
