#pragma once
// A library folder of its own for each test, items written into it as real item files, and a
// record of what the views asked the opening operations to do.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/state.hpp"

namespace library_test {

namespace lib = shellworks::library;
namespace fs = std::filesystem;

inline fs::path fresh_folder(const std::string& name) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(testing::TempDir()) / (std::string(info->test_suite_name()) + "." + info->name() + "." + name + "." +
                                                    std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A library folder that can't be: its parent is a plain file, so every write fails.
inline fs::path unmakeable_library_folder() {
    fs::path root = fresh_folder("root");
    EXPECT_TRUE(base::write_file(root / "file", "x"));
    fs::path folder = root / "file" / "library";
    ::setenv("QUORVANE_LIBRARY", folder.c_str(), 1);
    return folder;
}

// QUORVANE_LIBRARY set to a new empty folder (made or not) for this test.
inline fs::path use_library_folder(bool create = true) {
    fs::path root = fresh_folder("root");
    fs::path folder = root / "library";
    if (create) fs::create_directories(folder);
    ::setenv("QUORVANE_LIBRARY", folder.c_str(), 1);
    return folder;
}

inline lib::Item item(std::string id, std::string app, lib::MediaKind kind, std::string title,
                      lib::MediaStatus status, std::string date, uint64_t updated = 1000) {
    lib::Item it;
    it.id = std::move(id);
    it.app = std::move(app);
    it.kind = kind;
    it.title = std::move(title);
    it.status = status;
    it.date = std::move(date);
    it.updated = updated;
    return it;
}

inline void store(const lib::Item& it) {
    auto folder = lib::library_root();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(lib::write_item_file(*folder, it));
}

inline fs::path make_file(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(base::write_file(path, content));
    return path;
}

// What the views asked of the opening operations, each answered by `answer`.
struct OpenLog {
    std::vector<std::string> calls;
    base::Result<void> answer;
};

inline shellworks::views::library::Opening recording_opening(std::shared_ptr<OpenLog> log) {
    auto o = std::make_shared<shellworks::views::library::ItemOpening>();
    o->open_item = [log](std::string_view app, const lib::Item& it, const shellworks::views::library::OpenHandler& h) {
        log->calls.push_back("item " + std::string(app) + " " + it.id);
        if (log->answer && it.app == app) h(it.open);
        return log->answer;
    };
    o->open_item_in_app = [log](std::string_view app, std::string_view item_app, std::string_view target,
                                const shellworks::views::library::OpenHandler&) {
        log->calls.push_back("app " + std::string(app) + " " + std::string(item_app) + " " + std::string(target));
        return log->answer;
    };
    o->open_file = [log](std::string_view path) {
        log->calls.push_back("file " + std::string(path));
        return log->answer;
    };
    o->show_file = [log](std::string_view path) {
        log->calls.push_back("show " + std::string(path));
        return log->answer;
    };
    return o;
}

}  // namespace library_test
