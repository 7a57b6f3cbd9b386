// The slider and the value texts: what the slider shows, and that a drag is one undo step.
#include <gtest/gtest.h>

#include <cmath>

#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/tests/panels_test_support.hpp"

namespace {

using namespace panels_test;
using namespace vesperlark::editor::panels;

TEST(ValueTexts, PercentsAreSinglePrecisionProductsRoundedHalfToEven) {
    // The product is taken in single precision: 0.025f times 100 is then exactly 2.5, which rounds
    // to the even 2. In double precision it would be slightly above 2.5 and give 3%.
    const std::vector<std::tuple<float, int, std::string>> cases = {
        {0.06f, 0, "6%"},   {0.005f, 0, "0%"}, {0.015f, 0, "2%"}, {0.025f, 0, "2%"}, {0.015f, 1, "1.5%"},
        {0.8f, 0, "80%"},   {0.5f, 0, "50%"},  {0.333f, 0, "33%"}, {0.0f, 0, "0%"},  {1.0f, 0, "100%"},
        {0.3f, 0, "30%"},
    };
    for (auto& [f, decimals, text] : cases) EXPECT_EQ(percent_text(f, decimals), text) << f;
}

TEST(ValueTexts, FactorsSecondsDecibelsAndMinutes) {
    EXPECT_EQ(times_text(1.5f), "1.5×");
    EXPECT_EQ(times_text(1.8f), "1.8×");
    EXPECT_EQ(times_text(1.1f), "1.1×");
    EXPECT_EQ(seconds_text(0.08, 2), "0.08 s");
    EXPECT_EQ(seconds_text(1.0, 1), "1.0 s");
    EXPECT_EQ(db_text(-45.0f), "-45 dB");
    EXPECT_EQ(db_text(-60.0f), "-60 dB");
    // Seconds are cut, not rounded, and a negative or NaN time reads as zero. 1e30 is held at the
    // largest 64-bit unsigned number, 18446744073709551615, which is 307445734561825860 minutes
    // and 15 seconds.
    const std::vector<std::pair<double, std::string>> minutes = {
        {59.99, "0:59"}, {60, "1:00"}, {600, "10:00"}, {75.9, "1:15"}, {3600, "60:00"},
        {-3, "0:00"},    {std::nan(""), "0:00"}, {900, "15:00"}, {1e30, "307445734561825860:15"},
    };
    for (auto& [s, text] : minutes) EXPECT_EQ(mss_text(s), text) << s;
}

TEST(ValueTexts, StrengthWords) {
    // The words change between 0.30 and 0.34 and between 0.65 and 0.67. NaN, for which every
    // ordering comparison is false, gets the last word.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "Light"},   {0.30f, "Light"},  {0.34f, "Medium"}, {0.35f, "Medium"},        {0.65f, "Medium"},
        {0.67f, "Strong"}, {0.70f, "Strong"}, {1.0f, "Strong"},  {std::nanf(""), "Strong"},
    };
    for (auto& [s, word] : cases) EXPECT_EQ(strength_word(s), word) << s;
}

TEST(SliderInput, OnlyNumbersReachTheEdit) {
    // The whole text has to be a number: one leading plus and an exponent are accepted, but a
    // space or a trailing letter rejects it.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"0.25", 0.25}, {"-45", -45.0}, {"+3", 3.0}, {"1e-2", 0.01}, {"", std::nullopt},
        {"abc", std::nullopt}, {"1.5x", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt},
    };
    for (auto& [text, value] : cases) EXPECT_EQ(parse_number(text), value) << text;
}

// Mounts one slider whose callback edits without committing, so an undo step in these tests can
// only come from the slider ending a gesture.
struct SliderBench : Bench {
    SliderBench() : Bench("slider") {
        mount(ui::component(Slider, SliderProps{"Padding", "6%", static_cast<double>(0.06f), 0, 0.2, 0.005,
                                                ui::Callback<double>([s = state](double v) { set_style_padding(s, v); }),
                                                state}));
    }
};

