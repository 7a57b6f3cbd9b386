#pragma once
// A take made for the export tests: a short ffmpeg-made recording with a tone, pointer events
// with clicks, and a project that uses every effect (a zoom, a solid and a blurred hidden
// area, a cut, speed 1.5, music ducked under the voice, noise reduction), with a transcript
// for captions. Its numbers are chosen so that frame times fall clear of the cut's edges:
// decoded at 30 / 1.5 = 20 frames a second, frames 0 to 19 and 30 to 79 are kept, 70 in all.

#include <filesystem>
#include <string>

#include "base/file.hpp"
#include "base/json_record.hpp"
#include "core/cursor.hpp"
#include "core/project.hpp"
#include "core/transcript.hpp"
#include "export/tests/export_test_support.hpp"

namespace export_test {

namespace vcore = vesperlark::core;

inline vcore::EventLog fixture_events() {
    vcore::EventLog events;
    for (int i = 0; i <= 240; ++i) {
        const double t = i / 60.0;
        events.cursor.push_back({t, 0.42f + 0.03f * static_cast<float>(t / 4), 0.3f + 0.05f * static_cast<float>(t / 4)});
    }
    events.clicks = {{0.5, 0.43f, 0.31f, vcore::Button::Left}, {2.5, 0.44f, 0.33f, vcore::Button::Left}};
    return events;
}

inline vcore::Project fixture_project(const vcore::EventLog& events) {
    vcore::Project project = vcore::Project::create(4.0, 320, 180, events);
    project.zooms = {{.start = 2.0, .end = 3.2, .scale = 2.0f, .x = 0.35f, .y = 0.4f}};
    project.masks = {{.start = 0, .end = 4, .x = 0.05f, .y = 0.05f, .w = 0.2f, .h = 0.2f, .cover = vcore::Cover::Solid},
                     {.start = 0, .end = 4, .x = 0.6f, .y = 0.55f, .w = 0.3f, .h = 0.3f, .cover = vcore::Cover::Blur}};
    project.removed = {{1.0, 1.5}};
    project.speed = 1.5;
    project.music = {{.file = "song.m4a", .name = "Song", .start = 0, .end = 4, .from = 0, .volume = 0.5f, .fade = 0.5}};
    project.duck = 0.3f;
    project.denoise = 0.5f;
    return project;
}

inline vcore::Transcript fixture_transcript() {
    vcore::Transcript transcript{.language = "en", .model = "test"};
    transcript.segments = {{0.1, 0.9, "Hello and welcome.", std::nullopt},
                           {1.6, 3.9, "This is the exported take.", std::nullopt}};
    return transcript;
}

// Makes the take folder `name` inside `library` and gives its path.
inline fs::path make_take(const fs::path& library, const std::string& name = "Demo", bool sound = true) {
    const fs::path take = library / name;
    fs::create_directories(take);
    make_recording(take / "screen.mov", {.width = 320, .height = 180, .fps = 30, .seconds = 4,
                                         .sound_streams = sound ? 1 : 0});
    make_song(take / "song.m4a", 5);
    const vcore::EventLog events = fixture_events();
    EXPECT_TRUE(base::write_file(take / "events.json", base::json::to_json(events, base::json::Style::Compact)));
    EXPECT_TRUE(fixture_project(events).save(take / "project.json"));
    EXPECT_TRUE(fixture_transcript().to_json(take / "transcript.json"));
    return take;
}

}  // namespace export_test
