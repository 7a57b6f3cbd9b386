// The library's MCP tools called as the framing calls them, on a library folder of the test's
// own: the catalogue, and every tool's answers and refusals, compared as the compact texts the
// assistant receives.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/unicode.hpp"
#include "library_folder.hpp"
#include "shellworks/library/mcp.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace json = base::json;
namespace lib = shellworks::library;
using lib::MediaKind;
using lib::MediaStatus;

namespace {

// Malformed text records a failure and gives a default value, so the caller keeps running. EXPECT
// is needed here because gtest's ASSERT macros only work in functions that return void.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// Two layers come back: an empty optional means the name is no library tool, while a filled one
// holds either the tool's value or its error. The default arguments text parses to JSON null,
// which stands for a call made without arguments.
std::optional<shellworks::ToolResult> call(std::string_view name, std::string_view arguments = "null") {
    return lib::mcp_call_library_tool(name, parse(arguments));
}

// The compact answer of a call that must succeed.
std::string answer(std::string_view name, std::string_view arguments = "{}") {
    // A wrong outcome becomes a text in angle brackets, which no expected JSON equals, so the
    // comparison in the test fails and prints the reason, including the tool's own error message.
    auto result = call(name, arguments);
    if (!result) return "<not a library tool>";
    if (!*result) return "<failed: " + result->error().message + ">";
    return json::to_compact(**result);
}

// The sentence of a call that must fail.
std::string refusal(std::string_view name, std::string_view arguments = "{}") {
    // The mirror of answer(): here an unexpected success is the bracketed text, so the failure
    // shows what the tool returned.
    auto result = call(name, arguments);
    if (!result) return "<not a library tool>";
    if (*result) return "<answered: " + json::to_compact(**result) + ">";
    return result->error().message;
}

// The title is made from the id, so item "song" is titled "song title" and a query can match on
// either word. Items share the update stamp 100 unless a test passes its own to decide the order
// between equal dates.
lib::Item item(std::string id, std::string app, MediaKind kind, MediaStatus status, std::string date,
               uint64_t updated = 100) {
    lib::Item i;
    i.id = std::move(id);
    i.app = std::move(app);
    i.kind = kind;
    i.title = i.id + " title";
    i.status = status;
    i.date = std::move(date);
    i.updated = updated;
    return i;
}

// Call it only while a LibraryFolder is alive, as the root is looked up at each call. A failed
// ASSERT leaves this helper only; the test that called it goes on.
void put(const lib::Item& i) { ASSERT_TRUE(lib::write_item_file(*lib::library_root(), i)); }

// Works out the expected end of a default calendar range without using the library's own date
// code. The text must be in the form 2026-11-02, since year, month and day are cut out at offsets
// 0, 5 and 8.
std::string day_after(const std::string& day, int days) {
    std::chrono::year_month_day ymd{std::chrono::year(std::stoi(day.substr(0, 4))),
                                    std::chrono::month(static_cast<unsigned>(std::stoi(day.substr(5, 2)))),
                                    std::chrono::day(static_cast<unsigned>(std::stoi(day.substr(8, 2))))};
    // Going through sys_days turns the date into a day count, so the addition carries over months
    // and years: 2027-12-28 plus 7 gives 2028-01-04.
    std::chrono::year_month_day later{std::chrono::sys_days(ymd) + std::chrono::days(days)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(later.year()),
                  static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
    return buf;
}

// The catalogue as the assistant must see it.
constexpr std::string_view kCatalogue = R"([
{"name":"list_media","description":"Items in the media library every Quorvane app shares, newest first: takes from Vesperlark, recordings from Fernwick, posts from Harborline, files added by hand and planned ideas. Each with its status, day, files, tags and the drafts it is in.",
 "inputSchema":{"type":"object","properties":{
   "query":{"type":"string","description":"Words that must all be in its title, tags, kind, status, network or file names."},
   "kind":{"type":"string","enum":["video","audio","image","blog","social"]},
   "status":{"type":"string","enum":["planned","recording","polishing","ready","queued","posted","published"]},
   "app":{"type":"string","enum":["vesperlark","fernwick","harborline","library"]},
   "limit":{"type":"integer","description":"Default 50."}}}},
{"name":"get_media","description":"One item of the media library, with its notes and which of its files are missing.",
 "inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"The item's id, from list_media or calendar."}},"required":["id"]}},
{"name":"calendar","description":"What is planned, scheduled, made or posted each day from `from` to `to`, across the three apps: ideas, takes and recordings on the day their status last changed, posts on their planned or posted date.",
 "inputSchema":{"type":"object","properties":{
   "from":{"type":"string","description":"A day, 2026-11-02. Default today."},
   "to":{"type":"string","description":"A day. Default a week after from."}}}},
{"name":"plan_media","description":"Puts an idea on the calendar before it is made: a video or audio to record, a post to write. Notes hold its outline or the demo's script.",
 "inputSchema":{"type":"object","properties":{
   "title":{"type":"string"},
   "kind":{"type":"string","enum":["video","audio","image","blog","social"],"description":"Default video."},
   "date":{"type":"string","description":"When it should be made or go out: 2026-11-04, or with a time, 2026-11-04T09:00."},
   "notes":{"type":"string"},
   "tags":{"type":"array","items":{"type":"string"}}},"required":["title","date"]}},
{"name":"fulfil_plan","description":"Hands a planned idea to what was made for it (a take, a recording, a post): its notes, tags and links move there, and the idea leaves the calendar.",
 "inputSchema":{"type":"object","properties":{
   "plan":{"type":"string","description":"The planned idea's id."},
   "id":{"type":"string","description":"The item made for it."}},"required":["plan","id"]}},
{"name":"set_media_status","description":"Sets an item's status by hand. It stays until the work moves past it. A post's status is set by publishing or scheduling it in Harborline.",
 "inputSchema":{"type":"object","properties":{
   "id":{"type":"string","description":"The item's id, from list_media or calendar."},
   "status":{"type":"string","enum":["planned","recording","polishing","ready","queued","posted","published"]}},"required":["id","status"]}},
{"name":"set_media_tags","description":"Replaces an item's tags.",
 "inputSchema":{"type":"object","properties":{
   "id":{"type":"string","description":"The item's id, from list_media or calendar."},
   "tags":{"type":"array","items":{"type":"string"}}},"required":["id","tags"]}},
{"name":"set_media_notes","description":"Replaces an item's notes: an outline, a script, what is left to do.",
 "inputSchema":{"type":"object","properties":{
   "id":{"type":"string","description":"The item's id, from list_media or calendar."},
   "notes":{"type":"string"}},"required":["id","notes"]}},
{"name":"add_media","description":"Adds video, audio or picture files to the library where they are (nothing is copied), as ready. Files already in it are left out.",
 "inputSchema":{"type":"object","properties":{"paths":{"type":"array","items":{"type":"string"},"description":"Absolute paths."}},"required":["paths"]}}
])";

}  // namespace

