// Goals (see bench/README.md):
// - events.json of a two-hour take (about 1.7 million samples): our strict reader within 4×
//   of simdjson's DOM parse of the same text, both measured here in the same run;
// - the frame track of 216,001 samples (two hours at 30 a second) built and serialised in
//   100 ms or less;
// - time-map lookups per output frame cost O(log n): compare 20 and 2,000 kept ranges;
// - chapter suggestion grows no faster than n log n: compare 2,400 and 100,000 segments.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cmath>
#include <random>

#include "core/chapters.hpp"
#include "core/cursor.hpp"
#include "core/frame_track.hpp"
#include "core/time_map.hpp"
#include "core/zoom.hpp"

using namespace vesperlark::core;

namespace {

constexpr double two_hours = 7200;

// The pointer of a two-hour take sampled about 236 times a second, as the recorder writes it.
const EventLog& long_events() {
    static const EventLog log = [] {
        EventLog log;
        std::mt19937_64 rng(42);
        std::normal_distribution<float> step(0.0f, 0.002f);
        std::uniform_real_distribution<double> jitter(0.0, 0.0005);
        const size_t count = 1'700'000;
        log.cursor.reserve(count);
        float x = 0.5f, y = 0.5f;
        for (size_t i = 0; i < count; ++i) {
            x = std::clamp(x + step(rng), 0.0f, 1.0f);
            y = std::clamp(y + step(rng), 0.0f, 1.0f);
            log.cursor.push_back({static_cast<double>(i) * two_hours / count + jitter(rng), x, y});
        }
        for (double t = 3; t < two_hours; t += 17.3)
            log.clicks.push_back({t, 0.4f, 0.6f, static_cast<int>(t) % 2 ? Button::Left : Button::Right});
        return log;
    }();
    return log;
}

const std::string& long_events_text() {
    static const std::string text = base::json::to_json(long_events(), base::json::Style::Compact);
    return text;
}

void BM_ReadEventsJson(benchmark::State& state) {
    const std::string& text = long_events_text();
    for (auto _ : state) {
        auto log = parse_events(text);
        if (!log || log->cursor.size() != long_events().cursor.size()) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(log);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["samples"] = static_cast<double>(long_events().cursor.size());
}
BENCHMARK(BM_ReadEventsJson)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& state) {
    const simdjson::padded_string padded(long_events_text());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * long_events_text().size()));
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// simdjson's DOM parse and a walk that fills the same EventLog: the like-for-like work.
void BM_SimdjsonDomIntoEventLog(benchmark::State& state) {
    const simdjson::padded_string padded(long_events_text());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) state.SkipWithError("bad parse");
        EventLog log;
        for (simdjson::dom::element s : doc["cursor"].get_array()) {
            log.cursor.push_back({double(s["t"]), float(double(s["x"])), float(double(s["y"]))});
        }
        for (simdjson::dom::element c : doc["clicks"].get_array()) {
            std::string_view b = c["button"];
            log.clicks.push_back({double(c["t"]), float(double(c["x"])), float(double(c["y"])),
                                  b == "Left" ? Button::Left : Button::Right});
        }
        benchmark::DoNotOptimize(log);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * long_events_text().size()));
}
BENCHMARK(BM_SimdjsonDomIntoEventLog)->Unit(benchmark::kMillisecond);

