/*
 * Steps through characters of different widths and one bad byte, checking each offset.
 */
#include <gtest/gtest.h>

#include "base/unicode.hpp"

TEST(Unicode, NextChar) {
    // The literal is split because \xffb would read as one escape.
    const std::string text = "a\u00e9\U0001F44B\xff" "b";
    struct Step {
        char32_t c;
        size_t offset;
    };
    const Step steps[] = {{U'a', 1}, {U'\u00e9', 3}, {U'\U0001F44B', 7}, {U'\uFFFD', 8}, {U'b', 9}};
    size_t offset = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(base::next_char(text, offset), s.c);
        EXPECT_EQ(offset, s.offset);
    }
    EXPECT_EQ(base::decode_utf8(text).size(), 5u);
}