// Both sides are reduced to compact text, so the layout and key order of kCatalogue don't matter,
// but the order of the tools, of each enum and of each required list does. A change to a tool's
// description or schema has to be made in kCatalogue too.
TEST(LibraryCatalogue, NineToolsAsTheAssistantSeesThemWhateverTheLibraryHolds) {
    std::string expected = json::to_compact(parse(kCatalogue));
    // Taken before the LibraryFolder below exists, so the list is shown not to need the test's
    // folder.
    std::string without_folder = json::to_compact(json::Value(lib::mcp_tools_list()));
    EXPECT_EQ(without_folder, expected);
    LibraryFolder f;
    put(item("a", "fernwick", MediaKind::Audio, MediaStatus::Ready, "2026-11-02"));
    EXPECT_EQ(json::to_compact(json::Value(lib::mcp_tools_list())), without_folder);
    // Asked a second time on purpose: a repeated call must give the same text as well.
    EXPECT_EQ(json::to_compact(json::Value(lib::mcp_tools_list())), without_folder);
    // Keys come out in byte order; arrays keep their order.
    EXPECT_TRUE(without_folder.starts_with(R"([{"description":"Items in the media library)")) << without_folder;
    // kCatalogue writes name before inputSchema, and type before properties; here they come out
    // sorted, which shows that the order is the serializer's and not that of the source text.
    EXPECT_NE(without_folder.find(R"("inputSchema":{"properties":{"id":{"description":"The item's id, from list_media )"
                                  R"(or calendar.","type":"string"}},"required":["id"],"type":"object"},"name":"get_media"})"),
              std::string::npos);
}

TEST(LibraryCatalogue, TheInstructionsParagraph) {
    // The length is pinned together with the opening and the closing words, so an edit in the
    // middle of the paragraph that changes its length fails here too. Whoever rewrites the
    // paragraph must update this count, which is in characters as count_chars counts them.
    EXPECT_EQ(base::count_chars(lib::library_instructions), 669u);
    EXPECT_TRUE(lib::library_instructions.starts_with("The media library is shared by Vesperlark, Fernwick and Harborline: "));
    EXPECT_TRUE(lib::library_instructions.ends_with("add_media adds video, audio or picture files where they are."));
    EXPECT_EQ(lib::library_instructions.find('\n'), std::string_view::npos);
    // The text offered through mcp_library() must be the same paragraph, not a variant of it.
    EXPECT_EQ(lib::mcp_library().instructions, lib::library_instructions);
}

TEST(LibraryTools, OnlyTheNineNamesExactlyAreLibraryTools) {
    LibraryFolder f;
    // Names are matched exactly, case and trailing space included, unlike argument values, several
    // of which are trimmed. The last three are plausible tool names that the library must leave
    // unclaimed.
    for (std::string_view name : {"List_media", "LIST_MEDIA", "list_media ", "", "list_takes", "get_take", "export"})
        EXPECT_FALSE(call(name).has_value()) << name;
    // These calls carry no arguments, so a tool such as get_media refuses them. A refusal still
    // fills the optional, and that is all this loop asks: that the name is recognised.
    for (std::string_view name : {"list_media", "get_media", "calendar", "plan_media", "fulfil_plan",
                                  "set_media_status", "set_media_tags", "set_media_notes", "add_media"})
        EXPECT_TRUE(call(name).has_value()) << name;
}

