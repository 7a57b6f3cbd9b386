// The trash and the clipboard against the real desktop pieces: GIO's trash in a home of the
// test's own, and an X display of the test's own read by another process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"
#include "platform/clipboard.hpp"
#include "platform/tests/desktop.hpp"
#include "platform/trash.hpp"

namespace fs = std::filesystem;

namespace {

// GLib reads HOME and XDG_DATA_HOME once per process: set before its first use in this test's process.
struct TempHome : base::testing::TempHome {
    TempHome() : base::testing::TempHome({.tag = "desktop", .home = "", .config = std::nullopt}) {}
};

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(Trash, MovesAWholeFolderIntoTheHomeTrashWithItsRestoreRecord) {
    TempHome home;
    fs::path take = home.root / "Videos" / "2025-03-07 14.05.09";
    fs::create_directories(take);
    write_text(take / "screen.mov", "moov");
    write_text(take / "project.json", "{}");

    ASSERT_TRUE(platform::move_to_trash(take));
    EXPECT_FALSE(fs::exists(take));
    fs::path trashed = home.root / "data" / "Trash" / "files" / "2025-03-07 14.05.09";
    EXPECT_EQ(*base::read_file(trashed / "screen.mov"), "moov");
    auto info = base::read_file(home.root / "data" / "Trash" / "info" / "2025-03-07 14.05.09.trashinfo");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Path=" + (home.root / "Videos").string() + "/2025-03-07%2014.05.09"), std::string::npos)
        << *info;
}

TEST(Trash, AMissingPathIsRefusedWithASentence) {
    TempHome home;
    auto moved = platform::move_to_trash(home.root / "gone");
    ASSERT_FALSE(moved);
    EXPECT_FALSE(moved.error().message.empty());
}

TEST(Clipboard, TextIsPastedByAnotherProgramOnTheDisplay) {
    TempHome home;
    desktop::XServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus: it keeps memory to the end
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    const std::string text = "sudo apt install ffmpeg \u2713";
    ASSERT_TRUE(platform::set_clipboard_text(text));
    // This process serves the selection, so its loop turns while the other one reads.
    std::atomic<bool> done = false;
    std::string pasted;
    std::thread reader([&] {
        auto out = base::run({.program = "/usr/bin/python3", .arguments = {TEST_DATA_DIR "/read_clipboard.py"}});
        if (out) pasted = out->output;
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(2));
    reader.join();
    EXPECT_EQ(pasted, "text:" + text);
}

TEST(Clipboard, WithoutADisplayNothingIsCopied) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // ctest runs each case in a process of its own; run together, an earlier case opened one.
    if (gdk_display_get_default()) GTEST_SKIP() << "a display is open in this process already";
    EXPECT_FALSE(gtk_init_check(nullptr, nullptr));
    EXPECT_FALSE(platform::set_clipboard_text("x"));
}
