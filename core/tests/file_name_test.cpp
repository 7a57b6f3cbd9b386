/*
 * Checks which names is_plain_file_name accepts: spaces and leading dots pass, while empty names,
 * `.` and `..`, either slash and an embedded NUL are refused.
 */
#include "core/file_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace core = vesperlark::core;

TEST(PlainFileName, OneEntryInsideItsFolder) {
    // The NUL case passes its length, 3; built from the literal alone the string would end at `a`
    // and count as plain.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"music-1.mp3", true},  {"a b.png", true},      {"..hidden", true},       {"Take 1", true},
        {"..", false},          {".", false},           {"", false},              {"../x.mp3", false},
        {"a/b.mp3", false},     {"/etc/passwd", false}, {"a\\b.mp3", false},      {"\\", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(core::is_plain_file_name(name), plain) << name;
}
