// export and export_clip through the dispatcher, against the real ffmpeg on a short recording
// made in the test; the files written are read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "app/editor/export/file_name.hpp"
#include "app/publish/publish.hpp"
#include "base/process.hpp"
#include "core/transcript.hpp"
#include "mcp_test_support.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;

namespace {

// The 4 s recording's own project: 320 × 240, the default style.
core::Project recording_project() {
    // The 4:3 shape is what the expected picture sizes below rest on: a size is the long side, so
    // 960 gives 960 × 720 and 1920 gives 1920 × 1440.
    core::Project project = plain_project(4);
    project.width = 320;
    project.height = 240;
    return project;
}

// The second line starts exactly at 2.0 s, so a clip that ends at 2 holds the first line whole and
// nothing of the second. The clip test looks for "Hello there." and for the absence of "demo" on
// that ground.
core::Transcript spoken() {
    return {.language = "en",
            .model = "test",
            .segments = {{.start = 0.2, .end = 1.5, .text = "Hello there."},
                         {.start = 2.0, .end = 3.6, .text = "This is the demo."}}};
}

// The few facts the tests compare. All keep their zero or empty defaults when ffprobe can't be
// run, so the size checks of the caller then fail too.
struct Probe {
    int width = 0;
    int height = 0;
    // ffprobe's own fraction text, such as "15/1" or "30/1": it is compared exactly, with no
    // rounding.
    std::string frame_rate;
    int audio_streams = 0;
};

// Reads all streams in one ffprobe run and folds them into one Probe: audio streams are counted,
// and a stream of another kind sets size and rate, the last one winning. The run is checked with
// EXPECT because ASSERT can't be used in a function that returns a value.
Probe probe(const fs::path& file) {
    auto run = base::run({.program = "ffprobe",
                          .arguments = {"-v", "error", "-show_entries", "stream=codec_type,width,height,r_frame_rate",
                                        "-of", "json", file.string()}});
    EXPECT_TRUE(run && run->status.success()) << file;
    Probe out;
    // EXPECT lets the function go on, so without a result it has to leave here, before the output
    // is read.
    if (!run) return out;
    Value info = parse(run->output);
    for (const Value& stream : info["streams"].as_array()) {
        if (*stream.string_at("codec_type") == "audio") {
            ++out.audio_streams;
            // An audio stream has no width or height, so it must be skipped before the lines below
            // dereference them.
            continue;
        }
        out.width = static_cast<int>(stream.find("width")->as_double());
        out.height = static_cast<int>(stream.find("height")->as_double());
        out.frame_rate = *stream.string_at("r_frame_rate");
    }
    return out;
}

// The files lying directly in the take library folder, by name.
std::vector<std::string> library_files(const fs::path& folder) {
    // Folders are left out, so the takes themselves, which are folders, don't appear: a library
    // with takes but no exports gives an empty list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorted lists taken at two moments can be compared with
    // ==.
    std::sort(names.begin(), names.end());
    return names;
}

// The item is looked up by an id made from the take's folder. An empty result means the store has
// no item for that take, which is how the tests show that a take was left alone.
std::optional<shellworks::library::Item> library_item(const fs::path& take) {
    return shellworks::library::get_item(publish::take_item_id(take));
}

// GoogleTest makes a new fixture object for each test, so each works on its own lib_. The exact
// folder listings below count on finding no files of another test.
class ExportTools : public ::testing::Test {
protected:
    Library lib_;
};

}  // namespace

