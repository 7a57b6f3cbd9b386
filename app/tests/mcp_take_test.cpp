// The take argument, list_takes, get_take and import_video, called through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/mcp/one_take.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;

namespace {

// A failed ASSERT returns from this helper only: the test is marked as failed but carries on with
// its next line.
void write_text(const fs::path& path, std::string_view text) { ASSERT_TRUE(base::write_file(path, text)); }

// Opening the stream empties an existing file or makes a new one, and the resize then sets its
// length without writing that many bytes. A recording treated this way is no longer a video, so it
// only suits tests that look at its size.
void sized_file(const fs::path& path, uintmax_t size) {
    std::ofstream(path).close();
    fs::resize_file(path, size);
}

}  // namespace

// Each case resolves one argument against the same library. An accepted path comes back as it was
// written, not normalised: the trailing slash and the "takes/../takes" part are still there in the
// expected folder. Blanks around a name are dropped, Unicode ones included, and the error message
// then shows the trimmed name, while letter case has to match ("demo" is not "Demo").
TEST(TakeArgument, NamesAndPathsResolveToTheTakeFolder) {
    Library lib;
    fs::path demo = lib.add_take("Demo", plain_project());
    // A recording a crash left without its project is made whole when it is named; a file that
    // isn't a video can't be, and still says so.
    fs::path no_project = lib.add_take("No project", std::nullopt);
    fs::create_directories(lib.take("Not a video"));
    write_text(lib.take("Not a video") / "screen.mov", "not a video");
    // Here screen.mov is a folder. The project beside it is valid, so the refusal can only come
    // from the recording not being a file.
    fs::create_directories(lib.take("Folder recording") / "screen.mov");
    write_text(lib.take("Folder recording") / "project.json", plain_project().to_json());
    fs::create_directories(lib.root() / "elsewhere");
    // A complete take outside the library, reachable only by walking out of it.
    fs::path outside = lib.root() / "outside";
    fs::create_directories(outside);
    // Both files are copied so that the folder has all a take needs. Its refusal then proves that
    // the location is checked, not just the contents.
    fs::copy_file(demo / "screen.mov", outside / "screen.mov");
    fs::copy_file(demo / "project.json", outside / "project.json");

    struct Case {
        std::string arguments;
        std::string expected;  // the folder, or "error: …"
    };
    const std::string root = lib.root().string();
    // The cases around ".." cover a name that climbs out at once, one that goes through a real
    // take first, and ones that end at the library folder itself. In the last case the name holds
    // a NUL: a path cut off there would read "Demo" and be found, so the whole text has to be
    // judged, and the message repeats it in full.
    const Case cases[] = {
        {R"({"take":"Demo"})", demo.string()},
        {R"({"take":"  Demo \t"})", demo.string()},
        {R"({"take":"\u00a0Demo\u2003"})", demo.string()},
        {R"({"take":")" + demo.string() + R"("})", demo.string()},
        {R"({"take":")" + demo.string() + R"(/"})", demo.string() + "/"},
        {R"({"take":")" + root + R"(/takes/../takes/Demo"})", root + "/takes/../takes/Demo"},
        {R"({"take":"   "})", "error: take is required"},
        {R"({"take":5})", "error: take is required"},
        {R"({"name":"Demo"})", "error: take is required"},
        {"null", "error: take is required"},
        {R"(["Demo"])", "error: take is required"},
        {R"({"take":"Missing"})", "error: no take Missing (list_takes gives them)"},
        {R"({"take":" Missing "})", "error: no take Missing (list_takes gives them)"},
        {R"({"take":"demo"})", "error: no take demo (list_takes gives them)"},
        {R"({"take":")" + root + R"(/elsewhere"})", "error: no take " + root + "/elsewhere (list_takes gives them)"},
        {R"({"take":"Folder recording"})", "error: no take Folder recording (list_takes gives them)"},
        {R"({"take":"No project"})", no_project.string()},
        {R"({"take":"Not a video"})", "error: Not a video has no project yet: open it once in Vesperlark"},
        // Nothing outside the library is reached through a take argument.
        {R"({"take":"../outside"})", "error: no take ../outside (list_takes gives them)"},
        {R"({"take":")" + outside.string() + R"("})", "error: no take " + outside.string() + " (list_takes gives them)"},
        {R"({"take":"Demo/../../outside"})", "error: no take Demo/../../outside (list_takes gives them)"},
        {R"({"take":"."})", "error: no take . (list_takes gives them)"},
        {R"({"take":")" + root + R"(/takes/Demo/.."})", "error: no take " + root + "/takes/Demo/.. (list_takes gives them)"},
        {R"({"take":"Demo\u0000/x"})", std::string("error: no take Demo") + '\0' + "/x (list_takes gives them)"},
    };
    // Resolving can write to disk, since "No project" gets its project here. The cases stay
    // independent because no other case names that take.
    for (const Case& c : cases) {
        auto folder = mcp::resolve_take(parse(c.arguments));
        std::string got = folder ? folder->string() : "error: " + folder.error().message;
        EXPECT_EQ(got, c.expected) << c.arguments;
    }
}

