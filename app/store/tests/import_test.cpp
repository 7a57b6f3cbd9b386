// Importing outside videos with the real ffmpeg, on fixtures it makes in the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>

#include "app/store/import.hpp"
#include "app/store/library.hpp"
#include "base/file.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using store_test::Environment;
using store_test::make_video;
using store_test::run_ok;

namespace {

// Both refusal tests compare against this exact text, so a sound file, a folder, a missing path
// and a URL must all end in the same sentence.
const std::string not_a_video = "That file isn't a video ffmpeg can read.";

// The fixture keeps the sources and the library in separate folders under one temporary root, so
// what an import leaves behind can be checked without the source videos getting in the way.
class Import : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = store_test::make_temp_dir("import");
        library_ = root_ / "lib";
        sources_ = root_ / "sources";
        fs::create_directories(sources_);
        // The library folder is named here but not created, so the first import in a test also has
        // to make it.
        env_.set("VESPERLARK_LIBRARY", library_.string());
    }
    void TearDown() override { fs::remove_all(root_); }

    // Names are kept in the order the scan gives them, so comparing this list checks the sorting
    // as well as the contents.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const auto& take : store::scan_takes()) names.push_back(take.name);
        return names;
    }
    // A library that was not created counts as empty too. The existence check comes first because
    // `fs::is_empty` throws for a missing path. Hidden entries count as contents, so a dotted
    // temporary left behind makes this false.
    bool library_is_empty() {
        std::error_code ec;
        return !fs::exists(library_, ec) || fs::is_empty(library_);
    }

    fs::path root_;
    fs::path library_;
    fs::path sources_;
    Environment env_;
};

// A loopback port that would notice anyone connecting to it.
class Listener {
public:
    Listener() {
        // Close-on-exec keeps the listening socket out of the ffmpeg processes started during the
        // test, so it belongs to this process alone.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        // The address was bound with port 0, which lets the kernel choose a free port. The chosen
        // number has to be read back before a URL can name it.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // A listening socket polls as readable once a connection waits to be accepted. Nothing here
    // accepts one, so an earlier connection stays queued and can still be seen later. The zero
    // timeout makes this a check of the present state, without waiting.
    bool was_reached() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Importing one file three times must give three takes: the first has the bare name and the later
// ones count up from 2.
TEST_F(Import, AVideoBecomesATakeNamedAfterItsFile) {
    fs::path source = sources_ / "demo.mp4";
    make_video(source, "320x240", 2);
    std::vector<fs::path> folders;
    for (int i = 0; i < 3; ++i) {
        auto folder = store::import_take(source);
        ASSERT_TRUE(folder.has_value()) << folder.error().message;
        folders.push_back(*folder);
    }
    EXPECT_EQ(folders, (std::vector<fs::path>{library_ / "demo", library_ / "demo 2", library_ / "demo 3"}));
    for (const auto& folder : folders) {
        // The take's video must be the same bytes as the source. It is called screen.mov even
        // though an mp4 went in, so the import copies without converting.
        run_ok("cmp", {source.string(), (folder / "screen.mov").string()});
        auto project = core::Project::load(folder / "project.json");
        ASSERT_TRUE(project.has_value()) << project.error().message;
        // Exact comparison works here because two seconds is printed as 00:00:02.00 and 2.0 has an
        // exact binary form.
        EXPECT_EQ(project->duration, 2.0);
        EXPECT_EQ(project->width, 320u);
        EXPECT_EQ(project->height, 240u);
        EXPECT_TRUE(project->zooms.empty());
    }
    // The listing runs from the greatest name down. "demo" is a prefix of the numbered names and
    // therefore sorts below them, which puts it last.
    EXPECT_EQ(listed(), (std::vector<std::string>{"demo 3", "demo 2", "demo"}));
}

// The project must hold the size as the video is shown, not as its frames are stored: 320x240
// turned by 90 degrees gives 240x320.
TEST_F(Import, ARotatedVideoHasItsSidesSwapped) {
    make_video(sources_ / "plain.mov", "320x240", 1, false);
    // Stream copy leaves the stored frames at 320x240 and adds just the rotation to the file's
    // metadata, so the import can learn of the turn from ffmpeg's description alone.
    run_ok("ffmpeg", {"-v", "error", "-i", (sources_ / "plain.mov").string(), "-c", "copy", "-metadata:s:v:0",
                      "rotate=90", (sources_ / "Phone clip.mov").string()});
    auto folder = store::import_take(sources_ / "Phone clip.mov");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, library_ / "Phone clip");
    auto project = core::Project::load(*folder / "project.json");
    ASSERT_TRUE(project.has_value());
    EXPECT_EQ(project->width, 240u);
    EXPECT_EQ(project->height, 320u);
    EXPECT_EQ(project->duration, 1.0);
    // The rotation changes the numbers in the project and not the video, which is still copied
    // byte for byte.
    run_ok("cmp", {(sources_ / "Phone clip.mov").string(), (*folder / "screen.mov").string()});
}

// Each source fails for a different reason: sound without a picture, a single still, plain text, a
// folder and a path that doesn't exist. The caller gets one message for all five, and the library
// must stay empty.
TEST_F(Import, WhatIsNotAVideoIsRefusedAndLeavesNothing) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                      (sources_ / "voice.m4a").string()});
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                      (sources_ / "still.png").string()});
    std::ofstream(sources_ / "notes.mp4") << "not a video at all";
    // A folder whose name ends in .mp4 shows that the extension alone doesn't make something a
    // video.
    fs::create_directories(sources_ / "folder.mp4");
    const fs::path refused[] = {sources_ / "voice.m4a", sources_ / "still.png", sources_ / "notes.mp4",
                                sources_ / "folder.mp4", sources_ / "missing.mp4"};
    for (const auto& source : refused) {
        auto folder = store::import_take(source);
        ASSERT_FALSE(folder.has_value()) << source;
        EXPECT_EQ(folder.error().message, not_a_video) << source;
    }
    EXPECT_TRUE(library_is_empty());
}