// The track of a two-hour take, filled sample by sample from the take model's lookups the way
// a renderer does (camera, pointer, opacity, click ring), then serialised.
FrameTrack build_track(const Project& project, const std::vector<CursorSample>& smooth,
                       const std::vector<double>& moves, const std::vector<Click>& clicks) {
    FrameTrack track;
    track.fps = 30;
    track.width = 1920;
    track.height = 1080;
    track.content = {115.2f, 64.8f, 1689.6f, 950.4f};
    track.radius = 16.2f;
    track.shadow = FrameShadow{8.1f, 24.3f, 0.35f};
    const std::vector<Range> kept = kept_ranges(project);
    track.skips = complement_ranges(kept, project.duration);
    track.speed = speed(project);
    track.duration = edited_duration(project);
    const size_t samples = frame_track_samples(track.fps, project.duration);
    track.frames.resize(samples * frame_values);
    float* f = track.frames.data();
    for (size_t i = 0; i < samples; ++i, f += frame_values) {
        double t = static_cast<double>(i) / track.fps;
        Rect camera = zoom_rect_at(project.zooms, t);
        f[frame_offset::camera_x] = camera.x;
        f[frame_offset::camera_y] = camera.y;
        f[frame_offset::camera_size] = camera.w;
        if (auto p = sample_at(smooth, t)) {
            f[frame_offset::pointer_x] = track.content.x + (p->x - camera.x) / camera.w * track.content.w;
            f[frame_offset::pointer_y] = track.content.y + (p->y - camera.y) / camera.w * track.content.h;
            f[frame_offset::pointer_height] = 48 / camera.w;
            f[frame_offset::pointer_opacity] = idle_cursor_alpha(moves, t);
        }
        if (auto c = active_click(clicks, t)) {
            float progress = static_cast<float>((t - c->t) / 0.5);
            f[frame_offset::ring_x] = track.content.x + (c->x - camera.x) / camera.w * track.content.w;
            f[frame_offset::ring_y] = track.content.y + (c->y - camera.y) / camera.w * track.content.h;
            f[frame_offset::ring_radius] = 40 * progress;
            f[frame_offset::ring_opacity] = 1 - progress;
        }
    }
    return track;
}

struct TrackInputs {
    Project project;
    std::vector<CursorSample> smooth;
    std::vector<double> moves;
    FrameTrack track;  // the frames as the renderer computes them, once
};

const TrackInputs& track_inputs() {
    static const TrackInputs inputs = [] {
        const EventLog& events = long_events();
        TrackInputs in{Project::create(two_hours, 1920, 1080, events), {}, {}, {}};
        in.project.removed = {{0, 1.5}, {3600, 3620}};
        in.smooth = smoothed_cursor_path(events.cursor, in.project.style.cursor_smoothing);
        in.moves = cursor_move_times(events.cursor, events.clicks);
        in.track = build_track(in.project, in.smooth, in.moves, events.clicks);
        return in;
    }();
    return inputs;
}

// The goal: the record of 216,001 samples built (sized by frame_track_samples, its fixed
// fields from the project, its 2,376,011 values appended as a renderer appends them) and
// serialised, in 100 ms or less.
void BM_FrameTrackBuildAndSerialize(benchmark::State& state) {
    const TrackInputs& in = track_inputs();
    size_t bytes = 0;
    for (auto _ : state) {
        FrameTrack track;
        track.fps = 30;
        track.width = 1920;
        track.height = 1080;
        track.content = in.track.content;
        track.radius = in.track.radius;
        track.shadow = in.track.shadow;
        const std::vector<Range> kept = kept_ranges(in.project);
        track.skips = complement_ranges(kept, in.project.duration);
        track.speed = speed(in.project);
        track.duration = edited_duration(in.project);
        const size_t samples = frame_track_samples(track.fps, in.project.duration);
        track.frames.reserve(samples * frame_values);
        for (float v : in.track.frames) track.frames.push_back(v);
        std::string text = serialize_frame_track(track);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["samples"] = static_cast<double>(in.track.frames.size() / frame_values);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FrameTrackBuildAndSerialize)->Unit(benchmark::kMillisecond);

void BM_FrameTrackSerializeOnly(benchmark::State& state) {
    const FrameTrack& track = track_inputs().track;
    for (auto _ : state) {
        std::string text = serialize_frame_track(track);
        benchmark::DoNotOptimize(text);
    }
    state.counters["values"] = static_cast<double>(track.frames.size());
}
BENCHMARK(BM_FrameTrackSerializeOnly)->Unit(benchmark::kMillisecond);

// For whoever builds the renderer's track: the take model's per-sample lookups for the same
// 216,001 samples (zoom_rect_at over 400-odd zooms scans them in order; sample_at and
// idle_cursor_alpha are binary searches over 1.7 million samples and moves).
void BM_FrameTrackValuesFromTakeModel(benchmark::State& state) {
    const TrackInputs& in = track_inputs();
    for (auto _ : state) {
        FrameTrack track = build_track(in.project, in.smooth, in.moves, long_events().clicks);
        benchmark::DoNotOptimize(track);
    }
    state.counters["zooms"] = static_cast<double>(in.project.zooms.size());
}
BENCHMARK(BM_FrameTrackValuesFromTakeModel)->Unit(benchmark::kMillisecond);

// Kept ranges: n stretches spread over two hours.
std::vector<Range> spread_ranges(size_t n) {
    std::vector<Range> kept;
    const double step = two_hours / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) kept.emplace_back(i * step, i * step + step * 0.8);
    return kept;
}

