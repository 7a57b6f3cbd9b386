#pragma once
// Readers of a page model's nodes for the tests of mounted components: an attribute, a style or
// a property of a node ("(none)" where it has none), and its classes.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/headless.hpp"

namespace ui_test {

inline std::string attr_of(const ui::Headless& page, uint32_t id, const std::string& name) {
    for (auto& [k, v] : page.node(id)->attrs)
        if (k == name) return v;
    return "(none)";
}

inline std::vector<std::string> attr_names(const ui::Headless& page, uint32_t id) {
    std::vector<std::string> names;
    for (auto& [k, v] : page.node(id)->attrs) names.push_back(k);
    return names;
}

inline std::string style_of(const ui::Headless& page, uint32_t id, const std::string& name) {
    for (auto& [k, v] : page.node(id)->styles)
        if (k == name) return v;
    return "(none)";
}

inline std::string prop_of(const ui::Headless& page, uint32_t id, const std::string& name) {
    auto& props = page.node(id)->props;
    auto it = props.find(name);
    return it == props.end() ? "(none)" : it->second;
}

inline bool has_class(const ui::Headless& page, uint32_t id, const std::string& cls) {
    std::string classes = " " + attr_of(page, id, "class") + " ";
    return classes.find(" " + cls + " ") != std::string::npos;
}

inline bool disabled(const ui::Headless& page, uint32_t id) { return attr_of(page, id, "disabled") != "(none)"; }

}  // namespace ui_test
