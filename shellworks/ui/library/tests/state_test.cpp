// The library's items signal and its loader, and the page's filter codes.

#include <gtest/gtest.h>

#include "shellworks/library/store.hpp"
#include "shellworks/ui/library/state.hpp"
#include "shellworks/ui/library/tests/support.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"
#include "ui/runtime.hpp"

using namespace library_test;
using namespace shellworks::views::library;
using ui::el;
using ui::Element;

namespace {

// Checks the pieces below the library's views: the filter codes and what they admit, the short
// texts cut from an item, and the hook that supplies the items. The first three tests call plain
// functions. The last two render Holder, a bare list of titles, and compare its whole markup, so
// the order of the items is checked too. They go through a library folder on disk, which has to be
// chosen before the first render.
TEST(LibraryFilter, NamesAndTheirCodes) {
    struct Case {
        LibraryFilter code;
        const char* name;
    } cases[] = {{0, "Video"}, {1, "Audio"}, {2, "Image"}, {3, "Blog"}, {4, "Social"}, {5, "media"}, {6, "all"}};
    for (auto c : cases) {
        EXPECT_EQ(library_filter_name(c.code), c.name);
        EXPECT_EQ(library_filter_from_name(c.name), c.code) << c.name;
    }
    // Names match exactly, case included, and labels such as "Blog post" aren't names. Whatever
    // isn't known falls back to 5, media.
    for (const char* other : {"video", "Media", "", "Blog post", "blog", "ALL"})
        EXPECT_EQ(library_filter_from_name(other), 5) << other;
}

TEST(LibraryFilter, WhatEachAdmits) {
    using K = lib::MediaKind;
    using S = lib::MediaStatus;
    auto planned_post = item("a", "library", K::Blog, "A", S::Planned, "2026-01-01");
    auto queued_post = item("b", "harborline", K::Blog, "B", S::Queued, "2026-01-01");
    auto picture = item("c", "library", K::Image, "C", S::Ready, "2026-01-01");
    // Media lets a blog post through while it is planned but not the queued one, which only 6
    // (all) and 3 (its own kind) admit.
    EXPECT_TRUE(filter_admits(5, planned_post));
    EXPECT_FALSE(filter_admits(5, queued_post));
    EXPECT_TRUE(filter_admits(5, picture));
    EXPECT_TRUE(filter_admits(6, queued_post));
    EXPECT_TRUE(filter_admits(3, queued_post));
    EXPECT_FALSE(filter_admits(2, queued_post));
    EXPECT_TRUE(filter_admits(2, picture));
}

TEST(LibraryTexts, AppLabelsDaysAndTimes) {
    EXPECT_EQ(app_label("vesperlark"), "Vesperlark");
    EXPECT_EQ(app_label("fernwick"), "Fernwick");
    EXPECT_EQ(app_label("harborline"), "Harborline");
    EXPECT_EQ(app_label("library"), "Added by hand");
    EXPECT_EQ(app_label("x"), "x");
    EXPECT_EQ(item_day("2025-03-14T09:30"), "2025-03-14");
    EXPECT_EQ(item_day("2025-03-14"), "2025-03-14");
    EXPECT_EQ(item_day("2025-03"), "2025-03");
    // The day is the first ten bytes. Here the two-byte character fills bytes 9 and 10, so a cut
    // would split it; the text is returned whole.
    EXPECT_EQ(item_day("2025-03-1\xC3\xA9x"), "2025-03-1\xC3\xA9x");  // byte 10 inside a character
    EXPECT_EQ(item_time("2026-11-05T09:00"), "09:00");
    EXPECT_EQ(item_time("2026-11-05"), "");
    // A time needs both digits of its minutes, or it counts as none.
    EXPECT_EQ(item_time("2026-11-05T09:0"), "");
}

struct Seen {
    Items items;
};
Seen* seen = nullptr;

// Reads the items during its render, so a change of them renders the list again.
Element Holder() {
    Items items = use_library();
    static Seen kept;
    kept.items = items;
    seen = &kept;
    return el("ul")([&] {
        std::vector<Element> rows;
        for (const auto& it : items.read()) rows.push_back(el("li")(it.title));
        return rows;
    }());
}

// The first render shows what is on disk; a file written or removed by another process shows
// within a poll or two; a folder made later is read once its fingerprint moves.
TEST(UseLibrary, ReadsAtOnceAndFollowsTheFolder) {
    fs::path folder = use_library_folder(false);
    ui::Headless page(ui::component(Holder));
    page.settle();
    EXPECT_EQ(page.html(), "<ul></ul>");
    // Lets time pass with no folder there, so that a look at the missing folder must not stop the
    // later ones.
    page.run_for(900);
    fs::create_directories(folder);
    store(item("one", "fernwick", lib::MediaKind::Video, "One", lib::MediaStatus::Ready, "2026-01-02"));
    page.run_for(1800);
    EXPECT_EQ(page.html(), "<ul><li>One</li></ul>");
    store(item("two", "library", lib::MediaKind::Audio, "Two", lib::MediaStatus::Ready, "2026-01-03"));
    page.run_for(1800);
    // The newer date comes first, although it was stored second.
    EXPECT_EQ(page.html(), "<ul><li>Two</li><li>One</li></ul>");
    // Deletes the file directly and not through the store, as another process would.
    fs::remove(lib::item_file_path(folder, "one"));
    page.run_for(1800);
    EXPECT_EQ(page.html(), "<ul><li>Two</li></ul>");
}

TEST(UseLibrary, FirstRenderAlreadyHoldsTheItems) {
    use_library_folder();
    store(item("a", "fernwick", lib::MediaKind::Video, "Older", lib::MediaStatus::Ready, "2026-01-01"));
    store(item("b", "fernwick", lib::MediaKind::Video, "Newer", lib::MediaStatus::Ready, "2026-01-05"));
    // This renders once, with no host and no time for a poll, so the items must be read during the
    // first render.
    EXPECT_EQ(ui::render_to_html(ui::component(Holder)), "<ul><li>Newer</li><li>Older</li></ul>");
}

}  // namespace
