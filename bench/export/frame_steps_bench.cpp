// The export's per-frame steps outside composition, at 1080p on one thread: the hidden areas of
// the export benchmark's take (a solid and a blurred one) on a decoded frame, and the
// conversions of a decoded frame from yuv420p and of a composed frame to the encoder's yuv420p;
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
BENCHMARK(BgraToYuv420p)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