// The source is to be taken as the name of a local file, even when its text has a form that ffmpeg
// would read as a protocol or its contents are a playlist that leads elsewhere.
TEST_F(Import, ATextCannotMakeFfmpegFetchOrReadAnythingElse) {
    // The listener has to exist before the URL is built, because its port is known once the socket
    // is bound.
    Listener listener;
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/clip.mp4";
    make_video(sources_ / "a.mp4", "64x48", 1, false);
    // A playlist in a video's clothing that points at the network.
    std::ofstream(sources_ / "playlist.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" << url
                                             << "\n#EXT-X-ENDLIST\n";
    // The concat and subfile texts point at a.mp4, which is a real video. If ffmpeg followed them
    // the import could succeed, so a refusal shows that they were not opened as protocols. The
    // playlist is a file that does exist, and there it is the contents that must not be followed.
    const std::string sources[] = {url, "concat:" + (sources_ / "a.mp4").string() + "|" + (sources_ / "a.mp4").string(),
                                   "subfile,,start,0,end,0,,:" + (sources_ / "a.mp4").string(),
                                   (sources_ / "playlist.mp4").string()};
    for (const auto& source : sources) {
        auto folder = store::import_take(source);
        ASSERT_FALSE(folder.has_value()) << source;
        EXPECT_EQ(folder.error().message, not_a_video) << source;
    }
    // One check after the loop covers the four sources, since a connection made by an earlier one
    // would still be waiting in the queue.
    EXPECT_FALSE(listener.was_reached());
    EXPECT_TRUE(library_is_empty());
}

// Control characters inside a name become dashes, while blanks and dots at its start are dropped.
// When nothing remains the take is called "Imported".
TEST_F(Import, ANameWithATabOrOtherControlsStillFindsAName) {
    make_video(sources_ / "a\tb.mp4", "64x48", 1, false);
    // The bytes C2 85 are one character, the control U+0085, so they must turn into a single dash:
    // x, 01, y, U+0085, z becomes "x-y-z". Replacing byte by byte would give two dashes there.
    fs::copy_file(sources_ / "a\tb.mp4", sources_ / "x\x01y\xC2\x85z.mp4");
    fs::copy_file(sources_ / "a\tb.mp4", sources_ / ". .hidden.mp4");
    fs::copy_file(sources_ / "a\tb.mp4", sources_ / "\t.mp4");
    struct Case {
        fs::path source;
        std::string take;
    };
    // The order of the rows matters because the library is kept between them: the second row
    // imports the first row's file again and so gets "a-b 2". A lone tab gives "Imported" and not
    // "-", so blanks at the ends are trimmed before controls are replaced.
    const Case cases[] = {
        {sources_ / "a\tb.mp4", "a-b"},
        {sources_ / "a\tb.mp4", "a-b 2"},
        {sources_ / "x\x01y\xC2\x85z.mp4", "x-y-z"},
        {sources_ / ". .hidden.mp4", "hidden"},
        {sources_ / "\t.mp4", "Imported"},
    };
    for (const auto& c : cases) {
        auto folder = store::import_take(c.source);
        ASSERT_TRUE(folder.has_value()) << c.source << ": " << folder.error().message;
        EXPECT_EQ(*folder, library_ / c.take);
    }
}

// A number can be added to a name that already fills the limit only by shortening the name, and
// the cut must fall between characters.
TEST_F(Import, ANameAsLongAsTheFileSystemTakesIsNumberedWithinIt) {
    // 85 characters of three bytes: a file name of 255 bytes, which leaves no room for " 2".
    std::string name;
    for (int i = 0; i < 85; ++i) name += "\xE5\xBD\xB1";
    // The expected names below are worked out for 255 bytes, so the test stops here on a file
    // system with another limit.
    ASSERT_EQ(store::take_name_byte_limit(), 255u) << "the fixture assumes the usual limit";
    make_video(sources_ / "short.mp4", "64x48", 1, false);
    fs::rename(sources_ / "short.mp4", sources_ / name);
    auto first = store::import_take(sources_ / name);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto second = store::import_take(sources_ / name);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*first, library_ / name);
    // The suffix " 2" takes 2 of the 255 bytes and leaves 253. That holds 84 characters of three
    // bytes, 252 in all, so the name is 254 bytes long. Cutting at 253 exactly would split the
    // 85th character.
    EXPECT_EQ(*second, library_ / (name.substr(0, 84 * 3) + " 2"));
    EXPECT_EQ(listed().size(), 2u);
}

