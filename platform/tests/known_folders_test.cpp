#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/known_folders.hpp"

namespace fs = std::filesystem;


namespace {

// A temporary home of the test's own, removed at the end.
struct TempHome {
    fs::path root;
    TempHome() {
        std::string pattern = (fs::temp_directory_path() / "vesperlark-platform-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~TempHome() { fs::remove_all(root); }
};

}  // namespace

TEST(KnownFolders, ProfileFolderIsHome) {
    TempHome home;
    ::setenv("HOME", home.root.c_str(), 1);
    EXPECT_EQ(platform::profile_folder(), home.root);
}

TEST(KnownFolders, LocalDataFollowsTheBaseDirectoryRules) {
    TempHome home;
    ::setenv("HOME", home.root.c_str(), 1);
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
        if (c.xdg_data_home) ::setenv("XDG_DATA_HOME", c.xdg_data_home, 1);
        else ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(platform::local_data_folder(), c.expected) << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    }
    ::unsetenv("XDG_DATA_HOME");
}

// GLib reads user-dirs.dirs once per process, so this is the only test that asks for it.
TEST(KnownFolders, VideosFolderComesFromUserDirs) {
    TempHome home;
    fs::create_directories(home.root / ".config");
    std::ofstream(home.root / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/My Videos\"\n";
    ::setenv("HOME", home.root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.root / ".config").c_str(), 1);
    EXPECT_EQ(platform::videos_folder(), home.root / "My Videos");
}
