#pragma once
// The runtime's patches to the page (applied by web/runtime.js): one JSON array of operations,
// each an array led by its code. Shared by the runtime's scheduling and its diff; not for use
// outside ui/.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/json_reader.hpp"
#include "ui/runtime.hpp"

namespace ui {

enum PatchOp {
    CreateElement = 0,
    CreateText = 1,
    SetAttribute = 2,
    RemoveAttribute = 3,
    SetStyle = 4,
    RemoveStyle = 5,
    SetProperty = 6,
    SetText = 7,
    Insert = 8,
    Remove = 9,
    Listen = 10,
    Unlisten = 11,
    // The last input event the page had sent when this batch was made (see send_patches).
    InputsSeen = 12,
};

struct Runtime::Ops {
    std::string out;
    size_t count = 0;

    void start(int code) {
        out += count++ ? ",[" : "[[";
        out += fmt::format_int(code).c_str();
    }
    void num(uint64_t v) {
        out += ',';
        out += fmt::format_int(v).c_str();
    }
    void str(std::string_view s) {
        out += ',';
        base::json::append_quoted(out, s);
    }
    void end() { out += ']'; }

    void create(uint32_t id, std::string_view tag, bool svg) {
        start(CreateElement), num(id), str(tag), num(svg ? 1 : 0), end();
    }
    void text(uint32_t id, std::string_view t) { start(CreateText), num(id), str(t), end(); }
    void set_text(uint32_t id, std::string_view t) { start(SetText), num(id), str(t), end(); }
    void pair(int code, uint32_t id, std::string_view name, std::string_view value) {
        start(code), num(id), str(name), str(value), end();
    }
    void single(int code, uint32_t id, std::string_view name) { start(code), num(id), str(name), end(); }
    void property(uint32_t id, const Attr& p) {
        start(SetProperty), num(id), str(p.name);
        if (p.name == "value") str(p.value);
        else out += p.value == "true" ? ",true" : ",false";
        end();
    }
    void insert(uint32_t parent, uint32_t id, uint32_t before) {
        start(Insert), num(parent), num(id), num(before), end();
    }
    void remove(uint32_t id) { start(Remove), num(id), end(); }
    void listen(uint32_t id, std::string_view event, int flags) {
        start(Listen), num(id), str(event), num(static_cast<uint64_t>(flags)), end();
    }
    std::string take() {
        out += ']';
        count = 0;
        return std::exchange(out, {});
    }
};

}  // namespace ui
