/*
 * Pins down the JSON text of a library item byte for byte, in both directions, and the small
 * functions that start, name and order items. full_item() and full_text are one item as a value
 * and as text, and bare_text is its counterpart with the optional parts left out; the writing,
 * reading and key order tests compare against these. Reader failures are compared by whole
 * message, including line and column. No test here sets up a library folder: parse_item and
 * item_to_json work in memory.
 */
#include <gtest/gtest.h>

#include "shellworks/library/item.hpp"
#include "shellworks/library/store.hpp"

namespace lib = shellworks::library;
using lib::FileRole;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

// Sets every field, with values that are easy to lose or damage: quotes, a tab, backslashes, a
// control character, letters beyond ASCII, and a network that is present but empty. `status` and
// `auto_status` differ, so mixing the two up would show.
lib::Item full_item() {
    lib::Item item;
    item.id = "vesperlark:/home/me/Takes/Demo \"one\"";
    item.app = "vesperlark";
    item.kind = MediaKind::Video;
    item.title = "Démo\tone";
    item.status = MediaStatus::Posted;
    item.manual = true;
    item.auto_status = MediaStatus::Ready;
    item.network = "";
    item.files = {{"/home/me/Takes/Demo/screen.mov", FileRole::Source}, {"C:\\Videos\\Demo.mp4", FileRole::Video}};
    item.tags = {"launch", "ünï"};
    item.links = {{"harborline", "Draft 1", "draft-1"}};
    item.date = "2026-11-05T09:00";
    item.open = "/home/me/Takes/Demo";
    item.notes = "Line one\nLine two\u0001";
    item.url = "https://example.com/v";
    // The largest 64-bit unsigned value; a reader or writer that went through a signed integer or
    // a double would change it.
    item.updated = 18446744073709551615ull;
    return item;
}

constexpr std::string_view full_text = R"json({
  "id": "vesperlark:/home/me/Takes/Demo \"one\"",
  "app": "vesperlark",
  "kind": "video",
  "title": "Démo\tone",
  "status": "posted",
  "manual": true,
  "auto": "ready",
  "network": "",
  "files": [
    {
      "path": "/home/me/Takes/Demo/screen.mov",
      "role": "source"
    },
    {
      "path": "C:\\Videos\\Demo.mp4",
      "role": "video"
    }
  ],
  "tags": [
    "launch",
    "ünï"
  ],
  "links": [
    {
      "app": "harborline",
      "label": "Draft 1",
      "target": "draft-1"
    }
  ],
  "date": "2026-11-05T09:00",
  "open": "/home/me/Takes/Demo",
  "notes": "Line one\nLine two\u0001",
  "url": "https://example.com/v",
  "updated": 18446744073709551615
})json";

// Shows which keys are written even with nothing in them: an empty title, an empty "files" array
// and an "updated" of 0 stay. "manual", "auto", "network", "tags", "links", "open", "notes" and
// "url" are left out.
constexpr std::string_view bare_text = R"json({
  "id": "plan:1-x",
  "app": "library",
  "kind": "blog",
  "title": "",
  "status": "planned",
  "files": [],
  "date": "2026-11-05",
  "updated": 0
})json";

}  // namespace

// Checks the exact text first and the round trip second: a writer and a reader that shared the
// same mistake would still agree with each other, but not with full_text.
TEST(ItemText, EveryOptionalFieldPresentIsWrittenInTableOrder) {
    auto text = lib::item_to_json(full_item());
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, full_text);
    auto back = lib::parse_item(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, full_item());
}

// `title` and `updated` aren't set, so the test also relies on a fresh Item starting with an empty
// title and 0.
TEST(ItemText, EveryOptionalFieldAbsentIsLeftOut) {
    lib::Item item;
    item.id = "plan:1-x";
    item.app = "library";
    item.kind = MediaKind::Blog;
    item.status = MediaStatus::Planned;
    item.date = "2026-11-05";
    EXPECT_EQ(*lib::item_to_json(item), bare_text);
    EXPECT_EQ(*lib::parse_item(bare_text), item);
}

