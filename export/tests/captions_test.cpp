/*
 * Checks the caption side of an export against files on disk and an installed ffmpeg. The
 * write_caption_files tests set up a take folder in a temporary library, pass a TimeMap of the
 * kept ranges and a captions mode, then look at both the result and what lies in the folder.
 * Caption files come back staged, so commit() has to run before they can be read under their final
 * names. Burned captions are read from the private folder that the result owns.
 */
#include "export/captions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.hpp"
#include "core/captions.hpp"
#include "core/chapters.hpp"
#include "core/transcript.hpp"
#include "export/tests/export_test_support.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

// SubtitlesFilterTest expects this program to have the subtitles filter, so the tests need an
// ffmpeg built with libass at this path.
const fs::path ffmpeg = "/usr/bin/ffmpeg";

core::Transcript transcript_with(size_t chapters) {
    core::Transcript t{.language = "en", .model = "test"};
    // The first two segments end before 10 s and the third starts at 40 s, so a cut from 10 to 20
    // s leaves the first two where they are and moves the third.
    t.segments = {{0.5, 2.0, "Hello there.", std::nullopt},
                  {3.0, 5.5, "This is the export.", std::nullopt},
                  {40.0, 42.0, "Much later.", std::nullopt}};
    // Chapters start 30 s apart from zero: four of them are Part 1 to Part 4 at 0, 30, 60 and 90
    // s.
    for (size_t i = 0; i < chapters; ++i) t.chapters.push_back({double(i) * 30, "Part " + std::to_string(i + 1)});
    return t;
}