// Checks the name builder alone, with a time given to it so that the stamp is known. The shape is
// left out of the name for Source, and "muted" is added only with mute.
TEST(ExportFileName, NamesTheExportByWhatSetsItApart) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0: January 2026 is 126 and 0, and the month 2
    // set further down is the 03 in the last expected name.
    time.tm_year = 2026 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 2;
    time.tm_hour = 10;
    time.tm_min = 11;
    time.tm_sec = 12;
    using editor::export_panel::export_file_name;
    using exporting::ExportOptions;
    struct Case {
        ExportOptions options;
        core::Aspect shape;
        double speed;
        bool pauses_cut;
        // Only the part before the time, which the loop adds because it is the same for all cases.
        std::string name;
    };
    // The size is written in two ways: for an MP4, 1920, 2560 and 3840 become 1080p, 1440p and 4K,
    // while a GIF, or an MP4 size without such a name (1280), gives its pixels. Speeds carry no
    // spare zeros: 1x, 1.5x, 0.5x, 1.25x.
    const Case cases[] = {
        {{.size = 1920, .fps = 30}, core::Aspect::Source, 1, false, "Demo 1080p 30fps 1x with blanks"},
        {{.size = 960, .fps = 15, .gif = true}, core::Aspect::Source, 1, false, "Demo 960px 15fps 1x with blanks"},
        {{.size = 2560, .fps = 60, .mute = true}, core::Aspect::Square, 1.5, true,
         "Demo 1440p 60fps 1x1 1.5x blanks cut muted"},
        {{.size = 3840, .fps = 30}, core::Aspect::Landscape16x9, 0.5, false, "Demo 4K 30fps 16x9 0.5x with blanks"},
        {{.size = 1280, .fps = 30}, core::Aspect::Portrait9x16, 1.25, false, "Demo 1280px 30fps 9x16 1.25x with blanks"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_file_name("Demo", c.options, c.shape, c.speed, c.pauses_cut, time),
                  c.name + " (exported 2026-01-02 10.11.12)");
    // Single digits must be padded: 9:05:07 on the 3rd becomes 03 and 09.05.07. The empty options
    // also pin the defaults, 1080p at 30 fps and not muted.
    time.tm_mon = 2;
    time.tm_mday = 3;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 7;
    EXPECT_EQ(export_file_name("Demo", {}, core::Aspect::Source, 2, false, time),
              "Demo 1080p 30fps 2x with blanks (exported 2026-03-03 09.05.07)");
}

// Plain has no transcript and Talk has one, so that a row fails for the reason it is about:
// captions for a GIF are asked of Talk, where a missing transcript can't be the cause.
TEST_F(ExportTools, RefusedArgumentsWriteNothing) {
    lib_.add_take("Plain", recording_project());
    fs::path talk = lib_.add_take("Talk", recording_project());
    ASSERT_TRUE(spoken().to_json(talk / "transcript.json"));
    // Taken after the takes are set up, so that a difference at the end can only come from the
    // requests.
    const std::vector<std::string> before = library_files(lib_.folder());
    struct Case {
        std::string_view tool;
        std::string arguments;
        // Without the "error: " that a failed call's answer starts with; the loop puts it in
        // front.
        std::string error;
    };
    // Many rows sit on an edge. "MP4" shows that the format is matched by case, " .. . " is a name
    // with nothing left once dots and blanks are gone, 2 to 2 is a clip of no length, and 3.8 to
    // 80 starts inside the 4 s video but ends outside it. Sizes and rates that are right for one
    // format, such as 1920 or 30 fps, are refused for the other.
    const Case cases[] = {
        {"export", R"({"format":"mp4"})", "take is required"},
        {"export", R"({"take":"Plain"})", "format is mp4 or gif"},
        {"export", R"({"take":"Plain","format":"MP4"})", "format is mp4 or gif"},
        {"export", R"({"take":"Plain","format":"gif","size":1920})", "size is one of [640, 960, 1280] for this format"},
        {"export", R"({"take":"Plain","format":"mp4","size":960})", "size is one of [1920, 2560, 3840] for this format"},
        {"export", R"({"take":"Plain","format":"mp4","fps":24})", "fps is one of [30, 60] for this format"},
        {"export", R"({"take":"Plain","format":"gif","fps":30})", "fps is one of [10, 15, 24] for this format"},
        {"export", R"({"take":"Plain","format":"gif","mute":true})", "mute is for MP4: a GIF never has sound"},
        {"export", R"({"take":"Plain","format":"mp4","captions":"Burned"})", "captions is off, files or burned, not Burned"},
        {"export", R"({"take":"Talk","format":"gif","captions":"files"})", "captions are for MP4"},
        {"export", R"({"take":"Plain","format":"mp4","captions":"files"})",
         "the take has no transcript yet: call transcribe first"},
        {"export", R"({"take":"Plain","format":"mp4","name":" .. . "})", "name is empty"},
        {"export_clip", R"({"start":0,"end":2})", "give take or video"},
        {"export_clip", R"({"take":"Nope","start":0,"end":2})", "give take or video"},
        {"export_clip", R"({"take":"Plain","start":2,"end":2})", "start and end are seconds of the video, end after start"},
        {"export_clip", R"({"take":"Plain","start":2})", "start and end are seconds of the video, end after start"},
        {"export_clip", R"({"take":"Plain","start":3.8,"end":80})", "3.8\u201380 s isn't in the video, which is 4.0 s long"},
        {"export_clip", R"({"take":"Plain","start":0,"end":2,"aspect":"16x9"})",
         "aspect is screen, 16:9, 9:16 or 1:1, not 16x9"},
        {"export_clip", R"({"take":"Plain","start":0,"end":2,"size":1080})", "size is one of [1920, 2560, 3840]"},
        {"export_clip", R"({"take":"Plain","start":0,"end":2,"captions":"files"})",
         "the take has no transcript yet: call transcribe first, or captions off"},
        {"export_clip", R"({"take":"Talk","start":0,"end":2,"captions":"all"})", "captions is off, files or burned, not all"},
        {"export_clip", R"({"take":"Plain","start":0,"end":2,"name":"..."})", "name is empty"},
        {"export_clip", R"({"video":"  ","start":0,"end":2})", "give take or video"},
    };
    // EXPECT goes on after a wrong message, so one bad row doesn't hide those after it; the tool
    // and arguments printed tell which row it was.
    for (const Case& c : cases) EXPECT_EQ(call(c.tool, c.arguments), "error: " + c.error) << c.tool << " " << c.arguments;
    EXPECT_EQ(library_files(lib_.folder()), before);
    // The listing covers only the take folder. This folder would be made under the root, outside
    // it, so it needs a check of its own.
    EXPECT_FALSE(fs::exists(lib_.root() / "shared"));
}

