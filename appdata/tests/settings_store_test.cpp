/*
 * Exercises the settings store against real files: what load_settings makes of a given
 * settings.json, what save_settings writes, and how save_shown_settings keeps a window's copy in
 * step with the disk. Neither call takes a path, so each test sets up a TempHome before touching
 * the store and then plants or inspects the file under home.data itself. A load reports no error,
 * so a rejected file shows only as default values. Most expectations therefore use settings that
 * differ from the defaults.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "appdata/settings_save.hpp"
#include "appdata/settings_store.hpp"
#include "appdata/tests/temp_home.hpp"
#include "base/file.hpp"
#include "base/process.hpp"

namespace vesperlark::appdata {
namespace {

using core::AiRegion;
using core::CaptureSource;
using core::Settings;
using testing::TempHome;
namespace fs = std::filesystem;

// The exact bytes of a default save: two-space indentation, this key order, null for an unset
// width and no newline after the closing brace. Changing any of these in the writer breaks the
// byte comparison.
constexpr std::string_view default_file =
    "{\n"
    "  \"source\": \"Screen\",\n"
    "  \"system_audio\": false,\n"
    "  \"keep_old_app\": false,\n"
    "  \"sidebar_width\": null,\n"
    "  \"allow_mcp_recording\": true,\n"
    "  \"ai_region\": \"China\"\n"
    "}";

// Creates the folder first, because base::write_file makes the file but no missing folders.
// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the test
// that called it.
void write_settings_file(const TempHome& home, std::string_view text) {
    fs::create_directories(home.data);
    ASSERT_TRUE(base::write_file(home.data / "settings.json", text));
}

TEST(SettingsStore, PathLiesInTheDataFolder) {
    TempHome home;
    EXPECT_EQ(settings_path(), home.data / "settings.json");
}

TEST(SettingsStore, DefaultsAreWrittenByteForByte) {
    TempHome home;
    EXPECT_EQ(load_settings(), Settings{});  // no file yet
    // Nothing has created the data folder yet, so this save has to make it as well as the file.
    save_settings(Settings{});
    EXPECT_EQ(*base::read_file(home.data / "settings.json"), default_file);
    EXPECT_EQ(load_settings(), Settings{});
    // The folder made by the save is the user's alone.
    EXPECT_EQ(fs::status(home.data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SettingsStore, ReadingIsLenientAboutKeysAndStrictAboutValues) {
    // Differs from the defaults in one field. A case expecting it proves that the file was
    // accepted, since a rejected file would give allow_mcp_recording back as true.
    Settings no_recording;
    no_recording.allow_mcp_recording = false;
    Settings full;
    full.system_audio = true;
    full.keep_old_app = true;
    full.sidebar_width = 312.5;
    full.allow_mcp_recording = false;
    full.ai_region = AiRegion::Usa;

    struct Case {
        std::string file;
        Settings expected;
    };
    // Nearly all the rejected files carry a valid allow_mcp_recording of false. Getting true back
    // then shows that the good key was discarded together with the bad part, not merely that the
    // bad part was skipped.
    const Case cases[] = {
        {R"({"allow_mcp_recording": false})", no_recording},
        // What the record button records is never remembered.
        {R"({"source": "Area", "allow_mcp_recording": false})", no_recording},
        {R"({"source": "Window"})", Settings{}},
        {R"({"sidebar_width": null, "allow_mcp_recording": false})", no_recording},
        {R"({"unknown": [1, {"a": 2}], "allow_mcp_recording": false, "other": null})", no_recording},
        {R"({"ai_region": "Usa", "keep_old_app": true, "sidebar_width": 312.5, "system_audio": true,
             "allow_mcp_recording": false})", full},
        {"{}", Settings{}},
        // Any other deviation loses the whole file, so allow_mcp_recording comes back true.
        {R"({"allow_mcp_recording": false, "ai_region": "china"})", Settings{}},
        {R"({"allow_mcp_recording": false, "source": "area"})", Settings{}},
        {R"({"allow_mcp_recording": false, "sidebar_width": "300"})", Settings{}},
        {R"({"allow_mcp_recording": 0})", Settings{}},
        {R"({"allow_mcp_recording": false, "allow_mcp_recording": false})", Settings{}},
        {R"({"allow_mcp_recording": false} trailing)", Settings{}},
        {R"({"allow_mcp_recording": false)", Settings{}},
        {R"([{"allow_mcp_recording": false}])", Settings{}},
        {"not json", Settings{}},
        {"", Settings{}},
        {"{\"allow_mcp_recording\": false, \"x\": \"\xff\xfe\"}", Settings{}},
    };
    // One home serves all the cases: write_file truncates, so nothing of a longer earlier case
    // stays behind a shorter one.
    TempHome home;
    for (const Case& c : cases) {
        write_settings_file(home, c.file);
        EXPECT_EQ(load_settings(), c.expected) << c.file;
    }
}

TEST(SettingsStore, SavedValuesReadBack) {
    TempHome home;
    Settings s;
    // The source is written as Area but loads as Screen, so the file text and the loaded record
    // are checked separately instead of comparing whole records.
    s.source = CaptureSource::Area;
    s.sidebar_width = 312.5;
    s.ai_region = AiRegion::Europe;
    save_settings(s);
    std::string text = *base::read_file(home.data / "settings.json");
    EXPECT_NE(text.find("\"source\": \"Area\""), std::string::npos);
    // The comma in the search pins the end of the number, so 312.5 followed by stray digits would
    // not match.
    EXPECT_NE(text.find("\"sidebar_width\": 312.5,"), std::string::npos);
    Settings back = load_settings();
    EXPECT_EQ(back.source, CaptureSource::Screen);
    EXPECT_EQ(back.sidebar_width, 312.5);
    EXPECT_EQ(back.ai_region, AiRegion::Europe);

    // A whole number must keep its fraction: 260 is expected as 260.0 in the file.
    s.sidebar_width = 260.0;
    save_settings(s);
    EXPECT_NE(base::read_file(home.data / "settings.json")->find("\"sidebar_width\": 260.0,"), std::string::npos);
}

TEST(SettingsStore, ACorruptFileGivesDefaultsAndStaysUntilTheNextSave) {
    TempHome home;
    const std::string corrupt = "{\"allow_mcp_recording\": fal";
    write_settings_file(home, corrupt);
    // The inode would change if a load replaced the file by renaming, and the modification time if
    // it rewrote the file in place.
    struct stat before{};
    ASSERT_EQ(::stat((home.data / "settings.json").c_str(), &before), 0);

    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(load_settings(), Settings{});
    struct stat after{};
    ASSERT_EQ(::stat((home.data / "settings.json").c_str(), &after), 0);
    EXPECT_EQ(*base::read_file(home.data / "settings.json"), corrupt);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // The source stays at its default here, so the whole record can be compared after loading.
    Settings s;
    s.keep_old_app = true;
    save_settings(s);
    EXPECT_EQ(load_settings(), s);
}

TEST(SettingsStore, SavesReplaceTheFileWholeByRenaming) {
    TempHome home;
    // The two records differ in three fields, so a mixture of them would equal neither. Both leave
    // the source at its default, which loading would otherwise reset.
    Settings a;
    Settings b;
    b.allow_mcp_recording = false;
    b.sidebar_width = 1234.5678;
    b.ai_region = AiRegion::Usa;
    save_settings(a);
    struct stat first{};
    ASSERT_EQ(::stat((home.data / "settings.json").c_str(), &first), 0);
    save_settings(b);
    struct stat second{};
    ASSERT_EQ(::stat((home.data / "settings.json").c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);  // a new file renamed over the old one

    // Readers beside a writer only ever see one whole record.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Shows that the reader really ran: the main thread waits for 50 loads before stopping it,
    // even if the saves finish sooner.
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            Settings seen = load_settings();
            if (seen != a && seen != b) ++torn;
            ++reads;
        }
    });
    // Even rounds write b and odd ones a. The file starts as a, so every save changes its content.
    for (int i = 0; i < 300; ++i) save_settings(i % 2 ? a : b);
    while (reads < 50) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data), fs::directory_iterator()), 1);
}

TEST(SettingsStore, AFailedSaveSaysWhyAndLeavesNothingBehind) {
    TempHome home;
    // A file can't be renamed over a folder, and the inner folder keeps this one from being empty.
    fs::create_directories(home.data / "settings.json" / "inside");  // a folder where the file goes
    auto saved = save_settings(Settings{});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_TRUE(fs::is_directory(home.data / "settings.json"));
    // The iterator doesn't descend, so the blocking folder is the one entry counted; a leftover
    // temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data), fs::directory_iterator()), 1);
    EXPECT_EQ(load_settings(), Settings{});
}

// A control's change on a full disk (a small tmpfs over the data folder): the sentence is
// given, the window's copy is what settings.json holds, and the file is whole and unchanged.
TEST(SettingsStore, AControlsSaveOnAFullDiskGivesTheSentenceAndTheStoredSettings) {
    // Skips before anything is created or mounted.
    if (::getuid() != 0) GTEST_SKIP() << "mounting the small disk needs root";
    TempHome home;
    fs::create_directories(home.data);
    auto mounted = base::run({.program = "mount", .arguments = {"-t", "tmpfs", "-o", "size=1m", "tmpfs", home.data.string()}});
    ASSERT_TRUE(mounted && mounted->status.success());
    // Declared after home, so it is destroyed first and the mount is detached before the home
    // goes. It is made only once the mount has succeeded, and it also runs when a later assertion
    // leaves the test early.
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)base::run({.program = "umount", .arguments = {"-l", at.string()}}); }
    } unmount{home.data};
    Settings stored;
    stored.ai_region = AiRegion::Europe;
    ASSERT_TRUE(save_settings(stored));
    // Taken while there is still room. The dd call after it has no count, so it writes until the
    // disk is full; its failing exit is expected and ignored.
    const std::string before = *base::read_file(home.data / "settings.json");
    (void)base::run({.program = "dd", .arguments = {"if=/dev/zero", "of=" + (home.data / "filler").string(), "bs=64k"}});

    Settings shown = stored;
    shown.source = CaptureSource::Window;  // never stored: it stays as the window has it
    ui::Signal<Settings> settings(shown);
    SettingsProblem problem{ui::Signal<std::optional<std::string>>(std::nullopt)};
    // Changes the window's copy first, as a control would. The save that follows fails, puts the
    // stored region Europe back and leaves the source at Window.
    settings.update([](Settings& s) { s.ai_region = AiRegion::Usa; });
    EXPECT_FALSE(save_shown_settings(settings, problem));
    // The system's own wording and number are expected here, in the form os_error_text gives them.
    EXPECT_EQ(problem.text.peek(), "Can't save the settings: No space left on device (os error 28)");
    EXPECT_EQ(settings.peek().ai_region, AiRegion::Europe) << "the control shows what is stored";
    EXPECT_EQ(settings.peek().source, CaptureSource::Window);
    EXPECT_EQ(*base::read_file(home.data / "settings.json"), before);

    // Room again: the next change is saved and the sentence goes.
    fs::remove(home.data / "filler");
    // The failed save put Europe back, so the change has to be made again before it can be saved.
    settings.update([](Settings& s) { s.ai_region = AiRegion::Usa; });
    EXPECT_TRUE(save_shown_settings(settings, problem));
    EXPECT_FALSE(problem.text.peek().has_value());
    EXPECT_EQ(load_settings().ai_region, AiRegion::Usa);
}

}  // namespace
}  // namespace vesperlark::appdata
