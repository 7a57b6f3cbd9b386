#include "core/cursor.hpp"

#include "base/file.hpp"

namespace vesperlark::core {

base::Result<EventLog> parse_events(std::string_view text) { return base::json::from_json<EventLog>(text); }

EventLog load_events(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return {};
    auto log = parse_events(*text);
    return log ? std::move(*log) : EventLog{};
}

}  // namespace vesperlark::core