// One item has its optional fields filled and the other has them bare, so the two answers together
// show which keys depend on content. The bare item still has date, files and notes, though empty,
// while has_notes, in, missing, network, set_by_hand, tags and url are absent from it.
TEST(LibraryTools, SummaryAndItemAnswerShapes) {
    LibraryFolder f;
    fs::path present = f.base / "present.mp4";
    fs::path gone = f.base / "gone.srt";
    // Only this file is written. The other path stays absent on disk, which is why missing lists
    // gone.srt alone while files lists both.
    ASSERT_TRUE(base::write_file(present, "x"));
    lib::Item full = item("full", "harborline", MediaKind::Social, MediaStatus::Posted, "2026-11-04T09:00");
    full.title = "Launch";
    full.manual = true;
    // The expected answer has no key for auto_status, nor for the item's own open value below; the
    // open inside "in" comes from the link.
    full.auto_status = MediaStatus::Queued;
    // An empty network still appears in the answer as an empty text, whereas the bare item, whose
    // network is never set, has no such key. Empty and unset must therefore stay distinct when the
    // item is written and read back.
    full.network = "";
    full.url = "https://example.com/p/1";
    full.files = {{present, lib::FileRole::Video}, {gone, lib::FileRole::Captions}};
    full.tags = {"launch", "demo"};
    full.links = {{"harborline", "Draft 1", "draft:1"}};
    full.open = "draft:1";
    full.notes = "Outline";
    put(full);
    put(item("bare", "vesperlark", MediaKind::Video, MediaStatus::Recording, ""));

    // The id is given with spaces around it and must be trimmed before the lookup.
    EXPECT_EQ(answer("get_media", R"({"id":" full "})"),
              R"({"app":"harborline","date":"2026-11-04T09:00","files":[{"path":")" + present.string() +
                  R"(","role":"video"},{"path":")" + gone.string() +
                  R"(","role":"captions"}],"has_notes":true,"id":"full","in":[{"app":"harborline","label":"Draft 1",)"
                  R"("open":"draft:1"}],"kind":"social","missing":[")" + gone.string() +
                  R"("],"network":"","notes":"Outline","set_by_hand":true,"status":"posted","tags":["launch","demo"],)"
                  R"("title":"Launch","url":"https://example.com/p/1"})");
    EXPECT_EQ(answer("get_media", R"({"id":"bare"})"),
              R"({"app":"vesperlark","date":"","files":[],"id":"bare","kind":"video","notes":"","status":"recording",)"
              R"("title":"bare title"})");
    // For this item the summary is the get_media answer without its notes key. Notes can be long,
    // so lists only carry has_notes when there are some.
    EXPECT_EQ(json::to_compact(lib::mcp_item_summary(*lib::get_item("bare"))),
              R"({"app":"vesperlark","date":"","files":[],"id":"bare","kind":"video","status":"recording","title":"bare title"})");

    // Presence is tested anew on every call.
    ASSERT_TRUE(base::write_file(gone, "back"));
    // The item file hasn't been rewritten since the first call; only the file it refers to has
    // appeared. The whole missing key goes, rather than staying as an empty list.
    EXPECT_EQ(answer("get_media", R"({"id":"full"})").find("missing"), std::string::npos);
}

// A required text counts as absent when the arguments aren't an object, when the value isn't a
// string, or when nothing is left after trimming, where U+3000 counts as a space too. Sentences
// quote the trimmed value: " nope " is told as nope. Status is trimmed but keeps its case, so "
// Ready " is refused as Ready.
TEST(LibraryTools, RequiredTextArgumentsAndUnknownItems) {
    LibraryFolder f;
    put(item("v", "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-11-02"));
    struct Case {
        std::string_view tool, arguments, sentence;
    } cases[] = {
        {"get_media", "null", "id is required"},
        {"get_media", "[]", "id is required"},
        {"get_media", R"({"id":7})", "id is required"},
        {"get_media", R"({"id":" \u3000\t"})", "id is required"},
        {"get_media", R"({"id":" nope "})", "no item nope (list_media gives them)"},
        {"plan_media", R"({"date":"2026-11-04"})", "title is required"},
        {"plan_media", R"({"title":"T","date":""})", "date is required"},
        {"fulfil_plan", R"({"id":"v"})", "plan is required"},
        {"fulfil_plan", R"({"plan":"p"})", "id is required"},
        {"set_media_status", R"({"status":"ready"})", "id is required"},
        {"set_media_status", R"({"id":"v"})", "status is required"},
        {"set_media_status", R"({"id":"v","status":" Ready "})", "no status Ready"},
        {"set_media_status", R"({"id":" nope ","status":"ready"})", "no item nope"},
        {"set_media_tags", R"({"tags":["a"]})", "id is required"},
        {"set_media_notes", R"({"notes":"n"})", "id is required"},
        // The two replacing tools pass the store's own reading error on.
        {"set_media_tags", R"({"id":"nope","tags":["a"]})", "No such file or directory (os error 2)"},
        {"set_media_notes", R"({"id":"nope","notes":"n"})", "No such file or directory (os error 2)"},
    };
    // The bytes of the one item file are kept to compare after all the refusals, so a refusing
    // tool may neither rewrite this item nor leave a new file behind.
    std::string before = f.text(lib::item_file_name("v"));
    for (const Case& c : cases) EXPECT_EQ(refusal(c.tool, c.arguments), c.sentence) << c.tool << " " << c.arguments;
    EXPECT_EQ(f.names(), std::vector<std::string>{lib::item_file_name("v")});
    EXPECT_EQ(f.text(lib::item_file_name("v")), before);
}

