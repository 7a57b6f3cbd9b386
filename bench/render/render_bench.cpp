// Frame composition beside the memory traffic no frame can avoid (a plain copy of the
// background and of the decoded frame), the shadow preparation at 4K, all on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "render/compose.hpp"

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

struct Setup {
    uint32_t width, height;
    render::FrameLayout layout;
    render::PreparedFrame prepared;
    PixelBuffer source;
};

// The default style on a recording of the output's own size and shape: padding 0.06, radius
// 0.015, a shadow, mid-zoom at scale 1.8, the pointer and a click ring.
Setup make_setup(uint32_t width, uint32_t height) {
    core::Style style = core::Style::defaults();
    const float m = static_cast<float>(std::min(width, height));
    const float pad = style.padding * m;
    render::FrameLayout layout;
    layout.width = width;
    layout.height = height;
    const float aw = width - 2 * pad, ah = height - 2 * pad;
    const float a = float(width) / float(height);
    float bw = aw, bh = aw / a;
    if (aw / ah > a) bw = ah * a, bh = ah;
    layout.content = {pad + (aw - bw) / 2, pad + (ah - bh) / 2, bw, bh};
    layout.radius = style.radius * m;
    layout.shadow = render::Shadow{0.012f * m, 0.02f * m, 0.45f};
    auto prepared = render::prepare_frame_for(style, layout, width, height, nullptr);
    const float size = 1 / 1.8f;
    layout.camera = {0.3f, 0.25f, size, size};
    const float cursor_height = style.cursor_scale * 0.012f * bw / size;
    layout.cursor = render::CursorMark{layout.content.x + 0.4f * bw, layout.content.y + 0.5f * bh, cursor_height, 1};
    layout.ripple = render::Ripple{layout.content.x + 0.4f * bw, layout.content.y + 0.5f * bh, cursor_height * 0.8f, 0.6f};
    return Setup{width, height, layout, std::move(*prepared), noise(width, height)};
}

void ComposeFrame(benchmark::State& state) {
    Setup s = make_setup(state.range(0), state.range(1));
    PixelBuffer out = *PixelBuffer::create(s.width, s.height);
    for (auto _ : state) {
        render::compose_frame(s.prepared, s.layout, s.source, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// What every frame must move anyway: the background into the output and the decoded frame in.
void CopyBackgroundAndSource(benchmark::State& state) {
    Setup s = make_setup(state.range(0), state.range(1));
    PixelBuffer out = *PixelBuffer::create(s.width, s.height);
    PixelBuffer in = *PixelBuffer::create(s.source.width(), s.source.height());
    for (auto _ : state) {
        std::memcpy(out.data(), s.prepared.background.data(), out.size());
        std::memcpy(in.data(), s.source.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(in.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The shadow's blur is a running sum: the time should not grow with sigma.
void PrepareFrameShadow(benchmark::State& state) {
    const uint32_t width = 3840, height = 2160;
    core::Style style = core::Style::defaults();
    render::FrameLayout layout;
    layout.width = width;
    layout.height = height;
    layout.content = {230, 130, 3380, 1900};
    layout.camera = {0, 0, 1, 1};
    layout.radius = 32;
    layout.shadow = render::Shadow{26, static_cast<float>(state.range(0)), 0.45f};
    for (auto _ : state) {
        auto prepared = render::prepare_frame_for(style, layout, width, height, nullptr);
        benchmark::DoNotOptimize(prepared);
    }
}

}  // namespace

BENCHMARK(CopyBackgroundAndSource)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(PrepareFrameShadow)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
