// Vesperlark installed as a Linux user installs it: `cmake --install` into a prefix, the Debian
// package, and the self-installing archive, each checked with the desktop's own validators and
// by starting what was installed; then an installed copy taking a newer signed installer from
// the maker's site (a stand-in on loopback) through its own window and starting again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/crypto.hpp"
#include "base/tests/support/eventually.hpp"
#include "platform/tests/desktop.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::eventually;

namespace {

const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};

struct Ran {
    bool ok = false;
    int code = -1;
    std::string output, errors;
};

Ran run(const std::string& program, std::vector<std::string> arguments,
        std::vector<std::pair<std::string, std::string>> environment = {}, std::string input = {}) {
    auto r = base::run({.program = program,
                        .arguments = std::move(arguments),
                        .input = std::move(input),
                        .environment = std::move(environment)});
    if (!r) return {false, -1, "", r.error().message};
    return {r->status.success(), r->status.code, r->output, r->errors};
}

// The width and height a PNG file says it has.
std::pair<int, int> png_size(const fs::path& file) {
    auto bytes = base::read_file(file);
    if (!bytes || bytes->size() < 24 || bytes->substr(1, 3) != "PNG") return {0, 0};
    auto be32 = [&](size_t at) {
        auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*bytes)[at + i])); };
        return static_cast<int>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
    };
    return {be32(16), be32(20)};
}

// The answer of `PROGRAM mcp` to initialize and tools/list, with a home of the test's own.
std::string mcp_answers(const fs::path& program, const fs::path& home) {
    std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
        R"("clientInfo":{"name":"install-test","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n";
    Ran served = run(program.string(), {"mcp"},
                     {{"HOME", home.string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"DISABLE_UPDATE_CHECK", "1"}},
                     input);
    EXPECT_TRUE(served.ok) << served.errors;
    return served.output;
}

void expect_serves_mcp(const fs::path& program, const fs::path& home, const std::string& version) {
    std::string answers = mcp_answers(program, home);
    EXPECT_NE(answers.find(R"("serverInfo":{"name":"vesperlark","version":")" + version + "\""), std::string::npos)
        << answers.substr(0, 400);
    EXPECT_NE(answers.find(R"("name":"list_takes")"), std::string::npos) << answers.substr(0, 400);
}