// The take's name comes with blanks around it and the rate as 15.0; the name is trimmed and the
// whole-numbered double counts as 15. No size is given, so the 960 in the file's name and picture
// is the default for a GIF.
TEST_F(ExportTools, AGifTakesItsDefaultsAndIsNamedAfterTheExport) {
    fs::path take = lib_.add_take("Demo", recording_project());
    Value answer = parse(call("export", R"({"take":" Demo ","format":"gif","fps":15.0})"));
    ASSERT_TRUE(answer.is_object()) << base::json::to_compact(answer);
    ASSERT_TRUE(answer.string_at("file")) << base::json::to_compact(answer);
    fs::path file = *answer.string_at("file");
    EXPECT_EQ(file.parent_path(), lib_.folder());
    std::string name = file.filename().string();
    // The moment of the export isn't known beforehand, so the pattern fixes all but the digits of
    // the stamp. Its dots and brackets are escaped, or they would match any character or form a
    // group.
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(Demo 960px 15fps 1x with blanks \(exported \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)\.gif)")))
        << name;
    Probe gif = probe(file);
    // 960 × 240 / 320 = 720. The recording is only 320 wide, so the export scales up to the size
    // it was asked for.
    EXPECT_EQ(std::pair(gif.width, gif.height), std::pair(960, 720));
    EXPECT_EQ(gif.frame_rate, "15/1");
    // The values differ from run to run, so only the types are checked: whole seconds, and
    // megabytes with a fraction. Both are then erased, and the text that remains shows that file
    // is the only other key.
    EXPECT_EQ(answer.find("took_secs")->type(), Value::Type::UInt);
    EXPECT_EQ(answer.find("size_mb")->type(), Value::Type::Double);
    EXPECT_EQ(answer.find("captions"), nullptr);
    answer.as_object().erase("took_secs");
    answer.as_object().erase("size_mb");
    EXPECT_EQ(base::json::to_compact(answer), R"({"file":")" + file.string() + R"("})");

    // The take's item in the shared media library now lists the export.
    auto item = library_item(take);
    ASSERT_TRUE(item);
    EXPECT_TRUE(std::ranges::any_of(item->files, [&](const auto& f) { return f.path == file; }));
}

