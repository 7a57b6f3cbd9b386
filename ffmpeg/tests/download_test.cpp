// The downloader against a local HTTPS stand-in of the release site: a test certificate
// authority made with openssl, certificate verification on, a real tar.xz archive made by tar
// and xz, and a checksum list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/https_stand_in.hpp"
#include "ffmpeg/download.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vesperlark-download-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// The names directly in the folder, files and folders alike. A folder that is missing or can't be
// read gives an empty set instead of an exception, so the checks for "nothing left" hold whether
// or not the downloader created the folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// One member of an archive: a file with its content, a directory, a symbolic link to
// `content`, or a hard link to the earlier member named `content`.
struct Entry {
    // A Folder entry leaves `content` unused. For a Hardlink, `content` is the name of an entry
    // listed before it, not a path on disk.
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string content;
    Kind kind = Kind::File;
};

// Runs a program and records a test failure with its standard error when it can't start or ends
// badly. ASSERT_TRUE needs a function that returns void, and it leaves only this function: the
// caller carries on after the failure.
void run_tool(const std::string& program, std::vector<std::string> arguments, const fs::path& cwd) {
    auto r = base::run({.program = program, .arguments = std::move(arguments), .cwd = cwd});
    ASSERT_TRUE(r.has_value()) << program << ": " << r.error().message;
    ASSERT_TRUE(r->status.success()) << program << ": " << r->errors;
}

// A real tar archive compressed with xz, made by GNU tar and xz. Each member is laid out under
// a plain name of its own and given its name in the archive by tar's --transform, so that names
// no file system would take ("../ffmpeg", "/tmp/ffmpeg") reach the archive as written.
void write_tar_xz(const fs::path& path, const std::vector<Entry>& entries) {
    // The stage lies beside the archive, so the final rename stays within one file system. The
    // archive's folder must exist by then; create_directories makes it if need be. Leftovers of a
    // call that stopped early are cleared first.
    fs::path stage = path.parent_path() / ".stage";
    fs::remove_all(stage);
    fs::create_directories(stage);
    // -P keeps a leading "/" and "../" in the names, which tar would otherwise strip; the tests of
    // entries outside the folder depend on them.
    std::vector<std::string> arguments = {"-cf", (stage / "out.tar").string(), "--format=gnu", "-P", "--no-recursion"};
    std::vector<std::string> members;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        std::string member = "e" + std::to_string(i);
        switch (e.kind) {
            case Entry::Kind::File: ASSERT_TRUE(base::write_file(stage / member, e.content)); break;
            case Entry::Kind::Folder: fs::create_directory(stage / member); break;
            case Entry::Kind::Symlink: fs::create_symlink(e.content, stage / member); break;
            case Entry::Kind::Hardlink: {
                size_t j = 0;
                while (entries[j].name != e.content) ++j;
                // Both names now share one inode, so tar stores the second as a hard link to the
                // first. The search before this has no end check: `content` must match the name of
                // an earlier entry.
                fs::create_hard_link(stage / ("e" + std::to_string(j)), stage / member);
                break;
            }
        }
        std::string name;
        for (char c : e.name) {
            // In the replacement part of a transform a backslash escapes, "&" stands for the
            // matched text and "|" ends the expression, so each gets a backslash. The name
            // top/..\..\ffmpeg is passed as top/..\\..\\ffmpeg and comes out as it was.
            if (c == '\\' || c == '&' || c == '|') name += '\\';
            name += c;
        }
        // The anchors keep the rule for e1 away from e10. They also leave a symbolic link's target
        // such as "ffprobe" as it is, while a hard link's target e0 is renamed along with its
        // member.
        arguments.push_back("--transform=s|^" + member + "$|" + name + "|");
        members.push_back(member);
    }
    // Members follow the options in the order of the entries, which puts a hard link after the
    // file it refers to.
    arguments.insert(arguments.end(), members.begin(), members.end());
    run_tool("tar", arguments, stage);
    // xz replaces out.tar with out.tar.xz, the name that is then moved into place. The move
    // overwrites an archive published earlier, so one test can publish several times.
    run_tool("xz", {"-T1", "-6", "out.tar"}, stage);
    fs::rename(stage / "out.tar.xz", path);
    fs::remove_all(stage);
}