// The desktop entry, metainfo and icons under a share folder, checked by the desktop's own validators.
void expect_desktop_files(const fs::path& share) {
    fs::path desktop = share / "applications" / (std::string(APP_ID) + ".desktop");
    fs::path metainfo = share / "metainfo" / (std::string(APP_ID) + ".metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(desktop)) << desktop;
    ASSERT_TRUE(fs::is_regular_file(metainfo)) << metainfo;
    Ran valid = run("desktop-file-validate", {desktop.string()});
    EXPECT_TRUE(valid.ok && valid.output.empty()) << valid.output << valid.errors;
    Ran appstream = run("appstreamcli", {"validate", "--no-net", "--explain", metainfo.string()});
    EXPECT_TRUE(appstream.ok) << appstream.output << appstream.errors;
    std::string entry = base::read_file(desktop).value_or("");
    EXPECT_NE(entry.find("\nCategories=AudioVideo;Video;Recorder;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=" APP_ID "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=" APP_ID "\n"), std::string::npos) << entry;
    // The program opens no file given to it, so it claims no file type.
    EXPECT_EQ(entry.find("MimeType"), std::string::npos) << entry;
    for (int size : kIconSizes) {
        std::string folder = std::to_string(size) + "x" + std::to_string(size);
        fs::path icon = share / "icons" / "hicolor" / folder / "apps" / (std::string(APP_ID) + ".png");
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
}

}  // namespace

TEST(Install, IntoAnyPrefixTheProgramAndItsDesktopFilesRunWithoutTheSourceTree) {
    desktop::TempDir prefix, home;
    Ran installed = run("cmake", {"--install", BUILD_DIR, "--prefix", prefix.path.string()});
    ASSERT_TRUE(installed.ok) << installed.output << installed.errors;

    fs::path program = prefix.path / "bin" / "vesperlark";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE((fs::status(program).permissions() & fs::perms::others_exec) != fs::perms::none);
    expect_desktop_files(prefix.path / "share");
    EXPECT_TRUE(fs::is_regular_file(prefix.path / "share" / "man" / "man1" / "vesperlark.1.gz"));
    // Run from a copy of the prefix elsewhere: nothing of the build or the source tree is needed.
    desktop::TempDir moved;
    fs::copy(prefix.path, moved.path, fs::copy_options::recursive);
    expect_serves_mcp(moved.path / "bin" / "vesperlark", home.path, VESPERLARK_VERSION);
}

TEST(Install, TheDebianPackageHoldsTheFilesAndPassesLintian) {
    desktop::TempDir out;
    Ran packed = run("cpack", {"--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", out.path.string()});
    ASSERT_TRUE(packed.ok) << packed.output << packed.errors;
    fs::path deb = out.path / ("vesperlark_" VESPERLARK_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << packed.output;

    std::string contents = run("dpkg", {"--contents", deb.string()}).output;
    for (std::string file : {"./usr/bin/vesperlark", "./usr/share/applications/" APP_ID ".desktop",
                             "./usr/share/metainfo/" APP_ID ".metainfo.xml", "./usr/share/doc/vesperlark/copyright",
                             "./usr/share/doc/vesperlark/changelog.gz", "./usr/share/man/man1/vesperlark.1.gz",
                             "./usr/share/icons/hicolor/256x256/apps/" APP_ID ".png"})
        EXPECT_NE(contents.find(" " + file + "\n"), std::string::npos) << file << " is missing from\n" << contents;

    // What it depends on are the runtime libraries and players, never what builds or tests it.
    std::string depends = run("dpkg-deb", {"--field", deb.string(), "Depends"}).output;
    for (std::string wanted : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libpulse0", "libavcodec59", "gstreamer1.0-libav"})
        EXPECT_NE(depends.find(wanted), std::string::npos) << wanted << " in " << depends;
    for (std::string unwanted : {"-dev", "gtest", "xvfb", "chromium", "cmake", "clang"})
        EXPECT_EQ(depends.find(unwanted), std::string::npos) << unwanted << " in " << depends;

    Ran lint = run("lintian", {"--fail-on", "error", deb.string()});
    EXPECT_TRUE(lint.ok) << lint.output << lint.errors;
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;

    // Unpacked, the files pass the validators too.
    desktop::TempDir unpacked;
    ASSERT_TRUE(run("dpkg-deb", {"-x", deb.string(), unpacked.path.string()}).ok);
    expect_desktop_files(unpacked.path / "usr" / "share");
}

TEST(Install, TheSelfInstallingArchiveInstallsForTheUserAndUninstalls) {
    desktop::TempDir home;
    Ran installed = run("sh", {VESPERLARK_INSTALLER, "--silent", "--no-restart", "--current-user"},
                        {{"HOME", home.path.string()}});
    ASSERT_TRUE(installed.ok) << installed.errors;
    EXPECT_EQ(installed.output, "");  // silent

    fs::path local = home.path / ".local";
    fs::path program = local / "lib" / "vesperlark" / "vesperlark";
    ASSERT_TRUE(fs::is_regular_file(program));
    // The uninstaller beside the program is what marks it as a copy that may replace itself.
    EXPECT_TRUE(fs::is_regular_file(local / "lib" / "vesperlark" / "uninstall"));
    EXPECT_EQ(fs::read_symlink(local / "bin" / "vesperlark"), program);
    expect_desktop_files(local / "share");
    std::string entry = base::read_file(local / "share" / "applications" / (std::string(APP_ID) + ".desktop")).value();
    EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << entry;
    expect_serves_mcp(local / "bin" / "vesperlark", home.path, VESPERLARK_VERSION);

    Ran removed = run((local / "lib" / "vesperlark" / "uninstall").string(), {});
    ASSERT_TRUE(removed.ok) << removed.errors;
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(local / "lib" / "vesperlark"));
    EXPECT_FALSE(fs::is_symlink(local / "bin" / "vesperlark"));
    EXPECT_FALSE(fs::exists(local / "share" / "applications" / (std::string(APP_ID) + ".desktop")));
}

TEST(Install, TheArchiveFailsWithASentenceAndAnExitCode) {
    desktop::TempDir home;
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(const fs::path&)> arguments;
        std::string sentence;
    };
    fs::path damaged = home.path / "damaged.run";
    {
        std::string whole = base::read_file(VESPERLARK_INSTALLER).value();
        ASSERT_TRUE(base::write_file(damaged, whole.substr(0, whole.size() * 2 / 3)));
    }
    const Case cases[] = {
        {"a cut-off download", [&](const fs::path&) { return std::vector<std::string>{damaged.string(), "--silent"}; },
         "could not be installed: the archive is damaged."},
        {"an unknown option",
         [](const fs::path&) { return std::vector<std::string>{VESPERLARK_INSTALLER, "--everywhere"}; },
         "Unknown option --everywhere"},
    };
    for (const auto& c : cases) {
        Ran ran = run("sh", c.arguments(home.path), {{"HOME", home.path.string()}});
        EXPECT_FALSE(ran.ok) << c.name;
        EXPECT_NE(ran.errors.find(c.sentence), std::string::npos) << c.name << ": " << ran.errors;
        EXPECT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << c.name << ": " << ran.errors;
    }
    EXPECT_FALSE(fs::exists(home.path / ".local" / "lib" / "vesperlark" / "vesperlark"));

    // For all users it needs the rights to write the system's folders.
    if (::getuid() != 0) GTEST_SKIP() << "the all-users refusal is checked as an unprivileged user started by root";
    Ran refused = run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", VESPERLARK_INSTALLER,
                                  "--silent", "--all-users"});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.errors.find("installing for all users needs administrator rights (run it with sudo)."),
              std::string::npos)
        << refused.errors;
}