// Six keys are enough: id, app, kind, title, status and date. They stand in reverse order here,
// and writing the item back gives the table order plus "files" and "updated", so the input's
// layout isn't remembered.
TEST(ItemText, RequiredKeysAloneReadWithStartingValuesAndGainFilesAndUpdated) {
    auto item = lib::parse_item(
        R"({"date":"2026-11-05","status":"planned","title":"","kind":"blog","app":"library","id":"plan:1-x"})");
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_FALSE(item->manual);
    EXPECT_FALSE(item->auto_status);
    EXPECT_FALSE(item->network);
    EXPECT_FALSE(item->url);
    EXPECT_TRUE(item->files.empty() && item->tags.empty() && item->links.empty());
    EXPECT_TRUE(item->open.empty() && item->notes.empty());
    EXPECT_EQ(item->updated, 0u);
    EXPECT_EQ(*lib::item_to_json(*item), bare_text);
}

// What the reader tolerates is checked by writing the item back: the output is the standard form
// whatever the input looked like. A null "auto", "network" or "url" is the same as a missing key,
// whereas an empty network is a value and survives. Unknown keys are lost on the next write,
// however deeply nested. The reader takes any text as a date, unlike move_item_to_date.
TEST(ItemText, ReadsWhatOtherWritersMayWrite) {
    struct Case {
        std::string_view what;
        std::string text;
        std::string written;  // the item written back
    };
    // The date comes last on purpose: its text with the leading comma is 11 bytes, so cutting 11
    // off the end removes it. The case with an odd date uses this to put its own date first
    // without causing a duplicate key.
    const std::string head = R"("id":"i","app":"fernwick","kind":"audio","title":"T","status":"ready","date":"d")";
    // Ends after "status" because the cases differ from there on: "network", when present, goes
    // between "status" and "files".
    const std::string out_head =
        "{\n  \"id\": \"i\",\n  \"app\": \"fernwick\",\n  \"kind\": \"audio\",\n  \"title\": \"T\",\n  \"status\": "
        "\"ready\",\n";
    const std::vector<Case> cases = {
        {"null optionals are absent", "{" + head + R"(,"auto":null,"network":null,"url":null})",
         out_head + "  \"files\": [],\n  \"date\": \"d\",\n  \"updated\": 0\n}"},
        {"an empty network stays", "{" + head + R"(,"network":""})",
         out_head + "  \"network\": \"\",\n  \"files\": [],\n  \"date\": \"d\",\n  \"updated\": 0\n}"},
        {"manual false is left out", "{" + head + R"(,"manual":false,"updated":0})",
         out_head + "  \"files\": [],\n  \"date\": \"d\",\n  \"updated\": 0\n}"},
        {"an unknown key is skipped and dropped", "{" + head + R"(,"extra":{"deep":[1,{"x":null}]},"updated":7})",
         out_head + "  \"files\": [],\n  \"date\": \"d\",\n  \"updated\": 7\n}"},
        {"a date of any form stays", std::string("{") + R"("date":"5.11.2026 10:00:01",)" + head.substr(0, head.size() - 11) + "}",
         out_head + "  \"files\": [],\n  \"date\": \"5.11.2026 10:00:01\",\n  \"updated\": 0\n}"},
        {"white space and a line break around the object", " \r\n\t{" + head + "}\n",
         out_head + "  \"files\": [],\n  \"date\": \"d\",\n  \"updated\": 0\n}"},
    };
    for (const Case& c : cases) {
        auto item = lib::parse_item(c.text);
        ASSERT_TRUE(item) << c.what << ": " << item.error().message;
        EXPECT_EQ(*lib::item_to_json(*item), c.written) << c.what;
    }
}