// The release site: a folder served over HTTPS by a certificate of a test authority.
class StandIn {
public:
    // The certificates are made before the server starts, because it is handed their paths. The
    // "latest" folder isn't created here: until a test makes it, there is nothing at the address
    // the downloader asks for.
    StandIn() {
        root_ = make_temp_dir();
        site_ = root_ / "site";
        fs::create_directories(site_);
        base::testing::make_test_certificates(root_, "Vesperlark Test Authority");
        server_.start(std::string(TEST_DATA_DIR) + "/https_stand_in.py",
                      {site_.string(), (root_ / "server.pem").string(), (root_ / "server.key").string(),
                       (root_ / "requests.log").string()});
    }
    ~StandIn() {
        // Stopped first, so the server no longer uses the folder when its site, keys and log are
        // removed.
        server_.stop();
        fs::remove_all(root_);
    }

    // The address of the release, with the server's port. A prefix such as "/no-length" or
    // "/to-http" goes in front of "/latest" and picks another behaviour of the server. Despite
    // this method's name, `base::` in the class still means the namespace, since lookup before
    // "::" passes over functions.
    std::string base(std::string_view prefix = "") const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(prefix) + "/latest";
    }
    fs::path site() const { return site_ / "latest"; }
    fs::path ca() const { return root_ / "ca.pem"; }
    fs::path root() const { return root_; }

    // The requested paths in the order they were logged, one per line, like
    // "/latest/checksums.sha256". Without a log the list is empty.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Publishes an archive of these entries with a checksum list naming it.
    void publish(const std::vector<Entry>& entries, std::optional<std::string> digest = std::nullopt,
                 std::string extra_lines = "") {
        fs::create_directories(site());
        fs::path archive = site() / tools::ffmpeg_asset_name();
        write_tar_xz(archive, entries);
        // Hashed from the finished file, so the list is right unless the test passes a digest of
        // its own.
        std::string actual = base::sha256_hex(base::read_file(archive).value());
        // The extra lines come before the asset's own, so they are the ones a reader of the list
        // meets first. The stream is a temporary that closes at the end of the statement, so the
        // list is complete on disk before any download begins.
        std::ofstream(site() / "checksums.sha256")
            << extra_lines << digest.value_or(actual) << "  " << tools::ffmpeg_asset_name() << "\n";
    }

    // Trusts the test authority and leaves the size limits at their defaults; tests change the
    // returned copy to try something else.
    tools::ReleaseSource source(std::string_view prefix = "") const {
        return {.base_address = base(prefix), .ca_file = ca()};
    }

private:
    fs::path root_;
    fs::path site_;
    base::testing::StandInProcess server_;
};

// The system's own ffmpeg as bytes, so these tests need one at /usr/bin/ffmpeg. A real program
// lets the first test run what was installed.
std::string real_ffmpeg() { return base::read_file("/usr/bin/ffmpeg").value(); }

// Gives each test its own server, folder and record of progress, so no test sees another's files
// or requests.
class Download : public ::testing::Test {
protected:
    // Only names the folder. Most tests leave it to the downloader to create; those that need an
    // ffmpeg in place beforehand create it themselves. The space in the path is part of what is
    // tried.
    void SetUp() override { target_ = stand_in_.root() / "home/.local/share/Tidy Motion/tools"; }

    StandIn stand_in_;
    fs::path target_;
    std::vector<float> progress_;
    // The callback holds `this` and appends to progress_, so it must not outlive the fixture.
    tools::Progress record_progress() {
        return [this](float f) { progress_.push_back(f); };
    }
    static bool never() { return false; }
};

}  // namespace

