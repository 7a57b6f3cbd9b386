// The settings of the maker's services: the services file and the QUORVANE_ variables over
// the compiled-in defaults, with a real certificate list and a real Ed25519 key made by openssl.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "base/file.hpp"
#include "base/tests/support/https_stand_in.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"

namespace fs = std::filesystem;
using shellworks::KitSettings;
using shellworks::ServicesSettings;

namespace {

// A key that isn't part of KitSettings but is passed in as an additional one. Its value comes back
// in addresses, and its variable is the key in capitals after QUORVANE_.
constexpr std::string_view release_key = "ffmpeg_release_url";

// Gives each test a temporary folder with a certificate list, an Ed25519 key pair and room for a
// services file. A test writes the file with write() and gets the settings and the problems found
// from read().
class ServicesFile : public ::testing::Test {
protected:
    // The private key must come first, as the second openssl call reads it to write the public
    // half. Only that half is used as a setting.
    void SetUp() override {
        base::testing::make_test_certificates(root_, "Vesperlark Services Test Authority");
        shellworks::testing::run_ok("openssl", {"genpkey", "-algorithm", "ed25519", "-out", (root_ / "a.key").string()});
        shellworks::testing::run_ok("openssl", {"pkey", "-in", (root_ / "a.key").string(), "-pubout", "-out",
                                                key_file().string()});
    }
    // This also removes a file that a test has left without permissions, since deleting depends on
    // the rights of the folder.
    void TearDown() override { fs::remove_all(root_); }

    fs::path file() const { return root_ / "quorvane" / "services.json"; }
    fs::path ca() const { return root_ / "ca.pem"; }
    fs::path key_file() const { return root_ / "a.pub"; }
    std::string key() const { return base::read_file(key_file()).value(); }

    // Takes the text as it is, so a test can also write JSON that is broken or has a key twice.
    void write(const std::string& text) const {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(base::write_file(file(), text));
    }

    // Variables are looked up in the given map and not in the real environment, so settings on the
    // computer running the tests can't change the result. Without an argument no variable is set.
    ServicesSettings read(std::map<std::string, std::string> environment = {}) const {
        return shellworks::read_services_settings(
            KitSettings{}, file(),
            [environment](std::string_view name) -> std::optional<std::string> {
                auto found = environment.find(std::string(name));
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            std::array{release_key});
    }

    fs::path root_ = shellworks::testing::make_temp_dir("services");
};

// Compares field by field with a newly made KitSettings, so the tests don't repeat the compiled-in
// values. A field added to KitSettings needs a line here, or a change to it goes unnoticed.
void expect_defaults(const KitSettings& kit) {
    const KitSettings defaults;
    EXPECT_EQ(kit.site_url, defaults.site_url);
    EXPECT_EQ(kit.download_url, defaults.download_url);
    EXPECT_EQ(kit.gateway_url, defaults.gateway_url);
    EXPECT_EQ(kit.gateway_ca_file, defaults.gateway_ca_file);
    EXPECT_EQ(kit.update_public_key, defaults.update_public_key);
    EXPECT_EQ(kit.update_ca_file, defaults.update_ca_file);
}

}  // namespace

// The same file is read twice, first alone and then with variables over it, so each difference in
// the second result comes from a variable.
TEST_F(ServicesFile, AGoodFileSetsEveryKeyAndTheEnvironmentOverridesIt) {
    write(R"({"site_url": "https://site.test", "download_url": "https://dl.test/vesperlark",
              "gateway_url": " https://gw.test:8443 ", "gateway_ca_file": ")" + ca().string() + R"(",
              "update_public_key": ")" + key_file().string() + R"(", "update_ca_file": ")" + ca().string() + R"(",
              "ffmpeg_release_url": "https://builds.test/latest"})");
    ServicesSettings read_file = read();
    EXPECT_EQ(read_file.problems, std::vector<std::string>{});
    EXPECT_EQ(read_file.kit.site_url, "https://site.test");
    EXPECT_EQ(read_file.kit.download_url, "https://dl.test/vesperlark");
    EXPECT_EQ(read_file.kit.gateway_url, "https://gw.test:8443") << "trimmed";
    EXPECT_EQ(read_file.kit.gateway_ca_file, ca());
    EXPECT_EQ(read_file.kit.update_ca_file, ca());
    // The setting holds the PEM text itself even when the file names a path, so users of the
    // settings needn't read the key file.
    EXPECT_EQ(read_file.kit.update_public_key, key()) << "a path gives the key it holds";
    // The additional key is kept apart from the kit's own settings, under its name in the file.
    EXPECT_EQ(read_file.addresses, (std::map<std::string, std::string, std::less<>>{
                                       {"ffmpeg_release_url", "https://builds.test/latest"}}));

