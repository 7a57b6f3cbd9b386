/*
 * Checks where the data folder lies and which rights it gets. The first test drives data_folder
 * through the environment variables it depends on; the second runs make_private_folder on real
 * folders under a temporary root and reads their permissions back.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appdata/data_folder.hpp"
#include "appdata/tests/temp_home.hpp"
#include "base/file.hpp"

namespace vesperlark::appdata {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Gives an empty path when the user has no entry in the password database.
fs::path account_home() {
    passwd* entry = ::getpwuid(::getuid());
    return entry ? fs::path(entry->pw_dir) : fs::path();
}

TEST(DataFolder, FollowsTheXdgRules) {
    TempHome home;
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        fs::path expected;
    };
    // An empty or relative XDG_DATA_HOME must count as unset, and a relative HOME likewise, so
    // those rows expect the next source in line.
    const Case cases[] = {
        {"/srv/data", "/home/u", "/srv/data/Tidy Motion"},
        {nullptr, "/home/u", "/home/u/.local/share/Tidy Motion"},
        {"", "/home/u", "/home/u/.local/share/Tidy Motion"},
        {"relative/data", "/home/u", "/home/u/.local/share/Tidy Motion"},
        // Without a usable $HOME the password database names the home folder.
        {nullptr, nullptr, account_home() / ".local/share/Tidy Motion"},
        {"relative", "also/relative", account_home() / ".local/share/Tidy Motion"},
    };
    base::testing::Environment env;
    for (const Case& c : cases) {
        // Both variables are set or unset for each case, so that no value is left over from the
        // case before.
        if (c.xdg) env.set("XDG_DATA_HOME", c.xdg);
        else env.unset("XDG_DATA_HOME");
        if (c.home) env.set("HOME", c.home);
        else env.unset("HOME");
        EXPECT_EQ(data_folder(), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
}

TEST(DataFolder, IsMadePrivateWithoutTouchingItsParents) {
    TempHome home;
    // The mode is set explicitly because the one create_directories gives depends on the umask.
    // This folder stands for a parent that already exists and must keep its 0755.
    fs::create_directories(home.root / "shared");
    ::chmod((home.root / "shared").c_str(), 0755);
    // Two levels are missing here, "new" and the folder itself, and both must come out as 0700.
    fs::path folder = home.root / "shared" / "new" / "Tidy Motion";
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home.root / "shared").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);

    // An existing folder with wider rights is narrowed.
    ::chmod(folder.c_str(), 0775);
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A file in the way is a failure.
    ASSERT_TRUE(base::write_file(home.root / "file", "x"));
    // The path exists, so no folder is made and no mkdir fails; it is the later check for a
    // directory that refuses it.
    EXPECT_FALSE(make_private_folder(home.root / "file"));
}

}  // namespace
}  // namespace vesperlark::appdata
