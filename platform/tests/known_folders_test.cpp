/*
 * Checks that the home, data and videos folders follow the environment, by pointing the process at
 * a temporary home and comparing the answers with paths below it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/tests/support/temp_home.hpp"
#include "platform/known_folders.hpp"

namespace fs = std::filesystem;

using base::testing::TempHome;

TEST(KnownFolders, ProfileFolderIsHome) {
    TempHome home({.tag = "platform", .home = "", .data = std::nullopt, .config = std::nullopt});
    EXPECT_EQ(platform::profile_folder(), home.root);
}

// Only an absolute XDG_DATA_HOME counts. Unset, empty and relative values all fall back to
// .local/share in the home folder.
TEST(KnownFolders, LocalDataFollowsTheBaseDirectoryRules) {
    TempHome home({.tag = "platform", .home = "", .data = std::nullopt, .config = std::nullopt});
    struct Case {
        const char* xdg_data_home;  // nullptr: unset
        fs::path expected;
    };
    const Case cases[] = {
        {nullptr, home.root / ".local/share"},
        {"", home.root / ".local/share"},
        {"relative/data", home.root / ".local/share"},
        {"/srv/data", "/srv/data"},
    };
    for (const auto& c : cases) {
        if (c.xdg_data_home) home.set("XDG_DATA_HOME", c.xdg_data_home);
        else home.unset("XDG_DATA_HOME");
        EXPECT_EQ(platform::local_data_folder(), c.expected) << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    }
}

// GLib reads user-dirs.dirs once per process, so this is the only test that asks for it.
TEST(KnownFolders, VideosFolderComesFromUserDirs) {
    TempHome home({.tag = "platform", .home = "", .data = std::nullopt, .config = ".config"});
    // GLib puts the home folder in place of $HOME, and the blank shows that the quoted value is
    // taken whole. The file has to exist before the first lookup.
    std::ofstream(home.root / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/My Videos\"\n";
    EXPECT_EQ(platform::videos_folder(), home.root / "My Videos");
}
