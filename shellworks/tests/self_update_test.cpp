// Self-update end to end: a program copied into a folder of its own beside an uninstaller
// downloads a fake installer from an HTTPS stand-in of the download site, checks its digest
// and its Ed25519 signature, and hands it to the install script, which waits for the program
// to end, runs the installer and starts the program again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "base/crypto.hpp"
#include "base/tests/support/children.hpp"
#include "base/tests/support/temp_home.hpp"
#include "base/unicode.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/self_update.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"
#include "shellworks/tests/support/registered.hpp"

namespace fs = std::filesystem;
using base::json::Value;
using shellworks::testing::KitStandIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The version in the name is the one configure() announces. The program under test runs as 0.1.64,
// so 0.1.65 is an update for it.
constexpr std::string_view installer_path = "/files/Vesperlark-0.1.65-x86_64.run";

// Sorted because a directory is listed in no fixed order. A folder that can't be opened gives an
// empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<pid_t> children() { return base::testing::children_of_this_process(); }

// A missing file and one that doesn't parse both give nullopt. wait_for_restart relies on this: it
// may look while the file is only half written, and then simply looks again.
std::optional<Value> read_json(const fs::path& path) {
    auto text = base::read_file(path);
    if (!text) return std::nullopt;
    auto value = base::json::parse(*text);
    if (!value) return std::nullopt;
    return *value;
}

// Each test gets a folder tree of its own: the program with its uninstaller, a temporary folder
// and a data folder. A test first calls publish() to fill the download site, then configure() to
// write helper.json beside the program, then install(), which returns when the program has ended.
// The install script is still at work at that point, so whatever it does may be checked only after
// wait_for_restart().
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = shellworks::testing::make_temp_dir("kit-self-update");
        app_dir_ = root_ / "Programs" / "Vesperlark";
        temp_ = root_ / "tmp";
        data_ = root_ / "data";
        fs::create_directories(app_dir_);
        fs::create_directories(temp_);
        fs::create_directories(data_);
        // copy_file takes the file's permissions along, so the copy can be run. Working on a copy
        // keeps the files written beside the program out of the build folder.
        fs::copy_file(UPDATE_HELPER, app_dir_ / "vesperlark");
        // Without an uninstaller beside it the program refuses to update itself, so each test that
        // expects a download needs this file.
        ASSERT_TRUE(base::write_file(app_dir_ / "uninstall", "#!/bin/sh\n"));
        // The tests hand the program the public key of "a"; "b" exists to make a signature that is
        // valid but by the wrong signer.
        keys("a");
        keys("b");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void keys(const std::string& name) {
        std::string key = (root_ / (name + ".key")).string();
        shellworks::testing::run_ok("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key});
        shellworks::testing::run_ok("openssl", {"pkey", "-in", key, "-pubout", "-out", (root_ / (name + ".pub")).string()});
    }
    std::string public_key(const std::string& name) const { return base::read_file(root_ / (name + ".pub")).value(); }

    // A fake installer: it notes its arguments, and makes the program's next start the new
    // version unless it ends with a failure.
    std::string installer(int exit_code = 0) const {
        // printf repeats its format for each argument, so the file holds one argument per line and
        // shows exactly where each one began and ended.
        std::string text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (app_dir_ / "installer-args").string() + "'\n";
        // Only a successful setup writes the version file, so after a failed one the restarted
        // program still reports 0.1.64.
        if (exit_code == 0) text += "echo 0.1.65 > '" + (app_dir_ / "version").string() + "'\n";
        // The shell leaves at the exit line and never reaches the 200000 # signs; they only make
        // the download larger.
        text += "exit " + std::to_string(exit_code) + "\n" + std::string(200000, '#') + "\n";
        return text;
    }

    // Publishes the installer and its signature by `signer` ("" for none).
    void publish(const std::string& content, const std::string& signer = "a") {
        site_.put(installer_path, content);
        // A signature put there by an earlier call stays on the site, so a test that publishes
        // repeatedly must remove it before it publishes an unsigned file.
        if (signer.empty()) return;
        fs::path file = root_ / "installer";
        ASSERT_TRUE(base::write_file(file, content));
        fs::path sig = root_ / "installer.sig";
        // Ed25519 signs the message itself and not a digest made beforehand; -rawin tells openssl
        // that the input is that message.
        shellworks::testing::run_ok("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", (root_ / (signer + ".key")).string(),
                                                "-in", file.string(), "-out", sig.string()});
        site_.put(std::string(installer_path) + ".sig", base::read_file(sig).value());
    }

    void configure(const std::string& digest, const std::string& key, bool tamper = false,
                   std::string url = "") const {
        Value config = Value::object();
        config["download_url"] = site_.origin();
        config["public_key"] = key;
        config["ca_file"] = site_.ca().string();
        config["tamper"] = tamper;
        Value update = Value::object();
        update["version"] = "0.1.65";
        update["tag"] = "v0.1.65";
        // The default address carries a query, so the tests also see whether the signature's
        // address is built around it correctly.
        update["url"] = url.empty() ? site_.url(installer_path) + "?src=updater" : url;
        update["sha256"] = digest;
        config["update"] = update;
        ASSERT_TRUE(base::write_file(app_dir_ / "helper.json", base::json::to_pretty(config)));
    }

    // Runs `vesperlark install` as the program would from its banner; gives install-result.json.
    Value install() const {
        // The two variables move the download folder and the update record into the test's tree,
        // where names_in(temp_) and record() look for them.
        auto ran = base::run({.program = (app_dir_ / "vesperlark").string(),
                              .arguments = {"install"},
                              .environment = {{"TMPDIR", temp_.string()}, {"XDG_DATA_HOME", data_.string()}}});
        EXPECT_TRUE(ran.has_value());
        auto result = read_json(app_dir_ / "install-result.json");
        EXPECT_TRUE(result.has_value()) << "no result; errors: " << (ran ? ran->errors : "");
        return result.value_or(Value());
    }

    std::optional<Value> wait_for_restart() const {
        // 1500 rounds of 20 ms make about 30 seconds. The first readable file ends the wait, so a
        // test that expects a second restart must delete restarted.json beforehand or it gets the
        // old one back at once.
        for (int i = 0; i < 1500; ++i) {
            if (auto restarted = read_json(app_dir_ / "restarted.json")) return restarted;
            ::usleep(20000);
        }
        return std::nullopt;
    }

    fs::path record() const { return data_ / "quorvane" / "updates" / "vesperlark.txt"; }

    // Created anew for each test, so its list of requests starts empty.
    KitStandIn site_{KitStandIn::Scheme::Https};
    fs::path root_, app_dir_, temp_, data_;
};

}  // namespace

