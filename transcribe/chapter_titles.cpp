/*
 * Asks the gateway's chat model for one title per chapter and stores the titles in the take's
 * transcript. title_chapters runs the whole course: load the transcript, build the prompt from
 * chapters and segments, send it, check the reply, then reload under the lock and write. The
 * helpers before it build the request and take the reply apart without touching files or network.
 * A failed step ends the run with a sentence for the user, and nothing is written before the reply
 * has passed its checks.
 */
#include "transcribe/chapter_titles.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "appdata/settings_store.hpp"
#include "base/json_value.hpp"
#include "base/unicode.hpp"
#include "transcribe/gateway.hpp"
#include "transcribe/https_client.hpp"
#include "transcribe/take.hpp"
#include "transcribe/transcript_lock.hpp"

namespace vesperlark::transcribe {
namespace fs = std::filesystem;
namespace json = base::json;

namespace {

constexpr size_t max_reply_bytes = 10'485'760;
// Counted in code points, not bytes, so scripts with multi-byte characters get the same length.
constexpr size_t max_chapter_chars = 1200;

// The first `limit` characters (code points) of a text.
std::string first_chars(std::string_view text, size_t limit) {
    // Steps over whole characters, so the cut never falls inside a UTF-8 sequence.
    size_t at = 0;
    for (size_t n = 0; n < limit && at < text.size(); ++n) base::next_char(text, at);
    return std::string(text.substr(0, at));
}

}  // namespace

std::vector<std::string> chapter_prompt_lines(std::span<const core::Chapter> chapters,
                                              std::span<const core::Segment> segments) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < chapters.size(); ++i) {
        double from = chapters[i].start;
        // The last chapter has no successor and takes everything from its start on.
        double to = i + 1 < chapters.size() ? chapters[i + 1].start : std::numeric_limits<double>::max();
        std::string text;
        bool first = true;
        for (const core::Segment& segment : segments) {
            // The span includes its start and excludes its end. With chapters at 0 and 60, a
            // segment starting at 59.5 belongs to the first even if it runs past 60, and one
            // starting at 60 to the second. Segments before the first chapter are left out.
            if (!(segment.start >= from && segment.start < to)) continue;
            if (!first) text += ' ';
            text += segment.text;
            first = false;
        }
        // A chapter without segments still gets its line, so the numbers keep matching the count
        // asked for.
        lines.push_back(fmt::format("Chapter {}: {}", i + 1, first_chars(text, max_chapter_chars)));
    }
    return lines;
}

std::string chapter_user_message(std::span<const core::Chapter> chapters, std::span<const core::Segment> segments) {
    // The count stated here is the one titles_of_reply later insists on; both come from the same
    // chapter list.
    std::string message = fmt::format(
        "Reply with ONLY a JSON array of {} strings, one title per chapter, in order.", chapters.size());
    for (const std::string& line : chapter_prompt_lines(chapters, segments)) {
        message += "\n\n";
        message += line;
    }
    return message;
}

std::string chapter_request_body(std::string_view model, std::string_view user_message) {
    json::Value system = json::Value::object();
    system["content"] = chapter_system_message;
    system["role"] = "system";
    json::Value user = json::Value::object();
    user["content"] = user_message;
    user["role"] = "user";
    json::Value body = json::Value::object();
    body["messages"] = json::Array{std::move(system), std::move(user)};
    body["model"] = model;
    body["temperature"] = 0.4;
    return json::to_compact(body);
}

// "Intro..." becomes "Intro". A title of nothing but full stops becomes empty, which
// titles_of_reply refuses.
std::string clean_title(std::string_view title) {
    std::string_view text = base::trim(title);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(text);
}

base::Result<std::vector<std::string>> titles_of_reply(std::string_view reply, size_t chapters) {
    // Taking the first "[" and the last "]" drops any prose or code fence around the array: 'Sure:
    // ["A", "B"] Done' leaves '["A", "B"]'.
    size_t open = reply.find('[');
    size_t close = reply.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos)
        return base::fail("zephra's answer had no titles in it");
    // When the only "]" stands before the "[", just "[" is kept; it does not parse, so the reply
    // fails as not being a list.
    std::string_view bracketed = close < open ? reply.substr(open, 1) : reply.substr(open, close - open + 1);
    auto parsed = json::parse(bracketed);
    bool strings = parsed && parsed->is_array();
    // Each element must be a string before as_string is called on it below; one number among them
    // refuses the reply.
    if (strings)
        for (const json::Value& item : parsed->as_array()) strings = strings && item.is_string();
    if (!strings) return base::fail("zephra's answer wasn't the list of titles asked for");
    std::vector<std::string> titles;
    bool any_empty = false;
    for (const json::Value& item : parsed->as_array()) {
        titles.push_back(clean_title(item.as_string()));
        any_empty = any_empty || titles.back().empty();
    }
    // All or nothing: a missing, surplus or empty title refuses the whole reply, since titles are
    // matched to chapters by position alone.
    if (titles.size() != chapters || any_empty)
        return base::fail(fmt::format("zephra gave {} titles for {} chapters", titles.size(), chapters));
    return titles;
}

