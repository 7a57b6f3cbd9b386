/*
 * Serves the media library as a set of named tools that take JSON arguments and answer with JSON.
 * mcp_tools_list describes the tools to a client, and mcp_call_library_tool finds one by name in
 * kTools and runs it. Each handler reads its arguments through the small readers near the top,
 * calls the library's search or edit functions, and shapes the items it gets back with
 * mcp_item_summary. The code here keeps no changing state of its own, so the setters read the item
 * again after an edit to answer with what is stored. The catalogue and kTools are separate tables
 * and have to agree on names and arguments.
 */
#include "shellworks/library/mcp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <initializer_list>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/search.hpp"
#include "shellworks/library/store.hpp"

namespace shellworks::library {
namespace json = base::json;
namespace fs = std::filesystem;

const std::string_view library_instructions =
    "The media library is shared by Vesperlark, Fernwick and Harborline: every take, recording and post, with its "
    "status (planned, recording, polishing, ready, queued, posted, published), files, tags and the drafts it went "
    "into. list_media searches it, get_media reads one item, calendar gives what is planned, scheduled or done day by "
    "day. plan_media puts an idea on the calendar before anything is made, with its outline or script as notes; "
    "fulfil_plan hands it to the take, recording or post made for it. set_media_status, set_media_tags and "
    "set_media_notes change an item; a post's status is Harborline's own. add_media adds video, audio or picture "
    "files where they are.";

namespace {

// ---- The catalogue ----

struct Arg {
    std::string_view name;
    std::string_view type;  // "string", "integer", or "array" (of strings)
    std::string_view description = {};
    // A function instead of a ready list, so the words are built only when tool() writes the
    // schema; null means that no `enum` key is written.
    base::json::Value (*allowed)() = nullptr;  // the `enum` list, when there is one
};

json::Value words(std::initializer_list<std::string_view> list) {
    json::Value out = json::Value::array();
    for (std::string_view w : list) out.push_back(w);
    return out;
}

// Built from all_statuses, so a status added to that array is offered to clients without a change
// here; kind_words does the same with all_kinds.
json::Value status_words() {
    json::Value out = json::Value::array();
    for (MediaStatus status : all_statuses) out.push_back(status_word(status));
    return out;
}

json::Value kind_words() {
    json::Value out = json::Value::array();
    for (MediaKind kind : all_kinds) out.push_back(kind_word(kind));
    return out;
}

// Whichever application serves the tools, the same four.
json::Value app_ids() { return words({"vesperlark", "fernwick", "harborline", "library"}); }

constexpr std::string_view kIdDescription = "The item's id, from list_media or calendar.";

// Builds one catalogue entry: the name, the description and a JSON Schema object for the
// arguments. The names in `required` are not checked against `args`, so a misspelt one would go
// out as written.
json::Value tool(std::string_view name, std::string_view description, std::initializer_list<Arg> args,
                 std::initializer_list<std::string_view> required) {
    json::Value properties = json::Value::object();
    for (const Arg& arg : args) {
        json::Value schema = json::Value::object();
        schema["type"] = arg.type;
        if (!arg.description.empty()) schema["description"] = arg.description;
        if (arg.allowed) schema["enum"] = arg.allowed();
        // The only arrays the tools take are lists of strings, so the element type is fixed here
        // instead of being another field of Arg.
        if (arg.type == "array") {
            json::Value items = json::Value::object();
            items["type"] = "string";
            schema["items"] = std::move(items);
        }
        properties[arg.name] = std::move(schema);
    }
    json::Value input = json::Value::object();
    input["type"] = "object";
    input["properties"] = std::move(properties);
    // With no required arguments the key is left out instead of being written as an empty list.
    if (required.size()) input["required"] = words(required);
    json::Value out = json::Value::object();
    out["name"] = name;
    out["description"] = description;
    out["inputSchema"] = std::move(input);
    return out;
}

// ---- Reading arguments ----

const json::Value* argument(const json::Value& arguments, std::string_view key) {
    // Arguments that are no object are treated like an object without the key, so the readers
    // below need a single null check for both cases.
    return arguments.is_object() ? arguments.find(key) : nullptr;
}

// A string argument, trimmed; none when absent, not a string, or blank.
std::optional<std::string> text_argument(const json::Value& arguments, std::string_view key) {
    const json::Value* value = argument(arguments, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string_view trimmed = base::trim(value->as_string());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The string elements of an array argument, unchanged and in order; empty for anything else.
std::vector<std::string> string_list(const json::Value& arguments, std::string_view key) {
    std::vector<std::string> out;
    const json::Value* value = argument(arguments, key);
    if (!value || !value->is_array()) return out;
    for (const json::Value& element : value->as_array())
        if (element.is_string()) out.push_back(element.as_string());
    return out;
}

// Stops at whichever comes first, the end of the items or the limit; the default limit amounts to
// all of them.
json::Value summaries(const std::vector<Item>& items, size_t limit = SIZE_MAX) {
    json::Value out = json::Value::array();
    for (size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(mcp_item_summary(items[i]));
    return out;
}

// Paths may hold bytes that are not UTF-8, which a JSON string can't carry. The sanitised text is
// for showing and may differ from the real path, so file system calls use the native path instead.
std::string path_text(const fs::path& path) { return base::sanitize_utf8(path.native()); }

// The first ten bytes of a date text: the whole text when it is shorter, or when the eleventh
// byte is inside a character.
std::string_view day_part(std::string_view date) {
    if (date.size() <= 10) return date;
    // UTF-8 continuation bytes have the form 10xxxxxx, so a match means that a cut here would
    // split a character. In "2026-11-04T09:00" the byte is 'T' (0x54), which masks to 0x40, and
    // the text is cut to "2026-11-04".
    if ((static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) return date;
    return date.substr(0, 10);
}

// Exactly "%Y-%m-%d" with a four-digit year, and a real day.
std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    // Start and length of the year, month and day within the text, stepping over the dashes
    // checked above.
    const std::array<std::pair<size_t, size_t>, 3> spans{{{0, 4}, {5, 2}, {8, 2}}};
    for (size_t p = 0; p < 3; ++p) {
        for (size_t i = spans[p].first; i < spans[p].first + spans[p].second; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            // Builds the number digit by digit: "2026" goes through 2, 20, 202 and 2026. At most
            // four digits are read, so an int can't overflow.
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    }
    std::chrono::year_month_day day{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                                    std::chrono::day(static_cast<unsigned>(parts[2]))};
    // The digits alone allow days that don't exist: 2026-02-30 and 2026-13-01 are both turned away
    // here.
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days(day);
}

// The zero padding matters: with fixed widths, comparing two day texts gives the same order as
// comparing the days, which calendar relies on. Without it "2026-9-01" would sort after
// "2026-11-01".
std::string day_text(std::chrono::sys_days days) {
    std::chrono::year_month_day day(days);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// The last day a four-digit year can write; later days would not sort as texts.
constexpr std::chrono::sys_days kLastDay = std::chrono::sys_days(std::chrono::year(9999) / 12 / 31);

// ---- The tools ----

ToolResult list_media(const json::Value& arguments) {
    std::optional<MediaKind> kind;
    if (auto text = text_argument(arguments, "kind"))
        if (auto k = mcp_check_kind(*text)) kind = *k;
    std::optional<MediaStatus> status;
    if (auto text = text_argument(arguments, "status")) status = status_from_name(*text);
    std::optional<std::string> app = text_argument(arguments, "app");
    std::string query = text_argument(arguments, "query").value_or("");
    uint64_t limit = 50;
    // Only a value held as an unsigned integer replaces the default; a limit of any other type is
    // passed over and 50 stays.
    if (const json::Value* value = argument(arguments, "limit"); value && value->type() == json::Value::Type::UInt)
        limit = value->as_uint();

    auto root = library_root();
    // When there is no library root the answer is an empty list with a total of 0, not an error.
    LibraryListing listing = root ? library_listing(*root) : LibraryListing{};
    std::vector<Item> matching = mcp_filter_items(std::move(listing.items), kind, status, app, query);
    json::Value answer = json::Value::object();
    // The comparison matters where size_t is narrower than 64 bits: a plain cast would wrap a huge
    // limit to a small one.
    answer["items"] = summaries(matching, limit > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(limit));
    // Counted before the limit applies, so a client can tell that more exist: 120 matches with the
    // default limit give 50 items and a total of 120.
    answer["total"] = static_cast<uint64_t>(matching.size());
    // Files that hold an item nobody can read are named, so they don't vanish without a word.
    if (!listing.unreadable.empty()) {
        json::Value unreadable = json::Value::array();
        for (std::string& sentence : listing.unreadable) unreadable.push_back(std::move(sentence));
        answer["unreadable"] = std::move(unreadable);
    }
    return answer;
}

// Settles the two ends of the range, keeps the items whose day lies within it, sorts them by date
// and then groups them by day. Days without items don't appear in the answer.
ToolResult calendar(const json::Value& arguments) {
    // Three outcomes: an absent or blank argument gives an empty optional, so that a default
    // applies; a real day gives that day; anything else fails with a message naming the argument.
    auto day_argument = [&](std::string_view key) -> base::Result<std::optional<std::chrono::sys_days>> {
        auto text = text_argument(arguments, key);
        if (!text) return std::nullopt;
        auto day = parse_day(*text);
        if (!day) return base::fail(fmt::format("{} is a day like 2026-11-02, not {}", key, *text));
        return day;
    };
    std::optional<std::chrono::sys_days> from = TRY(day_argument("from"));
    std::optional<std::chrono::sys_days> to = TRY(day_argument("to"));
    std::string from_text = from ? day_text(*from) : today_text();
    // The default start is parsed back from its text so that the day arithmetic and the text
    // comparison below use the same day.
    if (!from) from = parse_day(from_text);
    // Both ends are included, so the default covers eight dates: from 2026-11-02 it runs to
    // 2026-11-09. The cap keeps the year at four digits: from 9999-12-28 it ends at 9999-12-31.
    if (!to) to = from ? std::min(*from + std::chrono::days(7), kLastDay) : std::optional<std::chrono::sys_days>();
    std::string to_text = to ? day_text(*to) : from_text;
    if (from && to && *to < *from) return base::fail("to is before from");

    std::vector<Item> items;
    for (Item& item : list_all_items()) {
        if (item.date.empty()) continue;
        std::string_view day = day_part(item.date);
        // Comparing texts is enough because the range ends are zero-padded. Only the day part is
        // compared, since "2026-11-09T09:00" as a whole sorts after "2026-11-09" and would drop
        // out on the last day.
        if (day >= from_text && day <= to_text) items.push_back(std::move(item));
    }
    // Sorts by the whole date text, so within a day an item without a time comes before one at
    // 09:00, and 09:00 before 14:30. Items with equal dates keep the order in which list_all_items
    // gave them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date < b.date; });

    json::Value days = json::Value::array();
    for (const Item& item : items) {
        std::string_view day = day_part(item.date);
        json::Array& groups = days.as_array();
        // The items are sorted, so those of one day stand together and only the last group needs a
        // look; unsorted items would open a second group for the same day. The test for empty has
        // to come first, as back() needs an element.
        if (groups.empty() || groups.back().find("day")->as_string() != day) {
            json::Value group = json::Value::object();
            group["day"] = day;
            group["items"] = json::Value::array();
            days.push_back(std::move(group));
        }
        days.as_array().back()["items"].push_back(mcp_item_summary(item));
    }
    json::Value answer = json::Value::object();
    answer["days"] = std::move(days);
    answer["from"] = from_text;
    answer["to"] = to_text;
    return answer;
}

ToolResult plan_media(const json::Value& arguments) {
    std::string title = TRY(mcp_required_str(arguments, "title"));
    std::string date = TRY(mcp_required_str(arguments, "date"));
    // Only the day part is validated; the whole text, with its time if there is one, goes on to
    // plan_item.
    if (!parse_day(day_part(date)))
        return base::fail(fmt::format("date is a day like 2026-11-04, or 2026-11-04T09:00, not {}", date));
    // A missing or blank kind becomes video, while a word that names no kind fails the call before
    // anything is planned.
    MediaKind kind = TRY(mcp_check_kind(text_argument(arguments, "kind").value_or("video")));
    std::string notes = text_argument(arguments, "notes").value_or("");
    Item planned = TRY(plan_item(kind, title, date, notes, string_list(arguments, "tags")));
    return mcp_item_summary(planned);
}

ToolResult fulfil_plan(const json::Value& arguments) {
    std::string plan = TRY(mcp_required_str(arguments, "plan"));
    std::string id = TRY(mcp_required_str(arguments, "id"));
    // The idea comes first and the item made for it second; both are plain strings, so the
    // compiler won't notice if they are swapped.
    Item made = TRY(fulfil_plan_item(plan, id));
    return mcp_item_summary(made);
}

// Wraps an id as an arguments object, so the setters can end with the same answer as get_media,
// which looks the item up again after the change.
json::Value id_arguments(const std::string& id) {
    json::Value out = json::Value::object();
    out["id"] = id;
    return out;
}

ToolResult set_media_status(const json::Value& arguments) {
    std::string id = TRY(mcp_required_str(arguments, "id"));
    std::string status_text = TRY(mcp_required_str(arguments, "status"));
    std::optional<MediaStatus> status = status_from_name(status_text);
    if (!status) return base::fail(fmt::format("no status {}", status_text));
    std::optional<Item> item = TRY(find_item(id));
    if (!item) return base::fail(fmt::format("no item {}", id));
    // Both conditions are needed: a post that belongs to another application, such as a planned
    // idea, can still have its status set here. The check has to come before the write below.
    if (is_post(item->kind) && item->app == "harborline")
        return base::fail("a post's status is Harborline's: publish or schedule it there");
    TRYV(set_item_status_by_hand(id, *status));
    return mcp_get_media_answer(id_arguments(id));
}

ToolResult set_media_tags(const json::Value& arguments) {
    std::string id = TRY(mcp_required_str(arguments, "id"));
    // The list replaces the old tags as a whole. string_list gives an empty list when `tags` is
    // absent or no array, and that is what set_item_tags then receives.
    TRYV(set_item_tags(id, string_list(arguments, "tags")));
    return mcp_get_media_answer(id_arguments(id));
}

ToolResult set_media_notes(const json::Value& arguments) {
    std::string id = TRY(mcp_required_str(arguments, "id"));
    const json::Value* notes = argument(arguments, "notes");
    // Read directly and not with text_argument, so the spaces and line breaks around the notes are
    // kept and an empty string can be passed. A value that is absent or no string is handed on as
    // empty text.
    TRYV(set_item_notes(id, notes && notes->is_string() ? std::string_view(notes->as_string()) : std::string_view()));
    return mcp_get_media_answer(id_arguments(id));
}

// An existing file named by an absolute path. A NUL byte would make the system look at a
// shorter path than the one the library would keep.
bool is_absolute_file(const std::string& path) {
    if (path.find('\0') != std::string::npos || !fs::path(path).is_absolute()) return false;
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file passes, while a directory, a device
    // or a broken link does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ToolResult add_media(const json::Value& arguments) {
    const json::Value* list = argument(arguments, "paths");
    if (!list || !list->is_array()) return base::fail("paths is a list of absolute paths");
    std::vector<fs::path> paths;
    // Every path is checked before the library is called, so one bad path fails the whole call
    // with nothing added. Elements that are no strings are skipped by string_list and don't cause
    // a failure.
    for (const std::string& path : string_list(arguments, "paths")) {
        if (!is_absolute_file(path)) return base::fail(fmt::format("{} isn't a file, as an absolute path", path));
        paths.emplace_back(path);
    }
    std::vector<Item> added = TRY(add_library_files(paths));
    json::Value answer = json::Value::object();
    answer["added"] = summaries(added);
    return answer;
}

struct LibraryTool {
    std::string_view name;
    ToolResult (*call)(const json::Value& arguments);
};

// The size has to match the rows: more rows won't compile, but fewer would leave entries with an
// empty name and a null function, which a call with an empty name would reach. The names are the
// ones mcp_tools_list publishes.
constexpr std::array<LibraryTool, 9> kTools{{
    {"list_media", list_media},
    {"get_media", mcp_get_media_answer},
    {"calendar", calendar},
    {"plan_media", plan_media},
    {"fulfil_plan", fulfil_plan},
    {"set_media_status", set_media_status},
    {"set_media_tags", set_media_tags},
    {"set_media_notes", set_media_notes},
    {"add_media", add_media},
}};

}  // namespace

// Builds the catalogue afresh on each call. The defaults named in the descriptions are only text:
// the 50 items, the week and the video kind are set in list_media, calendar and plan_media, so a
// change there needs one here as well. The last list of each entry holds the required arguments,
// which the handlers check for themselves.
json::Array mcp_tools_list() {
    const Arg id{"id", "string", kIdDescription};
    json::Array tools;
    tools.push_back(tool(
        "list_media",
        "Items in the media library every Quorvane app shares, newest first: takes from Vesperlark, recordings from "
        "Fernwick, posts from Harborline, files added by hand and planned ideas. Each with its status, day, files, "
        "tags and the drafts it is in.",
        {{"query", "string", "Words that must all be in its title, tags, kind, status, network or file names."},
         {"kind", "string", {}, kind_words},
         {"status", "string", {}, status_words},
         {"app", "string", {}, app_ids},
         {"limit", "integer", "Default 50."}},
        {}));
    tools.push_back(tool("get_media", "One item of the media library, with its notes and which of its files are missing.",
                         {id}, {"id"}));
    tools.push_back(tool("calendar",
                         "What is planned, scheduled, made or posted each day from `from` to `to`, across the three "
                         "apps: ideas, takes and recordings on the day their status last changed, posts on their "
                         "planned or posted date.",
                         {{"from", "string", "A day, 2026-11-02. Default today."},
                          {"to", "string", "A day. Default a week after from."}},
                         {}));
    tools.push_back(tool("plan_media",
                         "Puts an idea on the calendar before it is made: a video or audio to record, a post to "
                         "write. Notes hold its outline or the demo's script.",
                         {{"title", "string"},
                          {"kind", "string", "Default video.", kind_words},
                          {"date", "string",
                           "When it should be made or go out: 2026-11-04, or with a time, 2026-11-04T09:00."},
                          {"notes", "string"},
                          {"tags", "array"}},
                         {"title", "date"}));
    tools.push_back(tool("fulfil_plan",
                         "Hands a planned idea to what was made for it (a take, a recording, a post): its notes, tags "
                         "and links move there, and the idea leaves the calendar.",
                         {{"plan", "string", "The planned idea's id."}, {"id", "string", "The item made for it."}},
                         {"plan", "id"}));
    tools.push_back(tool("set_media_status",
                         "Sets an item's status by hand. It stays until the work moves past it. A post's status is "
                         "set by publishing or scheduling it in Harborline.",
                         {id, {"status", "string", {}, status_words}}, {"id", "status"}));
    tools.push_back(tool("set_media_tags", "Replaces an item's tags.", {id, {"tags", "array"}}, {"id", "tags"}));
    tools.push_back(tool("set_media_notes", "Replaces an item's notes: an outline, a script, what is left to do.",
                         {id, {"notes", "string"}}, {"id", "notes"}));
    tools.push_back(tool("add_media",
                         "Adds video, audio or picture files to the library where they are (nothing is copied), as "
                         "ready. Files already in it are left out.",
                         {{"paths", "array", "Absolute paths."}}, {"paths"}));
    return tools;
}

// An empty optional means that no tool has this name, so the caller can tell it from a tool that
// ran and failed, which comes back as a ToolResult holding the error.
std::optional<ToolResult> mcp_call_library_tool(std::string_view name, const json::Value& arguments) {
    for (const LibraryTool& tool : kTools)
        if (tool.name == name) return tool.call(arguments);
    return std::nullopt;
}

McpLibrary mcp_library() {
    return {.tools_list = mcp_tools_list, .call_tool = mcp_call_library_tool, .instructions = library_instructions};
}

json::Value mcp_file_list(const std::vector<File>& files) {
    json::Value out = json::Value::array();
    for (const File& file : files) {
        json::Value entry = json::Value::object();
        entry["path"] = path_text(file.path);
        entry["role"] = role_word(file.role);
        out.push_back(std::move(entry));
    }
    return out;
}

json::Value mcp_link_list(const std::vector<Link>& links) {
    json::Value out = json::Value::array();
    for (const Link& link : links) {
        json::Value entry = json::Value::object();
        entry["app"] = link.app;
        entry["label"] = link.label;
        // The link's target goes out under the key `open`, not under its field name.
        entry["open"] = link.target;
        out.push_back(std::move(entry));
    }
    return out;
}

// The short form shared by the lists, the calendar and the answers to edits. Optional keys are
// written only when they have something to say, so a missing `set_by_hand` means false and a
// missing `tags` means none. Notes can be long, so only their presence is shown;
// mcp_get_media_answer adds the text.
json::Value mcp_item_summary(const Item& item) {
    json::Value out = json::Value::object();
    out["app"] = item.app;
    out["date"] = item.date;
    out["files"] = mcp_file_list(item.files);
    if (!item.notes.empty()) out["has_notes"] = true;
    out["id"] = item.id;
    if (!item.links.empty()) out["in"] = mcp_link_list(item.links);
    out["kind"] = kind_word(item.kind);
    if (item.network) out["network"] = *item.network;
    if (item.manual) out["set_by_hand"] = true;
    out["status"] = status_word(item.status);
    if (!item.tags.empty()) {
        json::Value tags = json::Value::array();
        for (const std::string& tag : item.tags) tags.push_back(tag);
        out["tags"] = std::move(tags);
    }
    out["title"] = item.title;
    if (item.url) out["url"] = *item.url;
    return out;
}

// Starts from the summary and adds what only a single item's answer carries: the full notes,
// written even when empty, and the files that can't be found. The setters answer through here too.
ToolResult mcp_get_media_answer(const json::Value& arguments) {
    std::string id = TRY(mcp_required_str(arguments, "id"));
    std::optional<Item> item = TRY(find_item(id));
    if (!item) return base::fail(fmt::format("no item {} (list_media gives them)", id));
    json::Value answer = mcp_item_summary(*item);
    answer["notes"] = item->notes;
    json::Value missing = json::Value::array();
    for (const File& file : item->files) {
        // A NUL byte would have the system look at a shorter path than the item names.
        struct stat st{};
        const std::string& native = file.path.native();
        // Any failure of stat counts as missing, including a folder that may not be entered. The
        // test uses the native bytes, because the sanitised text could name a different path.
        if (native.find('\0') != std::string::npos || ::stat(native.c_str(), &st) != 0)
            missing.push_back(path_text(file.path));
    }
    if (!missing.as_array().empty()) answer["missing"] = std::move(missing);
    return answer;
}

base::Result<MediaKind> mcp_check_kind(std::string_view text) {
    auto ascii_lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (MediaKind kind : all_kinds) {
        std::string_view word = kind_word(kind);
        // The lengths are compared first because std::equal takes its length from `word` and would
        // read past the end of a shorter `text`. Only the given text is lowered, as the table's
        // words are lower-case already: "Video" matches "video".
        if (word.size() == text.size() &&
            std::equal(word.begin(), word.end(), text.begin(), [&](char w, char t) { return w == ascii_lower(t); }))
            return kind;
    }
    return base::fail(fmt::format("kind is video, audio, image, blog or social, not {}", text));
}

// Absent, blank and non-string values all give the same "is required" error, because text_argument
// returns none for each of them. A value that passes comes back trimmed.
base::Result<std::string> mcp_required_str(const json::Value& arguments, std::string_view key) {
    auto text = text_argument(arguments, key);
    if (!text) return base::fail(fmt::format("{} is required", key));
    return std::move(*text);
}

// An item has to pass every filter that is set, and those that do keep their order. The
// application id is compared exactly, case included.
std::vector<Item> mcp_filter_items(const std::vector<Item>& items, std::optional<MediaKind> kind,
                                   std::optional<MediaStatus> status, const std::optional<std::string>& app,
                                   std::string_view query) {
    std::vector<Item> out;
    const std::vector<std::string> words = query_words(query);
    for (const Item& item : items) {
        if (kind && item.kind != *kind) continue;
        if (status && item.status != *status) continue;
        if (app && item.app != *app) continue;
        // A query without words lets every item through. The search text is built last, only for
        // items that passed the cheaper comparisons above.
        if (!words.empty() && !search_text_matches(item_search_text(item), words)) continue;
        out.push_back(item);
    }
    return out;
}

}  // namespace shellworks::library