TEST_F(Download, AGoodDigestInstallsARunnableFfmpeg) {
    // The digest in upper case, a line with one space, and the asset's name followed by blanks
    // and a carriage return: the list still names the asset.
    std::string archive_digest;
    stand_in_.publish({{"ffmpeg-master-latest-linux64-gpl", "", Entry::Kind::Folder},
                       {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"},
                       {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "not this one"},
                       {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", real_ffmpeg()}},
                      std::nullopt, "0123 ffmpeg-master-latest-linux64-gpl.tar.xz\n");
    // Rewrite the list with the digest upper-cased and trailing blanks after the name.
    fs::path archive = stand_in_.site() / tools::ffmpeg_asset_name();
    std::string digest = base::sha256_hex(base::read_file(archive).value());
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Replaces the list made by publish. The first line has one space and a digest that would not
    // match, and the second names another asset, so success shows that both were passed over.
    std::ofstream(stand_in_.site() / "checksums.sha256")
        << "0123 ffmpeg-master-latest-linux64-gpl.tar.xz\r\n"
        << "aaaa  ffmpeg-master-latest-win64-gpl.tar.xz\r\n"
        << digest << "  ffmpeg-master-latest-linux64-gpl.tar.xz  \r\n";

    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(*installed, target_ / "ffmpeg");
    // The program alone is left: neither the downloaded archive nor the licence or ffprobe from
    // inside it.
    EXPECT_EQ(names_in(target_), std::set<std::string>{"ffmpeg"});
    struct stat st{};
    ASSERT_EQ(::stat(installed->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Running it shows that the bytes came through whole and that the mode is enough to start it.
    auto version = base::run({.program = installed->string(), .arguments = {"-version"}});
    ASSERT_TRUE(version.has_value()) << version.error().message;
    EXPECT_TRUE(version->status.success());
    EXPECT_THAT(version->output, StartsWith("ffmpeg version"));

    ASSERT_FALSE(progress_.empty());
    // The fractions may repeat but never fall, and the last is exactly 1.
    for (size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_LE(progress_[i], 1.0f);
        if (i > 0) {
            EXPECT_GE(progress_[i], progress_[i - 1]);
        }
    }
    EXPECT_EQ(progress_.back(), 1.0f);
}

TEST_F(Download, AnInstalledFfmpegIsGivenWithoutAnyRequest) {
    fs::create_directories(target_);
    // The content is no program, yet the file is accepted: being a file with its execute bits set
    // is enough. Nothing is published either, so a download could not have succeeded.
    std::ofstream(target_ / "ffmpeg") << "not even a program";
    fs::permissions(target_ / "ffmpeg", fs::perms(0755));
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, target_ / "ffmpeg");
    EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(Download, AnFfmpegThatCantBeRunIsReplaced) {
    fs::create_directories(target_);
    std::ofstream(target_ / "ffmpeg") << "copied without its execute bits";
    // Without an execute bit the file doesn't count as installed, which is the one difference in
    // kind from the test before. The download then has to replace both its content and its mode.
    fs::permissions(target_ / "ffmpeg", fs::perms(0644));
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(base::read_file(*installed).value(), real_ffmpeg());
    EXPECT_EQ(fs::status(*installed).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(Download, AWrongDigestLeavesNothing) {
    // A digest of the right length but the wrong value, so the failure comes from the comparison
    // and not from reading the list.
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}}, std::string(64, 'a'));
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message,
              "ffmpeg-master-latest-linux64-gpl.tar.xz didn't match its published checksum; try again");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, ACancelLeavesNothing) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    int asked = 0;
    // The first question is answered with false (1 > 1) and the second with true (2 > 1), so the
    // cancel comes while the download is under way. The archive is a good one, which leaves the
    // cancel as the only cause of failure.
    auto installed = tools::download_ffmpeg(
        target_, record_progress(), [&] { return ++asked > 1; }, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, base::ErrorKind::Cancelled);
    EXPECT_EQ(installed.error().message, "cancelled");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AnEntryOutsideTheFolderLeavesNothing) {
    // Four ways out: a step up, a bad entry after a good ffmpeg, an absolute path, and
    // backslashes, which count as separators here although Linux allows them in names. The second
    // shows that a program already found isn't kept when a later entry is refused.
    const std::vector<std::vector<Entry>> archives = {
        {{"../ffmpeg", real_ffmpeg()}},
        {{"bin/ffmpeg", real_ffmpeg()}, {"../../escape.txt", "x"}},
        {{"/tmp/ffmpeg", real_ffmpeg()}},
        {{"top/..\\..\\ffmpeg", real_ffmpeg()}},
    };
    for (const auto& entries : archives) {
        stand_in_.publish(entries);
        auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
        // The last entry is the offending one in each archive, so its name identifies the case.
        ASSERT_FALSE(installed.has_value()) << entries.back().name;
        EXPECT_THAT(installed.error().message,
                    StartsWith("Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.tar.xz.part").string() +
                               ": the entry "));
        EXPECT_THAT(installed.error().message, HasSubstr("would land outside " + target_.string()));
        EXPECT_TRUE(names_in(target_).empty());
        // An entry "../ffmpeg" would have landed here, next to the tools folder.
        EXPECT_EQ(names_in(target_.parent_path()), std::set<std::string>{"tools"});
    }
}

TEST_F(Download, AnFfmpegThatIsNoPlainFileLeavesNothing) {
    // A link in the program's place would install nothing, or point at a file of someone
    // else's; the archive is refused whatever the link points at.
    const std::vector<std::vector<Entry>> archives = {
        {{"top/bin/ffmpeg", "/usr/bin/ffmpeg", Entry::Kind::Symlink}},
        {{"top/bin/ffmpeg", "ffprobe", Entry::Kind::Symlink}, {"top/bin/ffprobe", real_ffmpeg()}},
        {{"top/bin/real", real_ffmpeg()}, {"top/bin/ffmpeg", "top/bin/real", Entry::Kind::Hardlink}},
    };
    for (const auto& entries : archives) {
        stand_in_.publish(entries);
        auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
        ASSERT_FALSE(installed.has_value()) << entries.back().name;
        EXPECT_EQ(installed.error().message,
                  "Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.tar.xz.part").string() +
                      ": its ffmpeg is not a plain file");
        EXPECT_TRUE(names_in(target_).empty());
    }
    // A folder of that name is passed over for the program inside it.
    stand_in_.publish({{"top/ffmpeg", "", Entry::Kind::Folder}, {"top/ffmpeg/bin/ffmpeg", real_ffmpeg()}});
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(base::read_file(*installed).value(), real_ffmpeg());
}