// With the variable set but empty, the library path is the empty path, so takes are looked up
// relative to the working folder. The resolved take is then plain "Demo" and the listed library is
// "".
TEST(TakeArgument, AnEmptyLibraryVariableMeansTheWorkingFolder) {
    Library lib;
    lib.add_take("Demo", plain_project());
    base::testing::Environment env;
    env.set("VESPERLARK_LIBRARY", "");
    fs::path before = fs::current_path();
    fs::current_path(lib.folder());
    auto folder = mcp::resolve_take(parse(R"({"take":"Demo"})"));
    auto listed = mcp::mcp_list_takes();
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early and strand later tests in this library.
    fs::current_path(before);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, fs::path("Demo"));
    EXPECT_EQ(*listed.string_at("library"), "");
}

TEST(TakeFiles, FolderNamesAndTheFilesOfATake) {
    // A trailing slash doesn't count as an empty last part, while ".." and the root have no name
    // to give. The byte 0xff isn't valid UTF-8 and becomes U+FFFD (ef bf bd), which keeps the name
    // usable in JSON text.
    EXPECT_EQ(mcp::take_folder_name("/a/b/Demo"), "Demo");
    EXPECT_EQ(mcp::take_folder_name("/a/b/Demo/"), "Demo");
    EXPECT_EQ(mcp::take_folder_name("/a/b/.."), "");
    EXPECT_EQ(mcp::take_folder_name("/"), "");
    EXPECT_EQ(mcp::take_folder_name("/a/b\xff"), "b\xef\xbf\xbd");

    Library lib;
    fs::path folder = lib.add_take("Demo", plain_project());
    // Events are optional: a missing events.json and one cut off after "{" both load as no clicks,
    // without an error. The project below is stricter and reports what is wrong with it.
    EXPECT_TRUE(mcp::load_take_events(folder).clicks.empty());
    write_text(folder / "events.json", R"({"cursor":[],"clicks":[{"t":1,"x":0.5,"y":0.5,"button":"Left"}]})");
    EXPECT_EQ(mcp::load_take_events(folder).clicks.size(), 1u);
    write_text(folder / "events.json", "{");
    EXPECT_TRUE(mcp::load_take_events(folder).clicks.empty());

    // A repeated key is an error here; neither of the two values is quietly picked.
    write_text(folder / "project.json", R"({"duration": 1, "duration": 2})");
    auto project = mcp::load_take_project(folder);
    ASSERT_FALSE(project);
    EXPECT_TRUE(project.error().message.starts_with("can't read the take's project: duplicate field `duration`"))
        << project.error().message;
}