// An item file over the size bound is no item, and every tool says so in the one sentence
// the listing names it by; nothing is written over it.
TEST(LibraryTools, AnItemFileOverTheBoundIsToldTheSameWayByEveryTool) {
    LibraryFolder f;
    put(item("v", "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-11-02"));
    // The file name is derived from the id, so a tool asked for the id huge opens this very file.
    // The sentence it then tells names the file, not the id.
    const std::string huge = lib::item_file_name("huge");
    // One byte past the limit. The content is only spaces, which isn't valid JSON either, so the
    // expected sentence also shows that the size is reported rather than a parsing error.
    f.put(huge, std::string(lib::item_file_limit + 1, ' '));
    const std::string told = "The item file " + huge + " is larger than 16 MiB, so it can't be read.";
    // In the fulfil_plan case the oversized file is the plan and v is a readable item, so the
    // refusal can only come from reading the plan.
    for (auto [tool, arguments] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"get_media", R"({"id":"huge"})"},
             {"set_media_status", R"({"id":"huge","status":"ready"})"},
             {"set_media_tags", R"({"id":"huge","tags":["a"]})"},
             {"set_media_notes", R"({"id":"huge","notes":"n"})"},
             {"fulfil_plan", R"({"plan":"huge","id":"v"})"}})
        EXPECT_EQ(refusal(tool, arguments), told) << tool;
    // The total counts the one readable item and leaves the oversized file out. A limit of 0
    // empties items but doesn't cut unreadable, so a caller who asks for no items still learns of
    // the problem. The sentence goes through to_compact to become a quoted JSON string inside the
    // expected text.
    EXPECT_EQ(answer("list_media", R"({"limit":0})"), json::to_compact(parse(R"({"items":[],"total":1,"unreadable":[)" +
                                                                               json::to_compact(json::Value(told)) + "]}")));
    // The size is unchanged, so none of the three setting tools replaced the file with a fresh
    // item.
    EXPECT_EQ(fs::file_size(f.file(huge)), lib::item_file_limit + 1);
}

TEST(ListMedia, LimitsFiltersAndQuery) {
    LibraryFolder f;
    // Makes v100 to v152, all on one date, with update stamps 0 to 52. With the two items below
    // that is 55, enough to go over the default limit of 50 and tell the number shown from the
    // total.
    for (int i = 0; i < 53; ++i)
        put(item("v" + std::to_string(100 + i), "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-10-01",
                 static_cast<uint64_t>(i)));
    lib::Item song = item("song", "fernwick", MediaKind::Audio, MediaStatus::Polishing, "2026-10-02");
    // Written with a capital so that the lower-case query podcast proves that case is ignored, and
    // found only in the tags, as the title doesn't contain it.
    song.tags = {"Podcast"};
    put(song);
    put(item("post", "harborline", MediaKind::Blog, MediaStatus::Posted, "2026-10-03"));

    // Reduces an answer to the number of items shown and the total. When either key is lacking the
    // pair starts with SIZE_MAX, which no case expects, so a refusal can't pass as an empty list.
    auto count = [](const std::string& text) {
        json::Value v = parse(text);
        const json::Value* items = v.find("items");
        const json::Value* total = v.find("total");
        if (!items || !total) return std::pair<size_t, uint64_t>{SIZE_MAX, 0};
        return std::pair<size_t, uint64_t>{items->as_array().size(), total->as_uint()};
    };
    // The total is counted after filtering and before the limit. A limit that isn't a non-negative
    // integer falls back to 50, and 2e0 counts as no integer. Kind ignores case while status
    // doesn't, and an unknown value of either is dropped as if not given: "film" still finds 55.
    // App is trimmed and then matched exactly, so "Harborline" finds nothing. Every word of a
    // query must match, though in different fields: song and title in the title, podcast in the
    // tags.
    struct Case {
        std::string_view arguments;
        size_t shown;
        uint64_t total;
    } cases[] = {
        {"null", 50, 55},
        {"{}", 50, 55},
        {R"({"limit":0})", 0, 55},
        {R"({"limit":2})", 2, 55},
        {R"({"limit":1000})", 55, 55},
        {R"({"limit":-1})", 50, 55},
        {R"({"limit":1.5})", 50, 55},
        {R"({"limit":2e0})", 50, 55},
        {R"({"limit":"3"})", 50, 55},
        {R"({"kind":"Video"})", 50, 53},
        {R"({"kind":"AUDIO"})", 1, 1},
        {R"({"kind":"film"})", 50, 55},
        {R"({"status":"polishing"})", 1, 1},
        {R"({"status":"Polishing"})", 50, 55},
        {R"({"app":" harborline "})", 1, 1},
        {R"({"app":"Harborline"})", 0, 0},
        {R"({"app":"library"})", 0, 0},
        {R"({"query":"podcast"})", 1, 1},
        {R"({"query":"  "})", 50, 55},
        {R"({"query":"song title podcast"})", 1, 1},
        {R"({"query":"song nothing"})", 0, 0},
        {R"({"kind":"video","status":"ready","app":"vesperlark","query":"v152","limit":5})", 1, 1},
    };
    for (const Case& c : cases) {
        auto [shown, total] = count(answer("list_media", c.arguments));
        EXPECT_EQ(shown, c.shown) << c.arguments;
        EXPECT_EQ(total, c.total) << c.arguments;
    }
    // Newest first: the later date, then the later update.
    json::Value firsts = parse(answer("list_media", R"({"limit":4})"));
    std::vector<std::string> ids;
    for (const json::Value& s : firsts.find("items")->as_array()) ids.push_back(*s.string_at("id"));
    // The post and the song share the update stamp 100, so their dates decide. The v items share
    // 2026-10-01, so stamp 52 puts v152 ahead of v151, which has 51.
    EXPECT_EQ(ids, (std::vector<std::string>{"post", "song", "v152", "v151"}));
}

