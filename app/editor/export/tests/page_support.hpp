#pragma once
// What the panels' tests share: a page model of the mounted component and readers of its
// nodes, and a wait for the main loop to bring what a worker thread sent.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/tests/support/page_readers.hpp"
#include "ui/tests/support/run_until.hpp"

namespace panel_test {

using Q = ui::Headless::Query;

using ui_test::attr_of;
using ui_test::disabled;
using ui_test::has_class;
using ui_test::prop_of;
using ui_test::style_of;

// The texts of the buttons inside the element, in order, and which of them are marked "on".
inline std::vector<std::string> button_texts(const ui::Headless& page, uint32_t within) {
    std::vector<std::string> texts;
    for (uint32_t child : page.node(within)->children)
        if (page.node(child)->tag == "button") texts.push_back(page.text_of(child));
    return texts;
}
inline std::vector<std::string> on_buttons(const ui::Headless& page, uint32_t within) {
    std::vector<std::string> texts;
    for (uint32_t child : page.node(within)->children)
        if (page.node(child)->tag == "button" && has_class(page, child, "on")) texts.push_back(page.text_of(child));
    return texts;
}

// The segmented rows in document order.
inline std::vector<uint32_t> rows(const ui::Headless& page) { return page.find_all({.cls = "segmented"}); }

using ui_test::run_until;

}  // namespace panel_test