// With a regular file standing where the library should be, no folder can be made below it. The
// error must say which step failed and then give the system's own reason.
TEST_F(Import, TheFolderCantBeMade) {
    make_video(sources_ / "demo.mp4", "64x48", 1, false);
    std::ofstream(root_ / "a file") << "x";
    env_.set("VESPERLARK_LIBRARY", (root_ / "a file").string());
    auto folder = store::import_take(sources_ / "demo.mp4");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, "Making the take's folder: Not a directory (os error 20)");
}

// A copy that breaks off partway must be reported and must not leave a take, or a hidden
// temporary, in the library.
TEST_F(Import, AFailedCopyLeavesNoFolder) {
    // A process of its own whose files may not grow past 1000 bytes: the copy fails.
    make_video(sources_ / "big.mp4", "320x240", 2);
    fs::path home = root_ / "home";
    fs::create_directories(home);
    // The limit is passed to a separate probe process through its environment, so this process can
    // still write its own fixtures.
    auto ran = base::run({.program = LIBRARY_PROBE,
                          .arguments = {"import", (sources_ / "big.mp4").string()},
                          .environment = {{"VESPERLARK_LIBRARY", library_.string()},
                                          {"PROBE_FILE_SIZE_LIMIT", "1000"}}});
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->output, "error: Copying the video: File too large (os error 27)\n");
    EXPECT_TRUE(library_is_empty());
}

