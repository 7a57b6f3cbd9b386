/*
 * Checks helpers that pick items out of a larger set: folders from a directory, files from
 * candidate paths, segment texts from a time range, whole numbers from a JSON array. The first two
 * tests build a temporary folder and remove it at the end, the others work on values in memory.
 * The inputs mix what must be kept with near misses that must be dropped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>

#include "app/store/listing.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using core::Chapter;
using core::Segment;

TEST(Listing, SubfoldersFollowLinks) {
    fs::path lib = store_test::make_temp_dir("listing");
    fs::create_directories(lib / "A");
    fs::create_directories(lib / "B");
    std::ofstream(lib / "A.mp4") << "x";
    fs::create_symlink(lib / "A.mp4", lib / "file link");
    fs::create_symlink(lib / "B", lib / "folder link");
    fs::create_symlink(lib / "nowhere", lib / "dangling");
    auto folders = store::list_subfolders(fs::directory_iterator(lib));
    // Directory iteration has no fixed order, so the result is compared as a set.
    std::set<fs::path> got(folders.begin(), folders.end());
    EXPECT_EQ(got, (std::set<fs::path>{lib / "A", lib / "B", lib / "folder link"}));
    fs::remove_all(lib);
}

TEST(Listing, ExistingFilesKeepTheirOrder) {
    fs::path dir = store_test::make_temp_dir("existing");
    std::ofstream(dir / "clip.srt") << "1";
    std::ofstream(dir / "z.txt") << "1";
    fs::create_directories(dir / "clip.vtt");
    // The result keeps this order, unsorted; clip.vtt is dropped as a folder and clip.chapters.txt
    // because it was never made.
    const std::vector<fs::path> paths = {dir / "z.txt", dir / "clip.srt", dir / "clip.vtt", dir / "clip.chapters.txt"};
    EXPECT_EQ(store::existing_files(paths), (std::vector<fs::path>{dir / "z.txt", dir / "clip.srt"}));
    fs::remove_all(dir);
}

TEST(Listing, SegmentTextsOfAChapter) {
    const std::vector<Segment> segments = {{0, 4, "zero"}, {5, 9, "five"}, {10, 14, "ten"}, {15, 19, "fifteen"},
                                           {std::numeric_limits<double>::quiet_NaN(), 1, "nan"}};
    // The end is exclusive: for 5 to 15 the segments starting at 5 and 10 are in, the one starting
    // at 15 is left to the next chapter.
    auto texts = store::segment_texts_between(std::span<const Segment>(segments), Chapter{5, "Middle"}, 15);
    EXPECT_EQ(texts, (std::vector<std::string_view>{"five", "ten"}));
    auto last = store::segment_texts_between(std::span<const Segment>(segments), Chapter{15, "End"},
                                             std::numeric_limits<double>::max());
    EXPECT_EQ(last, std::vector<std::string_view>{"fifteen"});
    // NaN compares false with every number, so a chapter that starts there holds no segment.
    auto none = store::segment_texts_between(std::span<const Segment>(segments),
                                             Chapter{std::numeric_limits<double>::quiet_NaN(), ""}, 100);
    EXPECT_TRUE(none.empty());
}

TEST(Listing, JsonNumbersAreTheWholeNonNegativeOnes) {
    struct Case {
        std::string json;
        std::vector<uint64_t> numbers;
    };
    // 2.0 and 1e2 are dropped although their values are whole, 18446744073709551616 because it is
    // one more than uint64_t can hold; nested arrays and objects are not searched.
    const Case cases[] = {
        {R"([1, 3, -2, 2.0, "4", 7])", {1, 3, 7}},
        {R"({"a": 1})", {}},
        {"[]", {}},
        {R"([0, 18446744073709551615, 18446744073709551616, 1e2, true, null, [1], {"x": 2}])",
         {0, 18446744073709551615ull}},
    };
    for (const auto& c : cases) {
        auto value = base::json::parse(c.json);
        ASSERT_TRUE(value.has_value()) << c.json;
        EXPECT_EQ(store::json_numbers(&*value), c.numbers) << c.json;
    }
    EXPECT_TRUE(store::json_numbers(nullptr).empty());
}