TEST(Slider, ALabelledRangeWithItsNumbersAsShortPlainTexts) {
    SliderBench b;
    uint32_t input = slider(*b.page, "Padding");
    EXPECT_EQ(slider_text(*b.page, "Padding"), "6%");
    EXPECT_EQ(attr_names(*b.page, input), (std::vector<std::string>{"type", "min", "max", "step", "value"}));
    EXPECT_EQ(attr_of(*b.page, input, "type"), "range");
    EXPECT_EQ(attr_of(*b.page, input, "min"), "0");
    EXPECT_EQ(attr_of(*b.page, input, "max"), "0.2");
    EXPECT_EQ(attr_of(*b.page, input, "step"), "0.005");
    // 0.06f widened to double is not 0.06, and the attribute carries the widened value with all
    // its digits.
    EXPECT_EQ(attr_of(*b.page, input, "value"), "0.05999999865889549");
    EXPECT_EQ(attr_of(*b.page, b.page->node(input)->parent, "class"), "field");
}

TEST(Slider, ADragOfTwentyInputsIsOneUndoStepAndOneWrite) {
    SliderBench b;
    // The counter starts before the drag, and take() starts it over, so the 1 read after the
    // change event belongs to the commit alone.
    WriteCounter writes(b.take.project_path());
    std::vector<double> values;
    // The values run from 0.062 to 0.1, the padding expected at the end.
    for (int k = 1; k <= 20; ++k) values.push_back(0.06 + 0.002 * k);
    for (double v : values) {
        b.page->input(slider(*b.page, "Padding"), ui::plain_number(v));
        b.page->settle();
    }
    EXPECT_FLOAT_EQ(b.project().style.padding, 0.1f) << "the project follows the thumb";
    EXPECT_EQ(writes.take(), 0) << "nothing is written during the drag";
    // The change event ends the drag; until then the edit is only pending.
    b.page->fire(slider(*b.page, "Padding"), "change");
    b.page->settle();
    EXPECT_EQ(b.undo_steps(), 1u);
    EXPECT_EQ(writes.take(), 1);
    EXPECT_FLOAT_EQ(b.on_disk().style.padding, 0.1f);
    editor::undo_edit(b.state);
    EXPECT_FLOAT_EQ(b.project().style.padding, 0.06f);
}

// The releases of a shortcut typed before a drag may reach the slider the drag focused in the
// middle of it: they leave the drag whole, one undo step. A key that moves the thumb ends its
// own gesture when it is let go.
TEST(Slider, OnlyTheReleaseOfAKeyThatMovesTheThumbEndsAGesture) {
    SliderBench b;
    auto release = [&](const std::string& key) {
        base::json::Value d = base::json::Value::object();
        d["key"] = key;
        b.page->fire(slider(*b.page, "Padding"), "keyup", d);
        b.page->settle();
    };
    b.page->input(slider(*b.page, "Padding"), "0.08");
    b.page->settle();
    // If one of these releases ended the gesture, 0.08 would be committed on its own: there would
    // be two steps, and one undo would go back only to 0.08.
    for (const char* key : {"z", "Z", "Control", "Shift", " "}) release(key);
    b.page->input(slider(*b.page, "Padding"), "0.12");
    b.page->settle();
    b.page->fire(slider(*b.page, "Padding"), "pointerup");
    b.page->settle();
    EXPECT_EQ(b.undo_steps(), 1u);
    editor::undo_edit(b.state);
    EXPECT_FLOAT_EQ(b.project().style.padding, 0.06f) << "one undo takes the whole drag back";

    // The undo above took the drag's step away, so these two releases count from zero.
    for (const char* key : {"ArrowRight", "End"}) {
        b.page->input(slider(*b.page, "Padding"), key == std::string("End") ? "0.2" : "0.065");
        b.page->settle();
        release(key);
    }
    EXPECT_EQ(b.undo_steps(), 2u) << "each key let go is a step of its own";
    EXPECT_FLOAT_EQ(b.on_disk().style.padding, 0.2f);
}

TEST(Slider, ADragBackToWhereItBeganAndUnreadableValuesLeaveNoStep) {
    SliderBench b;
    WriteCounter writes(b.take.project_path());
    // The last value is exactly the starting padding, so at the commit the project equals what it
    // was before the drag, whatever came in between.
    drag(*b.page, "Padding", {0.08, 0.12, 0.1, 0.06f});
    EXPECT_EQ(b.undo_steps(), 0u);
    EXPECT_EQ(writes.take(), 0);
    drag(*b.page, "Padding", {});  // a change with no edit before it
    // The trailing space makes "0.1 " unreadable too. No change event follows, so an edit let
    // through would still be pending at the check below.
    for (const char* text : {"", "wide", "0.1 "}) b.page->input(slider(*b.page, "Padding"), text);
    b.page->settle();
    EXPECT_FALSE(b.state.pending.peek().has_value()) << "no edit began";
    EXPECT_EQ(b.project(), b.on_disk());
}

}  // namespace
