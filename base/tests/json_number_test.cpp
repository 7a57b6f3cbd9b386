/*
 * Checks the JSON text of doubles and floats, first against a table of chosen values, then against
 * Python and numpy as references. For the second part the values go to a Python script as raw
 * binary files. It prints one text a line, all doubles and then all floats, and the test reads the
 * lines back in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "base/json_number.hpp"
#include "base/process.hpp"

using base::json::format_f32;
using base::json::format_f64;

// The table pins the borders of the layout: 1e15 is still written out while 1e16 takes an
// exponent, and 0.0001 is written out while 0.00001 becomes 1e-05. Whole numbers keep ".0",
// exponents have at least two digits, and values JSON can't express become null.
TEST(JsonNumber, Layout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.0, "12.0"},        {0.06, "0.06"},         {-1.5, "-1.5"},
        {0.0, "0.0"},          {-0.0, "-0.0"},         {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},       {1.5e16, "1.5e+16"},    {0.0001, "0.0001"},
        {0.00001, "1e-05"},    {1.25e-7, "1.25e-07"},  {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456.789, "123456.789"}, {0.1 + 0.2, "0.30000000000000004"},
        {NAN, "null"},         {INFINITY, "null"},     {-INFINITY, "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

    // Floats need a writer of their own: 0.06f widened to a double would come out as
    // 0.05999999865889549.
    EXPECT_EQ(format_f32(0.06f), "0.06");
    EXPECT_EQ(format_f32(0.015f), "0.015");
    EXPECT_EQ(format_f32(1.5f), "1.5");
    EXPECT_EQ(format_f32(0.3f), "0.3");
    EXPECT_EQ(format_f32(1.8f), "1.8");
    EXPECT_EQ(format_f32(12.0f), "12.0");
    EXPECT_EQ(format_f32(std::numeric_limits<float>::max()), "3.4028235e+38");
    EXPECT_EQ(format_f32(NAN), "null");
}

// Compares the writer with Python's repr (doubles) and numpy's repr (float32) on a million
// values: random bit patterns, and short decimals such as a person or a slider writes.
TEST(JsonNumber, AgreesWithPythonAndNumpyOnAMillionValues) {
    const size_t count = 1'000'000;
    // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20261221);
    std::vector<double> doubles;
    std::vector<float> floats;
    doubles.reserve(count);
    floats.reserve(count);
    while (doubles.size() < count) {
        double d;
        if (doubles.size() % 2 == 0) {
            uint64_t bits = rng();
            std::memcpy(&d, &bits, 8);
        } else {
            std::uniform_int_distribution<int> digits(0, 9999999), exp10(-12, 20);
            d = digits(rng) * std::pow(10.0, exp10(rng)) * ((rng() & 1) ? -1 : 1);
        }
        // Our writer gives null for these where Python prints nan or inf. The slot isn't filled,
        // so the loop tries the same kind of value again.
        if (!std::isfinite(d)) continue;
        doubles.push_back(d);
        float f;
        if (doubles.size() % 3 == 0) {
            uint32_t bits = static_cast<uint32_t>(rng());
            std::memcpy(&f, &bits, 4);
            if (!std::isfinite(f)) f = 1.0f;
        } else {
            f = static_cast<float>(d);
            // A double such as 1e200 is infinite as a float; the remainder by 1e30 brings it back
            // into range.
            if (!std::isfinite(f)) f = static_cast<float>(std::fmod(d, 1e30));
        }
        floats.push_back(f);
    }
    std::string dir = testing::TempDir();
    std::string doubles_path = dir + "/doubles.bin", floats_path = dir + "/floats.bin";
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before Python opens them.
    std::ofstream(doubles_path, std::ios::binary).write(reinterpret_cast<const char*>(doubles.data()), count * 8);
    std::ofstream(floats_path, std::ios::binary).write(reinterpret_cast<const char*>(floats.data()), count * 4);

    const char* script = R"(
import sys, numpy as np
d = np.fromfile(sys.argv[1], dtype='<f8')
f = np.fromfile(sys.argv[2], dtype='<f4')
out = sys.stdout
out.write('\n'.join(repr(float(x)) for x in d.tolist()))
out.write('\n')
out.write('\n'.join(repr(x) for x in f))
out.write('\n')
)";
    auto result = base::run({.program = "/usr/bin/python3", .arguments = {"-c", script, doubles_path, floats_path}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(result->status.success()) << result->errors;
    std::istringstream lines(result->output);
    std::string line;
    size_t mismatches = 0, compared = 0;
    // The test of i stands before getline: at i == count no line is taken, and the first float
    // line is left for the next loop.
    for (size_t i = 0; i < count && std::getline(lines, line); ++i, ++compared) {
        // Counts each mismatch but reports the first ten, a limit shared by both loops.
        if (line != format_f64(doubles[i]) && mismatches++ < 10)
            ADD_FAILURE() << "f64 " << line << " vs " << format_f64(doubles[i]);
    }
    for (size_t i = 0; i < count && std::getline(lines, line); ++i, ++compared) {
        // numpy writes float32 scalars as np.float32(...) from 2.0 on; this is the 1.x form.
        if (line != format_f32(floats[i]) && mismatches++ < 10)
            ADD_FAILURE() << "f32 " << line << " vs " << format_f32(floats[i]);
    }
    // Output that ended early would show no mismatch, so the number of lines compared is checked
    // too.
    EXPECT_EQ(compared, 2 * count);
    EXPECT_EQ(mismatches, 0u);
}
