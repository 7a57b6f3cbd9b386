/*
 * Checks the text search over items and the reading of status names. An item is turned into one
 * lowered line of text from some of its fields, and a query matches when each of its words occurs
 * somewhere in that line. The tests look at both ends, the yes or no for a query and the exact
 * line it is held against, so a field added to the line or a changed separator shows up here.
 */
#include <gtest/gtest.h>

#include "shellworks/library/search.hpp"

namespace lib = shellworks::library;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

// The id, open value, notes, address and date hold words that the searched fields don't, so a
// query that matches one of them shows that a field leaked into the search.
lib::Item item(std::string title, MediaKind kind, MediaStatus status) {
    lib::Item i;
    i.id = "vesperlark:/secret/folder";
    i.app = "vesperlark";
    i.title = std::move(title);
    i.kind = kind;
    i.status = status;
    i.date = "2026-11-05";
    i.notes = "hidden notes";
    i.open = "/secret/folder";
    i.url = "https://example.com/unseen";
    return i;
}

}  // namespace

// A query is lowered and split at blanks, and the order of its words is free. Words match inside
// longer ones: "read" finds "ready", and "post" finds both "posted" and the label of a social
// item. A query with no words matches everything.
TEST(ItemSearch, Queries) {
    lib::Item launch = item("Launch day", MediaKind::Video, MediaStatus::Ready);
    launch.files = {{"/home/me/Clips/Intro.mp4", lib::FileRole::Video}, {"/", lib::FileRole::Other}};
    launch.tags = {"Big Day", "Ünïcode"};
    // Copied after the files and tags are set, so it differs from launch in its status alone;
    // "launch READY" must fail on that one word.
    lib::Item polishing = launch;
    polishing.status = MediaStatus::Polishing;
    lib::Item blog = item("Notes", MediaKind::Blog, MediaStatus::Queued);
    lib::Item social = item("Short", MediaKind::Social, MediaStatus::Queued);
    social.network = "linkedin";
    lib::Item posted = item("Old", MediaKind::Audio, MediaStatus::Posted);

    struct Case {
        // A reference, so the items above have to outlive the table.
        const lib::Item& item;
        std::string query;
        bool matches;
    };
    // The blanks include U+3000, the wide space of East Asian text, so a query of nothing but
    // blanks counts as empty even with that one in it.
    const std::vector<Case> cases = {
        {launch, "", true},
        {launch, " \t\u3000 ", true},
        {launch, "launch READY", true},
        {polishing, "launch READY", false},
        {launch, "read", true},
        {launch, "intro mp4", true},
        {launch, "INTRO.MP4", true},
        {launch, "clips", false},  // the folder part of a path
        {launch, "secret", false},  // the id and open
        {launch, "hidden", false},  // notes
        {launch, "example", false},  // the address
        {launch, "2026", false},  // the date
        {launch, "big day", true},
        {launch, "ünïcode", true},
        {launch, "launch missing", false},
        {launch, "day ready", true},
        {launch, "video", true},
        {blog, "post", true},
        {social, "post", true},  // the kind's label, whatever the network
        {social, "linkedin", true},
        {social, "social queued", true},
        {posted, "post", true},
        {launch, "post", false},
        {launch, "ayread", false},  // no word spans two parts
    };
    for (const Case& c : cases)
        EXPECT_EQ(lib::item_matches_query(c.item, c.query), c.matches) << c.item.title << " / " << c.query;
}

TEST(ItemSearch, SearchTextParts) {
    lib::Item launch = item("Launch", MediaKind::Social, MediaStatus::Ready);
    launch.tags = {"a", "b"};
    launch.network = "x";
    launch.files = {{"/c/One.mp4", lib::FileRole::Video}, {"/c/Two.srt", lib::FileRole::Captions}};
    EXPECT_EQ(lib::item_search_text(launch), "launch a b social post ready x one.mp4 two.srt");
    lib::Item bare = item("", MediaKind::Video, MediaStatus::Planned);
    // Six parts are joined by single blanks: title, tags, kind, status, network and file names.
    // Empty parts keep their blanks, so with four of them empty two blanks stand at each end.
    EXPECT_EQ(lib::item_search_text(bare), "  video planned  ");
}

// A file is searched by its last name, whatever slashes end its path; a path that names no file
// of its own adds nothing. Titles in other scripts are lowered as plain ones are.
TEST(ItemSearch, FileNamesAndCaseInTheSearchText) {
    struct Case {
        std::string title;
        std::string path;
        std::string text;
    };
    // The double blanks come from the missing tags and network. Slashes at the end are dropped
    // before the last name is taken, so "/c/Takes//" gives "takes". ".." and "/" give nothing,
    // while "." is kept as a name.
    const std::vector<Case> cases = {
        {"A", "/c/Clip.MP4", "a  video ready  clip.mp4"},
        {"A", "/c/Takes/", "a  video ready  takes"},
        {"A", "/c/Takes//", "a  video ready  takes"},
        {"A", "Clip.mp4", "a  video ready  clip.mp4"},
        {"A", "/c/..", "a  video ready  "},
        {"A", "/", "a  video ready  "},
        {"A", "/c/.", "a  video ready  ."},
        {"Ärger IM Büro", "/c/ÉTÉ.mov", "ärger im büro  video ready  été.mov"},
        {"ÀB Cd", "/c/x", "àb cd  video ready  x"},
    };
    for (const Case& c : cases) {
        lib::Item one = item(c.title, MediaKind::Video, MediaStatus::Ready);
        one.files = {{c.path, lib::FileRole::Video}};
        EXPECT_EQ(lib::item_search_text(one), c.text) << c.path;
    }
}

// Names must match to the letter, with no trimming and no change of case, unlike search queries.
// Anything else gives nullopt and not a default status.
TEST(StatusFromName, ExactWordsOnly) {
    struct Case {
        std::string text;
        std::optional<MediaStatus> status;
    };
    const std::vector<Case> cases = {
        {"planned", MediaStatus::Planned},     {"recording", MediaStatus::Recording},
        {"polishing", MediaStatus::Polishing}, {"ready", MediaStatus::Ready},
        {"queued", MediaStatus::Queued},       {"posted", MediaStatus::Posted},
        {"published", MediaStatus::Published}, {"Published", std::nullopt},
        {"planned ", std::nullopt},            {" ready", std::nullopt},
        {"done", std::nullopt},                {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lib::status_from_name(c.text), c.status) << c.text;
}