// Takes are listed in descending byte order of their names, which puts "demo" before "Unopened"
// and both before the dated names, because lower-case letters sort above capitals and capitals
// above digits.
TEST(ListTakes, NewestNameFirstWithSizesLengthsAndExports) {
    Library lib;
    // The lengths are chosen for rounding to two decimals by way of binary floating point: 2.675
    // gives 2.68 and 0.125 gives 0.13, but 1.005 times 100 falls just below 100.5 and gives 1.0.
    // At speed 2 that last take plays for 0.5025 s, shown as 0.5.
    core::Project a = plain_project(2.675);
    a.zooms = {{.start = 0, .end = 1, .scale = 2}};
    core::Project b = plain_project(0.125);
    core::Project c = plain_project(1.005);
    c.speed = 2;
    lib.add_take("2024-05-01 18.30.00", a);
    lib.add_take("2024-05-02 09.00.00", b);
    lib.add_take("demo", c);
    lib.add_take("Unopened", std::nullopt);
    // Sizes are in millions of bytes, rounded to a whole number: 1,499,999 gives 1.0 and 1,500,000
    // gives 2.0. Only the recording counts, since adding even a small project.json to the first
    // would tip it over to 2.0.
    sized_file(lib.take("2024-05-01 18.30.00") / "screen.mov", 1'499'999);
    sized_file(lib.take("2024-05-02 09.00.00") / "screen.mov", 1'500'000);
    sized_file(lib.take("demo") / "screen.mov", 400'000);
    sized_file(lib.take("Unopened") / "screen.mov", 0);
    // Two of these count as exports of "demo": the .gif and the .mp4 whose name goes on after a
    // space. The name going on with "-x", the upper-case extension and the .srt are left out.
    for (std::string_view name : {"demo.gif", "demo 1080p 30fps.mp4", "demo-x.mp4", "demo.MP4", "demo.srt"})
        write_text(lib.folder() / name, "x");
    // A folder without a recording isn't listed, though it stands among the takes.
    fs::create_directories(lib.folder() / "not a take");

    const std::string f = lib.folder().string();
    // "Unopened" has no project, so its entry leaves out the lengths and the zoom count instead of
    // giving zeros.
    EXPECT_EQ(call("list_takes", R"({"ignored":true})"),
              R"({"library":")" + f + R"(","takes":[)"
              R"({"exported":[")" + f + R"(/demo 1080p 30fps.mp4",")" + f + R"(/demo.gif"],)"
              R"("recording_secs":1.0,"size_mb":0.0,"take":"demo","video_secs":0.5,"zooms":0},)"
              R"({"exported":[],"size_mb":0.0,"take":"Unopened"},)"
              R"({"exported":[],"recording_secs":0.13,"size_mb":2.0,"take":"2024-05-02 09.00.00","video_secs":0.13,"zooms":0},)"
              R"({"exported":[],"recording_secs":2.68,"size_mb":1.0,"take":"2024-05-01 18.30.00","video_secs":2.68,"zooms":1}]})");
}

TEST(ListTakes, AnUnreadableLibraryListsNothing) {
    Library lib;
    base::testing::Environment env;
    // The folder doesn't exist, which is answered as an empty list with the path still named, not
    // as an error.
    env.set("VESPERLARK_LIBRARY", (lib.root() / "nowhere").string());
    EXPECT_EQ(call("list_takes", "null"), R"({"library":")" + (lib.root() / "nowhere").string() + R"(","takes":[]})");
}

TEST(GetTake, TheWholeTakeInOneAnswer) {
    Library lib;
    core::Project p = plain_project(30);
    // Times and positions are answered to two decimals: start 1.234 becomes 1.23 and y 0.125
    // becomes 0.13. The scale 1.8f also comes out as 1.8, without the digits that widening a float
    // to a double would add.
    p.zooms = {{.start = 1.234, .end = 2.0, .scale = 1.8f, .x = 0.25f, .y = 0.125f},
               {.start = 2.5, .end = 4.0, .scale = 2.0f, .x = 0.5f, .y = 0.5f}};
    p.masks = {core::Mask{.start = 3, .end = 5.555, .x = 0.1f, .y = 0.2f, .w = 0.3f, .h = 0.4f, .cover = core::Cover::Blur},
               core::Mask{.start = 0, .end = 1, .x = 0, .y = 0, .w = 1, .h = 1, .cover = core::Cover::Solid}};
    // Four split points make three clips, numbered from 1. The removed range 10 to 20 matches the
    // second one exactly, which is therefore answered as left_out but still listed.
    p.splits = {0, 10, 20, 30};
    p.removed = {{10, 20}};
    // The threshold isn't rounded like the other numbers: the float -42.7f shows up widened to a
    // double, as -42.70000076293945.
    p.blanks = core::BlankParams{.threshold_db = -42.7f, .min_pause_secs = 1.5, .margin_secs = 0.25};
    // The third cut doesn't set keep and is cut by default, so two pauses are cut and one is kept.
    p.cuts = {{.start = 1, .end = 2, .keep = false}, {.start = 3, .end = 4, .keep = true}, {.start = 25, .end = 26}};
    // Above the highest speed, so it is answered as 4.0 and the length is worked out with that: 18
    // s / 4 = 4.5 s.
    p.speed = 8;
    p.denoise = 0.5f;
    p.music = {core::Music{.file = "song-1.mp3", .name = "Song", .start = 0, .end = 30}};
    fs::path folder = lib.add_take("Demo", p);
    // One left and one right click: the count of 2 takes in both buttons.
    write_text(folder / "events.json",
               R"({"cursor":[],"clicks":[{"t":1,"x":0.5,"y":0.5,"button":"Left"},{"t":2,"x":0.1,"y":0.1,"button":"Right"}]})");
    write_text(lib.folder() / "Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12).mp4", "x");

    const std::string f = folder.string();
    // 30 s less 10..20 and the two pauses not kept: 18 s kept, at 4× speed.
    EXPECT_EQ(call("get_take", R"({"take":"Demo"})"),
              R"({"blank_cutting":{"min_pause_secs":1.5,"pauses_cut":2,"pauses_kept":1,"threshold_db":-42.70000076293945},)"
              R"("clicks":2,"clips":[{"clip":1,"end":10.0,"left_out":false,"start":0.0},)"
              R"({"clip":2,"end":20.0,"left_out":true,"start":10.0},{"clip":3,"end":30.0,"left_out":false,"start":20.0}],)"
              R"("exported":[")" + lib.folder().string() +
                  R"(/Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12).mp4"],)"
                  R"("folder":")" + f + R"(",)"
              R"("masks":[{"cover":"blur","end":5.56,"h":0.4,"mask":1,"start":3.0,"w":0.3,"x":0.1,"y":0.2},)"
              R"({"cover":"solid","end":1.0,"h":1.0,"mask":2,"start":0.0,"w":1.0,"x":0.0,"y":0.0}],)"
              R"("music_pieces":1,"noise_reduction":0.5,"recording_secs":30.0,"size_px":[1920,1080],"speed":4.0,)"
              R"("style":{"aspect":"screen","background":{"gradient":["#4f46e5","#db2777"]},"click_effect":true,)"
              R"("cursor_scale":1.5,"cursor_smoothing":0.08,"hide_idle_cursor":true,"padding":0.06,"radius":0.01,"shadow":true},)"
              R"("take":"Demo","video_secs":4.5,)"
              R"("zooms":[{"end":2.0,"scale":1.8,"start":1.23,"x":0.25,"y":0.13,"zoom":1},)"
              R"({"end":4.0,"scale":2.0,"start":2.5,"x":0.5,"y":0.5,"zoom":2}]})");
}

