#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/tests/support/temp_home.hpp"
#include "ffmpeg/download.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;

namespace {

// A home of the test's own with its data folder, PATH and working folder set for the test
// and given back afterwards.
class Locator : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        home_.set("PATH", "");
    }
    void TearDown() override { fs::current_path(old_cwd_); }

    // An "ffmpeg" file in the folder, executable unless told otherwise; its content never
    // matters to the search.
    fs::path plant(const fs::path& folder, fs::perms mode = fs::perms(0755)) {
        fs::create_directories(folder);
        std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n";
        fs::permissions(folder / "ffmpeg", mode);
        return folder / "ffmpeg";
    }

    base::testing::TempHome home_{{.tag = "locator", .config = std::nullopt}};
    fs::path root_ = home_.root;
    fs::path old_cwd_;
};

}  // namespace

TEST_F(Locator, TheToolsFolderLiesUnderTheDataFolder) {
    EXPECT_EQ(tools::tools_folder(), root_ / "data/Tidy Motion/tools");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(tools::tools_folder(), root_ / "home/.local/share/Tidy Motion/tools");
}

TEST_F(Locator, CandidatesComeInTheirOrder) {
    fs::path packages = root_ / "data/Microsoft/WinGet/Packages";
    fs::create_directories(packages / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/ffmpeg-7.0-full_build");
    fs::create_directories(packages / "Other.Tool_abc/ffmpeg-named-inside");
    std::ofstream(packages / "ffmpeg-file-not-folder") << "";
    ::setenv("PATH", ("/first/bin:relative/bin::" + (root_ / "second").string()).c_str(), 1);

    std::vector<fs::path> expected = {
        root_ / "data/Tidy Motion/tools",
        "/first/bin",
        "relative/bin",
        "",
        root_ / "second",
        "/opt/homebrew/bin",
        "/usr/local/bin",
        "/usr/bin",
        "/snap/bin",
        root_ / "data/Marrowby/tools",
        root_ / "data/Microsoft/WinGet/Links",
        packages / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/ffmpeg-7.0-full_build/bin",
        root_ / "home/scoop/shims",
    };
    EXPECT_EQ(tools::ffmpeg_candidate_folders(), expected);
}

TEST_F(Locator, PackageFoldersAreToldByAContainedName) {
    struct Case {
        const char* name;
        bool qualifies;
    };
    const Case cases[] = {{"Gyan.FFmpeg_8wekyb3d8bbwe", true}, {"ffmpeg", true}, {"BtbN.FFMPEG.Shared", true},
                          {"ff-mpeg", false}, {"Gyan.Other", false}};
    for (const auto& c : cases) EXPECT_EQ(tools::is_ffmpeg_package_folder(c.name), c.qualifies) << c.name;
}

TEST_F(Locator, EarlierCandidatesWin) {
    fs::path on_path = plant(root_ / "on-path");
    ::setenv("PATH", (root_ / "on-path").c_str(), 1);
    // PATH wins over the fixed folders (this machine's /usr/bin holds an ffmpeg too).
    EXPECT_EQ(tools::find_ffmpeg(), on_path);
    fs::path in_tools = plant(tools::tools_folder());
    EXPECT_EQ(tools::find_ffmpeg(), in_tools);
}

TEST_F(Locator, AFolderNamedFfmpegDoesNotCount) {
    fs::create_directories(root_ / "a/ffmpeg");
    fs::path real = plant(root_ / "b");
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "a", root_ / "b"}), real);
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "a"}), std::nullopt);
}

TEST_F(Locator, AFileThatCantBeRunDoesNotCount) {
    // A copied or half-installed ffmpeg without its execute bits: every run of it would fail
    // with "Permission denied", so the search goes on past it.
    fs::path blocked = plant(root_ / "a", fs::perms(0644));
    fs::path runnable = plant(root_ / "b");
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "a", root_ / "b"}), runnable);
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "a"}), std::nullopt);
    // A link to such a file counts as the file; a link to a runnable one is found.
    fs::create_directories(root_ / "links");
    fs::create_symlink(blocked, root_ / "links/ffmpeg");
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "links"}), std::nullopt);
    fs::remove(root_ / "links/ffmpeg");
    fs::create_symlink(runnable, root_ / "links/ffmpeg");
    EXPECT_EQ(tools::first_folder_with_ffmpeg({root_ / "links"}), root_ / "links/ffmpeg");

    // Such a file in the tools folder no longer hides the system's ffmpeg.
    plant(tools::tools_folder(), fs::perms(0600));
    ::setenv("PATH", "/usr/bin", 1);
    EXPECT_EQ(tools::find_ffmpeg(), "/usr/bin/ffmpeg");
}

TEST_F(Locator, NothingRunsFromTheCurrentFolder) {
    plant(root_ / "cwd");
    plant(root_ / "cwd/bin");
    fs::current_path(root_ / "cwd");
    ::setenv("PATH", ":.:bin", 1);
    EXPECT_EQ(tools::first_folder_with_ffmpeg({"", ".", "bin"}), std::nullopt);
    auto found = tools::find_ffmpeg();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->is_absolute());
    EXPECT_NE(found->parent_path(), root_ / "cwd");
}

TEST_F(Locator, EnsureFindsTheInstalledFfmpegWithoutDownloading) {
    ::setenv("PATH", "/usr/bin", 1);
    int calls = 0;
    auto ffmpeg = tools::ensure_ffmpeg([&](float) { ++calls; }, [&] {
        ++calls;
        return false;
    });
    ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error().message;
    EXPECT_EQ(*ffmpeg, "/usr/bin/ffmpeg");
    EXPECT_EQ(calls, 0);
    auto version = base::run(tools::hidden_command(*ffmpeg));
    ASSERT_TRUE(version.has_value());
    EXPECT_THAT(version->errors, ::testing::HasSubstr("ffmpeg version"));
}

TEST_F(Locator, InputsAreNamedAsAbsoluteFiles) {
    fs::current_path(root_);
    EXPECT_EQ(tools::ffmpeg_input("clip.mp4"), "file:" + (root_ / "clip.mp4").string());
    EXPECT_EQ(tools::ffmpeg_input("http://example.com/x.mp4"), "file:" + (root_ / "http://example.com/x.mp4").string());
    EXPECT_EQ(tools::ffmpeg_input("/abs/concat:a|b"), "file:/abs/concat:a|b");
}

// No download to be had (a closed port stands for no network): the sentence says what failed
// and ends with how to install ffmpeg here.
TEST_F(Locator, AFailedDownloadSaysHowToInstallFfmpegHere) {
    tools::ReleaseSource closed = tools::release_source();
    closed.base_address = "https://127.0.0.1:9/ffmpeg";
    auto downloaded = tools::download_ffmpeg(root_ / "tools", [](float) {}, [] { return false; }, closed);
    ASSERT_FALSE(downloaded.has_value());
    base::Error error = tools::ffmpeg_missing_error(downloaded.error().message);
    EXPECT_EQ(error.kind, base::ErrorKind::FfmpegMissing);
    EXPECT_THAT(error.message, ::testing::StartsWith("Getting ffmpeg: Could not download https://127.0.0.1:9/"));
    EXPECT_THAT(error.message, ::testing::EndsWith(". To install ffmpeg on this system: sudo apt install ffmpeg"));
    EXPECT_EQ(tools::ffmpeg_missing_error("offline.").message,
              "Getting ffmpeg: offline. To install ffmpeg on this system: sudo apt install ffmpeg");
}
