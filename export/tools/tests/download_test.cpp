// The downloader against a local HTTPS stand-in of the release site: a test certificate
// authority made with openssl, certificate verification on, a real ZIP and checksum list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <zip.h>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/https_stand_in.hpp"
#include "export/tools/download.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// mkdtemp writes the name it chose over the six X's, so it needs the string's own writable buffer
// and not a literal.
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vesperlark-download-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// The names directly inside a folder, without those of deeper levels. Errors go to the error code,
// so a folder that doesn't exist reads as empty: a check for "nothing left" passes whether the
// download never made the folder or cleaned it up.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// One file of a test archive. The name goes into the ZIP as it stands, which lets a test write
// names such as "../ffmpeg".
struct Entry {
    std::string name;
    std::string content;
};

// A real ZIP archive, deflated, made with libzip.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // ASSERT macros return from the function they stand in, so this one has to return void; a
    // failure ends the writing of the archive but not the test that called it.
    ASSERT_NE(zip, nullptr);
    for (const auto& entry : entries) {
        // The last argument, 0, leaves the bytes with the caller. libzip reads them no earlier
        // than zip_close, so the entries have to stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(zip);
    }
    // The archive is compressed and written here; before this call there is no finished file to
    // take a digest of.
    ASSERT_EQ(zip_close(zip), 0);
}

// The release site: a folder served over HTTPS by a certificate of a test authority.
class StandIn {
public:
    // The certificates come before the server, which is given the paths of its certificate and key
    // at the start. The "latest" folder isn't made here but by publish, so a test that publishes
    // nothing gets a 404.
    StandIn() {
        root_ = make_temp_dir();
        site_ = root_ / "site";
        fs::create_directories(site_);
        base::testing::make_test_certificates(root_, "Vesperlark Test Authority");
        server_.start(std::string(TEST_DATA_DIR) + "/https_stand_in.py",
                      {site_.string(), (root_ / "server.pem").string(), (root_ / "server.key").string(),
                       (root_ / "requests.log").string()});
    }
    // The server goes first, as the folder it serves and its log lie under the root. Removing the
    // root also takes away whatever a test installed, since the target folder is in there too.
    ~StandIn() {
        server_.stop();
        fs::remove_all(root_);
    }

    // The prefix goes in front of the folder, so "/no-length" gives the path /no-length/latest.
    // Tests use it to ask the same server for another behaviour. The port is known once the server
    // has started.
    std::string base(std::string_view prefix = "") const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(prefix) + "/latest";
    }
    fs::path site() const { return site_ / "latest"; }
    fs::path ca() const { return root_ / "ca.pem"; }
    fs::path root() const { return root_; }

    // One string per line of the server's log, in the order written. A log that doesn't exist
    // gives an empty list, the same as a server that was asked nothing.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Publishes an archive of these entries with a checksum list naming it.
    void publish(const std::vector<Entry>& entries, std::optional<std::string> digest = std::nullopt,
                 std::string extra_lines = "") {
        // A given digest is listed in place of the archive's real one, which is how a test gets a
        // mismatch. The extra lines come before the asset's own, where a search from the top meets
        // them first.
        fs::create_directories(site());
        fs::path archive = site() / tools::ffmpeg_asset_name();
        write_zip(archive, entries);
        // Taken from the file on disk, so it has to follow write_zip. The stream below is a
        // temporary that closes at the end of its statement, so the list is complete when this
        // method returns.
        std::string actual = base::sha256_hex(base::read_file(archive).value());
        std::ofstream(site() / "checksums.sha256")
            << extra_lines << digest.value_or(actual) << "  " << tools::ffmpeg_asset_name() << "\n";
    }

    // Sets the address and the authority to trust; the size limits keep their defaults, which
    // SizesAreBounded then lowers.
    tools::ReleaseSource source(std::string_view prefix = "") const {
        return {.base_address = base(prefix), .ca_file = ca()};
    }

private:
    fs::path root_;
    fs::path site_;
    base::testing::StandInProcess server_;
};

// The machine's own ffmpeg, so these tests need one installed at this path. A real program is used
// because the first test runs what was installed.
std::string real_ffmpeg() { return base::read_file("/usr/bin/ffmpeg").value(); }

// googletest makes a new fixture for each test, so each has its own server, folder and progress
// list, and no test sees what another one published or installed.
class Download : public ::testing::Test {
protected:
    // None of these folders exists yet and one has a space in its name, so a successful download
    // also shows that missing parents are made and the space does no harm.
    void SetUp() override { target_ = stand_in_.root() / "home/.local/share/Tidy Motion/tools"; }

    StandIn stand_in_;
    fs::path target_;
    std::vector<float> progress_;
    // The callback holds a pointer to the fixture, and the list isn't cleared between downloads:
    // two downloads in one test add to the same values.
    tools::Progress record_progress() {
        return [this](float f) { progress_.push_back(f); };
    }
    // The answer to "cancelled?" for downloads that are meant to run to their end.
    static bool never() { return false; }
};

}  // namespace

