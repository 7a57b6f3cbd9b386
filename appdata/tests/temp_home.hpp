#pragma once
// A private home per test, shared by the data folder's tests and the shell's.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesperlark::appdata::testing {

namespace fs = std::filesystem;

// A fresh folder with XDG_DATA_HOME and HOME inside it, for the length of one test.
struct TempHome {
    fs::path root;
    fs::path data_home;  // XDG_DATA_HOME
    fs::path data;       // the data folder inside it

    TempHome() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(::testing::TempDir()) /
               (std::string("shell-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        data_home = root / "xdg-data";
        data = data_home / "Tidy Motion";
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
};

}  // namespace vesperlark::appdata::testing
