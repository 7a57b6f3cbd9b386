// Notices: reading notice.json, choosing what this application shows, and the dismissed ids
// shared by the maker's applications.

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/notice.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"

namespace fs = std::filesystem;
using shellworks::Notice;

namespace {

// A local application-data folder of the test's own.
struct DataHome : base::testing::TempHome {
    DataHome() : TempHome({.tag = "kit-notice", .home = std::nullopt, .data = "", .config = std::nullopt}) {}
    // The path names no single application, which is what lets a dismissal in one of them count in
    // its siblings.
    fs::path file() const { return root / "quorvane" / "dismissed-notices.json"; }
};

}  // namespace

TEST(Notices, ReadingNoticeJson) {
    struct Case {
        const char* what;
        std::string body;
        // Left empty where read_notice must refuse the whole body instead of giving a notice with
        // gaps.
        std::optional<Notice> notice;
    };
    // Both id and text must be there as strings, and only white space may follow the object. A
    // missing or null "apps" becomes nullopt while an empty list stays an empty list; the two must
    // not be merged, because the first means every application and the second means none.
    std::vector<Case> cases = {
        {"every key",
         R"({"id":"n1","apps":["vesperlark","fernwick"],"text":"Hi {app}","link_text":"More","url":"https://x/y"})",
         Notice{"n1", std::vector<std::string>{"vesperlark", "fernwick"}, "Hi {app}", "More", "https://x/y"}},
        {"only the required keys, white space after", "{\"id\":\"n2\",\"text\":\"t\"}\n  ",
         Notice{"n2", std::nullopt, "t", std::nullopt, std::nullopt}},
        {"nulls are absent", R"({"id":"n3","apps":null,"text":"t","link_text":null,"url":null})",
         Notice{"n3", std::nullopt, "t", std::nullopt, std::nullopt}},
        {"keys it doesn't know", R"({"id":"n4","text":"t","colour":"red","priority":3})",
         Notice{"n4", std::nullopt, "t", std::nullopt, std::nullopt}},
        {"an empty list of apps", R"({"id":"n5","apps":[],"text":"t"})",
         Notice{"n5", std::vector<std::string>{}, "t", std::nullopt, std::nullopt}},
        {"no id", R"({"text":"t"})", std::nullopt},
        {"no text", R"({"id":"n"})", std::nullopt},
        {"an id that is a number", R"({"id":7,"text":"t"})", std::nullopt},
        {"something after the object", R"({"id":"n","text":"t"}{})", std::nullopt},
        {"not JSON", "Not Found", std::nullopt},
        {"an empty body", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shellworks::read_notice(c.body), c.notice) << c.what;
}

TEST(Notices, WhatThisApplicationShows) {
    // The placeholder stands twice in the text and once each in the link text and the address, so
    // the checks below can tell that both places in the text are filled in while the other two
    // fields stay as written.
    Notice base{"n1", std::nullopt, "{app} has a new home: {app}.", "Read about {app}", "https://x/{app}"};
    // Works on a copy, so the rows differ from base in their apps and in nothing else.
    auto with_apps = [&](std::optional<std::vector<std::string>> apps) {
        Notice n = base;
        n.apps = std::move(apps);
        return n;
    };
    struct Case {
        const char* what;
        Notice notice;
        std::vector<std::string> dismissed;
        bool shown;
    };
    // A notice is shown when its apps are absent or hold this id exactly, and its own id is not
    // among the dismissed ones. Ids are compared whole and with their case: "n10" and "N1" do not
    // dismiss "n1", and "Vesperlark" is not "vesperlark".
    std::vector<Case> cases = {
        {"for every application", base, {}, true},
        {"for this one among others", with_apps(std::vector<std::string>{"fernwick", "vesperlark"}), {}, true},
        {"for a sibling only", with_apps(std::vector<std::string>{"fernwick"}), {}, false},
        {"for nobody", with_apps(std::vector<std::string>{}), {}, false},
        {"ids compare byte for byte", with_apps(std::vector<std::string>{"Vesperlark"}), {}, false},
        {"dismissed", base, {"n0", "n1"}, false},
        {"another one dismissed", base, {"n10", "N1"}, true},
    };
    for (const auto& c : cases) {
        auto shown = shellworks::notice_for_app(c.notice, "vesperlark", "Vesperlark", c.dismissed);
        ASSERT_EQ(shown.has_value(), c.shown) << c.what;
        // A notice that isn't shown has no fields to compare.
        if (!shown) continue;
        EXPECT_EQ(shown->text, "Vesperlark has a new home: Vesperlark.") << c.what;
        EXPECT_EQ(shown->link_text, "Read about {app}");
        EXPECT_EQ(shown->url, "https://x/{app}");
        EXPECT_EQ(shown->id, "n1");
        EXPECT_EQ(shown->apps, c.notice.apps);
    }
    // A display name holding the placeholder is put in once, not expanded again.
    auto odd = shellworks::notice_for_app(base, "vesperlark", "{app}!", {});
    // The name "{app}!" brings the placeholder back with each replacement. Code that searched
    // again from the start of the text would find it every time and never finish, so the search
    // has to go on after the inserted name.
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->text, "{app}! has a new home: {app}!.");
}

