#pragma once
// A tmpfs of a few hundred kilobytes mounted for one test, so that a write can be made to run
// out of room for real. Needs root (the tests run as root); elsewhere `mounted()` is false and
// the test skips.

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace test_support {

class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "small-tmpfs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        path_ = pattern;
        const std::string options = fmt::format("size={},mode=0700", bytes);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

    // Fills what is left with one file, so that the next write of any size fails.
    void fill() const {
        FILE* f = std::fopen((path_ / "filler").c_str(), "w");
        if (!f) return;
        static const char block[4096] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
        }
        std::fclose(f);
        FILE* g = std::fopen((path_ / "filler-tail").c_str(), "w");
        if (!g) return;
        while (std::fwrite(block, 1, 1, g) == 1 && std::fflush(g) == 0) {
        }
        std::fclose(g);
    }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace test_support