// A folder that doesn't exist is an empty library and not an error. The calendar still states the
// range it used, from today to seven days later.
TEST(ListMedia, WithoutAFolderTheAnswersAreEmpty) {
    LibraryFolder f;  // its folder is never made
    EXPECT_EQ(answer("list_media"), R"({"items":[],"total":0})");
    std::string today = lib::today_text();
    EXPECT_EQ(answer("calendar"), R"({"days":[],"from":")" + today + R"(","to":")" + day_after(today, 7) + R"("})");
}

// Items sit on both edges of the week from 2 to 9 November: one a minute before it starts, one in
// the last minute of its final day and one on the day after. The range therefore has to compare
// days and include both ends, whatever the time part says. The undated item must not turn up in
// any case.
TEST(Calendar, DaysAndTheirItems) {
    LibraryFolder f;
    put(item("timed", "library", MediaKind::Video, MediaStatus::Planned, "2026-11-04T09:00"));
    put(item("plain", "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-11-04"));
    put(item("first", "fernwick", MediaKind::Audio, MediaStatus::Ready, "2026-11-02", 5));
    // Given the later stamp, 9 against 5, so that it must come before the item first on their
    // shared day.
    put(item("first-too", "fernwick", MediaKind::Audio, MediaStatus::Ready, "2026-11-02", 9));
    put(item("last", "harborline", MediaKind::Blog, MediaStatus::Posted, "2026-11-09T23:59"));
    put(item("after", "harborline", MediaKind::Blog, MediaStatus::Posted, "2026-11-10"));
    put(item("before", "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-11-01T23:59"));
    put(item("undated", "vesperlark", MediaKind::Video, MediaStatus::Ready, ""));

    // Flattens an answer into one line: each day with its ids, then the range. Without any days
    // the line starts with a space, as in " 2026-11-03..2026-11-03". An answer without a days key
    // is returned as it came, so the failure shows its message.
    auto days = [](const std::string& text) {
        std::string out;
        json::Value v = parse(text);
        const json::Value* list = v.find("days");
        if (!list) return text;
        for (const json::Value& day : list->as_array()) {
            out += *day.string_at("day") + ":";
            for (const json::Value& s : day.find("items")->as_array()) out += " " + *s.string_at("id");
            out += ";";
        }
        return out + " " + *v.string_at("from") + ".." + *v.string_at("to");
    };
    // Days with nothing on them are left out, as 3 November is in the first case. On 4 November
    // the item without a time comes before the one at 09:00. Blank from and to count as not given.
    // The default end is from plus seven days: 2028-02-27 reaches 2028-03-05 by way of 29
    // February, and 9999-12-30 stops at 9999-12-31.
    struct Case {
        std::string_view arguments;
        std::string days;
    } cases[] = {
        {R"({"from":"2026-11-02"})",
         "2026-11-02: first-too first;2026-11-04: plain timed;2026-11-09: last; 2026-11-02..2026-11-09"},
        {R"({"from":" 2026-11-04 ","to":"2026-11-04"})", "2026-11-04: plain timed; 2026-11-04..2026-11-04"},
        {R"({"from":"2026-11-03","to":"2026-11-03"})", " 2026-11-03..2026-11-03"},
        {R"({"from":"2026-10-31","to":"2026-11-01"})", "2026-11-01: before; 2026-10-31..2026-11-01"},
        {R"({"from":"2026-11-09","to":"2026-12-31"})", "2026-11-09: last;2026-11-10: after; 2026-11-09..2026-12-31"},
        {R"({"from":"","to":"  "})", " " + lib::today_text() + ".." + day_after(lib::today_text(), 7)},
        // Days across a year's end and a leap day.
        {R"({"from":"2027-12-28"})", " 2027-12-28..2028-01-04"},
        {R"({"from":"2028-02-27"})", " 2028-02-27..2028-03-05"},
        // The default last day never passes what a four-digit year can write.
        {R"({"from":"9999-12-30"})", " 9999-12-30..9999-12-31"},
    };
    for (const Case& c : cases) EXPECT_EQ(days(answer("calendar", c.arguments)), c.days) << c.arguments;

    // Unlike an item's date, a range end can't carry a time. It needs two-digit months and days
    // and must exist in the calendar, which 2026-02-30 doesn't. The sentence quotes the trimmed
    // text. Equal ends are accepted above; only an end before the start is refused.
    struct Refusal {
        std::string_view arguments, sentence;
    } refusals[] = {
        {R"({"from":"2026-11-02T09:00"})", "from is a day like 2026-11-02, not 2026-11-02T09:00"},
        {R"({"from":"2026-11-2"})", "from is a day like 2026-11-02, not 2026-11-2"},
        {R"({"from":"2026-02-30"})", "from is a day like 2026-11-02, not 2026-02-30"},
        {R"({"to":" 02.11.2026 "})", "to is a day like 2026-11-02, not 02.11.2026"},
        {R"({"from":"2026-11-05","to":"2026-11-04"})", "to is before from"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(refusal("calendar", r.arguments), r.sentence) << r.arguments;
}

TEST(Calendar, TheFullAnswerText) {
    LibraryFolder f;
    // The item has a time and notes, so the answer shows two things: the day key is cut to the
    // date while the item keeps its 10:30, and calendar items are summaries, with has_notes in
    // place of the notes themselves.
    lib::Item idea = item("plan:1-x", "library", MediaKind::Blog, MediaStatus::Planned, "2026-11-03T10:30");
    idea.notes = "n";
    put(idea);
    EXPECT_EQ(answer("calendar", R"({"from":"2026-11-03","to":"2026-11-03"})"),
              R"({"days":[{"day":"2026-11-03","items":[{"app":"library","date":"2026-11-03T10:30","files":[],)"
              R"("has_notes":true,"id":"plan:1-x","kind":"blog","status":"planned","title":"plan:1-x title"}]}],)"
              R"("from":"2026-11-03","to":"2026-11-03"})");
}

// The kind ignores case, and one that is blank or not a string becomes video. A text that names no
// kind is refused further down, where list_media would have ignored the same word.
TEST(PlanMedia, PlansIdeasWithTheirKindAndDate) {
    LibraryFolder f;
    struct Case {
        std::string_view arguments;
        std::string_view kind, date;
    } cases[] = {
        {R"({"title":"Demo","date":"2026-11-04T09:00"})", "video", "2026-11-04T09:00"},
        {R"({"title":"Demo 2","date":" 2026-11-04 ","kind":"  "})", "video", "2026-11-04"},
        {R"({"title":"Post","date":"2026-11-04","kind":"Blog"})", "blog", "2026-11-04"},
        {R"({"title":"Song","date":"2026-11-04","kind":7})", "video", "2026-11-04"},
    };
    for (const Case& c : cases) {
        json::Value summary = parse(answer("plan_media", c.arguments));
        // The lines below dereference members of the answer, so the test has to stop here when the
        // tool refused; parse() has then already recorded the text.
        ASSERT_TRUE(summary.is_object()) << c.arguments;
        EXPECT_EQ(*summary.string_at("kind"), c.kind) << c.arguments;
        EXPECT_EQ(*summary.string_at("date"), c.date) << c.arguments;
        EXPECT_EQ(*summary.string_at("status"), "planned");
        EXPECT_EQ(*summary.string_at("app"), "library");
        EXPECT_TRUE(summary.string_at("id")->starts_with("plan:"));
        // The returned id must work in a lookup, which shows that the idea was stored and not
        // merely described.
        EXPECT_TRUE(lib::get_item(*summary.string_at("id")).has_value());
    }
    // Of the tags only the strings are kept, so 3 and null drop out. " b " keeps its spaces here,
    // while the title and the notes come out trimmed.
    json::Value full = parse(answer(
        "plan_media", R"({"title":" Launch ","date":"2026-11-05","notes":"  Outline ","tags":["a",3,null," b "]})"));
    // The middle of the id isn't fixed by this test, so the id is read from the answer and placed
    // into the expected text; only its beginning and its end are checked.
    std::string id = *full.string_at("id");
    // The title reaches the store trimmed, and so does its slug.
    EXPECT_TRUE(id.ends_with("-launch") && !id.ends_with("--launch")) << id;
    EXPECT_EQ(json::to_compact(full), R"({"app":"library","date":"2026-11-05","files":[],"has_notes":true,"id":")" +
                                          id + R"(","kind":"video","status":"planned","tags":["a"," b "],)"
                                               R"("title":"Launch"})");
    EXPECT_EQ(lib::get_item(id)->notes, "Outline");

    // Counted after the successful plans, so the comparison after the loop shows that a refused
    // plan leaves no file.
    size_t held = f.names().size();
    struct Refusal {
        std::string_view arguments, sentence;
    } refusals[] = {
        {R"({"title":"T","date":"04.11.2026"})", "date is a day like 2026-11-04, or 2026-11-04T09:00, not 04.11.2026"},
        {R"({"title":"T","date":" 2026-02-30T09:00 "})",
         "date is a day like 2026-11-04, or 2026-11-04T09:00, not 2026-02-30T09:00"},
        {R"({"title":"T","date":"2026-11-04","kind":"film"})", "kind is video, audio, image, blog or social, not film"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(refusal("plan_media", r.arguments), r.sentence) << r.arguments;
    EXPECT_EQ(f.names().size(), held);
}

// The made item keeps its own title, kind, status and date and gains what the idea held. Both have
// notes here, so the test also settles how two sets of notes are joined.
TEST(FulfilPlan, MovesTheIdeaOntoWhatWasMade) {
    LibraryFolder f;
    lib::Item idea = item("plan:9-demo", "library", MediaKind::Video, MediaStatus::Planned, "2026-11-04");
    idea.notes = "Outline";
    idea.tags = {"demo"};
    put(idea);
    lib::Item take = item("vesperlark:/takes/Demo", "vesperlark", MediaKind::Video, MediaStatus::Polishing, "2026-11-05");
    take.notes = "Recorded";
    put(take);
    // Only the plan id has spaces around it, and it must be trimmed to be found. The tags in the
    // answer come from the idea, as the take had none.
    EXPECT_EQ(answer("fulfil_plan", R"({"plan":" plan:9-demo ","id":"vesperlark:/takes/Demo"})"),
              R"({"app":"vesperlark","date":"2026-11-05","files":[],"has_notes":true,"id":"vesperlark:/takes/Demo",)"
              R"("kind":"video","status":"polishing","tags":["demo"],"title":"vesperlark:/takes/Demo title"})");
    EXPECT_FALSE(lib::get_item("plan:9-demo"));
    // The idea's notes go first, then a blank line, then those of the take; neither replaces the
    // other.
    EXPECT_EQ(lib::get_item("vesperlark:/takes/Demo")->notes, "Outline\n\nRecorded");
    // The idea is gone now: the store's reading error passes on.
    EXPECT_EQ(refusal("fulfil_plan", R"({"plan":"plan:9-demo","id":"vesperlark:/takes/Demo"})"),
              "No such file or directory (os error 2)");
}

// The refusal needs both conditions, the harborline app and a post. A Harborline video and a blog
// idea that belongs to the library each meet only one of them, and both can be set by hand.
TEST(SetMediaStatus, ByHandExceptForHarborlinePosts) {
    LibraryFolder f;
    put(item("hb-post", "harborline", MediaKind::Blog, MediaStatus::Queued, "2026-11-04"));
    put(item("hb-video", "harborline", MediaKind::Video, MediaStatus::Ready, "2026-11-04"));
    put(item("idea", "library", MediaKind::Blog, MediaStatus::Planned, "2026-11-04"));
    // Kept to show that the refused change leaves the post's file as it was, byte for byte.
    std::string post_file = f.text(lib::item_file_name("hb-post"));
    EXPECT_EQ(refusal("set_media_status", R"({"id":"hb-post","status":"published"})"),
              "a post's status is Harborline's: publish or schedule it there");
    EXPECT_EQ(f.text(lib::item_file_name("hb-post")), post_file);

    std::string today = lib::today_text();
    // Setting a status by hand moves the item to today: the planned date 2026-11-04 is replaced.
    // The empty notes key shows that the answer is the full item and not a summary.
    EXPECT_EQ(answer("set_media_status", R"({"id":"idea","status":" ready "})"),
              R"({"app":"library","date":")" + today +
                  R"(","files":[],"id":"idea","kind":"blog","notes":"","set_by_hand":true,"status":"ready",)"
                  R"("title":"idea title"})");
    json::Value video = parse(answer("set_media_status", R"({"id":"hb-video","status":"polishing"})"));
    EXPECT_EQ(*video.string_at("status"), "polishing");
    EXPECT_TRUE(video.find("set_by_hand")->as_bool());
}

