// Reading an 80 MB document of number arrays (the size of a 2-hour events.json) with our
// reader, beside simdjson's DOM parse of the same text. Bytes per second are printed by
// Google Benchmark for each.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>
#include <string>

#include "base/json_number.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"

namespace {

// Three benchmarks parse the same string, which is built on first use and kept for the process, so
// their rates can be compared. Each asks for it before its timed loop, which keeps generation out
// of the figures. One pulls numbers from the text and keeps only a sum; the other two build a
// whole tree, ours and simdjson's.
const std::string& document() {
    static const std::string text = [] {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<float> pos(0.0f, 1.0f);
        std::string out = "{\n  \"cursor\": [";
        double t = 0;
        // The size is checked before a sample is added, so the text passes 80,000,000 bytes by
        // less than one sample, plus the closing lines.
        for (size_t i = 0; out.size() < 80'000'000; ++i) {
            if (i) out += ",";
            out += "\n    {\n      \"t\": ";
            base::json::append_f64(out, t);
            out += ",\n      \"x\": ";
            base::json::append_f32(out, pos(rng));
            out += ",\n      \"y\": ";
            base::json::append_f32(out, pos(rng));
            out += "\n    }";
            t += 1.0 / 240.0;
        }
        out += "\n  ],\n  \"clicks\": []\n}";
        return out;
    }();
    return text;
}

// Every number read at its field's width, as the events reader does.
void ReaderTyped(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        base::json::Reader r(text);
        double sum = 0;
        std::string_view key;
        bool done = false;
        r.begin_object("map");
        // A false return and a set flag both end the loop, so a failure is only told apart at
        // finish().
        while (r.next_key(key, done) && !done) {
            if (key != "cursor") {
                // Here this is "clicks"; its value must be consumed before the next key can be
                // read.
                r.skip_value();
                continue;
            }
            r.begin_array("a sequence");
            bool end = false;
            while (r.next_element(end) && !end) {
                r.begin_object("struct CursorSample");
                bool fin = false;
                while (r.next_key(key, fin) && !fin) {
                    if (key == "t") {
                        double t;
                        r.read_f64(t);
                        sum += t;
                    } else {
                        float f;
                        r.read_f32(f);
                        sum += f;
                    }
                }
            }
        }
        if (!r.finish()) state.SkipWithError(r.error().message.c_str());
        // Without a use of the sum, the compiler could drop the reads.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReaderDom(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // The tree is local to the iteration, so freeing it is timed too.
        auto v = base::json::parse(text);
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SimdjsonDom(benchmark::State& state) {
    const std::string& text = document();
    // simdjson needs spare bytes after the text, so this copy is made once, untimed. The parser
    // also outlives the iterations and reuses its buffers.
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        auto error = parser.parse(padded).get(doc);
        if (error) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Iterations continue until at least two seconds have been timed.
BENCHMARK(ReaderTyped)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ReaderDom)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