// This covers the whole path without the library variable: the videos folder is read from the
// user's settings, the take is made there, and a second process finds it again.
TEST_F(Import, InATemporaryHomeTheTakeLandsInTheVideosFolder) {
    fs::path home = root_ / "home";
    fs::create_directories(home / ".config");
    // `$HOME` is written literally, as in a real user-dirs.dirs, so the lookup has to expand it
    // against the HOME given to the probe.
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    make_video(sources_ / "Screen Demo.mp4", "320x240", 1);
    std::vector<std::pair<std::string, std::string>> environment = {
        {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()}};
    // The fixture has already set VESPERLARK_LIBRARY in this process. It has to be unset for the
    // child, or the child could take that folder and the default lookup would not be tested.
    auto spawn = [&](std::vector<std::string> arguments) {
        auto process = base::Process::spawn({.program = LIBRARY_PROBE,
                                             .arguments = std::move(arguments),
                                             .environment = environment,
                                             .unset_environment = {"VESPERLARK_LIBRARY"}});
        EXPECT_TRUE(process.has_value());
        return store_test::output_to_end(*process);
    };
    EXPECT_EQ(spawn({"import", (sources_ / "Screen Demo.mp4").string()}),
              (home / "Videos/Vesperlark/Screen Demo").string() + "\n");
    // The scan runs in a new process, so it has to work out the library folder again from the same
    // home and arrive at the same place.
    EXPECT_EQ(spawn({"scan"}), "Screen Demo\n");
    run_ok("cmp", {(sources_ / "Screen Demo.mp4").string(), (home / "Videos/Vesperlark/Screen Demo/screen.mov").string()});
}

// The base name is the stem after unusable characters have become dashes, blanks and leading dots
// have been trimmed and the length has been cut to 90 characters.
TEST(ImportNames, TheBaseNameComesFromTheStem) {
    std::string long_stem(120, 'a');
    long_stem.replace(0, 3, "\xC3\xA9z");  // a two-byte character counts once
    // The three replaced bytes hold two characters, a two-byte letter and z, so 90 characters take
    // 91 bytes. A cut that counted bytes would come out one character short.
    std::string first_90 = long_stem.substr(0, 91);
    struct Case {
        fs::path source;
        std::string base;
    };
    // The stem of ".mp4" is ".mp4" itself and loses its dot, while the stem of "...mov" is ".."
    // and loses everything. With 89 b's, two blanks and a c, the cut at 90 leaves one blank at the
    // end, so trimming is needed after the cut as well. A trailing slash is passed over, which
    // makes "/videos/" give "videos".
    const Case cases[] = {
        {"/videos/demo.mp4", "demo"},
        {"/videos/.mp4", "mp4"},
        {"/videos/...mov", "Imported"},
        {"/videos/my.clip.final.mkv", "my.clip.final"},
        {"/videos/a:b*c?.mp4", "a-b-c-"},
        {"/videos/  spaced  .mp4", "spaced"},
        {"/videos/" + long_stem + ".mp4", first_90},
        {"/videos/" + std::string(89, 'b') + "  c.mp4", std::string(89, 'b')},
        {"/videos/a\tb.mp4", "a-b"},
        {"/videos/. . .x.mp4", "x"},
        {"/videos/", "videos"},
        {"/", "Imported"},
        {"/videos/..", "Imported"},
        {"/videos/noext", "noext"},
    };
    for (const auto& c : cases) EXPECT_EQ(store::import_base_name(c.source), c.base) << c.source;
}

// A candidate is the base name for n = 1 and the base name with a blank and the number from 2 on.
// The suffix is kept whole and the base gives way to it.
TEST(ImportNames, CandidatesKeepWithinTheByteLimit) {
    const std::string kanji = "\xE6\xBC\xA2";  // three bytes
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string base;
        uint64_t n;
        size_t limit;
        std::string candidate;
    };
    // The suffix " 100" takes 4 bytes and leaves 251, room for 83 characters of three bytes (249).
    // In the mixed row 253 bytes remain, 86 go to the a's and the blank, and the other 167 hold 55
    // characters. With a limit of 8, " 2" leaves 6 bytes: the last character of "abc " plus three
    // bytes doesn't fit, and the blank before it goes too.
    const Case cases[] = {
        {"demo", 1, 255, "demo"},
        {"demo", 2, 255, "demo 2"},
        {"demo", 12, 255, "demo 12"},
        {times(kanji, 85), 1, 255, times(kanji, 85)},
        {times(kanji, 85), 2, 255, times(kanji, 84) + " 2"},
        {times(kanji, 85), 100, 255, times(kanji, 83) + " 100"},
        {times(kanji, 90), 1, 255, times(kanji, 85)},  // the first candidate is cut too
        {times("a", 85) + " " + times(kanji, 56), 2, 255, times("a", 85) + " " + times(kanji, 55) + " 2"},
        {"abc " + kanji, 2, 8, "abc 2"},  // the blank left before the cut is trimmed
    };
    for (const auto& c : cases) {
        std::string got = store::take_name_candidate(c.base, c.n, c.limit);
        EXPECT_EQ(got, c.candidate) << c.base << " " << c.n;
        EXPECT_LE(got.size(), c.limit) << c.base << " " << c.n;
    }
}