TEST_F(SelfUpdate, AGoodSignatureInstallsAndTheProgramStartsAgain) {
    std::string content = installer();
    publish(content);
    // What an earlier attempt left behind is cleared first.
    fs::create_directories(temp_ / "vesperlark-update-0.1.65-Ab12Cd");
    ASSERT_TRUE(base::write_file(temp_ / "vesperlark-update-0.1.65-Ab12Cd" / "old.run", "old"));
    // The published digest in capitals, with white space around it, matches all the same.
    std::string digest = base::to_upper(base::sha256_hex(content));
    configure("  " + digest + "\n", public_key("a"));

    Value result = install();
    EXPECT_EQ(result["ok"], Value(true)) << base::json::to_pretty(result);
    const auto& stages = result["stages"].as_array();
    // Guards the indexes below, since size() - 3 would wrap round on a shorter list. The number of
    // progress steps in the middle isn't fixed, so only the first stage and the last three are
    // compared.
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages.front(), Value("Downloading 0"));
    EXPECT_EQ(stages[stages.size() - 3], Value("Downloading " + std::to_string(content.size())));
    EXPECT_EQ(stages[stages.size() - 2], Value("Checking"));
    EXPECT_EQ(stages.back(), Value("Installing"));

    // What follows looks at the script's work, which goes on after install() has returned; checked
    // earlier, the record and the download folder could still be there.
    auto restarted = wait_for_restart();
    ASSERT_TRUE(restarted.has_value()) << "the program was not started again";
    EXPECT_EQ((*restarted)["version"], Value("0.1.65"));
    EXPECT_EQ((*restarted)["pending"], Value()) << "the new version runs: nothing to tell";
    // The script adds the first two arguments itself and takes the third, the scope, from
    // KIT_SCOPE.
    EXPECT_EQ(base::read_file(app_dir_ / "installer-args").value(), "--silent\n--no-restart\n--current-user\n");
    EXPECT_FALSE(fs::exists(record())) << "the record is read once and deleted";
    EXPECT_THAT(names_in(temp_), ElementsAre()) << "the download folder is gone, and so is the leftover";

    auto logged = site_.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].path, std::string(installer_path) + "?src=updater");
    // The suffix belongs to the path, so it goes before the query; added at the very end it would
    // only change the value of src.
    EXPECT_EQ(logged[1].path, std::string(installer_path) + ".sig?src=updater");
    // The requests name the version that is running, not the one being fetched.
    for (const auto& r : logged) EXPECT_EQ(r.user_agent, "vesperlark/0.1.64 (update)");
}

