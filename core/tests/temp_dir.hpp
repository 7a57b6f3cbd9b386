#pragma once
// A fresh folder for one test, unique to this process so that suites running side by side
// (other builds, other test processes) never share it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path fresh_temp_dir(const std::string& name) {
    std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
