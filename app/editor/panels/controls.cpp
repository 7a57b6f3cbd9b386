#include "app/editor/panels/controls.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "app/editor/numbers.hpp"
#include "base/file.hpp"

extern const std::string_view vesperlark_panels_css;

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

std::string_view panels_stylesheet() { return vesperlark_panels_css; }

// ---- The slider

std::optional<double> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void on_slider_input(const ui::Callback<double>& on_value, std::string_view value_text) {
    if (auto value = parse_number(value_text)) on_value(*value);
}

void on_slider_change(const EditorState& state) { commit_edit(state); }

namespace {

// The keys with which a focused range input moves its thumb.
bool moves_a_range(std::string_view key) {
    for (std::string_view k : {"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"})
        if (key == k) return true;
    return false;
}

}  // namespace

Element Slider(const SliderProps& props) {
    std::string value = plain_f64(props.value);
    return el("label").cls("field")(
        el("span").cls("row")(el("span")(props.label), el("span").cls("value")(props.text)),
        el("input")
            .attr("type", "range")
            .attr("min", plain_f64(props.min))
            .attr("max", plain_f64(props.max))
            .attr("step", plain_f64(props.step))
            .attr("value", value)
            // The attribute alone doesn't move a thumb the user has dragged: after an undo or
            // a reload the thumb follows the project too.
            .value(value)
            .on("input", [on_value = props.on_value](const ui::Event& e) { on_slider_input(on_value, e.value); })
            // A web view that was given a value during the drag (one the project clamped)
            // may raise no change at the release: letting go of the thumb or the key ends the
            // gesture too, and a second end finds nothing pending.
            .on("change", [state = props.state] { on_slider_change(state); })
            .on("pointerup", [state = props.state] { on_slider_change(state); })
            // Only a key that moves the thumb ends a gesture: the view delivers key releases in
            // a queue of their own, so those of a shortcut typed before a drag may reach the
            // slider the drag just focused, in the middle of the drag.
            .on("keyup", [state = props.state](const ui::Event& e) {
                if (moves_a_range(e.key)) on_slider_change(state);
            }));
}

// ---- Value texts

std::string fixed(double value, int decimals) {
    // printf rounds the exact binary value, ties to even, as the value texts want.
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) >= sizeof buffer) return fmt::format("{:.{}f}", value, decimals);
    return std::string(buffer, static_cast<size_t>(n));
}

std::string percent_text(float fraction, int decimals) {
    volatile float product = fraction * 100.0f;  // single precision, as the field is held
    return fixed(static_cast<double>(product), decimals) + "%";
}

std::string times_text(float factor) { return fixed(static_cast<double>(factor), 1) + "×"; }

std::string seconds_text(double seconds, int decimals) { return fixed(seconds, decimals) + " s"; }

std::string db_text(float db) { return fixed(static_cast<double>(db), 0) + " dB"; }

std::string mss_text(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    constexpr double top = static_cast<double>(std::numeric_limits<uint64_t>::max());
    uint64_t whole = seconds >= top ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(seconds);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string strength_word(float strength) {
    if (strength < 0.34f) return "Light";
    if (strength < 0.67f) return "Medium";
    return "Strong";  // also a strength that is not a number
}

// ---- The shared pieces

Element heading(std::string text) { return el("h2")(std::move(text)); }

Element check_row(std::string caption, bool checked, bool disabled, std::function<void(bool)> on_change,
                  std::optional<std::string> title, std::string identity) {
    Element row = el("label").cls("check");
    if (title) row.attr("title", std::move(*title));
    Element box = el("input")
                      .attr("type", "checkbox")
                      .attr("checked", checked)
                      .attr("disabled", disabled)
                      .checked(checked)
                      .on("change", [on_change = std::move(on_change)](const ui::Event& e) { on_change(e.checked); });
    Element text = ui::text(std::move(caption));
    if (!identity.empty()) {
        box.key("box-" + identity);
        text.key("caption");
    }
    return std::move(row)(std::move(box), std::move(text));
}

Element choice_row(std::string caption, std::vector<Choice> choices) {
    std::vector<Element> buttons;
    for (Choice& c : choices)
        buttons.push_back(el("button").cls(c.on ? "on" : "").on("click", std::move(c.pick))(std::move(c.text)));
    return el("div").cls("field")(el("span")(std::move(caption)), el("div").cls("segmented")(std::move(buttons)));
}

Element hint(std::string text) { return el("p").cls("hint")(std::move(text)); }

Element error_line(std::string text) { return el("p").cls("error")(base::plain_error_text(text)); }

}  // namespace vesperlark::editor::panels