TEST_F(SelfUpdate, AFailedSetupIsToldAtTheNextStart) {
    struct Case {
        const char* what;
        std::string content;
        std::string pending;
    };
    // Both files are signed and have the right digest, so they pass every check and fail only when
    // the script runs them: the first ends with code 2, the second names an interpreter that
    // doesn't exist and never starts.
    std::vector<Case> cases = {
        {"a setup that stops with a code", installer(2), "the setup stopped with code 2"},
        {"a setup that can't start", "#!/no/such/interpreter\n" + std::string(1000, '#'),
         "the system didn't let the setup start (the temporary folder may not allow running programs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the round before would otherwise satisfy wait_for_restart at once.
        fs::remove(app_dir_ / "restarted.json");
        publish(c.content);
        configure(base::sha256_hex(c.content), public_key("a"));
        // "ok" says that the setup was handed to the script, not that it succeeded. The program
        // has ended by the time the setup fails, so the failure can only be told through the
        // record at the next start.
        EXPECT_EQ(install()["ok"], Value(true));
        auto restarted = wait_for_restart();
        ASSERT_TRUE(restarted.has_value());
        EXPECT_EQ((*restarted)["version"], Value("0.1.64"));
        EXPECT_EQ((*restarted)["pending"], Value(c.pending));
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_THAT(names_in(temp_), ElementsAre());
    }
}

TEST_F(SelfUpdate, AFileChangedAfterItsChecksIsNotRun) {
    std::string content = installer();
    publish(content);
    configure(base::sha256_hex(content), public_key("a"), /*tamper=*/true);
    // The change comes after the program's own checks, so the hand-over still succeeds. The script
    // takes the digest once more, finds that it differs, and starts the old version again with the
    // reason.
    EXPECT_EQ(install()["ok"], Value(true));
    auto restarted = wait_for_restart();
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ((*restarted)["version"], Value("0.1.64"));
    EXPECT_EQ((*restarted)["pending"], Value("the downloaded setup changed after it was checked"));
    EXPECT_FALSE(fs::exists(app_dir_ / "installer-args")) << "the installer ran";
}

TEST_F(SelfUpdate, NothingRunsUnlessTheDigestAndTheSignaturePass) {
    // The install script is left to run on its own once the install program has ended; with
    // this test as the subreaper, any script started becomes its child, and stays one (ended,
    // not waited for) until the test looks.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The whole list is compared at the end, so children this process already had don't disturb
    // the result.
    const std::vector<pid_t> before_all = children();
    std::string content = installer();
    struct Case {
        const char* what;
        std::string signer;  // who signs the published file; "" for nobody
        std::string digest;
        std::string key;
        std::string error;
        // Tells how far the program got. A wrong digest or an absent key stops it before the
        // signature is fetched; a key that can't be read is noticed only afterwards.
        bool signature_asked;
    };
    std::string good = base::sha256_hex(content);
    std::string other = base::sha256_hex("something else");
    // Each row has one thing wrong and the rest right, so its error can come only from that one.
    // The digest cut to 63 characters matches as far as it goes, which a comparison over the
    // shorter length would accept.
    std::vector<Case> cases = {
        {"a bad digest", "a", other, public_key("a"), "the download doesn't match the published digest", false},
        {"a digest of another length", "a", good.substr(0, 63), public_key("a"),
         "the download doesn't match the published digest", false},
        {"a bad signature", "b", good, public_key("a"), "the new version is signed by someone else", true},
        {"no signature", "", good, public_key("a"), "the new version isn't signed", true},
        {"no key", "a", good, "", "there's no key to check the new version's signature with", false},
        {"a key that is no key", "a", good, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         "the key for the new version's signature can't be read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the signature of the round before; without this the "no signature" row would
        // find the one made with key "b" and report another error.
        site_.remove(std::string(installer_path) + ".sig");
        publish(content, c.signer);
        // The site's list grows through all the rounds, so each round counts only what it added.
        size_t before = site_.requests().size();
        configure(c.digest, c.key);
        Value result = install();
        EXPECT_EQ(result["ok"], Value(false));
        EXPECT_EQ(result["error"], Value(c.error));
        EXPECT_THAT(names_in(temp_), ElementsAre()) << "the download folder is removed";
        EXPECT_FALSE(fs::exists(record())) << "no record without an install";
        auto logged = site_.requests();
        // One request is the installer alone, two are the installer and its signature.
        EXPECT_EQ(logged.size() - before, c.signature_asked ? 2u : 1u);
    }
    // No install script was started by any of them: nothing ran and nothing started again.
    EXPECT_EQ(children(), before_all);
    EXPECT_FALSE(fs::exists(app_dir_ / "installer-args"));
    EXPECT_FALSE(fs::exists(app_dir_ / "restarted.json"));
}

TEST_F(SelfUpdate, DownloadsAndCopiesThatCantBeInstalledFailAtOnce) {
    std::string content = installer();
    publish(content);
    // Digest and signature are right for the published file, so a refusal below comes from the
    // address or the missing uninstaller.
    std::string digest = base::sha256_hex(content);
    struct Case {
        const char* what;
        std::string url;
        bool uninstaller;
        std::string error;
    };
    std::vector<Case> cases = {
        {"a package, not an installer", site_.url("/files/Vesperlark.deb?src=updater"), true,
         "this copy can't update itself"},
        {"a copy without an uninstaller", site_.url(installer_path) + "?src=updater", false,
         "this copy can't update itself"},
        {"a missing download", site_.url("/files/Missing.run?src=updater"), true,
         "the download failed (The requested URL returned error: 404)"},
        {"plain http", "http://127.0.0.1:9/files/App.run", true, "the download failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in both directions each round, because the second row removes the uninstaller and
        // the rows after it need it again.
        if (c.uninstaller) ASSERT_TRUE(base::write_file(app_dir_ / "uninstall", "#!/bin/sh\n"));
        else fs::remove(app_dir_ / "uninstall");
        configure(digest, public_key("a"), false, c.url);
        Value result = install();
        EXPECT_EQ(result["ok"], Value(false));
        ASSERT_TRUE(result["error"].is_string());
        // Only the beginning is compared, as the plain http row leaves out the detail that follows
        // in brackets.
        EXPECT_THAT(result["error"].as_string(), ::testing::StartsWith(c.error));
        EXPECT_THAT(names_in(temp_), ElementsAre());
    }
}

TEST_F(SelfUpdate, OnlyHttpsEvenAfterARedirect) {
    std::string content = installer();
    site_.put("/mirror/Vesperlark-0.1.65-x86_64.run", content);
    site_.put(std::string(installer_path) + ".location", site_.url("/mirror/Vesperlark-0.1.65-x86_64.run"));
    publish(content);
    // publish() has just put the installer at its usual path, along with the signature. Taking
    // away only the installer leaves the redirect to answer for it, while the signature is still
    // found beside the first address and not beside the mirror.
    site_.remove(installer_path);
    configure(base::sha256_hex(content), public_key("a"));
    EXPECT_EQ(install()["ok"], Value(true)) << "a redirect to another https address is followed";
    ASSERT_TRUE(wait_for_restart().has_value());

    fs::remove(app_dir_ / "restarted.json");
    // The first half really installed 0.1.65; without the version file the program counts as
    // 0.1.64 again, and the second half starts from the same state.
    fs::remove(app_dir_ / "version");
    std::string plain = "http://127.0.0.1:9/mirror/Vesperlark-0.1.65-x86_64.run";
    // The first address is still https and only the redirect's target is not, so checking the
    // address before the download would not be enough to refuse this one.
    site_.put(std::string(installer_path) + ".location", plain);
    Value result = install();
    EXPECT_EQ(result["ok"], Value(false));
    ASSERT_TRUE(result["error"].is_string());
    EXPECT_THAT(result["error"].as_string(), ::testing::StartsWith("the download failed ("));
    EXPECT_THAT(names_in(temp_), ElementsAre());
}

TEST_F(SelfUpdate, APassingFailureIsTriedTwiceMore) {
    std::string content = installer();
    publish(content);
    site_.status(installer_path, 503);
    configure(base::sha256_hex(content), public_key("a"));
    Value result = install();
    EXPECT_EQ(result["error"], Value("the download failed (The requested URL returned error: 503)"));
    auto logged = site_.requests();
    // Three is the first try and two more. The signature lies under /files/ as well and would be
    // counted, so the number also shows that it wasn't asked for after the failed download.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const auto& r) { return r.path.starts_with("/files/"); }), 3);
}

TEST(SelfUpdateParts, TheSignatureLiesBesideTheDownload) {
    struct Case {
        std::string url, expected;
    };
    // The suffix goes where the path ends, at the first ? or #, and the rest is kept as it is. In
    // the second row a later ? is just part of the query; splitting at the last one would put .sig
    // after x=1.
    for (const Case& c : std::vector<Case>{
             {"https://h/files/App.run?src=updater", "https://h/files/App.run.sig?src=updater"},
             {"https://h/files/App.run?x=1?src=updater", "https://h/files/App.run.sig?x=1?src=updater"},
             {"https://h/App.run#part", "https://h/App.run.sig#part"},
             {"https://h/App.run", "https://h/App.run.sig"},
         })
        EXPECT_EQ(shellworks::signature_address(c.url), c.expected) << c.url;
}

TEST(SelfUpdateParts, TheScriptWaitsChecksRunsAndStartsTheProgramAgain) {
    std::string_view script = shellworks::install_script();
    EXPECT_TRUE(script.starts_with('\n'));
    // Only the presence of these pieces is checked; that they work together is shown by the tests
    // that really install. kill -0 sends no signal and just asks whether the process is still
    // there, the -- keeps rm from taking a folder name for an option, and exec puts the program in
    // the shell's place.
    for (std::string_view piece : {"kill -0 \"$KIT_PID\"", "sha256sum < \"$KIT_SETUP\"", "\"$KIT_SHA256\"",
                                   "\"$KIT_SETUP\" --silent --no-restart \"$KIT_SCOPE\"", ">> \"$KIT_RECORD\"",
                                   "rm -rf -- \"$KIT_DIR\"", "exec \"$KIT_APP\""})
        EXPECT_THAT(std::string(script), HasSubstr(piece));
}

TEST(SelfUpdateParts, ThePendingRecordIsReadOnce) {
    shellworks::testing::register_test_app();  // running 0.1.64
    base::testing::TempHome home({.tag = "kit-record", .home = std::nullopt, .data = "", .config = std::nullopt});
    const fs::path& data = home.data;
    auto path = shellworks::update_record_path();
    ASSERT_EQ(path, data / "quorvane" / "updates" / "vesperlark.txt");
    struct Case {
        const char* what;
        std::optional<std::string> record;
        // Left empty where the user has nothing to be told.
        std::optional<std::string> message;
    };
    // The first line that isn't blank is the version being installed, the next one the script's
    // reason. With 0.1.64 running, a record for 0.1.63 or 0.1.64 needs no message; one for 0.1.65
    // means the update failed, and gives the script's reason or, without one, a general sentence.
    // If the first line is no version, the reason after it is ignored too.
    std::vector<Case> cases = {
        {"no record", std::nullopt, std::nullopt},
        {"the new version runs", "0.1.64\n", std::nullopt},
        {"an older version was being installed", "0.1.63\n", std::nullopt},
        {"the install didn't finish", "0.1.65\n", "the update didn't finish after the app quit"},
        {"the script's sentence", "0.1.65\nthe setup stopped with code 2\n", "the setup stopped with code 2"},
        {"blank lines, spaces and carriage returns", "\n  0.1.65 \r\n\n\t the setup stopped with code 3\r\n",
         "the setup stopped with code 3"},
        {"only the next line counts", "0.1.65\nfirst\nsecond\n", "first"},
        {"a first line that is no version", "soon\nthe setup stopped with code 2\n", std::nullopt},
        {"an empty record", "", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.record) {
            // The home is new, so the updates folder isn't there yet.
            fs::create_directories(path->parent_path());
            ASSERT_TRUE(base::write_file(*path, *c.record));
        }
        EXPECT_EQ(shellworks::pending_update_message(), c.message) << c.what;
        EXPECT_FALSE(fs::exists(*path)) << c.what << ": the record is deleted once read";
        // The second call finds no record, so a failure is told at one start and not at every
        // later one.
        EXPECT_EQ(shellworks::pending_update_message(), std::nullopt) << c.what;
    }
}