TEST(SetMediaTagsAndNotes, ReplaceAndClear) {
    LibraryFolder f;
    lib::Item v = item("v", "vesperlark", MediaKind::Video, MediaStatus::Ready, "2026-11-04");
    v.tags = {"old"};
    v.notes = "old notes";
    put(v);
    // Tags are trimmed, then empty ones and those that aren't strings are dropped. Order and
    // duplicates stay, so the five entries become a, b, a.
    EXPECT_EQ(parse(answer("set_media_tags", R"({"id":"v","tags":[" a ","",1,"b","a"]})")).find("tags")->as_array(),
              (json::Array{"a", "b", "a"}));
    // A value that isn't a list counts as no tags at all. The call succeeds and clears them,
    // rather than refusing or taking "a" as a single tag.
    std::string cleared = answer("set_media_tags", R"({"id":"v","tags":"a"})");
    EXPECT_EQ(cleared.find("\"tags\""), std::string::npos) << cleared;
    EXPECT_TRUE(lib::get_item("v")->tags.empty());

    // Notes are passed as given; the store trims them.
    EXPECT_EQ(*parse(answer("set_media_notes", R"({"id":"v","notes":"  Script\n"})")).string_at("notes"), "Script");
    // Leaving the notes out clears them as well, so a caller that only means to look must use
    // get_media. The emptied item keeps its notes key but loses has_notes.
    std::string no_notes = answer("set_media_notes", R"({"id":"v"})");
    EXPECT_EQ(*parse(no_notes).string_at("notes"), "");
    EXPECT_EQ(no_notes.find("has_notes"), std::string::npos);
    EXPECT_EQ(lib::get_item("v")->notes, "");
}

