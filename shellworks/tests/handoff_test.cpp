/*
 * Checks how one application leaves a JSON file for another in the configuration folder.
 * write_handoff() names the file after the receiver and the request, and stamps an object with the
 * time and the sender. take_handoff() reads that file, deletes it and gives the value only if its
 * time is recent enough. take_handoff_at() does the same with the clock passed in, so the age
 * limit can be checked to the second. Several tests place files or folders by hand to reach
 * refusals that a normal write would not produce.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/handoff.hpp"

namespace json = base::json;

namespace {

// Whole seconds since 1970, the same unit as the "at" of a written file, so the two can be
// compared directly.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test gets its own configuration folder.
class Handoff : public ::testing::Test {
protected:
    // Writes the text as it is, without write_handoff(), so a test can place a broken file or one
    // with a chosen time.
    void put(std::string_view name, std::string_view text) {
        // The test using put() may not have written anything yet, so the folder may still be
        // absent.
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(base::write_file(folder / name, text));
    }

    // The folder is XDG_CONFIG_HOME; what a test changes besides is given back too.
    base::testing::TempHome env{{.tag = "handoff", .home = std::nullopt, .data = std::nullopt, .config = ""}};
    // Members are initialized in the order of their declaration: env must stay above config, and
    // config above folder. Both paths are copies taken at the start, so a later change of
    // XDG_CONFIG_HOME doesn't move them.
    std::filesystem::path config = env.config;
    std::filesystem::path folder = config / "quorvane" / "handoff";
};

}  // namespace

TEST_F(Handoff, PathsLieInTheConfigurationFolder) {
    EXPECT_EQ(shellworks::handoff_path("vesperlark", "open"), folder / "vesperlark-open.json");
    // Without XDG_CONFIG_HOME, or with a relative one, the folder is ~/.config.
    env.set("XDG_CONFIG_HOME", "relative/place");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(shellworks::handoff_path("a", "b"), std::filesystem::path("/home/someone/.config/quorvane/handoff/a-b.json"));
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(shellworks::handoff_folder(), std::filesystem::path("/home/someone/.config/quorvane/handoff"));
    // Names that would leave the folder name no file.
    for (auto [id, name] : {std::pair{"../x", "open"}, {"a/b", "open"}, {"a", "../../etc/x"}, {"a", "b/c"}})
        EXPECT_FALSE(shellworks::handoff_path(id, name)) << id << " " << name;
    // The explicit length of 3 keeps the zero byte in the id. Passed as a plain literal it would
    // end at "a", which is a valid name.
    EXPECT_FALSE(shellworks::handoff_path(std::string_view("a\0b", 3), "open"));
}

// The value arrives with its own "from" and "at"; both are replaced, so a caller can't pass off
// another sender or time.
TEST_F(Handoff, WritingAnObjectAddsAtAndFrom) {
    json::Value value = json::Value::object();
    value["open"] = "/videos/take one";
    value["from"] = "someone else";
    value["at"] = 5;
    // The write reads the clock itself, and the second may change meanwhile, so the stamp is held
    // between two readings instead of being compared with one.
    int64_t before = now();
    auto written = shellworks::write_handoff("fernwick", "open", "vesperlark", std::move(value));
    int64_t after = now();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, folder / "fernwick-open.json");
    std::string text = base::read_file(*written).value();
    auto parsed = json::parse(text).value();
    int64_t at = static_cast<int64_t>(parsed.find("at")->as_uint());
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    // The whole text is compared: the keys come out in alphabetical order although "open" was set
    // first, with two spaces of indentation and no line feed at the end.
    EXPECT_EQ(text, "{\n  \"at\": " + std::to_string(at) +
                        ",\n  \"from\": \"vesperlark\",\n  \"open\": \"/videos/take one\"\n}");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // A second write replaces the first.
    json::Value next = json::Value::object();
    next["open"] = "b";
    ASSERT_TRUE(shellworks::write_handoff("fernwick", "open", "vesperlark", std::move(next)));
    // The taken value is a temporary that lives until this statement ends, so the text found in it
    // is compared within the same statement.
    EXPECT_EQ(*shellworks::take_handoff("fernwick", "open")->string_at("open"), "b");
}

// An array has no place for "at" and "from", so it is written without them. Taking it then fails
// for want of a time, but still removes the file.
TEST_F(Handoff, OtherValuesAreWrittenUnchangedAndNeverTaken) {
    json::Value list = json::Value::array();
    list.push_back(1);
    list.push_back("two");
    ASSERT_TRUE(shellworks::write_handoff("harborline", "reshape", "vesperlark", std::move(list)));
    EXPECT_EQ(base::read_file(folder / "harborline-reshape.json").value(), "[\n  1,\n  \"two\"\n]");
    EXPECT_FALSE(shellworks::take_handoff("harborline", "reshape"));
    EXPECT_FALSE(std::filesystem::exists(folder / "harborline-reshape.json"));
}

// Each part leaves one obstacle in place, so that the write fails at a different step with its own
// sentence: making the folder, writing the file, finding a settings folder, and naming the file.
TEST_F(Handoff, WriteFailuresAreSentences) {
    // The configuration folder is a file: the hand-over folder can't be made.
    std::filesystem::remove_all(config);
    // With a plain file at this path, no folder can be made beneath it.
    ASSERT_TRUE(base::write_file(config, "not a folder"));
    auto no_folder = shellworks::write_handoff("fernwick", "open", "vesperlark", json::Value::object());
    ASSERT_FALSE(no_folder);
    // Only the start of the sentence is fixed here; the reason after the colon is left open.
    EXPECT_TRUE(no_folder.error().message.starts_with("Couldn't create " + folder.string() + ": ")) << no_folder.error().message;
    // The plain file must go first, or create_directories() below would throw.
    std::filesystem::remove(config);

    // The file's place is taken by a folder: it can't be written.
    std::filesystem::create_directories(folder / "fernwick-open.json");
    // The parent folders exist by now, so the write gets past making them and fails at the file
    // itself.
    auto no_file = shellworks::write_handoff("fernwick", "open", "vesperlark", json::Value::object());
    ASSERT_FALSE(no_file);
    EXPECT_TRUE(no_file.error().message.starts_with("Couldn't write " + (folder / "fernwick-open.json").string() + ": "))
        << no_file.error().message;

    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", "relative");
    if (!shellworks::handoff_folder()) {  // the account database may still know a home
        auto none = shellworks::write_handoff("fernwick", "open", "vesperlark", json::Value::object());
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message, "This computer has no settings folder to hand it over through");
    }
    // With a usable folder again, the bad name is the only reason left for the next write to fail.
    env.set("XDG_CONFIG_HOME", config);
    auto bad_name = shellworks::write_handoff("../fernwick", "open", "vesperlark", json::Value::object());
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().message, "The application or request name can't name a hand-over file");
}

// A file counts up to and including an age of 3600 s, and a time in the future counts too. "at"
// must be a whole number of zero or more, written without fraction or exponent. In the row with
// the clock at -5 and "at" 0 the age is -5, which is below the limit; an unsigned subtraction
// would wrap to a huge age and refuse it.
TEST_F(Handoff, FreshnessDecidesAndEveryFoundFileIsDeleted) {
    const int64_t t = 1'750'000'000;
    struct Case {
        std::string text;
        int64_t now;
        bool taken;
    } cases[] = {
        {R"({"at":1750000000,"from":"fernwick","open":"x"})", t, true},
        {R"({"at":1749996400,"open":"x"})", t, true},        // exactly 3600 s old
        {R"({"at":1749996399,"open":"x"})", t, false},       // 3601 s old
        {R"({"at":1750009999,"open":"x"})", t, true},        // in the future
        {R"({"at":0,"open":"x"})", -5, true},                // the clock reads before 1970
        {R"({"at":1750000000.0,"open":"x"})", t, false},     // a fraction, even .0
        {R"({"at":1.75e9,"open":"x"})", t, false},
        {R"({"at":-1,"open":"x"})", t, false},
        {R"({"at":"1750000000","open":"x"})", t, false},
        {R"({"open":"x"})", t, false},
        {R"([1750000000])", t, false},
        {R"({"at":1750000000,"open":"x"} trailing)", t, false},
        {"{\"at\":1750000000,\"open\":\"\xff\"}", t, false},  // not UTF-8
        {"", t, false},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because the take of the case before has deleted it.
        put("vesperlark-open.json", c.text);
        auto taken = shellworks::take_handoff_at("vesperlark", "open", c.now);
        EXPECT_EQ(taken.has_value(), c.taken) << c.text;
        if (taken) {
            // A missing "open" is compared as an empty text, so it fails the check instead of
            // dereferencing null.
            EXPECT_EQ(taken->string_at("open") ? *taken->string_at("open") : "", "x");
        }
        // Refused files go as well, so a stale or broken one isn't met again at the next take.
        EXPECT_FALSE(std::filesystem::exists(folder / "vesperlark-open.json")) << c.text;
    }
    // Nothing there: nothing given.
    EXPECT_FALSE(shellworks::take_handoff("vesperlark", "open"));
}

// The first take deletes the file, so the second finds none and a request can't be acted on twice.
TEST_F(Handoff, TakingTwiceGivesTheValueOnce) {
    json::Value value = json::Value::object();
    value["open"] = "/videos/a";
    ASSERT_TRUE(shellworks::write_handoff("vesperlark", "open", "fernwick", std::move(value)));
    auto first = shellworks::take_handoff("vesperlark", "open");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->string_at("from"), "fernwick");
    EXPECT_EQ(*first->string_at("open"), "/videos/a");
    EXPECT_FALSE(shellworks::take_handoff("vesperlark", "open"));
    // Another request name of the same application is another file.
    EXPECT_FALSE(shellworks::take_handoff("vesperlark", "other"));
}