TEST(Notices, DismissedIdsAreKeptInTheSharedFile) {
    // Must exist before the first call below, so that the ids are read and written in the test's
    // folder and not in the user's own.
    DataHome home;
    EXPECT_EQ(shellworks::dismissed_notices_path(), home.file());
    EXPECT_TRUE(shellworks::dismissed_notice_ids().empty()) << "no file yet";
    shellworks::dismiss_notice("spring-sale");
    shellworks::dismiss_notice("new \"home\"");
    // Ids are kept in the order they were dismissed, in compact JSON, and the quotes inside the
    // second one are escaped.
    EXPECT_EQ(base::read_file(home.file()).value(), R"(["spring-sale","new \"home\""])");
    EXPECT_EQ(shellworks::dismissed_notice_ids(), (std::vector<std::string>{"spring-sale", "new \"home\""}));

    // Dismissing an id again leaves the file as it stands, white space and all.
    ASSERT_TRUE(base::write_file(home.file(), "[\"a\", \"b\"]\n\n"));
    // The file was written with a space after the comma and two line breaks at its end. Saving the
    // list again in the compact form would lose them, so the byte comparison shows that a known id
    // causes no rewrite.
    shellworks::dismiss_notice("b");
    EXPECT_EQ(base::read_file(home.file()).value(), "[\"a\", \"b\"]\n\n");

    // A file that isn't such an array counts as empty, and is replaced by the new id alone.
    for (std::string broken : {"{\"a\":1}", "[1,2]", "[\"a\"] x", "", "\xff"}) {
        // The five contents are an object, an array of numbers, an array with text after it, an
        // empty file and a byte that is not valid UTF-8.
        ASSERT_TRUE(base::write_file(home.file(), broken));
        EXPECT_TRUE(shellworks::dismissed_notice_ids().empty()) << broken;
        shellworks::dismiss_notice("c");
        EXPECT_EQ(base::read_file(home.file()).value(), R"(["c"])") << broken;
    }
}

TEST(Notices, ADismissalByAnotherProgramHolds) {
    DataHome home;
    Notice notice{"launch", std::nullopt, "Hello from {app}", std::nullopt, std::nullopt};
    // The notice has to be showable first; otherwise its absence at the end would prove nothing
    // about the other program's file.
    ASSERT_TRUE(shellworks::notice_for_app(notice, "vesperlark", "Vesperlark", shellworks::dismissed_notice_ids()));
    // A sibling application dismisses it in its own process.
    shellworks::testing::run_ok("/usr/bin/python3",
                                {"-c",
                                 "import json, os, sys; p = sys.argv[1]; os.makedirs(os.path.dirname(p), exist_ok=True);"
                                 "open(p, 'w').write(json.dumps(['launch'], separators=(',', ':')))",
                                 home.file().string()});
    // The ids are asked for again after the other process has written them. A list remembered from
    // the first call would still be empty and the notice would still show, so dismissed_notice_ids
    // has to go back to the file.
    EXPECT_EQ(shellworks::notice_for_app(notice, "vesperlark", "Vesperlark", shellworks::dismissed_notice_ids()),
              std::nullopt);
}

TEST(Notices, Addresses) {
    // The application's own address contains its id, which is known only after registration; the
    // address for all applications has no id in it.
    shellworks::testing::register_test_app();
    // Takes the current settings and changes one field, so the others keep their values when the
    // whole set is stored again.
    auto settings = shellworks::kit_settings();
    settings.download_url = "https://dl.example";
    shellworks::set_kit_settings(settings);
    EXPECT_EQ(shellworks::app_notice_address(), "https://dl.example/downloads/vesperlark/notice.json");
    EXPECT_EQ(shellworks::all_apps_notice_address(), "https://dl.example/downloads/notice.json");
}

TEST(Notices, NoAddressOfItsOwnBeforeRegistration) {
    // Registration holds for the whole process and the test above has already done it, so the
    // state before it can only be seen in a new process. The answer there is nullopt, not an
    // address with an empty id in it.
    IN_FRESH_PROCESS({ EXPECT_EQ(shellworks::app_notice_address(), std::nullopt); });
}
