/*
 * Polls the pointer on its own thread during a recording, then turns the gathered trail into
 * cursor and click events and into suggested trims. The recorder shares a stop flag and the trail
 * with that thread; the trail is handed out only after the flag is set and the thread joined, so
 * it needs no lock. Events and trims are counted in seconds from the first video frame, and both
 * rely on the trail being in time order.
 */
#include "capture/pointer.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"
#include "platform/pointer.hpp"

namespace vesperlark::capture {

namespace {

using std::chrono::nanoseconds;

// The pointer thread's body. X11 reports positions in physical pixels already, so no
// per-monitor awareness has to be asked for.
void pointer_recorder(const std::atomic<bool>& stop, PointerTrail& trail,
                      const std::function<void(const PointerTrail&)>& checkpoint, bool read_pointer) {
    // When reading is turned off or the reader can't be opened, the loop still runs, because the
    // checkpoint has to be called; the trail then stays empty.
    base::Result<platform::PointerReader> reader =
        read_pointer ? platform::PointerReader::open() : std::unexpected(base::Error::plain("not read here"));
    bool was_down[2] = {false, false};
    // Relaxed order is enough: the flag carries no data, and the join publishes the trail.
    while (!stop.load(std::memory_order_relaxed)) {
        auto now = Clock::now();
        auto state = reader ? reader->read() : std::nullopt;
        if (state) {
            double x = state->x;
            double y = state->y;
            // Only changes of place are stored, so a resting pointer shows up as a gap between
            // samples, which pointer_trim uses to tell movements apart.
            if (trail.samples.empty() || trail.samples.back().x != x || trail.samples.back().y != y)
                trail.samples.push_back({now, x, y});
            const bool down[2] = {state->left, state->right};
            const core::Button buttons[2] = {core::Button::Left, core::Button::Right};
            for (int b = 0; b < 2; ++b) {
                // A click is the change from up to down, so a button held over many polls counts
                // once.
                if (down[b] && !was_down[b]) trail.clicks.push_back({now, x, y, buttons[b]});
                was_down[b] = down[b];
            }
        }
        if (checkpoint) checkpoint(trail);
        std::this_thread::sleep_for(pointer_poll_pause);
    }
}

// Strictly less than a quarter of a second, written as the largest whole nanosecond count below
// it.
bool under_quarter(nanoseconds gap) { return gap <= nanoseconds(249'999'999); }
bool under_two(nanoseconds gap) { return gap < std::chrono::seconds(2); }

// The later instant minus the earlier, never negative.
nanoseconds gap(Clock::time_point earlier, Clock::time_point later) {
    return later > earlier ? later - earlier : nanoseconds(0);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

PointerRecorder& PointerRecorder::operator=(PointerRecorder&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread ends the program, so the running one is stopped
        // first; its trail is dropped.
        if (thread_.joinable()) {
            stop_->store(true);
            thread_.join();
        }
        stop_ = std::move(other.stop_);
        trail_ = std::move(other.trail_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

PointerRecorder::~PointerRecorder() {
    // A moved-from recorder has no thread and a null stop_, so the flag may be touched only after
    // this check.
    if (thread_.joinable()) {
        stop_->store(true);
        thread_.join();
    }
}

PointerRecorder start_pointer_recorder(std::function<void(const PointerTrail&)> checkpoint, bool read_pointer) {
    PointerRecorder r;
    r.stop_ = std::make_shared<std::atomic<bool>>(false);
    r.trail_ = std::make_shared<PointerTrail>();
    try {
        // The thread holds its own shared pointers, so the recorder can be moved while it runs.
        r.thread_ = std::thread([stop = r.stop_, trail = r.trail_, checkpoint = std::move(checkpoint), read_pointer] {
            // An exception leaving the thread's function would end the program; caught here, it
            // costs only the trail.
            try {
                pointer_recorder(*stop, *trail, checkpoint, read_pointer);
            } catch (...) {
                *trail = {};
            }
        });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return r;
}

PointerTrail stop_pointer_recorder(PointerRecorder recorder) {
    if (!recorder.thread_.joinable()) return {};
    recorder.stop_->store(true);
    // Waits for the current round to end, including its checkpoint call and pause.
    recorder.thread_.join();
    return std::move(*recorder.trail_);
}

core::EventLog pointer_events(const PointerTrail& trail, Clock::time_point first, std::pair<double, double> origin,
                              std::pair<double, double> extent) {
    auto [left, top] = origin;
    auto [width, height] = extent;
    // With left 100 and width 2000, x = 1100 gives 0.5. Places off the display fall outside 0 to 1
    // and are not clamped; the extent must not be zero.
    auto fx = [&](double px) { return float((px - left) / width); };
    auto fy = [&](double py) { return float((py - top) / height); };
    core::EventLog log;
    // The pointer's place when the video begins: the newest sample before the first frame.
    for (auto it = trail.samples.rbegin(); it != trail.samples.rend(); ++it) {
        // A pointer at rest adds no samples, so without this entry at time 0 its place would be
        // unknown until it next moved.
        if (it->at < first) {
            log.cursor.push_back({0.0, fx(it->x), fy(it->y)});
            break;
        }
    }
    for (const auto& s : trail.samples)
        if (s.at >= first) log.cursor.push_back({seconds(s.at - first), fx(s.x), fy(s.y)});
    for (const auto& c : trail.clicks)
        if (c.at >= first) log.clicks.push_back({seconds(c.at - first), fx(c.x), fy(c.y), c.button});
    return log;
}

std::pair<double, double> pointer_trim(const PointerTrail& trail, Clock::time_point first, Clock::time_point stop,
                                       bool trim_start, bool trim_end) {
    Clock::time_point t_in = first;
    if (trim_start) {
        const auto& samples = trail.samples;
        size_t i = 0;
        while (i < samples.size() && samples[i].at < first) ++i;
        // The start is cut only if movement begins within a quarter second of the first frame.
        // Samples at 0.1, 0.2, 0.3 and 1.0 s put the trim at 0.3 s.
        if (i < samples.size() && under_quarter(gap(first, samples[i].at))) {
            // The end of the pointer's first uninterrupted movement.
            size_t last = i;
            while (last + 1 < samples.size() && under_quarter(gap(samples[last].at, samples[last + 1].at))) ++last;
            t_in = samples[last].at;
        }
        // However long the movement lasts, at most three seconds are cut.
        t_in = std::min(t_in, first + std::chrono::seconds(3));
    }

    Clock::time_point t_out = stop;
    if (trim_end) {
        std::vector<Clock::time_point> clicks;
        for (const auto& c : trail.clicks)
            if (c.at > t_in && c.at <= stop) clicks.push_back(c.at);
        // The end is cut only when the last click came less than two seconds before the stop. With
        // clicks at 5, 8.5 and 9.8 s and a stop at 10 s, the burst starts at 8.5 s, because 5 s is
        // too far back.
        if (!clicks.empty() && under_two(gap(clicks.back(), stop))) {
            // The first click of the final burst of clicks.
            size_t k = clicks.size() - 1;
            Clock::time_point c0 = clicks[k];
            while (k > 0 && under_two(gap(clicks[k - 1], c0))) c0 = clicks[--k];
            // The start of the movement that led to it.
            Clock::time_point a = c0;
            // Walks back from that click for as long as samples follow each other closely: 8.4,
            // 8.2 and 8.0 s are taken, and a sample at 7.0 s ends the walk.
            for (auto it = trail.samples.rbegin(); it != trail.samples.rend(); ++it) {
                if (it->at > c0) continue;
                if (!under_quarter(gap(it->at, a))) break;
                a = it->at;
            }
            Clock::time_point before =
                c0.time_since_epoch() < std::chrono::seconds(3) ? c0 : c0 - std::chrono::seconds(3);
            // The movement may pull the end at most three seconds before the click, and never
            // ahead of the trimmed start. In the example this gives 8.0 s.
            t_out = std::max({a, before, t_in});
        }
    }
    return {seconds(t_in - first), seconds(t_out - first)};
}

std::string events_json(const core::EventLog& log) { return base::json::to_json(log, base::json::Style::Compact); }

base::Result<void> write_events(const std::filesystem::path& folder, const core::EventLog& log) {
    return base::write_file_atomic(folder / "events.json", events_json(log));
}

}  // namespace vesperlark::capture
