// The file chooser's filter for a file input's accept list: the name a person reads in the
// chooser, and the files GTK's own filter lets through.

#include <gtest/gtest.h>

#include "ui/window.hpp"

namespace {

TEST(FileFilter, IsNamedForWhatItLetsThrough) {
    struct Case {
        const char* accept;
        const char* name;
    };
    // A kind gives its name only when all entries belong to it: .mp4 with .mp3, or with the
    // unknown .xyz, falls back to the general name. Case and spaces around an entry don't count,
    // and videos/mp4 shows that a type must match up to its slash.
    const Case cases[] = {
        {"video/mp4,video/quicktime,.mp4,.mov,.m4v", "Videos"},
        {" .MP4 , video/webm ", "Videos"},
        {".mp3,.m4a,.wav,.aac,.flac", "Sound files"},
        {"image/*,.png", "Pictures"},
        {".mp4,.mp3", "Supported files"},
        {".mp4,.xyz", "Supported files"},
        {"application/pdf", "Supported files"},
        {"videos/mp4", "Supported files"},
        {"", "Supported files"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::file_filter_name(c.accept), c.name) << c.accept;
}

bool lets_through(GtkFileFilter* filter, const char* name, const char* mime) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the info are filled in.
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = name;
    info.mime_type = mime;
    return gtk_file_filter_filter(filter, &info);
}

TEST(FileFilter, TheSidebarsImportFilterIsVideos) {
    GtkFileFilter* filter = ui::accept_filter("video/mp4,video/quicktime,.mp4,.mov,.m4v");
    ASSERT_NE(filter, nullptr);
    // A new filter has a floating reference; sinking it makes the reference ours, to be given back
    // by the unref below.
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Videos");
    // The type says nothing about video here, so the extension alone must match, in capitals too.
    EXPECT_TRUE(lets_through(filter, "Demo.MOV", "application/octet-stream"));
    EXPECT_TRUE(lets_through(filter, "clip.m4v", "application/octet-stream"));
    EXPECT_TRUE(lets_through(filter, "no-extension", "video/mp4"));
    EXPECT_FALSE(lets_through(filter, "notes.txt", "text/plain"));
    g_object_unref(filter);
    // A list of blank entries makes no filter at all, rather than one that lets nothing through.
    EXPECT_EQ(ui::accept_filter(" , "), nullptr);
}

}  // namespace