namespace {

// Differing lengths count as different too. Times are compared exactly, and titles are ignored, so
// a renamed chapter does not count as moved.
bool same_starts(const std::vector<core::Chapter>& a, const std::vector<core::Chapter>& b) {
    return std::ranges::equal(a, b, [](const core::Chapter& x, const core::Chapter& y) { return x.start == y.start; });
}

}  // namespace

base::Result<std::vector<core::Chapter>> title_chapters(const fs::path& take_folder) {
    std::optional<core::Transcript> transcript = core::Transcript::load(take_folder / "transcript.json");
    if (!transcript) return base::fail("Transcribe the take first.");
    if (transcript->chapters.empty()) return base::fail("This take has no chapters to name.");
    std::string message = chapter_user_message(transcript->chapters, transcript->segments);

    // Fetched before the request is built, so a missing key ends the run without any network
    // traffic.
    auto credential = gateway_api_key();
    if (!credential) return base::fail(credential.error());
    std::string_view model = region_model(appdata::load_settings().ai_region);

    std::string body = chapter_request_body(model, message);
    // The transcript lock is not held while waiting for the answer, so other writers are not
    // blocked by a slow request.
    auto answer = TRY(gateway_post({.path = "/v1/chat/completions",
                                    .task = "text",
                                    .credential = *credential,
                                    .content_type = "application/json",
                                    .body = body,
                                    .max_answer_bytes = max_reply_bytes}));
    std::string text = answer.body.value_or(std::string());
    // A body that is not JSON is no failure yet: the status checks below come first and can still
    // report an error page by its status.
    json::Value parsed = json::parse(text).value_or(json::Value());

    uint16_t status = answer.status;
    // The statuses with a sentence of their own must come before the general range test, which
    // would catch them as well.
    if (status == 401 || status == 403) return base::fail(std::string(refused_credential_text));
    if (status == 402) return base::fail(std::string(allowance_used_up_text));
    if (status < 200 || status > 299)
        return base::fail(fmt::format("zephra returned {}: {}", status, gateway_error_message(text)));

    const std::string* reply = nullptr;
    // The title list is the text of the first choice's message; further choices are ignored.
    if (const json::Value* choices = parsed.find("choices"); choices && choices->is_array() &&
                                                             !choices->as_array().empty())
        if (const json::Value* said = choices->as_array().front().find("message"))
            reply = said->string_at("content");
    if (!reply) return base::fail("zephra's answer was empty");

    std::vector<std::string> titles = TRY(titles_of_reply(*reply, transcript->chapters.size()));
    // The titles go onto the transcript as it is now, which another writer may have changed
    // during the request: its segments and titles are kept, and chapters that moved are not
    // given titles made for others.
    auto lock = lock_transcript(take_folder);
    // The lock stays in scope until the function returns, so reloading, comparing and writing all
    // happen under it.
    if (!lock) return base::fail("Couldn't save the transcript: " + lock.error().message);
    std::optional<core::Transcript> now = core::Transcript::load(transcript_path(take_folder));
    if (!now) return base::fail("Transcribe the take first.");
    // Equal starts also mean equal counts, and titles_of_reply has matched the titles to that
    // count, so the index below stays in range in both lists.
    if (!same_starts(now->chapters, transcript->chapters))
        return base::fail("The chapters changed while they were being named: name them again.");
    for (size_t k = 0; k < titles.size(); ++k) now->chapters[k].title = std::move(titles[k]);
    // Writes the reloaded transcript, not the copy from before the request, which would undo
    // changes made in the meantime.
    if (auto written = now->to_json(transcript_path(take_folder)); !written)
        return base::fail("Couldn't save the transcript: " + written.error().message);
    return now->chapters;
}

}  // namespace vesperlark::transcribe
