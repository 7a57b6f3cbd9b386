// The export's per-frame steps, at 1080p on one thread: the hidden areas of the export
// benchmark's take (a solid and a blurred one) on a decoded frame, as pixels and as yuv420p
// planes; the conversions of a decoded frame from yuv420p (and from BT.601 to BT.709) and of a
// composed frame to the encoder's yuv420p; a frame composed from a decoded one for the
// encoder, through the rasteriser's pixels or straight on the planes (as the benchmark's take
// is styled, a 2× zoom, the pointer);
// and a 1080p yuv420p frame written to the encoder's pipe (1 MiB, as exports make it) and read
// out by another thread, copied in or handed over as pages: processor time of both sides.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "export/frame_loop.hpp"
#include "export/yuv.hpp"
#include "render/compose.hpp"
#include "render/compose_yuv.hpp"
#include "render/masks.hpp"
#include "render/scene.hpp"

namespace {

using namespace vesperlark;

std::vector<uint8_t> noise(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bytes(size_t{w} * h * 4);
    std::mt19937 random(5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t v = random();
        bytes[i] = uint8_t(v);
        bytes[i + 1] = uint8_t(v >> 8);
        bytes[i + 2] = uint8_t(v >> 16);
        bytes[i + 3] = 255;
    }
    return bytes;
}

void HiddenAreas(benchmark::State& state) {
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> frame = noise(w, h);
    const std::vector<core::Mask> masks{{0, 60, 0.05f, 0.05f, 0.2f, 0.15f, core::Cover::Solid},
                                        {0, 60, 0.6f, 0.6f, 0.25f, 0.25f, core::Cover::Blur}};
    for (auto _ : state) {
        render::apply_masks(frame, w, h, masks, 1.0);
        benchmark::DoNotOptimize(frame.data());
    }
}

void HiddenAreasYuv420p(benchmark::State& state) {
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> frame(exporting::yuv420p_size(w, h));
    std::mt19937 random(5);
    for (uint8_t& b : frame) b = uint8_t(random());
    const std::vector<core::Mask> masks{{0, 60, 0.05f, 0.05f, 0.2f, 0.15f, core::Cover::Solid},
                                        {0, 60, 0.6f, 0.6f, 0.25f, 0.25f, core::Cover::Blur}};
    for (auto _ : state) {
        render::apply_masks_yuv420p(frame, w, h, masks, 1.0, {37, 129, 128});
        benchmark::DoNotOptimize(frame.data());
    }
}

void Yuv601To709(benchmark::State& state) {
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> frame(exporting::yuv420p_size(w, h));
    std::mt19937 random(3);
    for (uint8_t& b : frame) b = uint8_t(random());
    for (auto _ : state) {
        exporting::yuv420p_601_to_709(frame, w, h);
        benchmark::DoNotOptimize(frame.data());
    }
}

// Arg 0: through the rasteriser's pixels (converted in, composed, converted out over the known
// background); 1: straight on the planes.
void ComposeFrame(benchmark::State& state) {
    const bool planes = state.range(0) != 0;
    const uint32_t w = 1920, h = 1080;
    core::EventLog events;
    for (int i = 0; i <= 60; ++i) events.cursor.push_back({i / 60.0, 0.4f, 0.5f});
    core::Project project = core::Project::create(60, w, h, events);
    project.zooms = {{.start = 0, .end = 60, .scale = 2.0f, .x = 0.4f, .y = 0.45f}};
    project.style.radius = 0.015f;
    const render::Scene scene = render::Scene::create(project, events);
    const render::PreparedFrame prepared = *render::prepare_frame(scene, w, h, nullptr);
    const render::FrameLayout layout = render::camera_at(scene, 0.5, w, h);
    std::vector<uint8_t> source(exporting::yuv420p_size(w, h));
    std::mt19937 random(9);
    for (uint8_t& b : source) b = uint8_t(16 + random() % 220);
    std::vector<uint8_t> background(source.size()), out(source.size());
    exporting::bgra_to_yuv420p(prepared.background.bytes(), w, h, background);
    std::vector<uint8_t> pixels(size_t{w} * h * 4);
    auto picture = render::PixelBuffer::wrap(pixels, w, h);
    auto output = render::PixelBuffer::create(w, h);
    for (auto _ : state) {
        if (planes) {
            render::compose_frame_yuv420p(prepared, background, layout, source, w, h, out);
        } else {
            exporting::yuv420p_to_bgra(source, w, h, pixels, exporting::DecodedMatrix::Bt709);
            picture->mark_dirty();
            render::compose_frame(prepared, layout, *picture, *output);
            exporting::bgra_to_yuv420p_over(output->bytes(), w, h, out, prepared.background.bytes(), background);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BgraToYuv420p(benchmark::State& state) {
    const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> frame = noise(w, h);
    std::vector<uint8_t> yuv(exporting::yuv420p_size(w, h));
    for (auto _ : state) {
        exporting::bgra_to_yuv420p(frame, w, h, yuv);
        benchmark::DoNotOptimize(yuv.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void Yuv420pToBgra(benchmark::State& state) {
    const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> yuv(exporting::yuv420p_size(w, h));
    std::mt19937 random(7);
    for (uint8_t& b : yuv) b = uint8_t(random());
    std::vector<uint8_t> frame(size_t{w} * h * 4);
    for (auto _ : state) {
        exporting::yuv420p_to_bgra(yuv, w, h, frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void PipeFrame(benchmark::State& state) {
    const bool pages = state.range(0) != 0;
    const size_t size = exporting::yuv420p_size(1920, 1080);
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    std::thread reader([fd = fds[0], size] {
        std::vector<uint8_t> into(size);
        while (::read(fd, into.data(), into.size()) > 0) {
        }
    });
    // Buffers in turn, as the frame loop's jobs go round: one handed over is drawn on again
    // only after the next one has gone in.
    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size, 100));
    size_t n = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& frame = frames[n++ % frames.size()];
        frame[n % size] = uint8_t(n);
        if (exporting::write_frame(fds[1], frame, pages) != 0) {
            state.SkipWithError("write");
            break;
        }
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

}  // namespace

BENCHMARK(PipeFrame)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv420pToBgra)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(HiddenAreas)->Unit(benchmark::kMillisecond);
BENCHMARK(HiddenAreasYuv420p)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv601To709)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BgraToYuv420p)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
