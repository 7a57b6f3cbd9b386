/*
 * Checks the JSON text that projects and settings are written as and read from, down to key order,
 * number format and error wording. Stored files fix the written form: writing must reproduce them,
 * and reading them and writing again must change nothing. The refusal table pins the message with
 * its line and column for bad project text, while the settings table checks just whether the text
 * is accepted and what it yields. A new or renamed field means changing these expectations and the
 * stored files together.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "core/project.hpp"
#include "core/settings.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

// Gives the stored file's text as it is, so the comparisons also cover its spacing and its end.
std::string data(const char* name) { return *base::read_file(fs::path(TEST_DATA_DIR) / name); }

// Sets the parts that a fresh project leaves out of its file, such as masks, cuts, music, speed
// and noise reduction. The values mirror full_project.json, so the two have to be changed
// together.
Project full_project() {
    Project p = Project::create(12.5, 1920, 1080, {});
    p.zooms = {{1.0, 3.5, 1.8f, 0.3f, 0.4f}, {5.0, 6.25, 2.0f, 0.9f, 0.1f}};
    // One mask of each cover, so both names appear in the stored file.
    p.masks = {{2.0, 4.0, 0.1f, 0.2f, 0.25f, 0.08f, Cover::Blur}, {0.0, 0.1, 0.0f, 0.0f, 1.0f, 1.0f, Cover::Solid}};
    p.style.background = Background::image("background-1.png");
    p.style.padding = 0.1f;
    p.style.aspect = Aspect::Portrait9x16;
    p.style.shadow = false;
    p.blanks = BlankParams{-42.0f, 0.8, 0.15};
    // One cut with the flag off and one with it on, since the flag is left out of the text when it
    // is false.
    p.cuts = {{1.0, 2.5, false}, {7.0, 9.0, true}};
    p.splits = {3.0, 6.5};
    p.removed = {{0.0, 0.5}, {11.0, 12.5}};
    p.speed = 1.5;
    // The quotes, the tab and the accented letter make the name go through string escaping on the
    // way out and back.
    p.music = {{"music-song.mp3", "Song \"One\"\t\u00e9", 0.0, 12.5, 3.0, 0.8f, 1.0}};
    p.duck = 0.3f;
    p.denoise = 0.5f;
    return p;
}

}  // namespace

// Three directions are checked: writing a project gives the stored text, reading that text and
// writing it again gives the same text, and the project read equals the one built in code.
TEST(Project, GoldenFiles) {
    Project fresh = Project::create(12.0, 1920, 1080, {});
    EXPECT_EQ(fresh.to_json(), data("default_project.json"));
    EXPECT_EQ(full_project().to_json(), data("full_project.json"));
    for (const char* name : {"default_project.json", "full_project.json"}) {
        auto p = Project::parse(data(name));
        // The streamed part is evaluated just when the assertion fails, so error() is not asked of
        // a good result.
        ASSERT_TRUE(p.has_value()) << p.error().message;
        EXPECT_EQ(p->to_json(), data(name)) << name;
    }
    // A field that was neither written nor read would pass the text comparisons; comparing with
    // the project in memory catches it.
    EXPECT_EQ(*Project::parse(data("full_project.json")), full_project());
}

TEST(Project, NewProjectSuggestsZoomsFromClicks) {
    EventLog events;
    events.clicks = {{1.0, 0.2f, 0.2f, Button::Left}, {2.0, 0.4f, 0.6f, Button::Right}};
    Project p = Project::create(10.0, 800, 600, events);
    ASSERT_EQ(p.zooms.size(), 1u);
    // Needs a tolerance because 1.0 - 0.8 is not exactly 0.2 in binary, while the end of 3.5 is
    // exact.
    EXPECT_NEAR(p.zooms[0].start, 0.2, 1e-12);
    EXPECT_EQ(p.zooms[0].end, 3.5);
    EXPECT_EQ(p.zooms[0].scale, 1.8f);
    EXPECT_FLOAT_EQ(p.zooms[0].x, 0.3f);
    EXPECT_FLOAT_EQ(p.zooms[0].y, 0.4f);
}

TEST(Project, WhatIsWrittenAndLeftOut) {
    Project p = Project::create(12.0, 10, 20, {});
    // Lists the top-level keys by parsing the written text. The parsed object hands them out
    // alphabetically, so this shows which keys are there but not the order they were written in.
    auto keys = [](const Project& q) {
        std::vector<std::string> out;
        auto v = base::json::parse(q.to_json());
        for (const auto& [k, _] : v->as_object()) out.push_back(k);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(p), (V{"duration", "height", "style", "width", "zooms"}));
    p.speed = 2.0;
    EXPECT_EQ(keys(p), (V{"duration", "height", "speed", "style", "width", "zooms"}));
    // Back at 1 the speed is left out again, as in the first check.
    p.speed = 1.0;
    p.duck = 0.3f;
    // The line break right after the value shows that duck is the last key here, with no comma
    // behind it, and that the float is written as 0.3 and not with the digits of its double value.
    EXPECT_NE(p.to_json().find("\"duck\": 0.3\n"), std::string::npos);
    p.duck.reset();
    p.cuts = {{1, 2, false}};
    // A cut whose flag is false is written with its two times alone.
    EXPECT_NE(p.to_json().find("{\n      \"start\": 1.0,\n      \"end\": 2.0\n    }"), std::string::npos);
    std::string text = p.to_json();
    // The text ends at the closing brace, without a line break after it.
    EXPECT_EQ(text.back(), '}');
}

// Four keys are enough to read a project. The unknown key is skipped together with the nested
// value under it, and the missing parts take their defaults.
TEST(Project, MinimalFileTakesTheDefaults) {
    auto p = Project::parse(R"({"duration": 12, "width": 1920, "height": 1080, "zooms": [], "unknown": {"x": [1]}})");
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->duration, 12.0);
    EXPECT_EQ(p->style, Style::defaults());
    EXPECT_EQ(p->speed, 1.0);
    EXPECT_FALSE(p->blanks || p->duck || p->denoise);
    // Puts the expected text together from this file's own head and the stored default file from
    // its style on, which works because the style is the same in both.
    EXPECT_EQ(p->to_json(), "{\n  \"duration\": 12.0,\n  \"width\": 1920,\n  \"height\": 1080,\n  \"zooms\": [],\n" +
                                data("default_project.json").substr(data("default_project.json").find("  \"style\"")));

    // A style that is present but lacks click_effect and hide_idle_cursor reads both as false. A
    // variant without data may also be given as an object with a null value, and null for blanks
    // or duck means the feature is off.
    auto partial_style = Project::parse(
        R"({"duration": 1, "width": 1, "height": 1, "zooms": [], "style": {"background": {"Color": "#18181b"},
            "padding": 0, "radius": 0, "shadow": true, "aspect": {"Square": null}, "cursor_scale": 1,
            "cursor_smoothing": 0}, "blanks": null, "duck": null})");
    ASSERT_TRUE(partial_style.has_value()) << partial_style.error().message;
    EXPECT_FALSE(partial_style->style.click_effect);
    EXPECT_FALSE(partial_style->style.hide_idle_cursor);
    EXPECT_EQ(partial_style->style.aspect, Aspect::Square);
    EXPECT_EQ(partial_style->style.background, Background::color("#18181b"));

    // Zooms and masks may also be arrays with the values in field order. The cover comes last and
    // may be missing, which gives Solid.
    auto arrays = Project::parse(R"({"duration": 1, "width": 1, "height": 1, "zooms": [[0, 1, 2, 0.5, 0.5]],
        "masks": [[0, 1, 0, 0, 0.5, 0.5], [0, 1, 0, 0, 0.5, 0.5, "Blur"]]})");
    ASSERT_TRUE(arrays.has_value()) << arrays.error().message;
    EXPECT_EQ(arrays->zooms[0].scale, 2.0f);
    EXPECT_EQ(arrays->masks[0].cover, Cover::Solid);
    EXPECT_EQ(arrays->masks[1].cover, Cover::Blur);
}

// The column is that of the last character read when the error is noticed. For "width": 1920.0 the
// number fills columns 26 to 31, so the message says 31; for a missing field it is the closing
// brace of the object. The exact text matters, so a change to the parser's wording or counting
// shows here.
TEST(Project, Refusals) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Left without its closing brace so that a row can add more fields. It is 52 characters long,
    // which puts the x of "} x" at column 55.
    const std::string head = R"({"duration": 1, "width": 1, "height": 1, "zooms": [])";
    // Ends right before the background's value and has the style's other required fields in place,
    // so that the value a row adds is the one thing wrong.
    const std::string style_head =
        R"(, "style": {"padding": 0, "radius": 0, "shadow": true, "aspect": "Source", "cursor_scale": 1, )"
        R"("cursor_smoothing": 0, "background": )";
    const Case cases[] = {
        {R"({"duration": 1, "width": 1920.0, "height": 1, "zooms": []})",
         "invalid type: floating point `1920.0`, expected u32 at line 1 column 31"},
        {R"({"duration": 1, "width": -1, "height": 1, "zooms": []})",
         "invalid value: integer `-1`, expected u32 at line 1 column 27"},
        {R"({"duration": 1, "width": 4294967296, "height": 1, "zooms": []})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        {R"({"duration": "a", "width": 1, "height": 1, "zooms": []})",
         "invalid type: string \"a\", expected f64 at line 1 column 16"},
        {R"({"duration": null, "width": 1, "height": 1, "zooms": []})",
         "invalid type: null, expected f64 at line 1 column 17"},
        {R"({"duration": 1, "width": 1, "height": 1})", "missing field `zooms` at line 1 column 40"},
        {R"({"width": 1, "height": 1})", "missing field `duration` at line 1 column 25"},
        {R"({"duration": 1, "duration": 2, "width": 1, "height": 1, "zooms": []})",
         "duplicate field `duration` at line 1 column 26"},
        {head + "} x", "trailing characters at line 1 column 55"},
        {head + R"(, "masks": null})", "invalid type: null, expected a sequence at line 1 column 67"},
        {head + R"(, "zooms2": 1, "removed": [[1, 2, 3]]})", "invalid length 3, expected a tuple of size 2 at line 1 column 88"},
        {head + R"(, "speed": true})", "invalid type: boolean `true`, expected f64 at line 1 column 67"},
        {head + R"(, "duck": 1e39})", "number out of range for f32: 1e39 at line 1 column 66"},
        {head + R"(, "speed": 1e999})", "number out of range at line 1 column 68"},
        {R"({"duration": 1, "width": 1, "height": 1, "zooms": [{"start": 0, "end": 1, "scale": 2, "x": 0.5}]})",
         "missing field `y` at line 1 column 95"},
        {R"({"duration": 1, "width": 1, "height": 1, "zooms": [[0, 1, 2]]})",
         "invalid length 3, expected struct Zoom with 5 elements at line 1 column 60"},
        {R"({"duration": 1, "width": 1, "height": 1, "zooms": [7]})",
         "invalid type: integer `7`, expected struct Zoom at line 1 column 52"},
        {R"({"duration": 1, "width": 1, "height": 1, "zooms": [], "masks": [{"start": 0, "end": 1, "x": 0, "y": 0, "w": 1, "h": 1, "cover": "Box"}]})",
         "unknown variant `Box`, expected `Solid` or `Blur` at line 1 column 133"},
        {head + style_head + R"({"Gradient": ["#4f46e5"]}}})",
         "invalid length 1, expected tuple variant Background::Gradient at line 1 column 207"},
        {head + style_head + R"("Color"}})", "invalid type: string \"Color\", expected enum Background at line 1 column 190"},
        {head + style_head + R"({"Pattern": "x"}}})",
         "unknown variant `Pattern`, expected one of `Color`, `Gradient`, `Image` at line 1 column 194"},
        {R"({"duration": 1, "width": 1, "height": 1, "zooms": [], "style": {"background": {"Color": "x"}, "padding": 0, "radius": 0, "shadow": true, "aspect": "Wide", "cursor_scale": 1, "cursor_smoothing": 0}})",
         "unknown variant `Wide`, expected one of `Source`, `Landscape16x9`, `Portrait9x16`, `Square` at line 1 column 153"},
        {"\xEF\xBB\xBF" + head + "}", "expected value at line 1 column 1"},
        {"{\n  \"duration\": 1,\n  \"width\": 1,\n  \"height\": 1,\n  \"zooms\": [],\n  \"cuts\": [{\"start\": 1}]\n}",
         "missing field `end` at line 6 column 23"},
        {head.substr(0, 30), "EOF while parsing a string at line 1 column 30"},
    };
    for (const Case& c : cases) {
        auto p = Project::parse(c.text);
        ASSERT_FALSE(p.has_value()) << c.text;
        EXPECT_EQ(p.error().message, c.message) << c.text;
    }
}

// Goes through real files in a folder named after the process, so test runs side by side do not
// meet, and emptied first in case an earlier run left something there.
TEST(Project, LoadAndSaveThroughFiles) {
    fs::path dir = fs::path(testing::TempDir()) / ("project_files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Project p = full_project();
    ASSERT_TRUE(p.save(dir / "project.json"));
    auto back = Project::load(dir / "project.json");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
    // A missing file is an error value carrying the system's text and number, not an exception or
    // an empty project.
    auto missing = Project::load(dir / "none.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    // A copy is independent, and NaN makes a project unequal to its own copy.
    Project copy = p;
    copy.music[0].name = "other";
    EXPECT_NE(copy, p);
    copy = p;
    copy.speed = NAN;
    // The same object on both sides must still compare unequal, so the comparison may not take a
    // shortcut when the addresses match.
    EXPECT_NE(copy, copy);
}

TEST(Settings, Encoding) {
    Settings defaults;
    // An unset sidebar width is written as null, whereas the screen cast token and the two "told"
    // flags are absent until they are set.
    EXPECT_EQ(settings_to_json(defaults),
              "{\n  \"source\": \"Screen\",\n  \"system_audio\": false,\n  \"keep_old_app\": false,\n"
              "  \"sidebar_width\": null,\n  \"allow_mcp_recording\": true,\n  \"ai_region\": \"China\"\n}");
    Settings s;
    s.sidebar_width = 312.5;
    s.ai_region = AiRegion::Usa;
    EXPECT_EQ(*parse_settings(settings_to_json(s)), s);
    EXPECT_NE(settings_to_json(s).find("\"sidebar_width\": 312.5,"), std::string::npos);
    // The screen chosen on Wayland is kept, and only written once there is one.
    Settings shared;
    shared.screen_cast_token = "5d1b7a0c-9f5e-4e0a-8c5b-1f0e2d3c4b5a";
    shared.wayland_clicks_told = true;
    shared.pointer_drawn_told = true;
    EXPECT_EQ(*parse_settings(settings_to_json(shared)), shared);
    EXPECT_NE(settings_to_json(shared).find("\"screen_cast_token\": \"5d1b7a0c-9f5e-4e0a-8c5b-1f0e2d3c4b5a\""),
              std::string::npos);
    // A null token reads the same as no token.
    EXPECT_EQ(*parse_settings(R"({"screen_cast_token": null})"), defaults);

    struct Case {
        const char* text;
        // When this is false the expected settings are not looked at, and the rows leave them
        // empty.
        bool ok;
        Settings expected;
    };
    Settings usa;
    usa.ai_region = AiRegion::Usa;
    Settings europe;
    europe.ai_region = AiRegion::Europe;
    Settings window;
    window.source = CaptureSource::Window;
    window.system_audio = true;
    Settings wide;
    wide.sidebar_width = 240.0;
    // Unknown keys are skipped, but repeated keys, misspelt variants such as "usa" and a number in
    // place of a boolean are refused. An array gives the values in field order: a short one leaves
    // the rest at their defaults, so ["Window", true] sets the source and the system audio, while
    // a seventh value is refused. An integer is fine for the sidebar width.
    const Case cases[] = {
        {"{}", true, {}},
        {R"({"ai_region": "Usa", "theme": 3})", true, usa},
        {R"({"ai_region": "usa"})", false, {}},
        {R"( {"ai_region": {"Europe": null}})", true, europe},
        {R"({"ai_region": {"Europe": null, "Usa": null}})", false, {}},
        {R"({"source": 0})", false, {}},
        {R"({"source": "Area", "source": "Screen"})", false, {}},
        {R"(["Window", true])", true, window},
        {R"(["Screen", false, false, null, true, "China", 1])", false, {}},
        {R"({"sidebar_width": 240})", true, wide},
        {R"({"sidebar_width": null})", true, {}},
        {R"({"system_audio": 1})", false, {}},
        {R"({} {})", false, {}},
        {R"("Screen")", false, {}},
    };
    for (const Case& c : cases) {
        auto r = parse_settings(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // Skips the comparison for text that was accepted against expectation; the check above has
        // already reported it.
        if (r && c.ok) {
            EXPECT_EQ(*r, c.expected) << c.text;
        }
    }
}
