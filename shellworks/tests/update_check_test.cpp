// The update check's decisions: versions, the download that fits, whether this copy can
// install it, the manifest's address and the rhythm of the checks.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/file.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"
#include "shellworks/update_check.hpp"

namespace fs = std::filesystem;
using shellworks::AvailableUpdate;
using shellworks::Version;

// Pins what parse_version accepts: three numbers parted by dots, after any lower-case "v"s. The
// text is split at the dots first and the third piece is then cut at "-" or "+", so "1.2.3-beta.1"
// gives the pieces 1, 2 and "3-beta", and the last becomes 3. Pieces after the third are ignored.
TEST(UpdateCheck, Versions) {
    struct Case {
        std::string text;
        std::optional<Version> version;
    };
    // Each number has to fit 32 bits: 4294967295 is the largest that does, and one more makes the
    // whole text invalid instead of wrapping to 0. A single "+" may lead the first or second
    // number, but spaces, a minus sign or an empty piece are refused.
    std::vector<Case> cases = {
        {"0.1.64", Version{0, 1, 64}},
        {"v0.2.0", Version{0, 2, 0}},
        {"vv1.2.3", Version{1, 2, 3}},
        {"V1.2.3", std::nullopt},
        {"1.2.3.4", Version{1, 2, 3}},
        {"1.2.3-beta.1", Version{1, 2, 3}},
        {"1.2.3+build.7", Version{1, 2, 3}},
        {"0.1.65-beta", Version{0, 1, 65}},
        {"+1.+2.3", Version{1, 2, 3}},
        {"1.2.+3", std::nullopt},  // the third piece is cut at its "+" first
        {"4294967295.0.0", Version{4294967295u, 0, 0}},
        {"4294967296.0.0", std::nullopt},
        {"0.1", std::nullopt},
        {"0.1.x", std::nullopt},
        {" 0.1.65", std::nullopt},
        {"0.1.65 ", std::nullopt},
        {"1..3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"1.2.", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shellworks::parse_version(c.text), c.version) << "'" << c.text << "'";
}

// An update is offered only when both versions parse and the manifest's is the greater, compared
// number by number from the left: 1.0.0 beats 0.99.99. Suffixes are gone by then, so 1.2.3 against
// 1.2.3-rc.1 counts as equal and offers nothing.
TEST(UpdateCheck, OnlyANewerVersionIsOffered) {
    struct Case {
        std::string manifest_version, running;
        bool offered;
    };
    std::vector<Case> cases = {
        {"0.1.65", "0.1.64", true},      {"0.1.64", "0.1.64", false},     {"0.1.63", "0.1.64", false},
        {"v0.2.0", "0.1.64", true},      {"0.1.65-beta", "0.1.64", true}, {"0.1", "0.1.64", false},
        {"0.1.x", "0.1.64", false},      {" 0.1.65", "0.1.64", false},    {"1.2.3", "1.2.3-rc.1", false},
        {"1.2.3-beta", "1.2.3", false},  {"1.0.0", "0.99.99", true},      {"0.1.65", "not a version", false},
    };
    for (const auto& c : cases) {
        // The version goes into the JSON unescaped, so a case must not hold quotes or backslashes.
        // There is no platforms object here, which still allows an offer.
        std::string manifest = R"({"version":")" + c.manifest_version + R"("})";
        auto update = shellworks::choose_artifact(manifest, c.running, "linux", "x86_64", "https://site/en/apps/x");
        EXPECT_EQ(update.has_value(), c.offered) << c.manifest_version << " against " << c.running;
    }
}

// Pins the order in which choose_artifact looks through the entries of the running system: the
// kind of package, then a key equal to a name of the processor, then a key containing such a name,
// then a sole entry whatever its key. When none of these applies, the application's page is
// offered.
TEST(UpdateCheck, TheArtifactThatFits) {
    const std::string page = "https://dl.example/en/apps/vesperlark";
    // Both the address and the digest carry the key, so the checks below can tell which entry was
    // taken and that the two came from the same one.
    auto entry = [](std::string key) {
        return "\"" + key + "\":{\"url\":\"https://dl.example/" + key + "\",\"sha256\":\"d-" + key + "\"}";
    };
    struct Case {
        const char* what;
        std::string os, arch;
        std::string maps;    // the platforms object's members
        std::string chosen;  // the key whose artifact is offered; "" for the page
    };
    // Most cases put a rival beside the expected entry to show which rule wins. With "x86_64" and
    // "msi" on Windows, msi is taken because kinds come before processors. With "z-x64" and
    // "a-x64" the order in the manifest doesn't count: a-x64 sorts first. A processor outside the
    // known names, such as riscv64, matches only by its exact key, so "riscv64-app" beside "x64"
    // leads to the page, while a lone "x64" is still taken.
    std::vector<Case> cases = {
        {"windows: msi before exe", "windows", "x86_64", "\"windows\":{" + entry("exe") + "," + entry("msi") + "}", "msi"},
        {"windows: exe_or_msi alone", "windows", "x86_64", "\"windows\":{" + entry("exe_or_msi") + "}", "exe_or_msi"},
        {"windows: x64 alone", "windows", "x86_64", "\"windows\":{" + entry("x64") + "}", "x64"},
        {"windows: amd64 is tried before x64", "windows", "x86_64",
         "\"windows\":{" + entry("setup-amd64") + "," + entry("setup-x64") + "}", "setup-amd64"},
        {"windows: nothing fits two entries", "windows", "x86_64",
         "\"windows\":{" + entry("portable") + "," + entry("arm64") + "}", ""},
        {"windows: a single entry under any key", "windows", "x86_64", "\"windows\":{" + entry("portable") + "}",
         "portable"},
        {"windows: kinds before architectures", "windows", "x86_64",
         "\"windows\":{" + entry("x86_64") + "," + entry("msi") + "}", "msi"},
        {"windows: a key holding the name", "windows", "x86_64",
         "\"windows\":{" + entry("win-x64-setup") + "," + entry("win-arm64-setup") + "}", "win-x64-setup"},
        {"windows: keys are case-sensitive", "windows", "x86_64",
         "\"windows\":{" + entry("MSI") + "," + entry("X64") + "}", ""},
        {"windows: holding the name, first key in byte order", "windows", "x86_64",
         "\"windows\":{" + entry("z-x64") + "," + entry("a-x64") + "}", "a-x64"},
        {"linux: appimage first", "linux", "x86_64",
         "\"linux\":{" + entry("tarball") + "," + entry("deb") + "," + entry("appimage") + "}", "appimage"},
        {"linux: deb before tarball", "linux", "x86_64", "\"linux\":{" + entry("tarball") + "," + entry("deb") + "}",
         "deb"},
        {"linux: the architecture's exact key", "linux", "x86_64",
         "\"linux\":{" + entry("aarch64") + "," + entry("x86_64") + "}", "x86_64"},
        {"linux: amd64", "linux", "x86_64", "\"linux\":{" + entry("aarch64") + "," + entry("amd64") + "}", "amd64"},
        {"linux on arm: arm64", "linux", "aarch64", "\"linux\":{" + entry("x64") + "," + entry("arm64") + "}", "arm64"},
        {"linux on arm: a key holding aarch64", "linux", "aarch64",
         "\"linux\":{" + entry("app-x86_64.run") + "," + entry("app-aarch64.run") + "}", "app-aarch64.run"},
        {"linux never takes a windows installer", "linux", "x86_64", "\"windows\":{" + entry("x64") + "}", ""},
        {"linux: an empty map", "linux", "x86_64", "\"linux\":{}", ""},
        {"macos: dmg", "macos", "aarch64", "\"macos\":{" + entry("arm64") + "," + entry("dmg") + "}", "dmg"},
        {"another processor: its exact name", "linux", "riscv64",
         "\"linux\":{" + entry("x64") + "," + entry("riscv64") + "}", "riscv64"},
        {"another processor: no match by part", "linux", "riscv64",
         "\"linux\":{" + entry("x64") + "," + entry("riscv64-app") + "}", ""},
        {"another processor: a single entry", "linux", "riscv64", "\"linux\":{" + entry("x64") + "}", "x64"},
        {"another system", "freebsd", "x86_64", "\"linux\":{" + entry("x64") + "}", ""},
    };
    for (const auto& c : cases) {
        std::string manifest = R"({"version":"0.1.65","tag":"v0.1.65","platforms":{)" + c.maps + "}}";
        auto update = shellworks::choose_artifact(manifest, "0.1.64", c.os, c.arch, page);
        // ASSERT, because the lines below dereference update; a missing one ends the test here,
        // and the remaining cases don't run.
        ASSERT_TRUE(update.has_value()) << c.what;
        EXPECT_EQ(update->version, "0.1.65");
        EXPECT_EQ(update->tag, "v0.1.65");
        // The page is offered as it stands, without the suffix that artifact addresses get, and
        // with an empty digest. can_self_update refuses an update without a digest, so such an
        // offer can't be installed by the program itself.
        if (c.chosen.empty()) {
            EXPECT_EQ(update->url, page) << c.what;
            EXPECT_EQ(update->sha256, "") << c.what;
        } else {
            EXPECT_EQ(update->url, "https://dl.example/" + c.chosen + "?src=updater") << c.what;
            EXPECT_EQ(update->sha256, "d-" + c.chosen) << c.what;
        }
    }
}

// Separates manifests that are still usable from those that are refused whole. An empty url falls
// back to the page and drops the digest given with it, while a missing url refuses the manifest.
// Likewise platforms may be absent or lack this system, but may not be null.
TEST(UpdateCheck, ManifestsThatOfferAPageOrNothing) {
    const std::string page = "https://dl.example/en/apps/vesperlark";
    struct Case {
        const char* what;
        std::string manifest;
        std::optional<AvailableUpdate> offered;
    };
    // A missing tag or digest becomes an empty string, and a digest keeps its letter case: "AB"
    // comes back as "AB". White space may follow the object, but other text may not, and a
    // repeated key is refused instead of one of its values winning.
    std::vector<Case> cases = {
        {"an empty address", R"({"version":"0.1.65","platforms":{"linux":{"x64":{"url":"","sha256":"ab"}}}})",
         AvailableUpdate{"0.1.65", "", page, ""}},
        {"no digest", R"({"version":"0.1.65","platforms":{"linux":{"x64":{"url":"https://h/a.run"}}}})",
         AvailableUpdate{"0.1.65", "", "https://h/a.run?src=updater", ""}},
        {"an address with its own query",
         R"({"version":"0.1.65","platforms":{"linux":{"x64":{"url":"https://h/files/App-Setup.run?x=1","sha256":"AB"}}}})",
         AvailableUpdate{"0.1.65", "", "https://h/files/App-Setup.run?x=1?src=updater", "AB"}},
        {"keys it does not know, and white space after",
         "{\"version\":\"0.1.65\",\"notes\":[1,2],\"platforms\":{\"ios\":{}}}\n\t ", AvailableUpdate{"0.1.65", "", page, ""}},
        {"no version", R"({"tag":"v1"})", std::nullopt},
        {"an artifact without url", R"({"version":"0.1.65","platforms":{"linux":{"x64":{"sha256":"ab"}}}})",
         std::nullopt},
        {"a version that is a number", R"({"version":0.2})", std::nullopt},
        {"a key given twice", R"({"version":"0.1.65","version":"0.1.66"})", std::nullopt},
        {"something after the object", R"({"version":"0.1.65"} x)", std::nullopt},
        {"not JSON", "<html>502</html>", std::nullopt},
        {"platforms null", R"({"version":"0.1.65","platforms":null})", std::nullopt},
    };
    // Compares whole optionals, so one check covers the four fields of an offer as well as the
    // case where nothing is offered.
    for (const auto& c : cases)
        EXPECT_EQ(shellworks::choose_artifact(c.manifest, "0.1.64", "linux", "x86_64", page), c.offered) << c.what;
}

TEST(UpdateCheck, DownloadFileNames) {
    struct Case {
        std::string url, name;
    };
    std::vector<Case> cases = {
        {"https://h/files/App-Setup.exe?x=1?src=updater", "App-Setup.exe"},
        {"https://h/files/Vesperlark-0.1.65.run?src=updater", "Vesperlark-0.1.65.run"},
        {"https://h/files/App.run#frag", "App.run"},
        {"https://h/files/", "update"},
        {"https://h/files/.hidden.run", "update"},
        {"https://h/files/C:evil.run", "update"},
        {"https://h/files\\evil.run", "update"},
        {"App.run", "App.run"},
        {"", "update"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellworks::download_file_name(c.url), c.name) << c.url;
}

// Goes from the parts to the whole: updatable_exe looks at the file name in the address and at the
// program's folder, then can_self_update adds the digest, the scheme, the characters of the
// address and the public key.
TEST(UpdateCheck, ACopyCanInstallAnInstallerBesideItsUninstaller) {
    fs::path root = shellworks::testing::make_temp_dir("kit-updatable");
    // Returns the path of the program inside the new folder, not the folder, since that is what
    // updatable_exe takes. The files are empty: their names are what the cases vary.
    auto folder = [&](std::string name, std::vector<std::string> files) {
        fs::path dir = root / name;
        fs::create_directories(dir);
        for (const auto& f : files) EXPECT_TRUE(base::write_file(dir / f, ""));
        return dir / "vesperlark";
    };
    fs::path installed = folder("installed", {"vesperlark", "Unins000.EXE"});
    fs::path uninstall = folder("uninstall", {"vesperlark", "uninstall.sh"});
    fs::path loose = folder("loose", {"vesperlark", "readme.txt"});
    fs::path gone = root / "no-such-folder" / "vesperlark";
    // This folder does hold an uninstaller, so a refusal can only come from the listing that mode
    // 0 prevents.
    fs::path locked = folder("locked", {"vesperlark", "uninstall"});
    ::chmod(locked.parent_path().c_str(), 0);
    // Taking an error code keeps the iterator from throwing. The probe asks the system directly
    // whether the mode has an effect for this user, and the locked case below is added only if it
    // has.
    std::error_code probe_error;
    fs::directory_iterator probe(locked.parent_path(), probe_error);
    bool can_list_locked = !probe_error;  // root can list anything

    struct Case {
        const char* what;
        std::string url;
        fs::path program;
        bool updatable;
    };
    std::vector<Case> cases = {
        {"an installer beside Unins000.EXE", "https://h/App.run?src=updater", installed, true},
        {"any case of the extension", "https://h/App.RUN?src=updater", installed, true},
        {"beside uninstall.sh", "https://h/App.run", uninstall, true},
        {"no uninstaller", "https://h/App.run", loose, false},
        {"a folder that isn't there", "https://h/App.run", gone, false},
        {"a package", "https://h/App.deb", installed, false},
        {"a Windows installer", "https://h/App.exe", installed, false},
        {"no extension", "https://h/App", installed, false},
        {"a name that becomes update", "https://h/", installed, false},
    };
    if (!can_list_locked) cases.push_back({"a folder that can't be listed", "https://h/App.run", locked, false});
    for (const auto& c : cases) {
        auto found = shellworks::updatable_exe(c.url, c.program);
        EXPECT_EQ(found.has_value(), c.updatable) << c.what;
        // What comes back is the program path that was passed in, not the uninstaller or the
        // downloaded file.
        if (found) {
            EXPECT_EQ(*found, c.program);
        }
    }

    struct Offer {
        const char* what;
        AvailableUpdate update;
        fs::path program;
        bool can;
    };
    // The first offer meets every condition, and the refused ones depart from it: no digest, http
    // for https, quotes in the address, the page, or a folder without an uninstaller. The scheme
    // is compared without regard to case, so "HTTPS" passes.
    std::vector<Offer> offers = {
        {"everything holds", {"0.1.65", "", "https://h/App.run?src=updater", "ab"}, installed, true},
        {"the scheme in capitals", {"0.1.65", "", "HTTPS://h/App.run?src=updater", "ab"}, installed, true},
        {"no digest", {"0.1.65", "", "https://h/App.run?src=updater", ""}, installed, false},
        {"plain http", {"0.1.65", "", "http://h/App.run?src=updater", "ab"}, installed, false},
        {"an unsafe address", {"0.1.65", "", "https://h/App.run?a=\"b\"", "ab"}, installed, false},
        {"the application's page", {"0.1.65", "", "https://h/en/apps/vesperlark", ""}, installed, false},
        {"a copy run from elsewhere", {"0.1.65", "", "https://h/App.run?src=updater", "ab"}, loose, false},
    };
    // The settings are shared by the whole process, so the earlier ones are kept here and put back
    // once the key cases are done. The checks in between are EXPECTs, which don't leave the test
    // early and skip that.
    const shellworks::KitSettings before = shellworks::kit_settings();
    shellworks::KitSettings keyed = before;
    keyed.update_public_key = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
    shellworks::set_kit_settings(keyed);
    for (const auto& o : offers) EXPECT_EQ(shellworks::can_self_update(o.update, o.program), o.can) << o.what;
    // This test program lies in the build folder, beside no uninstaller.
    EXPECT_FALSE(shellworks::can_self_update({"0.1.65", "", "https://h/App.run?src=updater", "ab"}));
    // Without a key to check the installer with, nothing is offered for installing.
    for (const char* none : {"", " \n "}) {
        // Uses the offer that was accepted a moment ago, so the key is the only thing that has
        // changed. A key of nothing but white space counts as none.
        keyed.update_public_key = none;
        shellworks::set_kit_settings(keyed);
        EXPECT_FALSE(shellworks::can_self_update(offers[0].update, offers[0].program)) << "key: [" << none << "]";
    }
    shellworks::set_kit_settings(before);

    ::chmod(locked.parent_path().c_str(), 0700);
    // Has to follow the chmod above: with mode 0 the locked folder can't be emptied by an ordinary
    // user, and this overload of remove_all throws on failure.
    fs::remove_all(root);
}

// One announcer takes all the calls, and each result depends on those before it, so their order is
// part of the test. An update passes through the first time its version is seen and gives nullopt
// when it comes again.
TEST(UpdateCheck, AVersionIsAnnouncedOncePerRun) {
    shellworks::UpdateAnnouncer announcer;
    AvailableUpdate first{"0.1.65", "", "https://h/a", ""};
    AvailableUpdate newer{"0.1.66", "", "https://h/b", ""};
    EXPECT_EQ(announcer.announce(std::nullopt), std::nullopt);
    EXPECT_EQ(announcer.announce(first), first);
    EXPECT_EQ(announcer.announce(first), std::nullopt) << "found again on the next check";
    // A check that found nothing announces nothing, even after an earlier version was announced.
    EXPECT_EQ(announcer.announce(std::nullopt), std::nullopt);
    EXPECT_EQ(announcer.announce(newer), newer) << "a newer one a day later, also after the first was hidden";
    EXPECT_EQ(announcer.announce(newer), std::nullopt);
}

// Pins both edges of check_due. A gap of exactly 86399 seconds is not yet due, but one millisecond
// more is. A last check in the future, here by one second, is due at once, so a clock set back
// can't hold checks up until it catches up again.
TEST(UpdateCheck, ACheckIsDueADayAfterTheLastOrWhenTheClockWentBack) {
    using namespace std::chrono;
    // A fixed instant well after the epoch: the result doesn't depend on the real clock, and the
    // case one second earlier is still an ordinary time.
    system_clock::time_point last = system_clock::time_point{} + hours(500000);
    struct Case {
        system_clock::duration since;
        bool due;
    };
    std::vector<Case> cases = {
        {hours(1), false},           {hours(23), false},          {seconds(86399), false},
        {seconds(86399) + milliseconds(1), true}, {seconds(86400), true}, {hours(73), true},
        {-seconds(1), true},         {seconds(0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellworks::check_due(last, last + c.since), c.due) << duration<double>(c.since).count();
}

// Follows the order of precedence: DISABLE_UPDATE_CHECK gives no address at all, then the override
// variable is used, then the address built from download_url and the registered id. Both variables
// are cleared first, as the environment the tests run in may set them.
TEST(UpdateCheck, TheManifestsAddress) {
    // Needed before the first address is asked for: without a registered application both
    // functions return nullopt, and the id becomes part of the path.
    shellworks::testing::register_test_app();
    auto settings = shellworks::kit_settings();
    settings.download_url = "https://dl.example";
    shellworks::set_kit_settings(settings);
    ::unsetenv("DISABLE_UPDATE_CHECK");
    ::unsetenv("QUORVANE_UPDATE_URL");
    EXPECT_EQ(shellworks::manifest_address(), "https://dl.example/downloads/vesperlark/latest/latest.json");
    EXPECT_EQ(shellworks::app_page_address(), "https://dl.example/en/apps/vesperlark");
    ::setenv("QUORVANE_UPDATE_URL", "http://127.0.0.1:1/my latest.json", 1);
    EXPECT_EQ(shellworks::manifest_address(), "http://127.0.0.1:1/my latest.json") << "used verbatim";
    ::setenv("QUORVANE_UPDATE_URL", "", 1);
    // An empty override still counts as set. The result is an empty string, not nullopt, which is
    // kept for checks that are switched off or have no application, and not the default address
    // either.
    EXPECT_EQ(shellworks::manifest_address(), "") << "an empty value gives an empty address";
    ::setenv("QUORVANE_UPDATE_URL", "\xff\xfe", 1);
    // The bytes 0xff and 0xfe can't occur in UTF-8. An override that isn't valid text is passed
    // over, and the default address is used.
    EXPECT_EQ(shellworks::manifest_address(), "https://dl.example/downloads/vesperlark/latest/latest.json");
    ::unsetenv("QUORVANE_UPDATE_URL");
    // Being set is what counts, not the value: "0", "false" and even an empty string switch the
    // check off just as "1" does. Only unsetting the variable turns it on again.
    for (const char* value : {"", "0", "1", "false"}) {
        ::setenv("DISABLE_UPDATE_CHECK", value, 1);
        EXPECT_EQ(shellworks::manifest_address(), std::nullopt) << "DISABLE_UPDATE_CHECK=" << value;
    }
    ::unsetenv("DISABLE_UPDATE_CHECK");
}

TEST(UpdateCheck, NothingIsCheckedBeforeRegistration) {
    // Registration lasts for the whole process and other tests here register, so this one needs a
    // process of its own. The variable is cleared inside it, so that nullopt can only come from
    // the missing registration. A failed EXPECT in the body makes the child exit with 1, which
    // fails the test out here.
    IN_FRESH_PROCESS({
        ::unsetenv("DISABLE_UPDATE_CHECK");
        EXPECT_EQ(shellworks::manifest_address(), std::nullopt);
        EXPECT_EQ(shellworks::app_page_address(), std::nullopt);
    });
}