// A stand-in for an ffmpeg built without libass: its filter list names "subtitles" only in
// a description.
fs::path ffmpeg_without_libass(const fs::path& folder) {
    fs::path program = folder / "ffmpeg";
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a path.
    EXPECT_TRUE(base::write_file(program,
                                 "#!/bin/sh\n"
                                 "echo 'Filters:'\n"
                                 "echo ' ... ass               V->V       Render ASS subtitles onto input video.'\n"
                                 "echo ' ... scale             V->V       Not subtitles but scaling.'\n"
                                 "echo ' T.. drawtext          V->V       subtitles of a kind'\n"));
    // A script needs the execute bit before it can be run as a program.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Only the last extension gives way: "Demo 1.5x.mp4" becomes "Demo 1.5x.srt", with the dot inside
// the name kept. A path that ends in a slash has no file name, so the companion is the bare suffix
// in that folder.
TEST(CaptionFiles, CompanionPaths) {
    struct Case {
        fs::path output;
        std::array<fs::path, 3> paths;
    };
    const std::vector<Case> cases{
        {"/videos/Take 1 4K.mp4", {"/videos/Take 1 4K.srt", "/videos/Take 1 4K.vtt", "/videos/Take 1 4K.chapters.txt"}},
        {"clip.gif", {"clip.srt", "clip.vtt", "clip.chapters.txt"}},
        {"/videos/Demo 1.5x.mp4", {"/videos/Demo 1.5x.srt", "/videos/Demo 1.5x.vtt", "/videos/Demo 1.5x.chapters.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ex::caption_file_paths(c.output), c.paths) << c.output;
    EXPECT_EQ(ex::caption_file_paths("/videos/")[2], fs::path("/videos/.chapters.txt"));
}

// The filter has to be found by its name, not by the word appearing anywhere in the list. A
// program that can't be started counts as one without the filter.
TEST(CaptionFiles, SubtitlesFilterTest) {
    TempFolder folder("filters");
    EXPECT_TRUE(ex::has_subtitles_filter(ffmpeg));
    EXPECT_FALSE(ex::has_subtitles_filter(ffmpeg_without_libass(folder.path())));
    EXPECT_FALSE(ex::has_subtitles_filter(folder / "no-such-ffmpeg"));
}

// The colour conversion is there with or without captions, and comes after them when they are
// drawn. The filter names captions.srt without a folder, so ffmpeg has to run in the folder that
// holds that file.
TEST(CaptionFiles, BurnFilter) {
    EXPECT_EQ(ex::caption_burn_filter(false), "scale=out_color_matrix=bt709:out_range=tv");
    EXPECT_EQ(ex::caption_burn_filter(true),
              "subtitles=captions.srt:force_style='FontName=Arial,FontSize=16,Bold=1,PrimaryColour=&H00FFFFFF,"
              "OutlineColour=&H66000000,BackColour=&H66000000,BorderStyle=3,Outline=6,Shadow=0,MarginV=22',"
              "scale=out_color_matrix=bt709:out_range=tv");
}

TEST(CaptionFiles, WithoutTranscriptNothingIsWritten) {
    TempFolder folder("no-transcript");
    const fs::path take = folder / "Demo";
    fs::create_directories(take);
    const fs::path output = folder / "Demo 1080p.mp4";
    const std::vector<core::Range> kept{{0, 60}};
    const std::string message = "The take has no transcript yet: transcribe it before exporting captions.";

    auto missing = ex::write_caption_files(take, core::TimeMap(kept, 1), output, ex::CaptionsMode::Files, ffmpeg);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, message);

    // A transcript that exists but has no segments gets the same answer as a missing one, here in
    // the other captions mode.
    core::Transcript empty{.language = "en", .model = "test"};
    ASSERT_TRUE(empty.to_json(take / "transcript.json"));
    auto no_segments = ex::write_caption_files(take, core::TimeMap(kept, 1), output, ex::CaptionsMode::Burned, ffmpeg);
    ASSERT_FALSE(no_segments);
    EXPECT_EQ(no_segments.error().message, message);
    // The take folder is the one entry: neither refusal left a companion or a temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // With captions off the same empty transcript is no error, and the result holds neither staged
    // files nor a burn folder.
    auto off = ex::write_caption_files(take, core::TimeMap(kept, 1), output, ex::CaptionsMode::Off, ffmpeg);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->files.empty());
    EXPECT_FALSE(off->burn_folder);
}

TEST(CaptionFiles, FilesAreStagedAndPutInPlaceTogether) {
    TempFolder folder("staged");
    const fs::path take = folder / "Demo";
    fs::create_directories(take);
    const fs::path output = folder / "Demo 1080p.mp4";
    const auto [srt, vtt, chapters] = ex::caption_file_paths(output);
    const std::vector<core::Range> kept{{0, 10}, {20, 200}};

    struct Case {
        size_t chapters;
        bool chapter_list;
    };
    // Two chapters are too few for a chapter list and four are enough, so chapters.txt is expected
    // in the second round only.
    for (const Case c : {Case{2, false}, Case{4, true}}) {
        core::Transcript transcript = transcript_with(c.chapters);
        ASSERT_TRUE(transcript.to_json(take / "transcript.json"));
        // An earlier export's files stay until this one is put in place.
        ASSERT_TRUE(base::write_file(srt, "earlier"));
        auto written = ex::write_caption_files(take, core::TimeMap(kept, 2), output, ex::CaptionsMode::Files, ffmpeg);
        ASSERT_TRUE(written) << written.error().message;
        // Before commit() the old text is still under the final name and the new VTT has not
        // appeared, which shows that the writing went to other names.
        EXPECT_EQ(*base::read_file(srt), "earlier");
        EXPECT_FALSE(fs::exists(vtt));
        ASSERT_TRUE(written->files.commit());

        auto segments = core::segments_on_timeline(transcript, kept, 2);
        EXPECT_EQ(*base::read_file(srt), core::write_srt(segments));
        EXPECT_EQ(*base::read_file(vtt), core::write_vtt(segments));
        EXPECT_EQ(fs::exists(chapters), c.chapter_list) << c.chapters;
        if (c.chapter_list) {
            EXPECT_EQ(*base::read_file(chapters),
                      core::chapter_lines(core::chapters_on_timeline(transcript, kept, 2)));
        }
        // Each round has to start without companions, or a file left from the one before would
        // pass for a new one. The check of the whole folder below relies on this too.
        fs::remove(srt);
        fs::remove(vtt);
        fs::remove(chapters);
    }
    // Files not put in place leave nothing behind.
    {
        // The result goes out of scope without a commit(), so the destructor of its staged files
        // removes the temporaries.
        auto written = ex::write_caption_files(take, core::TimeMap(kept, 1), output, ex::CaptionsMode::Files, ffmpeg);
        ASSERT_TRUE(written);
    }
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "Demo") << entry.path();
}

// Two exports of one take are alive at once, so the folders must differ and removing one must not
// touch the other.
TEST(CaptionFiles, BurnedCaptionsGetAPrivateFolder) {
    TempFolder folder("burned");
    const fs::path take = folder / "Demo";
    fs::create_directories(take);
    ASSERT_TRUE(transcript_with(0).to_json(take / "transcript.json"));
    const std::vector<core::Range> kept{{0, 60}};

    const core::TimeMap timeline(kept, 1);
    auto first = ex::write_caption_files(take, timeline, folder / "a.mp4", ex::CaptionsMode::Burned, ffmpeg);
    auto second = ex::write_caption_files(take, timeline, folder / "b.mp4", ex::CaptionsMode::Burned, ffmpeg);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->burn_folder && second->burn_folder);
    const fs::path one = first->burn_folder->path();
    EXPECT_NE(one, second->burn_folder->path());
    EXPECT_TRUE(one.filename().string().starts_with("vesperlark-captions-")) << one;
    struct stat st{};
    ASSERT_EQ(::stat(one.c_str(), &st), 0);
    // Only the owner may read, write or enter the folder: the mask 0777 keeps the permission bits
    // and drops the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto text = base::read_file(one / "captions.srt");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, core::write_srt(core::segments_on_timeline(transcript_with(0), kept, 1)));
    first->burn_folder->remove();
    EXPECT_FALSE(fs::exists(one));
    EXPECT_TRUE(fs::exists(second->burn_folder->path() / "captions.srt"));
}

