/*
 * Passes small JSON requests between applications, with one file for each pair of receiver and
 * request name. write_handoff stamps the value and replaces the file atomically, so a second write
 * before a take overwrites the first. take_handoff reads the file, removes it and returns the
 * value only if its "at" stamp is recent enough. Both sides get the path from handoff_path, which
 * keeps them agreed on the name.
 */
#include "shellworks/handoff.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/file.hpp"
#include "platform/known_folders.hpp"

namespace shellworks {
namespace json = base::json;

namespace {

int64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The explicit length 2 keeps the NUL in the search set; a view built from the bare literal would
// end before it.
bool plain_part(std::string_view text) { return text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos; }

}  // namespace

std::optional<std::filesystem::path> handoff_folder() {
    // The roaming application-data folder of other systems is the configuration folder here.
    std::optional<std::filesystem::path> config = platform::config_folder();
    if (!config) return std::nullopt;
    return *config / "quorvane" / "handoff";
}

std::optional<std::filesystem::path> handoff_path(std::string_view app_id, std::string_view name) {
    if (!plain_part(app_id) || !plain_part(name)) return std::nullopt;
    std::optional<std::filesystem::path> folder = handoff_folder();
    if (!folder) return std::nullopt;
    return *folder / (std::string(app_id) + "-" + std::string(name) + ".json");
}

base::Result<std::filesystem::path> write_handoff(std::string_view to_app, std::string_view name,
                                                  std::string_view from_app, json::Value value) {
    // handoff_path repeats this test, but gives nothing for a missing folder too; testing here
    // first lets each case have its own error text.
    if (!plain_part(to_app) || !plain_part(name))
        return base::fail("The application or request name can't name a hand-over file");
    std::optional<std::filesystem::path> path = handoff_path(to_app, name);
    if (!path) return base::fail("This computer has no settings folder to hand it over through");
    std::filesystem::path folder = path->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::fail("Couldn't create " + folder.string() + ": " + base::os_error_text(ec.value()));
    if (value.is_object()) {
        int64_t now = now_seconds();
        // A clock before 1970 is stored as 0, because take_handoff_at accepts only an unsigned
        // stamp.
        value["at"] = static_cast<uint64_t>(now < 0 ? 0 : now);
        value["from"] = from_app;
    }
    if (auto written = base::write_file_atomic(*path, json::to_pretty(value)); !written)
        return base::fail("Couldn't write " + path->string() + ": " + written.error().message);
    return *path;
}

std::optional<json::Value> take_handoff(std::string_view app_id, std::string_view name) {
    return take_handoff_at(app_id, name, now_seconds());
}

std::optional<json::Value> take_handoff_at(std::string_view app_id, std::string_view name, int64_t now) {
    std::optional<std::filesystem::path> path = handoff_path(app_id, name);
    if (!path) return std::nullopt;
    // Others write into the hand-over folder: only a regular file of hand-over size is read.
    auto text = base::read_regular_file(*path, kHandoffFileLimit);
    if (!text) return std::nullopt;
    // Deleted before it is judged: text that is not UTF-8 or not JSON must not come back either.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    const json::Value* at = value->find("at");
    if (!at || at->type() != json::Value::Type::UInt) return std::nullopt;
    // With a clock before 1970 no age can be worked out, so the value is returned whatever its
    // stamp; cast to unsigned, -1 would become a huge time and make it look stale.
    if (now < 0) return std::move(*value);
    uint64_t at_secs = at->as_uint();
    uint64_t now_secs = static_cast<uint64_t>(now);
    // A stamp ahead of the clock counts as age 0, since the unsigned subtraction would wrap. With
    // now at 10000, a stamp of 6400 has age 3600 and is still fresh, while 6399 is stale.
    uint64_t age = at_secs > now_secs ? 0 : now_secs - at_secs;
    if (age > static_cast<uint64_t>(kHandoffFreshSeconds)) return std::nullopt;
    return std::move(*value);
}

}  // namespace shellworks
