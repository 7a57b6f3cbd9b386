/*
 * Writes a mounted node tree as HTML text in one recursive walk over the nodes, appending to a
 * single string. render_to_html mounts the element in a runtime with an empty link, flushes once
 * and passes the root to to_html before that runtime is destroyed. Escaping depends on the place:
 * attribute values, texts, and the raw content of style and script differ.
 */
#include "ui/html.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ui {
namespace {

// Quotes are escaped only in attributes, where they would end the value.
void escape(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

bool is_void(std::string_view tag) {
    static constexpr std::array<std::string_view, 8> tags = {"area", "br", "col", "hr", "img", "input", "link", "meta"};
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void write(std::string& out, const Node& node, bool raw_text) {
    switch (node.kind) {
        case Element::Kind::Empty: return;
        case Element::Kind::Text:
            if (raw_text) out += node.el.text;
            else escape(out, node.el.text, false);
            return;
        case Element::Kind::Fragment:
            for (auto& c : node.children) write(out, *c, raw_text);
            return;
        // A component has no tag of its own: what it rendered hangs under its scope, and nothing
        // is written before there is a root.
        case Element::Kind::Component:
            if (node.scope && node.scope->root) write(out, *node.scope->root, raw_text);
            return;
        case Element::Kind::Tag: break;
    }
    const Element& e = node.el;
    out += '<';
    out += e.tag;
    for (auto& a : e.attrs) {
        out += ' ';
        out += a.name;
        out += "=\"";
        escape(out, a.value, true);
        out += '"';
    }
    if (!e.styles.empty()) {
        out += " style=\"";
        for (size_t i = 0; i < e.styles.size(); ++i) {
            if (i) out += "; ";
            escape(out, e.styles[i].name, true);
            out += ": ";
            escape(out, e.styles[i].value, true);
        }
        out += '"';
    }
    // "value" is written with its text; other properties follow HTML's boolean attributes, so
    // checked "true" gives a bare name and "false" gives nothing.
    for (auto& p : e.props) {
        if (p.name == "value") {
            out += " value=\"";
            escape(out, p.value, true);
            out += '"';
        } else if (p.value == "true") {
            out += ' ';
            out += p.name;
        }
    }
    out += '>';
    if (is_void(e.tag)) return;
    // The flag passes down through fragments and components, so a text inside a fragment in a
    // style element also stays raw.
    bool raw = e.tag == "style" || e.tag == "script";
    for (auto& c : node.children) write(out, *c, raw);
    out += "</";
    out += e.tag;
    out += '>';
}

}  // namespace

std::string to_html(const Node& node) {
    std::string out;
    write(out, node, false);
    return out;
}

std::string render_to_html(Element root) {
    Runtime runtime(PageLink{});
    runtime.mount(std::move(root));
    // Effects that ran at the mount may have asked for another render.
    runtime.flush();
    return runtime.root() ? to_html(*runtime.root()) : std::string();
}

}  // namespace ui
