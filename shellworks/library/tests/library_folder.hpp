/*
 * Gives a test a library location of its own: construction makes a unique temporary directory and
 * points the environment variable at a path inside it, and destruction unsets the variable and
 * deletes the directory. The variable belongs to the whole process, so two instances alive
 * together would overwrite each other's setting. The library folder stays unmade at first, so a
 * test can also cover its absence.
 */
#pragma once
// A library folder of the test's own, named by QUORVANE_LIBRARY while the test runs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/file.hpp"

struct LibraryFolder {
    std::filesystem::path base;  // the test's own temporary folder
    std::filesystem::path root;  // the library folder inside it, not made yet

    explicit LibraryFolder(const std::filesystem::path& under = testing::TempDir()) {
        std::string pattern = (under / "library-test-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters, so it needs the string's own
        // writable buffer.
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        base = pattern;
        root = base / "library";
        ::setenv("QUORVANE_LIBRARY", root.c_str(), 1);
    }
    ~LibraryFolder() {
        ::unsetenv("QUORVANE_LIBRARY");
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    // A copy's destructor would delete the directory while the original still used it.
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    std::filesystem::path file(const std::string& name) const { return root / name; }
    void put(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(root);
        ASSERT_TRUE(base::write_file(root / name, text));
    }
    std::string text(const std::string& name) const {
        auto t = base::read_file(root / name);
        return t ? *t : std::string("<unreadable: ") + t.error().message + ">";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code overload a root that doesn't exist gives an empty list instead of an
        // exception.
        for (const auto& e : std::filesystem::directory_iterator(root, ec)) out.push_back(e.path().filename());
        // Directory order is unspecified; sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
};