// Each style is stored in a take and read back through get_take. The compact text is compared, so
// key order and number form are checked as well, such as "1.0" for the speed against "0" for the
// click count.
TEST(GetTake, PlainTakesAndTheirStyles) {
    Library lib;
    struct Case {
        core::Style style;
        std::string style_json;
    };
    // The fields set here differ from the values that the other two styles show by default, so a
    // field that was dropped or mixed up would be seen. The cursor scale 2.345f is rounded to
    // 2.35, while the smoothing keeps all its digits.
    core::Style picture;
    picture.background = core::Background::image("bg-1700000000000.png");
    picture.aspect = core::Aspect::Portrait9x16;
    picture.shadow = false;
    picture.click_effect = false;
    picture.hide_idle_cursor = false;
    picture.cursor_scale = 2.345f;
    picture.cursor_smoothing = 0.123456789;
    picture.padding = 0.3f;
    picture.radius = 0.1f;
    core::Style colour;
    colour.background = core::Background::color("#18181b");
    colour.aspect = core::Aspect::Square;
    core::Style wide;
    wide.aspect = core::Aspect::Landscape16x9;
    const Case cases[] = {
        {picture, R"({"aspect":"9:16","background":{"picture":"bg-1700000000000.png"},"click_effect":false,)"
                  R"("cursor_scale":2.35,"cursor_smoothing":0.123456789,"hide_idle_cursor":false,"padding":0.3,)"
                  R"("radius":0.1,"shadow":false})"},
        {colour, R"({"aspect":"1:1","background":{"color":"#18181b"},"click_effect":true,"cursor_scale":1.5,)"
                 R"("cursor_smoothing":0.08,"hide_idle_cursor":true,"padding":0.06,"radius":0.01,"shadow":true})"},
        {wide, R"({"aspect":"16:9","background":{"gradient":["#4f46e5","#db2777"]},"click_effect":true,)"
               R"("cursor_scale":1.5,"cursor_smoothing":0.08,"hide_idle_cursor":true,"padding":0.06,"radius":0.01,)"
               R"("shadow":true})"},
    };
    for (const Case& c : cases) {
        core::Project p = plain_project(12);
        p.style = c.style;
        fs::path folder = lib.add_take("Styled", p);
        auto answer = parse(call("get_take", R"({"take":"Styled"})"));
        EXPECT_EQ(base::json::to_compact(*answer.find("style")), c.style_json);
        // Nothing cut, no pause cutting, noise reduction off, the speed stored as 1, no clicks.
        EXPECT_EQ(base::json::to_compact(*answer.find("clips")), R"([{"clip":1,"end":12.0,"left_out":false,"start":0.0}])");
        // Settings that are off are present as null, not left out: the pointer is used without a
        // check, so the key has to exist.
        EXPECT_TRUE(answer.find("blank_cutting")->is_null());
        EXPECT_TRUE(answer.find("noise_reduction")->is_null());
        EXPECT_EQ(base::json::to_compact(*answer.find("speed")), "1.0");
        EXPECT_EQ(base::json::to_compact(*answer.find("clicks")), "0");
        EXPECT_EQ(base::json::to_compact(*answer.find("exported")), "[]");
        // The next round adds a take under the same name, so this one's folder is cleared away
        // first.
        fs::remove_all(folder);
    }
}