    // Each variable overrides its key; an empty one counts as unset.
    ServicesSettings overridden = read({{"QUORVANE_GATEWAY_URL", "https://127.0.0.1:4443"},
                                        {"QUORVANE_UPDATE_PUBLIC_KEY", key()},
                                        {"QUORVANE_FFMPEG_RELEASE_URL", "https://mirror.test/ffmpeg"},
                                        {"QUORVANE_SITE_URL", ""},
                                        {"QUORVANE_UPDATE_CA_FILE", "  "}});
    EXPECT_EQ(overridden.problems, std::vector<std::string>{});
    EXPECT_EQ(overridden.kit.gateway_url, "https://127.0.0.1:4443");
    EXPECT_EQ(overridden.kit.update_public_key, key()) << "the key as PEM text";
    EXPECT_EQ(overridden.kit.site_url, "https://site.test");
    // The variable held two spaces. A value of white space alone counts as empty, so the path from
    // the file stays.
    EXPECT_EQ(overridden.kit.update_ca_file, ca());
    EXPECT_EQ(overridden.addresses.at("ffmpeg_release_url"), "https://mirror.test/ffmpeg");
}

// A missing file is a normal state and no problem is reported, unlike a file that is there but
// can't be read.
TEST_F(ServicesFile, WithoutAFileTheDefaultsHoldAndTheEnvironmentStillCounts) {
    ServicesSettings none = read();
    EXPECT_EQ(none.problems, std::vector<std::string>{});
    expect_defaults(none.kit);
    // Only addresses that were really set are listed, so an absent entry tells the application to
    // use its own.
    EXPECT_TRUE(none.addresses.empty()) << "the application keeps its own default";

    ServicesSettings from_environment =
        read({{"QUORVANE_GATEWAY_URL", "https://gw.test"}, {"QUORVANE_GATEWAY_CA_FILE", ca().string()}});
    EXPECT_EQ(from_environment.problems, std::vector<std::string>{});
    EXPECT_EQ(from_environment.kit.gateway_url, "https://gw.test");
    EXPECT_EQ(from_environment.kit.gateway_ca_file, ca());
    EXPECT_EQ(from_environment.kit.download_url, KitSettings{}.download_url);

    // Where the file is looked for.
    base::testing::Environment env;
    env.set("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(shellworks::services_file_path(), fs::path("/srv/config/quorvane/services.json"));
    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", "/home/ann");
    EXPECT_EQ(shellworks::services_file_path(), fs::path("/home/ann/.config/quorvane/services.json"));
}

// A file that fails as a whole yields exactly one problem, and none of its values is used, not
// even those that stood before the fault. The sentence is checked at its start and its end,
// because the details between them come from the parser or the system.
TEST_F(ServicesFile, AnUnreadableOrInvalidFileIsOneSentenceAndChangesNothing) {
    const std::string f = file().string();
    const std::string kept = "; the maker's services keep their default settings.";
    struct Case {
        const char* what;
        // A function and not a text, because one case puts a folder in the file's place, and
        // because each must run only after the leftovers of the case before are gone.
        std::function<void()> make;
        std::string sentence;
    };
    const Case cases[] = {
        {"not JSON", [&] { write("{gateway_url: https://gw.test}"); }, f + " isn't valid JSON ("},
        {"a key twice", [&] { write(R"({"gateway_url": "https://a.test", "gateway_url": "https://b.test"})"); },
         f + " isn't valid JSON (duplicate field `gateway_url`"},
        {"cut short", [&] { write(R"({"gateway_url": "https://gw.test")"); }, f + " isn't valid JSON ("},
        {"an array", [&] { write(R"([{"gateway_url": "https://gw.test"}])"); }, f + " doesn't hold a JSON object" + kept},
        {"a folder", [&] { fs::remove_all(file()); fs::create_directories(file()); }, "Couldn't read " + f + " ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all() and not remove(), so whatever the case before left at this path goes, be it
        // a file or a folder with contents.
        fs::remove_all(file());
        c.make();
        // The variable shows that a broken file doesn't stop the reading: the environment is still
        // applied over the defaults.
        ServicesSettings got = read({{"QUORVANE_DOWNLOAD_URL", "https://dl.test"}});
        // Must stop the test on a wrong count, as the next lines read the first problem.
        ASSERT_EQ(got.problems.size(), 1u);
        EXPECT_EQ(got.problems[0].substr(0, c.sentence.size()), c.sentence) << got.problems[0];
        EXPECT_TRUE(got.problems[0].ends_with(kept)) << got.problems[0];
        EXPECT_EQ(got.kit.gateway_url, KitSettings{}.gateway_url);
        EXPECT_EQ(got.kit.download_url, "https://dl.test") << "the environment still applies";
    }
    // The superuser can read a file whatever its mode, so this part would fail there and is
    // skipped.
    if (::getuid() != 0) {
        write(R"({"gateway_url": "https://gw.test"})");
        ::chmod(file().c_str(), 0);
        ServicesSettings locked = read();
        ASSERT_EQ(locked.problems.size(), 1u);
        // Here the system's reason is known in advance, so the whole sentence can be compared.
        EXPECT_EQ(locked.problems[0], "Couldn't read " + f + " (Permission denied)" + kept);
    }
}

// Unlike a broken file, a bad value costs only its own key: the other keys of the same file still
// count. Each row gives one key a value that breaks one rule, and the sentence names the file, the
// key and what is expected.
TEST_F(ServicesFile, ABadValueIsOneSentenceAndThatKeyKeepsItsDefault) {
    const std::string f = file().string();
    const std::string address = " must be an HTTPS address without a trailing slash, such as https://example.com";
    const std::string ca_file = " must be the absolute path of a readable PEM file of certificates";
    const std::string public_key =
        " must be an Ed25519 public key in PEM form, or the absolute path of a file holding one";
    // A readable file at an absolute path that holds no certificate, so it is the content that
    // gets refused and not the path.
    ASSERT_TRUE(base::write_file(root_ / "not-pem.txt", "hello"));
    // An elliptic-curve key on P-256 is well-formed PEM but not Ed25519. It shows that the kind of
    // key is checked and not just the form of the file.
    shellworks::testing::run_ok("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                            "-out", (root_ / "ec.key").string()});
    shellworks::testing::run_ok("openssl", {"pkey", "-in", (root_ / "ec.key").string(), "-pubout", "-out",
                                            (root_ / "ec.pub").string()});
    struct Case {
        std::string key;
        // Raw JSON that goes into the file as it stands, so texts bring their own quotes while
        // 8443 and null are values of another type.
        std::string json_value;
        std::string why;
    };
    const Case cases[] = {
        {"gateway_url", R"("http://gw.test")", address},
        {"gateway_url", R"("https://gw.test/")", address},
        {"gateway_url", R"("https://gw.test/v1?x=1")", address},
        {"gateway_url", R"("https://")", address},
        {"gateway_url", R"("https:///path")", address},
        {"site_url", R"("https://site test")", address},
        {"download_url", R"("ftp://dl.test")", address},
        {"ffmpeg_release_url", R"("https://builds.test/latest/")", address},
        {"gateway_url", "8443", address},
        {"download_url", "null", address},
        {"gateway_ca_file", R"("ca.pem")", ca_file},
        {"gateway_ca_file", "\"" + (root_ / "missing.pem").string() + "\"", ca_file},
        {"update_ca_file", "\"" + (root_ / "not-pem.txt").string() + "\"", ca_file},
        {"update_ca_file", "\"" + root_.string() + "\"", ca_file},
        {"update_public_key", R"("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")", public_key},
        {"update_public_key", "\"" + (root_ / "ec.pub").string() + "\"", public_key},
        {"update_public_key", R"("a.pub")", public_key},
        {"update_public_key", "\"" + ca().string() + "\"", public_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.json_value);
        // Beside it a good key, which still counts.
        const bool site = c.key == "site_url";
        // The good key must be another one than the bad key. The same key twice would make the
        // whole file invalid, so a bad site_url is paired with a good download_url.
        write(std::string("{\"") + (site ? "download_url" : "site_url") + "\": \"https://other.test\", \"" + c.key +
              "\": " + c.json_value + "}");
        ServicesSettings got = read();
        // Comparing the whole list also proves that the good key beside it raised no problem.
        EXPECT_EQ(got.problems, std::vector<std::string>{f + ": " + c.key + c.why + "; it keeps its default."});
        KitSettings kit = got.kit;
        // Refers into the copy, so the assignment below changes kit and leaves got as it was read.
        std::string& other = site ? kit.download_url : kit.site_url;
        EXPECT_EQ(other, "https://other.test");
        // The good key has been checked, so it is set back to its default. After that every field
        // must equal its default, which shows that the bad value changed nothing.
        other = site ? KitSettings{}.download_url : KitSettings{}.site_url;
        expect_defaults(kit);
        // A refused ffmpeg_release_url must not be listed either, or the application would use it
        // in place of its own default.
        EXPECT_TRUE(got.addresses.empty());
    }

    write(R"({"gateway_url": "https://gw.test", "gatway_url": "https://typo.test"})");
    ServicesSettings typo = read();
    // An unknown key is reported by name, so a misspelling is noticed, but it doesn't spoil the
    // correct key beside it.
    EXPECT_EQ(typo.problems, std::vector<std::string>{f + " names no setting \"gatway_url\"; it is ignored."});
    EXPECT_EQ(typo.kit.gateway_url, "https://gw.test");
}

// A bad variable is dropped before it can override anything. The key then keeps what the file
// gave, and falls back to the default only where the file gives nothing.
TEST_F(ServicesFile, ABadVariableIsOneSentenceAndIsIgnored) {
    write(R"({"gateway_url": "https://gw.test", "update_public_key": ")" + key_file().string() + R"("})");
    ServicesSettings got = read({{"QUORVANE_GATEWAY_URL", "http://127.0.0.1:8080"},
                                 {"QUORVANE_UPDATE_PUBLIC_KEY", "not a key"},
                                 {"QUORVANE_GATEWAY_CA_FILE", "\xff.pem"},
                                 {"QUORVANE_FFMPEG_RELEASE_URL", "https://builds.test/"}});
    // The problems come in the order in which the settings are read and not in the alphabetical
    // order of the map: the additional address is last although its variable sorts first. The
    // comparison covers this order, so changing it fails here.
    EXPECT_EQ(got.problems,
              (std::vector<std::string>{
                  "QUORVANE_GATEWAY_URL must be an HTTPS address without a trailing slash, such as "
                  "https://example.com; it is ignored.",
                  "QUORVANE_GATEWAY_CA_FILE must be the absolute path of a readable PEM file of certificates; it is "
                  "ignored.",
                  "QUORVANE_UPDATE_PUBLIC_KEY must be an Ed25519 public key in PEM form, or the absolute path of a file "
                  "holding one; it is ignored.",
                  "QUORVANE_FFMPEG_RELEASE_URL must be an HTTPS address without a trailing slash, such as "
                  "https://example.com; it is ignored.",
              }));
    EXPECT_EQ(got.kit.gateway_url, "https://gw.test") << "the file's value stands";
    EXPECT_EQ(got.kit.update_public_key, key());
    // Neither the file nor a valid variable gives this setting, so it stays unset.
    EXPECT_EQ(got.kit.gateway_ca_file, std::nullopt);
    EXPECT_TRUE(got.addresses.empty());
}