// One lookup per output frame of the edited video at 30 frames a second, both directions.
void BM_TimeMapPerFrame(benchmark::State& state) {
    const TimeMap map(spread_ranges(static_cast<size_t>(state.range(0))), 1.0);
    const size_t frames = static_cast<size_t>(map.edited_duration() * 30);
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 0; i < frames; ++i) {
            double e = static_cast<double>(i) / 30;
            double r = map.recording_time_at(e);
            sum += map.edited_time_at(r);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * 2));
    state.counters["ns_per_lookup"] = benchmark::Counter(
        static_cast<double>(frames * 2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TimeMapPerFrame)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

// The walk of edited_time_at over the same ranges, for a few lookups (music items, segments):
// linear in the ranges, which is why frame loops use TimeMap.
void BM_TimeMapWalk(benchmark::State& state) {
    const std::vector<Range> kept = spread_ranges(static_cast<size_t>(state.range(0)));
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> any(0, two_hours);
    std::vector<double> times(1000);
    for (double& t : times) t = any(rng);
    for (auto _ : state) {
        double sum = 0;
        for (double t : times) sum += edited_time_at(kept, 1.0, t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * times.size()));
}
BENCHMARK(BM_TimeMapWalk)->Arg(20)->Arg(2000);

// A transcript as the transcription writes it: caption-sized segments of 1.5 to 4 s one after
// another, short gaps and now and then a pause, two speakers taking turns, and the talk
// moving to another topic's words every two to five minutes.
std::vector<Segment> long_transcript(size_t count) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> length(1.5, 4.0);
    std::uniform_real_distribution<double> gap(0.0, 0.4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> word(0, 39);
    std::uniform_real_distribution<double> topic_length(120, 300);
    std::vector<Segment> segments;
    segments.reserve(count);
    double t = 0;
    int topic = 0;
    double topic_end = topic_length(rng);
    Speaker speaker = Speaker::You;
    for (size_t i = 0; i < count; ++i) {
        if (t > topic_end) {
            ++topic;
            topic_end = t + topic_length(rng);
        }
        if (unit(rng) < 0.1) speaker = speaker == Speaker::You ? Speaker::Guest : Speaker::You;
        std::string text;
        for (int w = 0; w < 6; ++w) {
            if (w) text += ' ';
            // Most words belong to the topic, some are shared by every topic.
            int n = word(rng);
            text += n < 30 ? "topic" + std::to_string(topic) + "word" + std::to_string(n) : "common" + std::to_string(n);
        }
        double end = t + length(rng);
        segments.push_back({t, end, std::move(text), speaker});
        t = end + (unit(rng) < 0.05 ? 2.0 + 3.0 * unit(rng) : gap(rng));
    }
    return segments;
}

// What the transcription and the MCP server run once per transcript.
void BM_SuggestChapters(benchmark::State& state) {
    const std::vector<Segment> segments = long_transcript(static_cast<size_t>(state.range(0)));
    const double length = segments.back().end;
    size_t chapters = 0;
    for (auto _ : state) {
        std::vector<Chapter> suggested = suggest_chapters(segments, length);
        chapters = suggested.size();
        benchmark::DoNotOptimize(suggested);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    state.counters["hours"] = length / 3600;
}
BENCHMARK(BM_SuggestChapters)->Arg(2400)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