TEST(GetTake, ATakeWhoseProjectCantBeReadIsAnsweredNotFailed) {
    Library lib;
    fs::path folder = lib.add_take("Broken", plain_project());
    // This is valid JSON with a value of the wrong type, so it is the reading of the project that
    // fails and not the parsing of the text.
    write_text(folder / "project.json", "{\"duration\": \"long\"}");
    auto answer = mcp::take_answer(folder);
    EXPECT_EQ(*answer.string_at("take"), "Broken");
    EXPECT_TRUE(answer.string_at("error")->starts_with("can't read the take's project: invalid type: string \"long\""))
        << *answer.string_at("error");
    // Just the name and the error: no half-read project data goes along with them.
    EXPECT_EQ(answer.as_object().size(), 2u);
}

TEST(GetTake, SpeedsAndSplitsAtTheEnds) {
    Library lib;
    core::Project p = plain_project(30);
    // Splits at the very start and end cut nothing off, so the answer has one clip and no empty
    // ones beside it.
    p.splits = {0, 30};
    // Below the lowest speed, so 0.25 is used and 30 s of recording plays for 30 / 0.25 = 120 s.
    p.speed = 0.1;
    lib.add_take("Slow", p);
    auto answer = parse(call("get_take", R"({"take":"Slow"})"));
    EXPECT_EQ(base::json::to_compact(*answer.find("clips")), R"([{"clip":1,"end":30.0,"left_out":false,"start":0.0}])");
    EXPECT_EQ(base::json::to_compact(*answer.find("speed")), "0.25");
    EXPECT_EQ(base::json::to_compact(*answer.find("video_secs")), "120.0");
}