// Columns count bytes from 1 and point at the last byte read when the fault was noticed. The
// opening brace and `head` take 57 bytes and the status pair with its comma 17 more, so the wrong
// word "Ready" is reported at column 74, its closing quote. A repeated key is noticed before its
// value is read, a missing one at the closing brace.
TEST(ItemText, ReaderRefusals) {
    // Has no status, so that cases can add a good or a bad one. The date is last again and can be
    // cut off with the same 11 bytes.
    const std::string head = R"("id":"i","app":"a","kind":"video","title":"T","date":"d")";
    struct Case {
        std::string_view what;
        std::string text;
        std::string error;
    };
    // "manual" refuses null although the optional texts accept it. 18446744073709551616 is one
    // more than `updated` can hold. With both id and status missing, the id is named. "[]" fails
    // on its length rather than its type, because an array is read as the 16 fields in sequence.
    const std::vector<Case> cases = {
        {"a repeated key", R"({"id":"i","id":"j"})", "duplicate field `id` at line 1 column 14"},
        {"a repeated key late in the table",
         "{" + head + R"(,"status":"ready","updated":1,"updated":2})", "duplicate field `updated` at line 1 column 96"},
        {"a repeated key in a file",
         "{" + head + R"(,"status":"ready","files":[{"path":"p","path":"q","role":"video"}]})",
         "duplicate field `path` at line 1 column 102"},
        {"a capitalised status", "{" + head + R"(,"status":"Ready"})",
         "unknown variant `Ready`, expected one of `planned`, `recording`, `polishing`, `ready`, `queued`, `posted`, "
         "`published` at line 1 column 74"},
        {"a capitalised kind", R"({"id":"i","app":"a","kind":"Video"})",
         "unknown variant `Video`, expected one of `video`, `audio`, `image`, `blog`, `social` at line 1 column 34"},
        {"a capitalised role", "{" + head + R"(,"status":"ready","files":[{"path":"p","role":"Source"}]})",
         "unknown variant `Source`, expected one of `source`, `video`, `clip`, `audio`, `thumbnail`, `image`, "
         "`captions`, `text`, `other` at line 1 column 111"},
        {"a negative updated", "{" + head + R"(,"status":"ready","updated":-5})",
         "invalid value: integer `-5`, expected u64 at line 1 column 87"},
        {"a fractional updated", "{" + head + R"(,"status":"ready","updated":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 88"},
        {"a quoted updated", "{" + head + R"(,"status":"ready","updated":"5"})",
         "invalid type: string \"5\", expected u64 at line 1 column 88"},
        {"an updated beyond 64 bits", "{" + head + R"(,"status":"ready","updated":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 105"},
        {"manual null", "{" + head + R"(,"status":"ready","manual":null})",
         "invalid type: null, expected a boolean at line 1 column 88"},
        {"several missing keys: the first in table order is named", R"({"date":"d","title":"T","kind":"video","app":"a"})",
         "missing field `id` at line 1 column 49"},
        {"a missing date", "{" + head.substr(0, head.size() - 11) + R"(,"status":"ready"})",
         "missing field `date` at line 1 column 64"},
        {"a file without role", "{" + head + R"(,"status":"ready","files":[{"path":"p"}]})",
         "missing field `role` at line 1 column 96"},
        {"a link without target", "{" + head + R"(,"status":"ready","links":[{"app":"h","label":"l"}]})",
         "missing field `target` at line 1 column 107"},
        {"text after the object", "{" + head + R"(,"status":"ready"} x)", "trailing characters at line 1 column 77"},
        {"a byte-order mark", "\xEF\xBB\xBF{" + head + R"(,"status":"ready"})", "expected value at line 1 column 1"},
        {"not an object", "[]", "invalid length 0, expected struct Item with 16 elements at line 1 column 2"},
    };
    // Comparing the full message also fixes the list of accepted words and its order, so a new
    // status, kind or role means updating the texts above.
    for (const Case& c : cases) {
        auto item = lib::parse_item(c.text);
        ASSERT_FALSE(item) << c.what;
        EXPECT_EQ(item.error().message, c.error) << c.what;
    }
}

// The keys inside files and links are shuffled as well. The entries of the arrays keep their
// order, since that is part of the item. Adjacent raw strings are joined by the compiler, so the
// break inside the first path adds nothing to it.
TEST(ItemText, KeysInAnyOrderReadTheSameItem) {
    std::string shuffled =
        R"({"updated":18446744073709551615,"url":"https://example.com/v","notes":"Line one\nLine two\u0001",)"
        R"("open":"/home/me/Takes/Demo","date":"2026-11-05T09:00","links":[{"target":"draft-1","label":"Draft 1",)"
        R"("app":"harborline"}],"tags":["launch","ünï"],"files":[{"role":"source","path":"/home/me/Takes/Demo/)"
        R"(screen.mov"},{"role":"video","path":"C:\\Videos\\Demo.mp4"}],"network":"","auto":"ready","manual":true,)"
        R"("status":"posted","title":"Démo\tone","kind":"video","app":"vesperlark",)"
        R"("id":"vesperlark:/home/me/Takes/Demo \"one\""})";
    auto item = lib::parse_item(shuffled);
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(*item, full_item());
    EXPECT_EQ(*lib::item_to_json(*item), full_text);
}