// The parser works on the text ffmpeg prints about a file. It needs a positive duration and a
// video stream with a usable size, and gives nothing if either is missing.
TEST(ImportProbe, TheDescriptionIsRead) {
    // The line holds 0x1 and 0x31637661 ahead of the real size. Both look like width x height, so
    // a zero side must not be accepted. The line ends in CR LF, which must not disturb the
    // reading.
    const std::string stream = "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
                               "1920x1080 [SAR 1:1 DAR 16:9], 30 fps\r\n";
    struct Case {
        std::string text;
        std::optional<std::tuple<double, uint32_t, uint32_t>> probe;
    };
    // 00:01:02.50 is 60 + 2.5 = 62.5 seconds. A turn of -90 or 270 degrees swaps the sides,
    // whichever of the two forms reports it. 00:02 lacks the hours and is refused, as is a
    // duration of zero. Plus signs before the numbers are accepted, and 99999999999 doesn't fit 32
    // bits, so that pair is skipped and the 64x48 after it is used.
    const Case cases[] = {
        {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s\n" + stream, std::tuple{62.5, 1920u, 1080u}},
        {"  Duration: 00:01:02.50, start: 0\n" + stream + "    displaymatrix: rotation of -90.00 degrees\n",
         std::tuple{62.5, 1080u, 1920u}},
        {"  Duration: 00:00:05.03,\n" + stream + "      rotate          : 270\n", std::tuple{5.03, 1080u, 1920u}},
        {"  Duration: 01:00:00.00, start: 0.0\n" + stream, std::tuple{3600.0, 1920u, 1080u}},
        {"  Duration: 01:00:00.00\n" + stream, std::nullopt},  // the duration runs on to the first comma
        {"  Duration: N/A, bitrate: N/A\n" + stream, std::nullopt},
        {"  Duration: 00:00:00.00,\n" + stream, std::nullopt},
        {"  Duration: 00:02,\n" + stream, std::nullopt},
        {"  Duration: 00:00:02.00,\n  Stream #0:0: Audio: aac, 44100 Hz\n", std::nullopt},
        {"  Duration: 00:00:02.00,\n  Stream #0:0: Video: h264, 0x1080\n", std::nullopt},
        {"  Duration: 00:00:02.00,\n  Stream #0:0: Video: rawvideo, +64x+48, 25 fps\n", std::tuple{2.0, 64u, 48u}},
        {"  Duration: 00:00:02.00,\n  Stream #0:0: Video: rawvideo, 99999999999x2, 64x48\n", std::tuple{2.0, 64u, 48u}},
        {stream, std::nullopt},
    };
    for (const auto& c : cases) {
        auto probe = store::parse_video_description(c.text);
        if (!c.probe) {
            EXPECT_FALSE(probe.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(probe.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(probe->duration, std::get<0>(*c.probe));
        EXPECT_EQ(probe->width, std::get<1>(*c.probe));
        EXPECT_EQ(probe->height, std::get<2>(*c.probe));
    }
    // The returned line keeps its leading blanks but loses both bytes of its CR LF ending, hence
    // the two bytes cut from the expected text.
    EXPECT_EQ(store::find_video_stream_line("a\n" + stream), stream.substr(0, stream.size() - 2));
}