// The order of the three exports counts. The second takes the first's name with another size and
// with sound, so the width, the audio stream and the changed file size together show a replaced
// file and not the old one kept.
TEST_F(ExportTools, AnMp4WithCaptionsFilesByNameReplacesItsNamesake) {
    fs::path take = lib_.add_take("Talk", recording_project());
    core::Transcript transcript = spoken();
    ASSERT_TRUE(transcript.to_json(take / "transcript.json"));
    // Compared byte for byte after the last export: exporting must not rewrite the take's project.
    const std::string before = read_bytes(take / "project.json");

    // The name has blanks around it and already ends in .mp4; the file is still "My cut.mp4", with
    // the blanks gone and the ending not doubled.
    std::string first = call("export", R"({"take":"Talk","format":"mp4","name":" My cut.mp4 ","captions":"files","mute":true})");
    Value answer = parse(first);
    const fs::path file = lib_.folder() / "My cut.mp4";
    // If the answer names no file, its raw text is compared instead, so that the failure shows
    // what the tool said.
    ASSERT_EQ(answer.string_at("file") ? *answer.string_at("file") : first, file.string());
    // Captions as files are two files beside the video with its name, and the answer lists the
    // .srt before the .vtt.
    EXPECT_EQ(base::json::to_compact(*answer.find("captions")),
              R"([")" + (lib_.folder() / "My cut.srt").string() + R"(",")" + (lib_.folder() / "My cut.vtt").string() +
                  R"("])");
    EXPECT_NE(read_bytes(lib_.folder() / "My cut.srt").find("Hello there."), std::string::npos);
    Probe mp4 = probe(file);
    EXPECT_EQ(std::pair(mp4.width, mp4.height), std::pair(1920, 1440));
    EXPECT_EQ(mp4.frame_rate, "30/1");
    // Muted means no audio stream at all, not a silent one. The later export without mute has one
    // stream, which shows that the recording does have sound to leave out.
    EXPECT_EQ(mp4.audio_streams, 0);
    // Read now, because the next export overwrites the file.
    auto first_size = fs::file_size(file);

    // The same name again replaces the file; a name with a slash gets a hyphen in its place.
    answer = parse(call("export", R"({"take":"Talk","format":"mp4","name":"My cut","size":2560})"));
    EXPECT_EQ(*answer.string_at("file"), file.string());
    // The take still has its transcript, yet the answer lists no captions: export writes them only
    // when asked.
    EXPECT_EQ(answer.find("captions"), nullptr);
    EXPECT_EQ(probe(file).width, 2560);
    EXPECT_EQ(probe(file).audio_streams, 1);
    EXPECT_NE(fs::file_size(file), first_size);
    answer = parse(call("export", R"({"take":"Talk","format":"gif","name":"a/b","size":640,"fps":10})"));
    EXPECT_EQ(*answer.string_at("file"), (lib_.folder() / "a-b.gif").string());
    EXPECT_EQ(read_bytes(take / "project.json"), before);
}

// The arguments are of a kind that works elsewhere; what fails is the recording, replaced by text
// that is no movie. That is the stage at which a partly written file could stay behind.
TEST_F(ExportTools, AFailedExportLeavesNoFileAndTheLibraryAlone) {
    fs::path take = lib_.add_take("Broken", recording_project());
    ASSERT_TRUE(base::write_file(take / "screen.mov", "not a recording"));
    std::string answer = call("export", R"({"take":"Broken","format":"mp4","name":"Out"})");
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    EXPECT_FALSE(fs::exists(lib_.folder() / "Out.mp4"));
    // Wider than the check for Out.mp4: an empty list also rules out caption files and anything
    // written under a passing name.
    EXPECT_EQ(library_files(lib_.folder()), std::vector<std::string>{});
    EXPECT_FALSE(library_item(take));

    // Now the project can't be parsed either. The two calls differ only in whether a name is
    // given, and they meet the broken project at different points, hence two messages for one
    // cause.
    ASSERT_TRUE(base::write_file(take / "project.json", "{"));
    EXPECT_TRUE(call("export", R"({"take":"Broken","format":"mp4"})").starts_with("error: can't read the take's project: "));
    EXPECT_TRUE(call("export", R"({"take":"Broken","format":"mp4","name":"Out"})").starts_with("error: Reading the project"));
}