TEST_F(Download, AGoodDigestInstallsARunnableFfmpeg) {
    // The digest in upper case, a line with one space, and the asset's name followed by blanks
    // and a carriage return: the list still names the asset.
    std::string archive_digest;
    // The folder entry, the licence and ffprobe, which sits right beside ffmpeg, are there to be
    // passed over.
    stand_in_.publish({{"ffmpeg-master-latest-linux64-gpl/", ""},
                       {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"},
                       {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "not this one"},
                       {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", real_ffmpeg()}},
                      std::nullopt, "0123 ffmpeg-master-latest-linux64-gpl.zip\n");
    // Rewrite the list with the digest upper-cased and trailing blanks after the name.
    fs::path archive = stand_in_.site() / tools::ffmpeg_asset_name();
    std::string digest = base::sha256_hex(base::read_file(archive).value());
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first line names the asset after a single space and must be skipped, or "0123" would be
    // taken for the digest. The second names another asset. The third counts, though its digest is
    // in upper case and sha256_hex's text is compared with it.
    std::ofstream(stand_in_.site() / "checksums.sha256")
        << "0123 ffmpeg-master-latest-linux64-gpl.zip\r\n"
        << "aaaa  ffmpeg-master-latest-win64-gpl.zip\r\n"
        << digest << "  ffmpeg-master-latest-linux64-gpl.zip  \r\n";

    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(*installed, target_ / "ffmpeg");
    // A single name shows that the .part archive was removed and that no other entry was unpacked
    // here.
    EXPECT_EQ(names_in(target_), std::set<std::string>{"ffmpeg"});
    struct stat st{};
    ASSERT_EQ(::stat(installed->c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, which must be exactly these for
    // the program to run for everyone and be writable by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Running the program shows that its bytes came through deflating, download and unpacking
    // whole.
    auto version = base::run({.program = installed->string(), .arguments = {"-version"}});
    ASSERT_TRUE(version.has_value()) << version.error().message;
    EXPECT_TRUE(version->status.success());
    EXPECT_THAT(version->output, StartsWith("ffmpeg version"));

    // Without this check a download that reported nothing would pass the loop below. The values
    // may repeat but not fall, and the last has to be exactly 1.
    ASSERT_FALSE(progress_.empty());
    for (size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_LE(progress_[i], 1.0f);
        if (i > 0) {
            EXPECT_GE(progress_[i], progress_[i - 1]);
        }
    }
    EXPECT_EQ(progress_.back(), 1.0f);
}

// The file's content is no program and nothing is published, so success can come from nothing but
// the file being there; the empty log confirms it.
TEST_F(Download, AnInstalledFfmpegIsGivenWithoutAnyRequest) {
    fs::create_directories(target_);
    std::ofstream(target_ / "ffmpeg") << "not even a program";
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, target_ / "ffmpeg");
    EXPECT_TRUE(stand_in_.requests().empty());
}

// Sixty-four letters make a digest of the right length and alphabet, so the failure comes from
// comparing it and not from reading the list.
TEST_F(Download, AWrongDigestLeavesNothing) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}}, std::string(64, 'a'));
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message,
              "ffmpeg-master-latest-linux64-gpl.zip didn't match its published checksum; try again");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, ACancelLeavesNothing) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    // The first question gets "no" and the later ones "yes", so the download has begun by the time
    // it is cancelled.
    int asked = 0;
    auto installed = tools::download_ffmpeg(
        target_, record_progress(), [&] { return ++asked > 1; }, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, base::ErrorKind::Cancelled);
    EXPECT_EQ(installed.error().message, "cancelled");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AnEntryOutsideTheFolderLeavesNothing) {
    // Four ways out of the folder: a parent step, a bad entry after a good ffmpeg, an absolute
    // path, and parent steps written with backslashes. The second shows that one bad entry spoils
    // the archive even when the wanted program is fine.
    const std::vector<std::vector<Entry>> archives = {
        {{"../ffmpeg", real_ffmpeg()}},
        {{"bin/ffmpeg", real_ffmpeg()}, {"../../escape.txt", "x"}},
        {{"/tmp/ffmpeg", real_ffmpeg()}},
        {{"top/..\\..\\ffmpeg", real_ffmpeg()}},
    };
    // The rounds share one target, so each has to leave it empty: an ffmpeg left behind would be
    // handed back in the next round without any download.
    for (const auto& entries : archives) {
        stand_in_.publish(entries);
        auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
        ASSERT_FALSE(installed.has_value()) << entries.back().name;
        EXPECT_THAT(installed.error().message,
                    StartsWith("Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.zip.part").string() +
                               ": the entry "));
        EXPECT_THAT(installed.error().message, HasSubstr("would land outside " + target_.string()));
        EXPECT_TRUE(names_in(target_).empty());
        // "../ffmpeg" would land in this parent folder, beside "tools".
        EXPECT_EQ(names_in(target_.parent_path()), std::set<std::string>{"tools"});
    }
}