// One bad path fails the whole text: the two good files before it don't yield a partial item, and
// the bad one isn't dropped or replaced by other characters.
TEST(ItemText, APathThatIsNoTextIsNotWritten) {
    lib::Item item = full_item();
    // The blank ends the hex escape; a hex digit directly after "\xff" would be read as part of
    // it.
    item.files.push_back({"/tmp/bad\xff name.mp4", FileRole::Video});
    auto text = lib::item_to_json(item);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

// The clock is read on both sides of the call, as `updated` can't be predicted exactly.
// `auto_status` stays unset although a status is given; plan_item, by contrast, sets both.
TEST(Item, NewItemStartsDatedTodayAndUpdatedNow) {
    uint64_t before = lib::now_seconds();
    lib::Item item = lib::new_item("vesperlark:/t", "vesperlark", MediaKind::Video, "t", MediaStatus::Recording);
    EXPECT_EQ(item.id, "vesperlark:/t");
    EXPECT_EQ(item.status, MediaStatus::Recording);
    EXPECT_EQ(item.date, lib::today_text());
    EXPECT_GE(item.updated, before);
    EXPECT_LE(item.updated, lib::now_seconds());
    EXPECT_FALSE(item.manual);
    EXPECT_FALSE(item.auto_status);
    EXPECT_TRUE(item.files.empty() && item.open.empty());
}

// The network counts for social posts alone: a blog post with network "x" is still "Blog post".
// Known networks are recognised in either case and get their proper spelling, and an unknown one
// such as "mastodon" is shown as stored. No network gives "Social post", but an empty one gives an
// empty label.
TEST(Item, KindLabels) {
    struct Case {
        MediaKind kind;
        std::optional<std::string> network;
        std::string label;
    };
    const std::vector<Case> cases = {
        {MediaKind::Video, std::nullopt, "Video"},   {MediaKind::Audio, std::nullopt, "Audio"},
        {MediaKind::Image, std::nullopt, "Image"},   {MediaKind::Blog, "x", "Blog post"},
        {MediaKind::Social, std::nullopt, "Social post"}, {MediaKind::Social, "x", "X"},
        {MediaKind::Social, "tiktok", "TikTok"},     {MediaKind::Social, "linkedin", "LinkedIn"},
        {MediaKind::Social, "LinkedIn", "LinkedIn"}, {MediaKind::Social, "instagram", "Instagram"},
        {MediaKind::Social, "mastodon", "mastodon"}, {MediaKind::Social, "", ""},
        {MediaKind::Social, "X", "X"},
    };
    for (const Case& c : cases) {
        lib::Item item;
        item.kind = c.kind;
        item.network = c.network;
        EXPECT_EQ(lib::item_kind_label(item), c.label) << c.network.value_or("<none>");
    }
}

// Words are the lower-case forms found in the item's JSON, so changing one would make stored files
// unreadable; labels are separate wording and may differ from them, as "source" and "Recording"
// do. A kind has a short name besides its label: "Blog" and "Blog post".
TEST(Item, WordsAndLabelsOfTheEnumerations) {
    EXPECT_EQ(lib::status_word(MediaStatus::Planned), "planned");
    EXPECT_EQ(lib::status_label(MediaStatus::Published), "Published");
    EXPECT_EQ(lib::kind_word(MediaKind::Social), "social");
    EXPECT_EQ(lib::kind_label(MediaKind::Blog), "Blog post");
    EXPECT_EQ(lib::kind_name(MediaKind::Blog), "Blog");
    EXPECT_EQ(lib::role_word(FileRole::Captions), "captions");
    EXPECT_EQ(lib::role_label(FileRole::Source), "Recording");
    EXPECT_EQ(lib::role_label(FileRole::Image), "Picture");
    EXPECT_EQ(lib::role_label(FileRole::Other), "File");
    EXPECT_TRUE(lib::is_post(MediaKind::Blog) && lib::is_post(MediaKind::Social));
    EXPECT_FALSE(lib::is_post(MediaKind::Image));
    // Statuses can be compared with "<", so the order of the enumerators matters and they can't be
    // rearranged freely.
    EXPECT_LT(MediaStatus::Ready, MediaStatus::Queued);
}
