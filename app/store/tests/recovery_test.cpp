#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/store/library.hpp"
#include "app/store/recovery.hpp"
#include "base/file.hpp"
#include "core/project.hpp"
#include "platform/file_lock.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using store_test::Environment;

namespace {

const store::Take* listed(const std::vector<store::Take>& takes, const std::string& name) {
    for (const auto& take : takes)
        if (take.name == name) return &take;
    return nullptr;
}

}  // namespace

// What a crash leaves of a take, and what the next listing makes of it.
TEST(Recovery, EveryTakeACrashLeftOpensOrGoesToTheTrash) {
    fs::path root = store_test::make_temp_dir("recovery");
    fs::path library = root / "takes";
    Environment env;
    env.set("VESPERLARK_LIBRARY", library.string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    fs::create_directories(library);
    fs::path video = root / "three.mov";
    store_test::make_video(video, "320x240", 3, false);
    auto take = [&](const std::string& name) {
        fs::create_directories(library / name);
        return library / name;
    };
    auto mark = [](const fs::path& folder) { ASSERT_TRUE(base::write_file(folder / ".recording", "")); };

    // Killed after its first fragment: the early project and the pointer up to then.
    fs::path after = take("after first fragment");
    fs::copy_file(video, after / "screen.mov");
    mark(after);
    const std::string events = R"({"cursor":[{"t":0.0,"x":0.5,"y":0.5}],"clicks":[{"t":1.0,"x":0.5,"y":0.5,"button":"Left"}]})";
    ASSERT_TRUE(base::write_file(after / "events.json", events));
    ASSERT_TRUE(core::Project::create(0.1, 320, 240, {}).save(after / "project.json"));
    // Only its recording: an import or a recording from before the early project.
    fs::path only = take("only screen.mov");
    fs::copy_file(video, only / "screen.mov");
    // Killed before its first frame, and before its first fragment reached the file.
    fs::path before_frame = take("before first frame");
    mark(before_frame);
    fs::path before_fragment = take("before first fragment");
    mark(before_fragment);
    ASSERT_TRUE(base::write_file(before_fragment / "screen.mov", ""));
    // Still being recorded by someone: its mark is held.
    fs::path running = take("still recording");
    ASSERT_TRUE(base::write_file(running / "screen.mov", ""));
    mark(running);
    auto held = platform::lock_file(running / ".recording", std::chrono::milliseconds(0));
    ASSERT_TRUE(held && *held);
    // Saved at its stop, killed before its mark went: the person's project stays.
    fs::path saved = take("saved before the kill");
    fs::copy_file(video, saved / "screen.mov");
    mark(saved);
    core::Project trimmed = core::Project::create(3.0, 320, 240, {});
    trimmed.removed = {{0.0, 0.5}};
    ASSERT_TRUE(trimmed.save(saved / "project.json"));
    const std::string saved_text = *base::read_file(saved / "project.json");
    // Not one of ours and not a video: listed as it was, never removed.
    fs::path stranger = take("not a video");
    ASSERT_TRUE(base::write_file(stranger / "screen.mov", "x"));

    std::vector<store::Take> takes = store::scan_takes();

    struct Case {
        std::string name;
        bool listed;
        bool recovered;
        std::optional<double> duration;  // of the listed project
    };
    const Case cases[] = {
        {"after first fragment", true, true, 3.0},
        {"only screen.mov", true, true, 3.0},
        {"before first frame", false, false, std::nullopt},
        {"before first fragment", false, false, std::nullopt},
        {"still recording", true, false, std::nullopt},
        {"saved before the kill", true, false, 3.0},
        {"not a video", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const store::Take* t = listed(takes, c.name);
        ASSERT_EQ(t != nullptr, c.listed);
        if (!t) {
            EXPECT_FALSE(fs::exists(library / c.name));
            EXPECT_TRUE(fs::is_directory(root / "data" / "Trash" / "files" / c.name));
            continue;
        }
        EXPECT_EQ(t->recovered, c.recovered);
        ASSERT_EQ(t->project.has_value(), c.duration.has_value());
        if (c.duration) {
            EXPECT_NEAR(t->project->duration, *c.duration, 0.1);
            auto on_disk = core::Project::load(library / c.name / "project.json");
            ASSERT_TRUE(on_disk);
            EXPECT_EQ(on_disk->to_json(), t->project->to_json());
            EXPECT_FALSE(fs::exists(library / c.name / ".recording"));
        }
    }
    // The pointer kept up to the crash gives its zoom, and events.json stays as it was.
    EXPECT_FALSE(listed(takes, "after first fragment")->project->zooms.empty());
    EXPECT_EQ(*base::read_file(after / "events.json"), events);
    EXPECT_EQ(*base::read_file(saved / "project.json"), saved_text);
    EXPECT_EQ(store::recovered_text("demo"),
              "demo was recovered: Vesperlark ended before it was finished, so its project was made again from what "
              "the video holds.");

    // A second listing finds every take whole: nothing is recovered twice.
    for (const auto& t : store::scan_takes()) EXPECT_FALSE(t.recovered) << t.name;
    EXPECT_TRUE(store::being_recorded(running));
    held->reset();
    EXPECT_FALSE(store::being_recorded(running));
    fs::remove_all(root);
}
