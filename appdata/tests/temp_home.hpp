#pragma once
// A private home per test, shared by the data folder's tests and the shell's.

#include <filesystem>

#include "appdata/data_folder.hpp"
#include "base/tests/support/temp_home.hpp"

namespace vesperlark::appdata::testing {

namespace fs = std::filesystem;

// A fresh folder with HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside it, for the length of one test.
struct TempHome {
    base::testing::TempHome home{{.tag = "shell", .data = "xdg-data"}};
    fs::path root = home.root;
    fs::path data_home = home.data;                  // XDG_DATA_HOME
    fs::path data = data_home / data_folder_name;  // the data folder inside it
};

}  // namespace vesperlark::appdata::testing
