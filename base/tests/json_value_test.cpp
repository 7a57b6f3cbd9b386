/*
 * Exercises the JSON reader and writer by what a caller sees: text goes into parse, and the tests
 * check the kinds of the values, the exact text that to_compact and to_pretty write, or the error
 * message. The tests share no state. Most messages are compared whole, so a change in wording or
 * in how columns are counted breaks them.
 */
#include <gtest/gtest.h>

#include "base/json_value.hpp"

using namespace base::json;

TEST(JsonValue, KeysAreWrittenInByteOrder) {
    auto v = parse(R"({"zeta": 1, "Alpha": [true, null], "alpha": {"b": -2, "a": 1.5}, "\u00e9": "x"})");
    ASSERT_TRUE(v.has_value());
    // Keys come out by byte value, whatever the input order: 'A' is 0x41, 'a' 0x61, 'z' 0x7a, and
    // the two-byte é starts with 0xc3, so it is last.
    EXPECT_EQ(to_compact(*v), "{\"Alpha\":[true,null],\"alpha\":{\"a\":1.5,\"b\":-2},\"zeta\":1,\"\xc3\xa9\":\"x\"}");
}

TEST(JsonValue, NumbersKeepTheirKind) {
    // A fraction or an exponent makes a Double even when the value is whole. 18446744073709551615
    // is 2^64 - 1 and still fits a UInt; one more becomes a Double.
    auto v = parse(R"([1, -1, 1.0, 1e2, 18446744073709551615, 18446744073709551616])");
    ASSERT_TRUE(v.has_value());
    const Array& a = v->as_array();
    EXPECT_EQ(a[0].type(), Value::Type::UInt);
    EXPECT_EQ(a[1].type(), Value::Type::Int);
    EXPECT_EQ(a[2].type(), Value::Type::Double);
    EXPECT_EQ(a[3].type(), Value::Type::Double);
    EXPECT_EQ(a[4].as_uint(), 18446744073709551615u);
    EXPECT_EQ(a[5].type(), Value::Type::Double);
    EXPECT_EQ(to_compact(*v), "[1,-1,1.0,100.0,18446744073709551615,1.8446744073709552e+19]");
}

// A valid number too small to represent is zero, with its sign; one too large is refused.
TEST(JsonValue, NumbersTooSmallToRepresentAreZero) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000001",
         "0.0"},
        {"2.5e-99999999999999999999", "0.0"},
        {"4.9e-324", "5e-324"},  // the smallest value there is stays itself
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        // The text after << is evaluated only when the assertion fails, so error() isn't called on
        // a parsed value.
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
        EXPECT_EQ(v->type(), Value::Type::Double) << c.text;
        EXPECT_EQ(to_compact(*v), c.written) << c.text;
    }
    // The largest double is about 1.7977e308, so 1.8e308 is just past it. The texts differ in
    // length, so the column isn't compared.
    for (const char* text : {"1e400", "-1e400", "1.8e308", "1e99999999999999999999"}) {
        auto v = parse(text);
        ASSERT_FALSE(v.has_value()) << text;
        EXPECT_TRUE(v.error().message.starts_with("number out of range at line 1 column ")) << v.error().message;
    }
}

TEST(JsonValue, PrettyForm) {
    Value v = Value::object();
    v["b"] = Value::array();
    // Indexing a missing key adds it, and the new member becomes an object or an array by its next
    // use.
    v["a"]["x"] = 1;
    v["c"].push_back("t\"\n\x01");
    EXPECT_EQ(to_pretty(v), "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": [],\n  \"c\": [\n    \"t\\\"\\n\\u0001\"\n  ]\n}");
}

TEST(JsonValue, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns start at 1; an empty document gives 0. The duplicate is reported at the closing
    // quote of the second key, character 12, and 1e400 in brackets at its last digit, character 6.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\": 1, \"a\": 2}", "duplicate field `a` at line 1 column 12"},
        {"[1, 2] x", "trailing characters at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"{\"a\": tru}", "expected ident at line 1 column 10"},
        {"[\n  01]", "expected `,` or `]` at line 2 column 4"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().message, c.message) << c.text;
    }
}

TEST(JsonValue, Limits) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto v = parse(deep);
    ASSERT_FALSE(v.has_value());
    // The 129th bracket is the first one refused.
    EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 129");
    auto big = parse("[1, 2, 3]", {.max_depth = 128, .max_bytes = 4});
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message, "the document is too large: 9 bytes, the limit is 4");
}

TEST(JsonValue, StringsRoundTrip) {
    auto v = parse(R"(["\u00e9\ud83d\ude00\/\b\f\t\r\n", "plain é"])");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_array()[0].as_string(), "\xc3\xa9\xf0\x9f\x98\x80/\b\f\t\r\n");
    EXPECT_EQ(to_compact(*v), "[\"\xc3\xa9\xf0\x9f\x98\x80/\\b\\f\\t\\r\\n\",\"plain \xc3\xa9\"]");
}
