// The export's per-frame steps outside composition, at 1080p on one thread: the hidden areas of
// the export benchmark's take (a solid and a blurred one) on a decoded frame, and the
// conversions of a decoded frame from yuv420p and of a composed frame to the encoder's yuv420p.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "export/yuv.hpp"
#include "render/masks.hpp"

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

}  // namespace

BENCHMARK(Yuv420pToBgra)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(HiddenAreas)->Unit(benchmark::kMillisecond);
BENCHMARK(BgraToYuv420p)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
