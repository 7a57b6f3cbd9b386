#pragma once
// What every inspector panel is built from: the slider that edits one number live and commits
// one undo step when it is let go, the value texts beside the sliders, and the shared pieces
// (checkbox rows, choice rows, hints, error lines) in one markup.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/state.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor::panels {

struct SliderProps {
    std::string label;
    std::string text;  // the value as shown, made by the panel
    double value = 0;
    double min = 0;
    double max = 0;
    double step = 0;
    ui::Callback<double> on_value;  // the live edit; never commits
    EditorState state;              // to end the gesture
    bool operator==(const SliderProps&) const = default;
};

// A labelled range input with its value text: every input event edits; the change event, and
// the release of the pointer or a key on it, commit.
ui::Element Slider(const SliderProps& props);
inline ui::Element slider(SliderProps props) { return ui::component(Slider, std::move(props)); }

// The slider's events: the thumb's value text parsed as a number reaches on_value (a text that
// doesn't parse is ignored); letting go commits.
void on_slider_input(const ui::Callback<double>& on_value, std::string_view value_text);
void on_slider_change(const EditorState& state);

// A decimal number with an optional sign and exponent; none for anything else.
std::optional<double> parse_number(std::string_view text);

// ---- Value texts

// Fixed-point with `decimals` digits, the nearest text, a tie to the even digit.
std::string fixed(double value, int decimals);
// A single-precision fraction as a percent: the product with 100 taken in single precision.
std::string percent_text(float fraction, int decimals = 0);
// "1.5×".
std::string times_text(float factor);
// "0.08 s", "1.0 s".
std::string seconds_text(double seconds, int decimals);
// "-45 dB".
std::string db_text(float db);
// "{}:{:02}" of whole minutes and seconds; a negative time or one that is not a number is 0:00.
std::string mss_text(double seconds);
// The noise reduction's strength in a word: Light, Medium or Strong.
std::string strength_word(float strength);

// ---- The shared pieces

ui::Element heading(std::string text);
// A checkbox and its caption; `on_change` gets the box's new state. A box whose click may leave
// the project as it was is given an `identity` that changes with what it waits for: the box is
// then made anew and shows the project's state, not the click's.
ui::Element check_row(std::string caption, bool checked, bool disabled, std::function<void(bool)> on_change,
                      std::optional<std::string> title = std::nullopt, std::string identity = {});
struct Choice {
    std::string text;
    bool on = false;
    std::function<void()> pick;
};
// A caption over a row of buttons, the chosen one marked "on".
ui::Element choice_row(std::string caption, std::vector<Choice> choices);
ui::Element hint(std::string text);
ui::Element error_line(std::string text);

// The panels' stylesheet rules.
std::string_view panels_stylesheet();

}  // namespace vesperlark::editor::panels
