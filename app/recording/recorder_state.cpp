/*
 * Helpers that put the recorder's state, countdown and paths into words and numbers, and send the
 * answers a remote recording owes.
 */
#include "app/recording/recorder_state.hpp"

#include "base/unicode.hpp"

namespace vesperlark::recording {

std::string_view state_word(const RecorderState& state, bool choosing_area) {
    // The numbers follow the order of RecorderState's alternatives; reordering them changes the
    // words.
    switch (state.index()) {
        case 0: return choosing_area ? "choosing_area" : "idle";
        case 1: return "counting_down";
        case 2: return "starting";
        case 3: return "recording";
        default: return "saving";
    }
}

int64_t countdown_seconds_left(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    // With 2.1 seconds left this gives 3, with exactly 2 it gives 2.
    return std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
}

std::string folder_name_text(const std::filesystem::path& folder) {
    std::filesystem::path name = folder.filename();
    if (name.empty()) name = folder.parent_path().filename();  // a trailing separator
    if (name == "." || name == "..") return {};
    return base::sanitize_utf8(name.native());
}

std::string path_text(const std::filesystem::path& path) { return base::sanitize_utf8(path.native()); }

void reply_once(RemoteRecording& recording, const Outcome& result) {
    shell::Reply slot = std::move(recording.reply);
    // Emptied before sending, so the record no longer holds the slot while the answer goes out.
    recording.reply = shell::Reply();
    slot.send(result);
}

void reply_all(RemoteRecording& recording, const Outcome& result) {
    std::vector<shell::Reply> slots = std::move(recording.waiting);
    // Cleared before the sends, so a request added during them stays in the list.
    recording.waiting.clear();
    for (shell::Reply& slot : slots) slot.send(result);
}

}  // namespace vesperlark::recording