TEST_F(Download, AnArchiveOfAnotherKindIsNotUnpacked) {
    // The published digest matches, but the file is no tar.xz: here the tar compressed by gzip.
    fs::create_directories(stand_in_.site());
    fs::path archive = stand_in_.site() / tools::ffmpeg_asset_name();
    // publish isn't used, because the list has to carry the digest of the gzip file made below.
    write_tar_xz(archive, {{"bin/ffmpeg", real_ffmpeg()}});
    auto plain = base::run({.program = "xz", .arguments = {"-d", "-c", archive.string()}});
    ASSERT_TRUE(plain.has_value());
    auto gzipped = base::run({.program = "gzip", .arguments = {"-c"}, .input = plain->output});
    ASSERT_TRUE(gzipped.has_value());
    // Overwrites the archive under its .tar.xz name, so only the content tells that it is another
    // kind.
    ASSERT_TRUE(base::write_file(archive, gzipped->output));
    // The digest is that of the gzip file, so the checksum passes and the refusal has to come from
    // unpacking.
    std::ofstream(stand_in_.site() / "checksums.sha256")
        << base::sha256_hex(gzipped->output) << "  " << tools::ffmpeg_asset_name() << "\n";
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error().message,
                StartsWith("Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.tar.xz.part").string() +
                           ": "));
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AnExecutableOfAnotherLetterCaseIsNotTaken) {
    // Neither "FFmpeg" nor "ffmpeg.exe" will do: the last part of an entry's name must be exactly
    // "ffmpeg".
    stand_in_.publish({{"bin/FFmpeg", real_ffmpeg()}, {"bin/ffmpeg.exe", "x"}});
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message,
              "Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.tar.xz.part").string() +
                  ": no ffmpeg inside");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AListWithoutTheAssetRequestsNothingMore) {
    fs::create_directories(stand_in_.site());
    std::ofstream(stand_in_.site() / "checksums.sha256") << std::string(64, 'b') << "  ffmpeg-master-latest-win64-gpl.tar.xz\n";
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message, "No checksum published for ffmpeg-master-latest-linux64-gpl.tar.xz");
    // The list is fetched before the archive, and a list that doesn't name the asset ends the
    // download there, after one request.
    EXPECT_EQ(stand_in_.requests(), std::vector<std::string>{"/latest/checksums.sha256"});
}

TEST_F(Download, WithoutALengthThereIsNoProgress) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    // No fraction can be worked out when the size isn't announced. The callback is then never
    // called, but the install still succeeds.
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/no-length"));
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_TRUE(progress_.empty());
}

TEST_F(Download, RedirectsStayOnHttps) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    auto plain = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/to-http"));
    ASSERT_FALSE(plain.has_value());
    // The message gives the address that was asked for, not the one the redirect led to. The list
    // is the first file fetched, so it is the one that fails.
    EXPECT_THAT(plain.error().message, StartsWith("Could not download " + stand_in_.base("/to-http") + "/checksums.sha256: "));
    EXPECT_TRUE(names_in(target_).empty());

    // The failed attempt left the folder empty, so this one really downloads and isn't answered
    // with an ffmpeg already there.
    auto secure = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/to-https"));
    ASSERT_TRUE(secure.has_value()) << secure.error().message;
}

