// Caption files as other programs read them: ffmpeg's srt and webvtt demuxers (through
// ffprobe), and Debian's python3-srt and python3-webvtt.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.hpp"
#include "core/tests/temp_dir.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "core/captions.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

// One caption as a reader reports it. Times are whole milliseconds, so the readers' cues can be
// compared exactly with ==.
struct Cue {
    int64_t start_ms;
    int64_t end_ms;
    std::string text;
    bool operator==(const Cue&) const = default;
};

// Lets GoogleTest print a cue in a failed comparison instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Cue& c) {
    return os << "[" << c.start_ms << ", " << c.end_ms << ", \"" << c.text << "\"]";
}

// The bytes of ffprobe's hex dump ("00000000: 4869 2074  Hi t").
std::string from_hex_dump(const std::string& dump) {
    std::string out;
    size_t line = 0;
    while (line < dump.size()) {
        size_t end = dump.find('\n', line);
        if (end == std::string::npos) end = dump.size();
        std::string_view row(dump.data() + line, end - line);
        // The offset's eight digits, the colon and a blank take 10 characters; a row no longer
        // than that, such as an empty first one, holds no bytes.
        if (row.size() > 10) {
            // Sixteen bytes fill 40 columns, eight groups of four digits and a blank. Stopping
            // there keeps out the printable text on the right, where a letter such as 'a' would
            // pass for a digit.
            std::string_view hex = row.substr(10, std::min<size_t>(40, row.size() - 10));
            std::string digits;
            for (char c : hex)
                if (c != ' ') digits += c;
            // Two digits make a byte, so "4869" becomes "Hi". Bytes are appended as they come,
            // which lets a UTF-8 character run over from one row to the next.
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
        }
        line = end + 1;
    }
    return out;
}

std::vector<Cue> read_with_ffmpeg(const fs::path& file) {
    auto r = base::run({.program = "ffprobe",
                        .arguments = {"-v", "error", "-show_packets", "-show_data", "-show_entries",
                                      "packet=pts,duration,data:stream=time_base", "-of", "json", file.string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->errors : r.error().message);
    // EXPECT_TRUE records the failure but goes on, so this return keeps the output of a failed run
    // from being parsed.
    if (!r || !r->status.success()) return {};
    auto json = base::json::parse(r->output);
    EXPECT_TRUE(json.has_value());
    // With a time base of 1/1000 the packets' numbers are milliseconds already and need no
    // conversion.
    EXPECT_EQ(*json->find("streams")->as_array()[0].string_at("time_base"), "1/1000");
    std::vector<Cue> cues;
    for (const auto& p : json->find("packets")->as_array()) {
        int64_t pts = static_cast<int64_t>(p.find("pts")->as_double());
        int64_t duration = static_cast<int64_t>(p.find("duration")->as_double());
        // A packet has a duration and no end: 1500 with 1750 gives a cue that ends at 3250.
        cues.push_back({pts, pts + duration, from_hex_dump(*p.string_at("data"))});
    }
    return cues;
}

std::vector<Cue> read_with_python(const char* kind, const fs::path& file) {
    // The full path picks the system's interpreter, the one Debian's packages are installed for.
    // The script must print an array of [start, end, text] with times in milliseconds.
    auto r = base::run({.program = "/usr/bin/python3",
                        .arguments = {std::string(SOURCE_DIR) + "/core/tests/read_captions.py", kind, file.string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->errors : r.error().message);
    if (!r || !r->status.success()) return {};
    auto json = base::json::parse(r->output);
    EXPECT_TRUE(json.has_value()) << r->output;
    std::vector<Cue> cues;
    for (const auto& c : json->as_array()) {
        const auto& a = c.as_array();
        cues.push_back({static_cast<int64_t>(a[0].as_double()), static_cast<int64_t>(a[1].as_double()),
                        a[2].as_string()});
    }
    return cues;
}

}  // namespace

TEST(CaptionReaders, SameCuesInFfmpegAndPython) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::vector<Cue> cues;
    };
    // A start of -0.4 s is written as 0, the blank segment gives no cue, labels appear only when
    // both speakers occur, and 3726.0005 s rounds up to 3726001 ms.
    const Case cases[] = {
        {"two speakers, an empty segment, an hour and more",
         {{-0.4, 1.5, "  Hi there, \"friend\" ", Speaker::You},
          {1.5, 2.0, " \t ", Speaker::Guest},
          {1.5, 3.25, "\u00c7a va ? \U0001F44B", Speaker::Guest},
          {61.5, 3725.25, "It's fine, done.", std::nullopt},
          {3725.25, 3726.0005, "line one\nline two", Speaker::You}},
         {{0, 1500, "[You] Hi there, \"friend\""},
          {1500, 3250, "[Guest] \u00c7a va ? \U0001F44B"},
          {61500, 3725250, "It's fine, done."},
          {3725250, 3726001, "[You] line one\nline two"}}},
        {"one speaker: no labels",
         {{0, 1, "Hello", Speaker::You}, {1.25, 2.5, "world", Speaker::You}},
         {{0, 1000, "Hello"}, {1250, 2500, "world"}}},
    };
    fs::path dir = fresh_temp_dir("caption_readers");
    int n = 0;
    for (const Case& c : cases) {
        fs::path srt = dir / ("captions" + std::to_string(n) + ".srt");
        fs::path vtt = dir / ("captions" + std::to_string(n) + ".vtt");
        ++n;
        ASSERT_TRUE(base::write_file(srt, write_srt(c.segments)));
        ASSERT_TRUE(base::write_file(vtt, write_vtt(c.segments)));
        EXPECT_EQ(read_with_ffmpeg(srt), c.cues) << c.what << " (ffmpeg, srt)";
        EXPECT_EQ(read_with_ffmpeg(vtt), c.cues) << c.what << " (ffmpeg, webvtt)";
        EXPECT_EQ(read_with_python("srt", srt), c.cues) << c.what << " (python3-srt)";
        EXPECT_EQ(read_with_python("vtt", vtt), c.cues) << c.what << " (python3-webvtt)";
    }
}
