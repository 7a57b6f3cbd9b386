// Listing a library of 2,000 takes: every listing reads each take's project.json in full and
// the size of each screen.mov, since nothing is cached.
//
//   build/release/bench/store/bench_scan_takes

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/store/library.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;

namespace {

// A project as a polished take has one: zooms, hidden areas, cuts, clips and music.
core::Project sample_project(int i) {
    core::Project p = core::Project::create(300.0 + i % 60, 2560, 1440, {});
    for (int z = 0; z < 12; ++z) p.zooms.push_back({z * 20.0, z * 20.0 + 4.5, 1.8f, 0.3f, 0.6f});
    for (int m = 0; m < 3; ++m) p.masks.push_back({m * 30.0, m * 30.0 + 10, 0.1f, 0.1f, 0.2f, 0.05f, core::Cover::Blur});
    p.blanks = core::BlankParams{-45, 1.0, 0.25};
    for (int c = 0; c < 40; ++c) p.cuts.push_back({c * 7.0, c * 7.0 + 1.5, c % 5 == 0});
    p.splits = {12.5, 80.25, 190.0};
    p.removed = {{0, 12.5}, {190.0, 200.0}};
    p.music.push_back({"music-1700000000000.mp3", "Theme", 0, 120, 0, 0.4f, 1.5});
    p.duck = 0.3f;
    return p;
}

class Library {
public:
    explicit Library(int takes) {
        std::string pattern = (fs::temp_directory_path() / "vesperlark-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (int i = 0; i < takes; ++i) {
            fs::path folder = root_ / fmt::format("2025-{:02}-{:02} {:02}.{:02}.{:02}", 1 + i % 12, 1 + i % 28,
                                                  i % 24, i / 24 % 60, i % 60);
            if (fs::exists(folder)) folder += fmt::format(" {}", i);
            fs::create_directories(folder);
            std::ofstream(folder / "screen.mov") << std::string(4096, 'v');
            (void)sample_project(i).save(folder / "project.json");
        }
        // Exports beside the takes are skipped by the listing.
        for (int i = 0; i < 200; ++i) std::ofstream(root_ / fmt::format("export {}.mp4", i)) << "x";
        ::setenv("VESPERLARK_LIBRARY", root_.c_str(), 1);
    }
    ~Library() { fs::remove_all(root_); }

private:
    fs::path root_;
};

void ScanTakes(benchmark::State& state) {
    Library library(static_cast<int>(state.range(0)));
    size_t listed = 0;
    for (auto _ : state) {
        auto takes = store::scan_takes();
        listed = takes.size();
        benchmark::DoNotOptimize(takes);
    }
    state.counters["takes"] = static_cast<double>(listed);
}

}  // namespace

BENCHMARK(ScanTakes)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
