// Frame composition beside the memory traffic no frame can avoid (a plain copy of the
// background and of the decoded frame), the shadow's preparation at 4K for growing blur sizes,
// and the preview's frame track of a 2-hour take. All on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "core/zoom.hpp"
#include "render/compose.hpp"
#include "render/scene.hpp"

namespace {

using namespace vesperlark;
using render::PixelBuffer;

PixelBuffer noise(uint32_t w, uint32_t h) {
    auto buffer = PixelBuffer::create(w, h);
    std::mt19937 random(5);
    uint32_t* p = reinterpret_cast<uint32_t*>(buffer->data());
    for (size_t i = 0; i < size_t{w} * h; ++i) p[i] = random() | 0xff000000u;
    buffer->mark_dirty();
    return std::move(*buffer);
}

// A take of `seconds` recorded at width × height: the pointer sampled 240 times a second,
// wandering, a click every 6 s (a zoom suggested for each, as for a new recording), and a
// pause cut out every 40 s.
render::Scene take(double seconds, uint32_t width, uint32_t height) {
    core::EventLog log;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> step(-0.002f, 0.002f);
    float x = 0.5f, y = 0.5f;
    const size_t samples = static_cast<size_t>(seconds * 240);
    log.cursor.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        x = std::clamp(x + step(random), 0.05f, 0.95f);
        y = std::clamp(y + step(random), 0.05f, 0.95f);
        log.cursor.push_back({i / 240.0, x, y});
        if (i % 1440 == 360) log.clicks.push_back({i / 240.0, x, y, core::Button::Left});
    }
    core::Project project = core::Project::create(seconds, width, height, log);
    for (double t = 30; t + 2 < seconds; t += 40) project.removed.push_back({t, t + 2});
    return render::Scene::create(project, log);
}

struct Setup {
    uint32_t width, height;
    render::FrameLayout layout;
    render::PreparedFrame prepared;
    PixelBuffer source;
};

// The default style (padding, rounded corners, shadow) at the output size, mid-zoom, with the
// pointer drawn and a click ring showing. The recording is decoded at the output's own size,
// as the export does for a zoom on a recording of that size.
Setup make_setup(uint32_t width, uint32_t height) {
    const render::Scene scene = take(20, width, height);
    // A moment 0.2 s after a click, inside its suggested zoom.
    const double t = scene.clicks.at(2).t + 0.2;
    render::FrameLayout layout = render::camera_at(scene, t, width, height);
    if (!layout.cursor || !layout.ripple || layout.camera.w > 0.9f || layout.radius <= 0) std::abort();
    auto prepared = render::prepare_frame(scene, width, height, nullptr);
    if (!prepared) std::abort();
    return Setup{width, height, layout, std::move(*prepared), noise(width, height)};
}

// What every frame must move anyway: the background into the output and the decoded frame in.
void copy_background_and_source(const Setup& s, PixelBuffer& out, PixelBuffer& in) {
    std::memcpy(out.data(), s.prepared.background.data(), out.size());
    std::memcpy(in.data(), s.source.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(in.data());
    benchmark::ClobberMemory();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CopyBackgroundAndSource(benchmark::State& state) {
    Setup s = make_setup(state.range(0), state.range(1));
    PixelBuffer out = *PixelBuffer::create(s.width, s.height);
    PixelBuffer in = *PixelBuffer::create(s.source.width(), s.source.height());
    for (auto _ : state) copy_background_and_source(s, out, in);
    state.SetItemsProcessed(state.iterations());
}

// Also times the copy in turns with the frames (each then finds the caches as the other left
// them, as in an export) and prints that ratio beside the two benchmarks' own times; the goal
// is at most 3 times the copy.
void ComposeFrame(benchmark::State& state) {
    Setup s = make_setup(state.range(0), state.range(1));
    PixelBuffer out = *PixelBuffer::create(s.width, s.height);
    PixelBuffer copy_out = *PixelBuffer::create(s.width, s.height);
    PixelBuffer copy_in = *PixelBuffer::create(s.source.width(), s.source.height());
    double compose_time = 0, copy_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        render::compose_frame(s.prepared, s.layout, s.source, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        compose_time += seconds_since(start);
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        copy_background_and_source(s, copy_out, copy_in);
        copy_time += seconds_since(start);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["copy_in_turns_ms"] = copy_time * 1000 / double(state.iterations());
    state.counters["ratio_in_turns"] = compose_time / copy_time;
}

// The shadow's blur is a running sum: the time should not grow with sigma.
void PrepareFrameShadow4K(benchmark::State& state) {
    core::Project project = core::Project::create(10, 3840, 2160, {});
    // sigma is 0.02 of the shorter side; ask for the one in the benchmark's argument.
    project.style.padding = 0.06f;
    render::Scene scene = render::Scene::create(project, {});
    render::FrameLayout layout = render::camera_at(scene, 0, 3840, 2160);
    layout.shadow->sigma = static_cast<float>(state.range(0));
    for (auto _ : state) {
        auto prepared = render::prepare_frame_for(project.style, layout, 3840, 2160, nullptr);
        if (!prepared) std::abort();
        benchmark::DoNotOptimize(prepared);
    }
}

void SceneTrackTwoHours(benchmark::State& state) {
    const render::Scene scene = take(7200, 1920, 1080);
    for (auto _ : state) {
        core::FrameTrack track = scene.track(30, 1920, 1080);
        benchmark::DoNotOptimize(track.frames.data());
        if (track.frames.size() != 216'001 * 11) std::abort();
    }
    state.counters["samples"] = 216'001;
    state.counters["zooms"] = static_cast<double>(scene.project.zooms.size());
    state.counters["joins"] = static_cast<double>(scene.joins.size());
}

}  // namespace

BENCHMARK(CopyBackgroundAndSource)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(PrepareFrameShadow4K)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneTrackTwoHours)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
