// A library folder of 10,000 items like the ones the applications write, then the two reads
// the views make: the whole listing (goal: at most 200 ms) and the fingerprint they poll every
// 0.8 s (goal: at most 5 ms); and the search texts of every item, which the library page makes
// at its first keystroke in the search field.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/file.hpp"
#include "bench/library/bench_item.hpp"
#include "shellworks/library/item.hpp"
#include "shellworks/library/search.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;

namespace {

constexpr int item_count = 10000;

struct Library {
    fs::path base;
    fs::path root;
    Library() {
        std::string pattern = (fs::temp_directory_path() / "library-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
        root = base / "library";
        ::setenv("QUORVANE_LIBRARY", root.c_str(), 1);
        fs::create_directories(root);
        for (int i = 0; i < item_count; ++i) {
            lib::Item item = bench::library_item(i);
            // Written directly: the benchmark measures reading, not ten thousand flushes.
            if (!base::write_file(lib::item_file_path(root, item.id), *lib::item_to_json(item))) std::abort();
        }
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_list_all_items(benchmark::State& state) {
    library();
    for (auto _ : state) {
        auto items = lib::list_all_items();
        if (items.size() != item_count) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_list_all_items)->Unit(benchmark::kMillisecond);

// The views' listing: the same stat of every entry, but the items shared with the cache.
void BM_library_items(benchmark::State& state) {
    library();
    for (auto _ : state) {
        auto items = lib::library_items();
        if (items.size() != item_count) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_library_items)->Unit(benchmark::kMillisecond);

void BM_library_stamp(benchmark::State& state) {
    library();
    for (auto _ : state) benchmark::DoNotOptimize(lib::library_stamp());
}
BENCHMARK(BM_library_stamp)->Unit(benchmark::kMillisecond);

void BM_search_texts(benchmark::State& state) {
    library();
    auto items = lib::library_items();
    for (auto _ : state) {
        size_t length = 0;
        for (size_t i = 0; i < items.size(); ++i) length += lib::item_search_text(items[i]).size();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_search_texts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