// The take is named after the file without its extension, and the video is kept as screen.mov even
// though the source is an .mp4. An import brings no click data, hence the count of 0.
TEST(ImportVideo, AVideoFromElsewhereBecomesATake) {
    Library lib;
    fs::path source = lib.root() / "Screen capture.mp4";
    make_recording(source, 2);
    auto answer = parse(call("import_video", R"({"file":")" + source.string() + R"("})"));
    ASSERT_TRUE(answer.is_object()) << base::json::to_compact(answer);
    EXPECT_EQ(*answer.string_at("take"), "Screen capture");
    EXPECT_EQ(*answer.string_at("folder"), lib.take("Screen capture").string());
    EXPECT_EQ(base::json::to_compact(*answer.find("size_px")), "[320,240]");
    EXPECT_EQ(base::json::to_compact(*answer.find("clicks")), "0");
    EXPECT_TRUE(fs::is_regular_file(lib.take("Screen capture") / "screen.mov"));

    // A second import of the same file gets a name of its own.
    auto again = parse(call("import_video", R"({"file":")" + source.string() + R"("})"));
    ASSERT_TRUE(again.string_at("take")) << base::json::to_compact(again);
    // Only that the name differs is checked, not what it is, so the way a free name is chosen can
    // change without breaking this test.
    EXPECT_NE(*again.string_at("take"), "Screen capture");
}

// The path is checked before the contents. A relative path, a folder and a missing file get the
// same "no file at" message, and only the existing text file gets as far as ffmpeg. A blank before
// the slash makes the path relative, and because it isn't trimmed that message shows two blanks in
// a row.
TEST(ImportVideo, WhatIsNotAnAbsolutePathToAVideoFileIsRefused) {
    Library lib;
    fs::path text = lib.root() / "notes.txt";
    write_text(text, "not a video");
    const std::string r = lib.root().string();
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"file":5})", "error: file is required: the video's absolute path"},
        {R"({})", "error: file is required: the video's absolute path"},
        {"null", "error: file is required: the video's absolute path"},
        {R"({"file":"clip.mp4"})", "error: no file at clip.mp4: give the video's absolute path"},
        {R"({"file":")" + r + R"("})", "error: no file at " + r + ": give the video's absolute path"},
        {R"({"file":")" + r + R"(/missing.mp4"})", "error: no file at " + r + "/missing.mp4: give the video's absolute path"},
        // The text is used as it stands, blanks included.
        {R"({"file":" )" + text.string() + R"("})", "error: no file at  " + text.string() + ": give the video's absolute path"},
        {R"({"file":")" + text.string() + R"("})", "error: That file isn't a video ffmpeg can read."},
    };
    for (const Case& c : cases) EXPECT_EQ(call("import_video", c.arguments), c.expected) << c.arguments;
    // Nothing was made in the library.
    EXPECT_TRUE(fs::is_empty(lib.folder()));
}