TEST_F(Download, OnlyHttpsIsSpoken) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    tools::ReleaseSource source = stand_in_.source();
    source.base_address.replace(0, 5, "http");
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, source);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error().message, StartsWith("Could not download http://"));
    EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(Download, AnUntrustedCertificateIsExplained) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    tools::ReleaseSource source = stand_in_.source();
    source.ca_file.reset();  // the system's store does not hold the test authority
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, source);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error().message, StartsWith("Could not download " + stand_in_.base() + "/checksums.sha256: "));
    EXPECT_THAT(installed.error().message, HasSubstr("certificate"));
    // The transfer's own error comes first, then a full stop and the explanation that
    // explain_download_error adds.
    EXPECT_THAT(installed.error().message, HasSubstr(". This computer doesn't trust the certificate"));
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AMissingListIsTheServersAnswer) {
    // Nothing was published, so the request for the list gets a 404. That text has no mention of a
    // certificate and is passed on without an explanation.
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message,
              "Could not download " + stand_in_.base() + "/checksums.sha256: The requested URL returned error: 404");
}

TEST_F(Download, SizesAreBounded) {
    std::string program = real_ffmpeg();
    stand_in_.publish({{"bin/ffmpeg", program}, {"padding", base::random_token(200000)}});
    uint64_t archive_size = fs::file_size(stand_in_.site() / tools::ffmpeg_asset_name());

    // Tried with and without an announced length: in the second case the limit can only be noticed
    // from the bytes that arrive. One byte less than the archive's size is the largest limit that
    // must still fail.
    for (std::string_view prefix : {"", "/no-length"}) {
        tools::ReleaseSource source = stand_in_.source(prefix);
        source.max_archive_bytes = archive_size - 1;
        auto installed = tools::download_ffmpeg(target_, record_progress(), never, source);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().message,
                  "Could not download " + source.base_address + "/ffmpeg-master-latest-linux64-gpl.tar.xz: the file is "
                  "larger than " + std::to_string(archive_size - 1) + " bytes");
        EXPECT_TRUE(names_in(target_).empty());
    }

    // A new source, so the archive limit is back at its default and the executable's own limit is
    // the one exceeded. The message names the limit, not the program's size.
    tools::ReleaseSource source = stand_in_.source();
    source.max_executable_bytes = program.size() - 1;
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, source);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error().message, HasSubstr("its ffmpeg is larger than " + std::to_string(program.size() - 1)));
    EXPECT_TRUE(names_in(target_).empty());
}

TEST(ChecksumList, NamesTheAssetByTheFirstMatchingLine) {
    struct Case {
        std::string list;
        std::optional<std::string> digest;
    };
    const std::string asset = "ffmpeg-master-latest-linux64-gpl.tar.xz";
    // Two spaces must separate digest and name; blanks and a carriage return after the name are
    // dropped. The digest is given as written, with its letter case and even a leading space, so
    // ignoring case is left to the comparison. The name must match exactly: neither ".sig" at the
    // end nor capitals are accepted.
    const Case cases[] = {
        {"abc  " + asset + "\n", "abc"},
        {"ABC  " + asset + "\r\n", "ABC"},
        {"abc  " + asset + "   ", "abc"},
        {"abc " + asset + "\n", std::nullopt},
        {"x  other.zip\nabc  " + asset + "\ndef  " + asset + "\n", "abc"},
        {" abc  " + asset, " abc"},
        {"abc  " + asset + ".sig\n", std::nullopt},
        {"abc  FFMPEG-master-latest-linux64-gpl.tar.xz\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::published_digest(c.list, asset), c.digest) << c.list;
}

TEST(DownloadErrors, ACertificateProblemGetsTheProxySentence) {
    const std::string sentence =
        "This computer doesn't trust the certificate the connection came with. On a company network, a proxy that "
        "inspects connections (such as Zscaler) is the usual cause: ask IT to install its root certificate in this "
        "computer's certificate store, then try again.";
    struct Case {
        std::string error;
        bool certificate;
    };
    // The word "certificate" in any letter case decides. Other errors, the empty one included,
    // must come back unchanged.
    const Case cases[] = {
        {"SSL certificate problem: unable to get local issuer certificate", true},
        {"Invalid peer Certificate", true},
        {"CERTIFICATE expired", true},
        {"Could not resolve host: example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::is_certificate_error(c.error), c.certificate) << c.error;
        EXPECT_EQ(tools::explain_download_error(c.error), c.certificate ? c.error + ". " + sentence : c.error);
    }
}

// Several tests spell this name out in their lists and messages, so a change of asset has to be
// made there as well.
TEST(DownloadNames, TheAssetIsTheLinuxBuild) {
    EXPECT_EQ(tools::ffmpeg_asset_name(), "ffmpeg-master-latest-linux64-gpl.tar.xz");
}