TEST_F(ExportTools, AClipIsUprightWithBurnedCaptionsAndLeavesTheTakeAlone) {
    core::Project project = recording_project();
    // Wide on purpose: the clip still comes out at 1080 × 1920, so its upright shape is the tool's
    // default and doesn't come from the take's style.
    project.style.aspect = core::Aspect::Landscape16x9;
    fs::path take = lib_.add_take("Talk", project);
    ASSERT_TRUE(spoken().to_json(take / "transcript.json"));
    const std::string before = read_bytes(take / "project.json");

    // A start before the video's beginning is accepted. The name and the answer keep the numbers
    // as given: "-5.0s-2.0s", and 2 − (−5) = 7.0 seconds.
    Value answer = parse(call("export_clip", R"({"take":"Talk","start":-5,"end":2})"));
    ASSERT_TRUE(answer.string_at("file")) << base::json::to_compact(answer);
    fs::path file = *answer.string_at("file");
    EXPECT_EQ(file.parent_path(), lib_.folder());
    EXPECT_TRUE(std::regex_match(
        file.filename().string(),
        std::regex(R"(Talk clip -5\.0s-2\.0s 1080p 30fps 9x16 1x with blanks \(exported [-0-9]+ [.0-9]+\)\.mp4)")))
        << file;
    EXPECT_EQ(*answer.string_at("take"), "Talk");
    EXPECT_EQ(base::json::to_compact(*answer.find("seconds")), "7.0");
    EXPECT_EQ(answer.find("took_secs")->type(), Value::Type::UInt);
    // replace_extension changes the path it is called on, so each caption path is made from a copy
    // and file stays the .mp4 for the probe below.
    auto srt = fs::path(file).replace_extension("srt");
    // Captions weren't mentioned in the request: unlike export, a clip gets them by default when
    // its take has a transcript.
    EXPECT_EQ(base::json::to_compact(*answer.find("captions")),
              R"([")" + srt.string() + R"(",")" + fs::path(file).replace_extension("vtt").string() + R"("])");
    // Only the first two seconds: the second line is out of the clip.
    EXPECT_NE(read_bytes(srt).find("Hello there."), std::string::npos);
    EXPECT_EQ(read_bytes(srt).find("demo"), std::string::npos);
    Probe clip = probe(file);
    EXPECT_EQ(std::pair(clip.width, clip.height), std::pair(1080, 1920));
    EXPECT_EQ(read_bytes(take / "project.json"), before);
}

TEST_F(ExportTools, AClipFoundFromItsVideoRefreshesThatTakesItem) {
    lib_.add_take("Talk", recording_project());
    fs::path longer = lib_.add_take("Talk more", recording_project());
    const fs::path video = lib_.folder() / "Talk more 1080p 30fps 1x with blanks.mp4";
    // Plain text under a video's name is enough. The clip still comes out as a real picture,
    // because it is made from the take's recording and not cut from this file.
    ASSERT_TRUE(base::write_file(video, "an earlier export"));

    // The longer of the two matching names; no transcript, so no captions.
    Value answer = parse(call("export_clip", R"({"video":")" + video.string() +
                                                 R"(","start":1,"end":3,"aspect":"screen","name":"Short"})"));
    ASSERT_TRUE(answer.string_at("file")) << base::json::to_compact(answer);
    EXPECT_EQ(*answer.string_at("file"), (lib_.folder() / "Short.mp4").string());
    EXPECT_EQ(*answer.string_at("take"), "Talk more");
    EXPECT_EQ(answer.find("captions"), nullptr);
    // "screen" keeps the recording's own 4:3; without an aspect the clip would be upright.
    EXPECT_EQ(std::pair(probe(lib_.folder() / "Short.mp4").width, probe(lib_.folder() / "Short.mp4").height),
              std::pair(1920, 1440));
    auto item = library_item(longer);
    ASSERT_TRUE(item);
    // Looks for the earlier video, not for Short.mp4: the refreshed item also lists exports that
    // already lay in the folder.
    EXPECT_TRUE(std::ranges::any_of(item->files, [&](const auto& f) { return f.path == video; }));
    EXPECT_FALSE(library_item(lib_.take("Talk")));

    // A hyphen after the take's name is no match.
    const std::string hyphen = (lib_.folder() / "Talk-1080p.mp4").string();
    // In "Talk more 1080p" a space follows the take's name; here a hyphen follows "Talk", so
    // neither take is accepted.
    EXPECT_EQ(call("export_clip", R"({"video":")" + hyphen + R"(","start":1,"end":3})"),
              "error: no take beside " + hyphen + " that it was exported from");
}

