#pragma once
// The pointer's trail during a recording, sampled on a thread of its own, and what becomes of
// it: the take's events.json and the suggested trims.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/cursor.hpp"
#include "platform/screen_capture.hpp"

namespace vesperlark::capture {

using Clock = platform::Clock;

struct TrailSample {
    Clock::time_point at;
    double x = 0;  // physical pixels of the virtual screen
    double y = 0;
};

struct TrailClick {
    Clock::time_point at;
    double x = 0;
    double y = 0;
    core::Button button = core::Button::Left;
};

struct PointerTrail {
    std::vector<TrailSample> samples;  // in the order taken
    std::vector<TrailClick> clicks;
};

// The pointer thread and its stop flag. A recorder that is dropped while running stops its
// thread and discards the trail.
class PointerRecorder {
public:
    PointerRecorder() = default;
    PointerRecorder(PointerRecorder&&) noexcept = default;
    PointerRecorder& operator=(PointerRecorder&&) noexcept;
    ~PointerRecorder();

private:
    friend PointerRecorder start_pointer_recorder(std::function<void(const PointerTrail&)>, bool);
    friend PointerTrail stop_pointer_recorder(PointerRecorder recorder);
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<PointerTrail> trail_;
    std::thread thread_;
};

// Pause after each poll: about 240 polls a second.
inline constexpr std::chrono::nanoseconds pointer_poll_pause{4'167'000};

// `checkpoint`, when given, is called with the trail so far after every poll, on the pointer
// thread; it decides itself when to do anything. Without `read_pointer` the thread only keeps
// the checkpoints (where the pointer comes from elsewhere) and its trail stays empty.
PointerRecorder start_pointer_recorder(std::function<void(const PointerTrail&)> checkpoint = nullptr,
                                       bool read_pointer = true);
// Stops the thread and hands over its trail (empty if the thread failed).
PointerTrail stop_pointer_recorder(PointerRecorder recorder);

// The trail as the take's pointer events: times from the first frame, positions as fractions
// of the recorded display (its real size, not the even encoded one).
core::EventLog pointer_events(const PointerTrail& trail, Clock::time_point first, std::pair<double, double> origin,
                              std::pair<double, double> extent);

// Suggested start and end of the kept part, in seconds from the first frame.
std::pair<double, double> pointer_trim(const PointerTrail& trail, Clock::time_point first, Clock::time_point stop,
                                       bool trim_start, bool trim_end);

// events.json as written: compact, keys in field order.
std::string events_json(const core::EventLog& log);
base::Result<void> write_events(const std::filesystem::path& folder, const core::EventLog& log);

}  // namespace vesperlark::capture