// The whole road of an update: the installed copy's window finds a newer version in the manifest,
// its banner offers "Install & restart", a click downloads the installer, checks its digest and
// signature, the install script runs it, and the program comes back at the new version.
TEST(Install, AnInstalledCopyTakesANewerSignedInstallerAndStartsAgainAtTheNewVersion) {
    desktop::TempDir home, work;
    shellworks::testing::KitStandIn site{shellworks::testing::KitStandIn::Scheme::Https};
    Ran installed = run("sh", {VESPERLARK_INSTALLER, "--silent", "--no-restart", "--current-user"},
                        {{"HOME", home.path.string()}});
    ASSERT_TRUE(installed.ok) << installed.errors;
    fs::path program = home.path / ".local" / "lib" / "vesperlark" / "vesperlark";

    // The newer installer, made the way the build makes ours, signed with a key of the test's.
    fs::path newer = work.path / ("vesperlark-" VESPERLARK_NEWER_VERSION ".run");
    Ran made = run("bash", {std::string(PACKAGING_DIR) + "/make_installer.sh", newer.string(), VESPERLARK_NEWER_VERSION,
                            VESPERLARK_NEWER_BIN, SHARE_STAGE, APP_ID});
    ASSERT_TRUE(made.ok) << made.errors;
    fs::path key = work.path / "update.key", public_key = work.path / "update.pub", signature = work.path / "sig";
    ASSERT_TRUE(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.string()}).ok);
    ASSERT_TRUE(run("openssl", {"pkey", "-in", key.string(), "-pubout", "-out", public_key.string()}).ok);
    ASSERT_TRUE(run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in", newer.string(), "-out",
                                signature.string()})
                    .ok);
    std::string bytes = base::read_file(newer).value();
    const std::string download = "/downloads/vesperlark/vesperlark-" VESPERLARK_NEWER_VERSION ".run";
    site.put(download, bytes);
    site.put(download + ".sig", base::read_file(signature).value());
    site.put("/downloads/vesperlark/latest/latest.json",
             R"({"version":")" VESPERLARK_NEWER_VERSION R"(","platforms":{"linux":{"x86_64":{"url":")" +
                 site.url(download) + R"(","sha256":")" + base::sha256_hex(bytes) + R"("}}}})");

    fs::path config = home.path / "config";
    fs::create_directories(config / "quorvane");
    ASSERT_TRUE(base::write_file(config / "quorvane" / "services.json",
                                 R"({"download_url":")" + site.origin() + R"(","update_public_key":")" +
                                     public_key.string() + R"(","update_ca_file":")" + site.ca().string() + "\"}"));

    desktop::XServer x(1280, 900);
    fs::create_directories(home.path / "runtime");
    fs::permissions(home.path / "runtime", fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", x.display()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"HOME", home.path.string()},
        {"XDG_DATA_HOME", (home.path / "data").string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_RUNTIME_DIR", (home.path / "runtime").string()},
        {"TMPDIR", work.path.string()},
        {"VESPERLARK_LIBRARY", (home.path / "library").string()},
        {"QUORVANE_LIBRARY", (home.path / "shared").string()},
    };
    if (::getuid() == 0) env.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    auto started = base::Process::spawn({.program = (home.path / ".local" / "bin" / "vesperlark").string(),
                                         .errors = base::Stdio::Null,
                                         .environment = env,
                                         .unset_environment = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}});
    ASSERT_TRUE(started) << started.error().message;
    base::Process window = std::move(*started);
    auto find_window = [&](const std::string& title) {
        Ran found = run("xdotool", {"search", "--name", title}, {{"DISPLAY", x.display()}});
        return found.output.substr(0, found.output.find('\n'));
    };
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = find_window("^Vesperlark 0\\.1\\.64$")).empty(); }, 120s));

    // The banner asks once the manifest was read; its button sits at the right of the banner row.
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : site.requests())
            if (r.path.starts_with("/downloads/vesperlark/latest/latest.json")) return true;
        return false;
    }, 120s)) << "the manifest was never asked for";
    // The banner is red across the window; once it is there, its button is clicked as a person would.
    auto pixel = [&](int px, int py) {
        Ran grabbed = run("ffmpeg", {"-loglevel", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                                     x.display() + "+" + std::to_string(px) + "," + std::to_string(py), "-frames:v", "1",
                                     "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        return grabbed.output.size() == 3 ? grabbed.output : std::string(3, '\0');
    };
    ASSERT_TRUE(eventually([&] {
        std::string rgb = pixel(700, 104);
        return static_cast<unsigned char>(rgb[0]) > 180 && static_cast<unsigned char>(rgb[1]) < 90 &&
               static_cast<unsigned char>(rgb[2]) < 90;
    }, 120s)) << "the update banner never showed";
    ASSERT_TRUE(run("xdotool", {"mousemove", "--window", id, "1160", "104", "click", "1"}, {{"DISPLAY", x.display()}}).ok);
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : site.requests())
            if (r.path.starts_with(download + "?")) return true;
        return false;
    }, 120s)) << "the click on Install & restart started no download";

    // The old window ends, the installer replaces the program, the new version's window comes.
    std::string again;
    ASSERT_TRUE(eventually([&] { return !(again = find_window("^Vesperlark 99\\.0\\.0$")).empty(); }, 180s))
        << "the program did not start again at the new version";
    auto status = window.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    expect_serves_mcp(program, home.path, VESPERLARK_NEWER_VERSION);
    EXPECT_TRUE(fs::is_regular_file(home.path / ".local" / "lib" / "vesperlark" / "uninstall"));
    // The new version reads the install's record at its start and finds nothing to report.
    EXPECT_TRUE(eventually([&] { return !fs::exists(home.path / "data" / "quorvane" / "updates" / "vesperlark.txt"); }, 120s));

    // The restarted program is no child of ours: it is found by its window and ended.
    Ran pid = run("xdotool", {"getwindowpid", again}, {{"DISPLAY", x.display()}});
    if (pid.ok && !pid.output.empty()) ::kill(std::stoi(pid.output), SIGTERM);
    EXPECT_TRUE(eventually([&] { return find_window("^Vesperlark 99\\.0\\.0$").empty(); }, 120s));
}