TEST(AddMedia, AddsFilesWhereTheyAre) {
    LibraryFolder f;
    // The upper-case extension must still be recognised as video. The space in the name has to
    // survive in the path and in the id, and the title is the file name without its extension.
    fs::path clip = f.base / "Intro clip.MP4";
    fs::path song = f.base / "song.mp3";
    fs::path text = f.base / "readme.txt";
    for (const fs::path& p : {clip, song, text}) ASSERT_TRUE(base::write_file(p, "x"));
    // A second path to the same clip, used below to check that files are recognised by what they
    // resolve to and not by the text of the path.
    fs::path link = f.base / "link.mp4";
    fs::create_symlink(clip, link);

    EXPECT_EQ(answer("add_media", R"({"paths":[]})"), R"({"added":[]})");
    // Entries that aren't strings are skipped, so this list counts as empty. It is still a list,
    // which is why it isn't refused as a missing one is below.
    EXPECT_EQ(answer("add_media", R"({"paths":[1,null]})"), R"({"added":[]})");
    std::string today = lib::today_text();
    // The text file is a real file of no media kind, so it is passed over in silence while the
    // clip beside it is added. The id is "library:" followed by the path.
    EXPECT_EQ(answer("add_media", R"({"paths":[")" + clip.string() + R"(",")" + text.string() + R"("]})"),
              R"({"added":[{"app":"library","date":")" + today + R"(","files":[{"path":")" + clip.string() +
                  R"(","role":"video"}],"id":"library:)" + clip.string() +
                  R"(","kind":"video","status":"ready","title":"Intro clip"}]})");
    // Held already, also through a link to it.
    std::string again = answer("add_media", R"({"paths":[")" + clip.string() + R"(",")" + link.string() + R"(",")" +
                                                song.string() + R"("]})");
    json::Value added = parse(again);
    // Only the song is new, as the clip and the link both lead to an item already held. ASSERT
    // guards the index on the next line.
    ASSERT_EQ(added.find("added")->as_array().size(), 1u) << again;
    EXPECT_EQ(*added.find("added")->as_array()[0].string_at("kind"), "audio");

    // Taken before the refusals, several of which put the good other.mp4 ahead of a bad path. An
    // unchanged count shows that one bad path stops the whole call and that nothing is added
    // before every path has been checked.
    size_t held = f.names().size();
    fs::path other = f.base / "other.mp4";
    ASSERT_TRUE(base::write_file(other, "x"));
    struct Refusal {
        std::string arguments, sentence;
    } refusals[] = {
        {"{}", "paths is a list of absolute paths"},
        {R"({"paths":")" + other.string() + R"("})", "paths is a list of absolute paths"},
        {R"({"paths":[")" + other.string() + R"(",")" + f.base.string() + R"("]})",
         f.base.string() + " isn't a file, as an absolute path"},
        {R"({"paths":[")" + other.string() + R"(","song.mp3"]})", "song.mp3 isn't a file, as an absolute path"},
        {R"({"paths":[")" + (f.base / "missing.mp4").string() + R"("]})",
         (f.base / "missing.mp4").string() + " isn't a file, as an absolute path"},
        {R"({"paths":[")" + other.string() + R"(\u0000.mp4"]})",
         other.string() + std::string(1, '\0') + ".mp4 isn't a file, as an absolute path"},
        {R"({"paths":["/dev/null"]})", "/dev/null isn't a file, as an absolute path"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(refusal("add_media", r.arguments), r.sentence) << r.arguments;
    EXPECT_EQ(f.names().size(), held);
}
