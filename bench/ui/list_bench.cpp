// Re-render and diff of a 2,000-row keyed list with one row changed, on the native side:
// the render, the diff and the encoding of the patches, as one turn of the runtime does them.
//
//     ui_list_bench                  the measurements
//     ui_list_bench --dump DIR       writes the patches of the mount and of one change, for
//                                    page_apply.mjs to time their application in Chromium
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/runtime.hpp"

namespace {

// Builds a 2,000-row keyed list in two ways, as plain elements and as one component per row, and
// times what the runtime spends turning a state change into patch text. Rows and selection live in
// signals that the list reads while rendering; updating the rows signal and then flushing the
// runtime hands the patches to a link that only counts bytes, or also keeps the texts. With
// `--dump` no benchmark runs, and the same plain list yields the two patch files instead.
struct Row {
    int id;
    std::string label;
    bool operator==(const Row&) const = default;
};

using Rows = std::vector<Row>;

struct ListProps {
    ui::Signal<Rows> rows;
    ui::Signal<int> selected;
    bool operator==(const ListProps&) const = default;
};

// Rows as plain elements of the list's own render.
ui::Element PlainList(const ListProps& p) {
    std::vector<ui::Element> items;
    items.reserve(p.rows.read().size());
    int selected = p.selected.read();
    for (const Row& r : p.rows.read()) {
        items.push_back(ui::el("li")
                            .key(std::to_string(r.id))
                            .cls(r.id == selected ? "row on" : "row")
                            .on("click", [] {})(ui::el("span").cls("name")(r.label),
                                                ui::el("span").cls("meta")(std::to_string(r.id) + " MB")));
    }
    return ui::el("ul").cls("takes")(std::move(items));
}

// Carries `on` rather than the selected id, so moving the selection from row 5 to row 9 changes
// the properties of those two rows only.
struct RowProps {
    Row row;
    bool on;
    bool operator==(const RowProps&) const = default;
};

// Must build the same markup as a row in PlainList, or the two timings stop being comparable; the
// key is set by the caller, on the component.
ui::Element RowView(const RowProps& p) {
    return ui::el("li").cls(p.on ? "row on" : "row").on("click", [] {})(
        ui::el("span").cls("name")(p.row.label), ui::el("span").cls("meta")(std::to_string(p.row.id) + " MB"));
}

// Rows as components: equal properties keep a row still.
ui::Element ComponentList(const ListProps& p) {
    std::vector<ui::Element> items;
    items.reserve(p.rows.read().size());
    int selected = p.selected.read();
    for (const Row& r : p.rows.read())
        items.push_back(ui::component(RowView, RowProps{r, r.id == selected}).key(std::to_string(r.id)));
    return ui::el("ul").cls("takes")(std::move(items));
}

Rows make_rows(int n) {
    Rows rows;
    // Row 57 gets a label ending in "09.17.57". The last part is the index itself, so labels stay
    // unique even where it passes 59.
    for (int i = 0; i < n; ++i) rows.push_back({i, "2026-11-05 09." + std::to_string(10 + i % 50) + "." + std::to_string(i)});
    return rows;
}

struct Sink {
    size_t bytes = 0;
    std::vector<std::string> kept;
    bool keep = false;
};

// The link holds a reference to the sink, so the sink has to outlive the runtime; callers declare
// it first.
ui::PageLink link_to(Sink& sink) {
    ui::PageLink link;
    link.deliver = [&sink](ui::Outgoing, const std::string& text) {
        sink.bytes += text.size();
        if (sink.keep) sink.kept.push_back(text);
    };
    return link;
}

template <ui::Element (*List)(const ListProps&)>
void one_row_changed(benchmark::State& state) {
    Sink sink;
    ui::Runtime runtime(link_to(sink));
    runtime.page_ready();
    // Ids start at 0, so a selection of -1 leaves every row unselected.
    ListProps props{ui::Signal<Rows>(make_rows(2000)), ui::Signal<int>(-1)};
    runtime.mount(ui::component(List, props));
    // Drops the mount's bytes, so the counter averages the change patches alone.
    sink.bytes = 0;
    int n = 0;
    for (auto _ : state) {
        // The rising number makes each label differ from the last; a repeated label would leave
        // nothing to diff.
        props.rows.update([&](Rows& rows) { rows[1000].label = "renamed " + std::to_string(++n); });
        runtime.flush();
    }
    state.counters["patch_bytes_per_turn"] = double(sink.bytes) / double(state.iterations());
}

void mount_2000(benchmark::State& state) {
    // Building the rows and tearing down the runtime fall inside the timed loop too.
    for (auto _ : state) {
        Sink sink;
        ui::Runtime runtime(link_to(sink));
        runtime.page_ready();
        runtime.mount(ui::component(PlainList, ListProps{ui::Signal<Rows>(make_rows(2000)), ui::Signal<int>(-1)}));
        benchmark::DoNotOptimize(sink.bytes);
    }
}

BENCHMARK(one_row_changed<PlainList>)->Name("rerender_diff_2000_rows_one_changed/plain_rows")->Unit(benchmark::kMicrosecond);
BENCHMARK(one_row_changed<ComponentList>)->Name("rerender_diff_2000_rows_one_changed/row_components")->Unit(benchmark::kMicrosecond);
BENCHMARK(mount_2000)->Name("mount_2000_rows")->Unit(benchmark::kMicrosecond);

int dump(const std::string& dir) {
    Sink sink;
    sink.keep = true;
    ui::Runtime runtime(link_to(sink));
    runtime.page_ready();
    ListProps props{ui::Signal<Rows>(make_rows(2000)), ui::Signal<int>(-1)};
    runtime.mount(ui::component(PlainList, props));
    props.rows.update([](Rows& rows) { rows[1000].label = "renamed"; });
    runtime.flush();
    // Expects exactly one delivery for the mount and one for the change; any other count returns 1
    // before a file is written.
    if (sink.kept.size() != 2) return 1;
    std::ofstream(dir + "/mount.json") << sink.kept[0];
    std::ofstream(dir + "/change.json") << sink.kept[1];
    std::printf("mount: %zu bytes, one change: %zu bytes (%s)\n", sink.kept[0].size(), sink.kept[1].size(),
                sink.kept[1].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library parses the arguments, since `--dump` isn't one of its
    // flags.
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
