#pragma once
// What the panels' tests share: a take made with the real ffmpeg, the editor's state over its
// project.json, one panel (or the whole editor) in a page model, and ways to find and work the
// panel's controls the way the page sends their events.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/editor/screen/editor.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "ui/format.hpp"
#include "ui/headless.hpp"
#include "ui/tests/support/page_readers.hpp"

namespace panels_test {

using namespace editor_test;
namespace editor = vesperlark::editor;
using Q = ui::Headless::Query;

using ui_test::attr_names;
using ui_test::attr_of;
using ui_test::disabled;
using ui_test::has_class;
using ui_test::prop_of;
using ui_test::style_of;

// The range input of the slider captioned `label`, and the value text beside the caption.
inline std::optional<uint32_t> find_slider(const ui::Headless& page, const std::string& label) {
    for (uint32_t span : page.find_all({.tag = "span", .text = label})) {
        const ui::PageNode* row = page.node(page.node(span)->parent);
        if (!row || attr_of(page, row->id, "class") != "row") continue;
        const ui::PageNode* field = page.node(row->parent);
        for (uint32_t c : field->children)
            if (page.node(c)->tag == "input") return c;
    }
    return std::nullopt;
}
inline uint32_t slider(const ui::Headless& page, const std::string& label) {
    auto found = find_slider(page, label);
    EXPECT_TRUE(found.has_value()) << "no slider " << label;
    return found.value_or(0);
}
inline std::string slider_text(const ui::Headless& page, const std::string& label) {
    const ui::PageNode* field = page.node(page.node(slider(page, label))->parent);
    const ui::PageNode* row = page.node(field->children.front());
    return page.text_of(row->children.back());
}

// The checkbox captioned `caption`.
inline std::optional<uint32_t> find_check(const ui::Headless& page, const std::string& caption) {
    for (uint32_t label : page.find_all({.tag = "label", .cls = "check"})) {
        if (page.text_of(label) != caption) continue;
        for (uint32_t c : page.node(label)->children)
            if (page.node(c)->tag == "input") return c;
    }
    return std::nullopt;
}
inline uint32_t check(const ui::Headless& page, const std::string& caption) {
    auto found = find_check(page, caption);
    EXPECT_TRUE(found.has_value()) << "no checkbox " << caption;
    return found.value_or(0);
}

// A drag: input events through the values, then the change event of letting go.
inline void drag(ui::Headless& page, const std::string& label, const std::vector<double>& values) {
    for (double v : values) {
        page.input(slider(page, label), ui::plain_number(v));
        page.settle();
    }
    page.fire(slider(page, label), "change");
    page.settle();
}

inline void tick(ui::Headless& page, uint32_t box, bool on) {
    base::json::Value d = base::json::Value::object();
    d["checked"] = on;
    page.fire(box, "change", d);
    page.settle();
}

inline void press(ui::Headless& page, const std::string& text) {
    page.click(page.get({.tag = "button", .text = text}));
    page.settle();
}

// A take folder and the editor's state over it, with the analysis status the screen would hold.
struct Bench {
    explicit Bench(const char* tag, double duration = 60, const std::function<void(core::Project&)>& arrange = nullptr)
        : dir(tag) {
        take = make_take(dir.path, "Panel take", duration);
        core::Project p = read_project(take.project_path());
        p.zooms.clear();
        if (arrange) arrange(p);
        EXPECT_TRUE(p.save(take.project_path()).has_value());
        state = editor::EditorState::create(p, take.project_path());
        analysis = ui::Signal<editor::SoundAnalysis>(editor::initial_sound_analysis(take.folder));
    }
    void mount(ui::Element root) {
        page = std::make_unique<ui::Headless>(std::move(root));
        page->settle();
    }
    core::Project on_disk() const { return read_project(take.project_path()); }
    const core::Project& project() const { return state.project.peek(); }
    size_t undo_steps() const { return state.history.peek().undo.size(); }

    TempDir dir;
    Take take;
    editor::EditorState state;
    ui::Signal<editor::SoundAnalysis> analysis;
    std::unique_ptr<ui::Headless> page;
};

}  // namespace panels_test