// The call fails, yet the companions are already under their final names. The caller gets no
// record to commit in this case, so they must have been put in place before the error was
// returned. Three chapters are enough for the chapter list to be among them.
TEST(CaptionFiles, WithoutLibassTheFilesStay) {
    TempFolder folder("no-libass");
    const fs::path take = folder / "Demo";
    fs::create_directories(take);
    ASSERT_TRUE(transcript_with(3).to_json(take / "transcript.json"));
    const fs::path output = folder / "Demo.mp4";
    auto burned = ex::write_caption_files(take, core::TimeMap({{0, 60}}, 1), output,
                                          ex::CaptionsMode::Burned, ffmpeg_without_libass(folder.path()));
    ASSERT_FALSE(burned);
    EXPECT_EQ(burned.error().message,
              "This ffmpeg can't draw captions (it was built without libass). The caption files were written.");
    for (const fs::path& companion : ex::caption_file_paths(output)) EXPECT_TRUE(fs::exists(companion)) << companion;
}

// The "missing" folder is never created, so the first companion can't be written. The message must
// name Demo.srt, the file asked for, and not the temporary name used for writing.
TEST(CaptionFiles, AFailedWriteNamesTheFile) {
    TempFolder folder("unwritable");
    const fs::path take = folder / "Demo";
    fs::create_directories(take);
    ASSERT_TRUE(transcript_with(0).to_json(take / "transcript.json"));
    const fs::path output = folder / "missing" / "Demo.mp4";
    auto written = ex::write_caption_files(take, core::TimeMap({{0, 60}}, 1), output,
                                           ex::CaptionsMode::Files, ffmpeg);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with("Writing " + (folder / "missing" / "Demo.srt").string() +
                                                    ": No such file or directory"))
        << written.error().message;
}

}  // namespace