// Two assistants export the same take with the default name in the same second, each through
// its own `vesperlark mcp`: two files, each answer naming its own, neither replacing the other.
TEST_F(ExportTools, TwoExportsInOneSecondWriteTwoFiles) {
    lib_.add_take("Twice", recording_project());
    // The literals join into a single line, and its line feed is what tells the server that the
    // request is complete, as the pipe stays open behind it.
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"export","arguments":)"
        R"({"take":"Twice","format":"gif","size":640,"fps":10}}})"
        "\n";
    // Each client keeps its end open until it has its answer: a client that leaves cancels
    // its export.
    auto served = [&request] {
        std::string answer;
        auto p = base::Process::spawn({.program = VESPERLARK_BIN,
                                       .arguments = {"mcp"},
                                       .input = base::Stdio::Pipe,
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Null});
        // A server that can't be started or written to gives an empty answer, which the checks on
        // the main thread then report. ASSERT can't be used in a lambda that returns a value.
        if (!p) return answer;
        if (::write(p->input_fd(), request.data(), request.size()) != ssize_t(request.size())) return answer;
        // Read byte by byte, so that reading stops right at the line feed; a closed pipe or an
        // error ends the loop as well, with what came so far.
        char c;
        while (::read(p->output_fd(), &c, 1) == 1 && c != '\n') answer += c;
        // In this order: the end of its input is what makes the server finish, so waiting first
        // would never return.
        p->close_input();
        (void)p->wait();
        return answer;
    };
    // Each thread writes its own element only, and the jthreads join at the end of the block, so
    // the answers can be read after it without a lock.
    std::string answers[2];
    {
        std::jthread first([&] { answers[0] = served(); });
        std::jthread second([&] { answers[1] = served(); });
    }
    // Two answers naming the same file would leave one entry here, and the check for 2 would fail.
    std::set<std::string> files;
    for (const std::string& line : answers) {
        Value answer = parse(line);
        const Value* content = answer.find("result") ? answer["result"].find("content") : nullptr;
        ASSERT_TRUE(content && content->is_array()) << line;
        // The tool's answer is JSON inside JSON: the line is parsed for the protocol's envelope,
        // then the text of its first content item for the file.
        Value inner = parse(*(*content).as_array()[0].string_at("text"));
        ASSERT_TRUE(inner.string_at("file")) << line;
        files.insert(*inner.string_at("file"));
    }
    ASSERT_EQ(files.size(), 2u) << answers[0] << answers[1];
    for (const std::string& file : files) EXPECT_GT(probe(file).width, 0) << file;
    // Two GIFs and nothing else of theirs beside the take: no marker or staged file left.
    auto gifs = library_files(lib_.folder());
    EXPECT_EQ(gifs.size(), 2u);
    for (const auto& entry : fs::directory_iterator(lib_.folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    // When both named their file in the same second, the second name is the first's with " 2"
    // after it; a busy machine may start the two in different seconds, and then each has its
    // own time. (Many reservations of one name at once are the store's tests'.)
    auto first = *files.begin(), second = *std::next(files.begin());
    // The set's order is no help: a space sorts before a dot, so ") 2.gif" comes ahead of ").gif".
    // The length tells them apart, the name with " 2" being two characters longer, and that one
    // becomes b. With equal lengths it doesn't matter which is which.
    const fs::path a = first.size() < second.size() ? first : second;
    const fs::path b = first.size() < second.size() ? second : first;
    const std::regex named(R"(Twice 640px 10fps 1x with blanks \(exported \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)( 2)?\.gif)");
    EXPECT_TRUE(std::regex_match(a.filename().string(), named)) << a;
    EXPECT_TRUE(std::regex_match(b.filename().string(), named)) << b;
    if (a.filename().string().size() != b.filename().string().size())
        EXPECT_EQ(b.filename().string(), a.stem().string() + " 2.gif");
    else
        EXPECT_NE(a.filename(), b.filename());
}

// "sync" and "sync 2" from one file imported twice: the export of "sync 2" is listed with
// "sync 2" only, and "sync" has none.
TEST_F(ExportTools, AnExportBelongsToTheTakeWithTheLongestNameItBeginsWith) {
    lib_.add_take("sync", recording_project());
    lib_.add_take("sync 2", recording_project());
    Value answer = parse(call("export", R"({"take":"sync 2","format":"gif","size":640,"fps":10})"));
    ASSERT_TRUE(answer.string_at("file")) << base::json::to_compact(answer);
    const std::string file = *answer.string_at("file");
    Value listed = parse(call("list_takes", "{}"));
    ASSERT_TRUE(listed.is_object() || listed.is_array()) << base::json::to_compact(listed);
    const std::string text = base::json::to_compact(listed);
    // Either form is accepted, a bare list or an object that holds it under takes.
    Value takes = listed.is_object() ? listed["takes"] : listed;
    int claims = 0;
    for (const Value& take : takes.as_array()) {
        const std::string name = *take.string_at("take");
        const std::string exported = base::json::to_compact(*take.find("exported"));
        // Searched for in the compact text, so it doesn't matter how an entry of exported is
        // built, only that it has the file's name.
        const bool has = exported.find(fs::path(file).filename().string()) != std::string::npos;
        if (name == "sync") {
            EXPECT_FALSE(has) << text;
        }
        if (name == "sync 2") {
            EXPECT_TRUE(has) << text;
        }
        // Adds 1 for each take that lists the file. A total of 1 also catches a claim by a take
        // other than the two named above.
        claims += has;
    }
    EXPECT_EQ(claims, 1) << text;
}