TEST_F(Download, AnExecutableOfAnotherLetterCaseIsNotTaken) {
    // The digest matches here, so the download gets as far as unpacking and fails on the names
    // alone: they are compared exactly, letter case and ending included.
    stand_in_.publish({{"bin/FFmpeg", real_ffmpeg()}, {"bin/ffmpeg.exe", "x"}});
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message,
              "Could not unpack " + (target_ / "ffmpeg-master-latest-linux64-gpl.zip.part").string() +
                  ": no ffmpeg inside");
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AListWithoutTheAssetRequestsNothingMore) {
    fs::create_directories(stand_in_.site());
    std::ofstream(stand_in_.site() / "checksums.sha256") << std::string(64, 'b') << "  ffmpeg-master-latest-win64-gpl.zip\n";
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message, "No checksum published for ffmpeg-master-latest-linux64-gpl.zip");
    // The log holds the list's request alone: the archive isn't asked for when there is no digest
    // to hold it against.
    EXPECT_EQ(stand_in_.requests(), std::vector<std::string>{"/latest/checksums.sha256"});
}

TEST_F(Download, WithoutALengthThereIsNoProgress) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/no-length"));
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    // Progress is a share of the announced length. Without one the callback isn't called at all,
    // not even with 1 at the end.
    EXPECT_TRUE(progress_.empty());
}

TEST_F(Download, RedirectsStayOnHttps) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    auto plain = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/to-http"));
    ASSERT_FALSE(plain.has_value());
    EXPECT_THAT(plain.error().message, StartsWith("Could not download " + stand_in_.base("/to-http") + "/checksums.sha256: "));
    // The empty folder matters for the second half too: a leftover ffmpeg would make the next
    // download succeed without following its redirect.
    EXPECT_TRUE(names_in(target_).empty());

    auto secure = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source("/to-https"));
    ASSERT_TRUE(secure.has_value()) << secure.error().message;
}

TEST_F(Download, OnlyHttpsIsSpoken) {
    stand_in_.publish({{"bin/ffmpeg", real_ffmpeg()}});
    tools::ReleaseSource source = stand_in_.source();
    // Swaps the five letters of "https" for four and leaves host, port and path as they were, so
    // the scheme is the one difference from a source that works.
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
    // The leading full stop and space show that the explanation follows the original error instead
    // of replacing it.
    EXPECT_THAT(installed.error().message, HasSubstr(". This computer doesn't trust the certificate"));
    EXPECT_TRUE(names_in(target_).empty());
}

TEST_F(Download, AMissingListIsTheServersAnswer) {
    auto installed = tools::download_ffmpeg(target_, record_progress(), never, stand_in_.source());
    ASSERT_FALSE(installed.has_value());
    // The checksum list is fetched first, so it is the file named in the error.
    EXPECT_EQ(installed.error().message,
              "Could not download " + stand_in_.base() + "/checksums.sha256: The requested URL returned error: 404");
}

TEST_F(Download, SizesAreBounded) {
    std::string program = real_ffmpeg();
    stand_in_.publish({{"bin/ffmpeg", program}, {"padding", base::random_token(200000)}});
    uint64_t archive_size = fs::file_size(stand_in_.site() / tools::ffmpeg_asset_name());

    // An announced length can be compared with the limit beforehand, while without one the bytes
    // have to be counted as they come. Both must end in the same message. One byte under the real
    // size is the largest limit that still has to fail.
    for (std::string_view prefix : {"", "/no-length"}) {
        tools::ReleaseSource source = stand_in_.source(prefix);
        source.max_archive_bytes = archive_size - 1;
        auto installed = tools::download_ffmpeg(target_, record_progress(), never, source);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().message,
                  "Could not download " + source.base_address + "/ffmpeg-master-latest-linux64-gpl.zip: the file is "
                  "larger than " + std::to_string(archive_size - 1) + " bytes");
        EXPECT_TRUE(names_in(target_).empty());
    }

    // A new source brings back the default archive limit, so this failure comes from the unpacked
    // program's size alone.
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
    const std::string asset = "ffmpeg-master-latest-linux64-gpl.zip";
    // Two spaces part digest and name; one isn't enough. Blanks and a carriage return after the
    // name are dropped, but one before the digest stays, so " abc" comes back with its blank. The
    // digest's length and letters aren't judged, the name must match in full and in letter case,
    // and of two matching lines the first wins.
    const Case cases[] = {
        {"abc  " + asset + "\n", "abc"},
        {"ABC  " + asset + "\r\n", "ABC"},
        {"abc  " + asset + "   ", "abc"},
        {"abc " + asset + "\n", std::nullopt},
        {"x  other.zip\nabc  " + asset + "\ndef  " + asset + "\n", "abc"},
        {" abc  " + asset, " abc"},
        {"abc  " + asset + ".sig\n", std::nullopt},
        {"abc  FFMPEG-master-latest-linux64-gpl.zip\n", std::nullopt},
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
    // The word is found in any letter case and anywhere in the text; an empty error is no
    // certificate problem and comes back empty.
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

TEST(DownloadNames, TheAssetIsTheLinuxBuild) {
    // The tests above write this name out in their lists and expected messages, so a new name has
    // to be changed there as well.
    EXPECT_EQ(tools::ffmpeg_asset_name(), "ffmpeg-master-latest-linux64-gpl.zip");
}
