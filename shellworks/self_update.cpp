/*
 * Downloads an update into a fresh temporary folder, checks its digest and signature, and hands it
 * to a shell script that installs it once this process has ended. download_and_install drives the
 * steps in order: fetch streams through on_body into a file or a string, map_file exposes the
 * file's bytes to both checks, and the script gets its paths and the digest through environment
 * variables. The record file links two runs: the version is written before the script starts, the
 * script appends a sentence on failure, and pending_update_message reads both at a later start.
 */
#include "shellworks/self_update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/crypto.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/http.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/http.hpp"
#include "shellworks/kit_settings.hpp"

namespace fs = std::filesystem;
namespace http = base::http;

namespace shellworks {
namespace {

// Bounds the signature text held in memory; a longer body stops the transfer and sets
// Transfer::too_large.
constexpr uint64_t max_signature_bytes = 4096;

using base::Fd;

// One file's bytes, mapped read-only: the digest and the signature are checked over the
// very same bytes.
struct Mapping {
    const char* data = nullptr;
    size_t size = 0;
    Mapping() = default;
    // Not copyable, because two owners would unmap the same pages twice.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data) ::munmap(const_cast<char*>(data), size);
    }
    // An empty file leaves data null; the view then points at a literal, so the checks get a valid
    // pointer with size 0.
    std::string_view bytes() const { return {data ? data : "", size}; }
};

// Returns the error text, empty on success. The mapping is stored in out only after mmap
// succeeded, so the destructor never unmaps MAP_FAILED.
std::string map_file(int fd, Mapping& out) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return base::os_error_text(errno);
    // mmap refuses a length of zero, so an empty file stays unmapped and still counts as success.
    if (st.st_size == 0) return {};
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return base::os_error_text(errno);
    out.data = static_cast<const char*>(p);
    out.size = static_cast<size_t>(st.st_size);
    return {};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The version as a piece of a folder name: it comes from the manifest, so anything but
// letters, digits, ".", "-" and "+" becomes "_" and no separator can reach the path.
std::string name_piece(std::string_view version) {
    // Works byte by byte: "1.2/../3" becomes "1.2_.._3", and a two-byte UTF-8 letter becomes two
    // underscores.
    std::string out;
    for (char c : version) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '+';
        out += plain ? c : '_';
    }
    return out;
}

// Folders of earlier attempts at the same version: ours alone, never a link.
void remove_leftovers(const fs::path& temp, std::string_view prefix) {
    std::error_code ec;
    fs::directory_iterator it(temp, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::string name = it->path().filename().string();
        // mkdtemp replaces six X characters, so the length must be exactly six more than the
        // prefix. For the prefix "app-update-1.2-" this passes over "app-update-1.2-beta-AbC123",
        // which belongs to another version and is 11 longer.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// State of one download, kept across the attempts of fetch. When text is set it takes the body and
// fd is not used; limit applies to text alone.
struct Transfer {
    int fd = -1;                // the body goes to this file, or
    std::string* text = nullptr;  // into this text, up to `limit`
    uint64_t limit = 0;
    uint64_t received = 0;
    bool too_large = false;
    std::string write_error;
    const StageReport* report = nullptr;
};

// Returns false to stop the transfer. The received count rises only once the whole piece is
// stored, so a report never runs ahead of what was written.
bool on_body(Transfer& t, std::string_view piece) {
    size_t n = piece.size();
    if (t.text) {
        // Tested before appending: with a limit of 4096 and 4000 bytes received, a piece of 97 is
        // refused whole.
        if (t.received + n > t.limit) {
            t.too_large = true;
            return false;
        }
        t.text->append(piece);
    } else {
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
        // from done until the piece is complete.
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(t.fd, piece.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                t.write_error = base::os_error_text(errno);
                return false;
            }
            done += static_cast<size_t>(w);
        }
    }
    t.received += n;
    // Two tests, because the signature's transfer has no report pointer and the function the
    // caller passed may itself be empty.
    if (t.report && *t.report) (*t.report)(InstallStage::downloading(t.received));
    return true;
}

struct Fetched {
    std::string error;  // empty on success
    long status = 0;
};

// One GET over HTTPS only, redirects included, with the certificate checked; what a failed
// attempt wrote is dropped before the next of up to two retries of a passing failure.
Fetched fetch(const std::string& url, Transfer& transfer, const std::string& agent, const KitSettings& settings) {
    for (int attempt = 0;; ++attempt) {
        http::Outcome got = http::perform({.url = url,
                                           .protocols = http::Protocols::Https,
                                           .user_agent = agent,
                                           .max_redirects = 10,
                                           .fail_on_http_error = true,
                                           .ca_file = settings.update_ca_file,
                                           .connect_timeout = std::chrono::seconds(15),
                                           .on_body = [&](std::string_view p) { return on_body(transfer, p); }});
        if (got.complete()) return {"", got.status};
        Fetched out{got.error, got.status};
        if (got.ending == http::Ending::NotStarted) return {got.error, 0};
        // A failed write to the file replaces the transfer's own error, since it names the cause,
        // such as a full disk.
        if (!transfer.write_error.empty()) out.error = transfer.write_error;
        // A timeout or one of these statuses may clear up by itself; a 404, for example, is
        // returned at once.
        bool passing = got.ending == http::Ending::TimedOut ||
                       (got.ending == http::Ending::HttpError &&
                        (out.status == 408 || out.status == 429 || out.status == 500 || out.status == 502 ||
                         out.status == 503 || out.status == 504));
        // attempt counts from 0, so there are at most three tries. A body over the limit is not
        // asked for again.
        if (!passing || attempt == 2 || transfer.too_large) return out;
        // Waits 1 second after the first try and 2 after the second.
        std::this_thread::sleep_for(std::chrono::seconds(1 << attempt));
        transfer.received = 0;
        if (transfer.text) transfer.text->clear();
        // Both calls are needed: after truncating alone, the offset would stay at the old end and
        // the next write would leave a gap of zeros before the new body.
        if (transfer.fd >= 0 && (::ftruncate(transfer.fd, 0) != 0 || ::lseek(transfer.fd, 0, SEEK_SET) != 0))
            return {base::os_error_text(errno), 0};
    }
}

// Compares whole path components, so "/optical/x" is not inside "/opt". Normalizing first resolves
// ".." in the text, so "/usr/../home/x" is not inside "/usr"; symbolic links are not followed.
bool inside(const fs::path& program, const fs::path& folder) {
    auto p = program.lexically_normal();
    auto f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

std::string scope_of(const fs::path& program) {
    for (const char* folder : {"/usr", "/opt"})
        if (inside(program, folder)) return "--all-users";
    return "--current-user";
}

// The wait is bounded at 600 turns of 0.1 seconds, about a minute. sha256sum reads standard input,
// so its output holds no file path and "set --" leaves the digest in $1. A shell reports 126 for a
// command it can't execute and 127 for one it can't find, hence their own sentence. Whatever the
// outcome, the folder is removed and the program started again.
constexpr std::string_view script = R"sh(
i=0
while kill -0 "$KIT_PID" 2>/dev/null && [ "$i" -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
set -- $(sha256sum < "$KIT_SETUP" 2>/dev/null)
if [ "${1:-}" != "$KIT_SHA256" ]; then
  printf '%s\n' 'the downloaded setup changed after it was checked' >> "$KIT_RECORD"
else
  "$KIT_SETUP" --silent --no-restart "$KIT_SCOPE" </dev/null >/dev/null 2>&1
  code=$?
  if [ "$code" -eq 126 ] || [ "$code" -eq 127 ]; then
    printf '%s\n' "the system didn't let the setup start (the temporary folder may not allow running programs)" >> "$KIT_RECORD"
  elif [ "$code" -ne 0 ]; then
    printf '%s\n' "the setup stopped with code $code" >> "$KIT_RECORD"
  fi
fi
rm -rf -- "$KIT_DIR"
exec "$KIT_APP" </dev/null >/dev/null 2>&1
)sh";

}  // namespace

std::string_view install_script() { return script; }

std::string signature_address(std::string_view url) {
    // A fragment is kept behind the suffix just like a query; with neither, ".sig" goes at the
    // very end.
    size_t end = url.find_first_of("?#");
    if (end == std::string_view::npos) end = url.size();
    return std::string(url.substr(0, end)) + ".sig" + std::string(url.substr(end));
}

std::optional<fs::path> update_record_path() {
    const AppIdentity* app = registered_app();
    if (!app) return std::nullopt;
    auto folder = platform::local_data_folder();
    if (!folder) return std::nullopt;
    return *folder / "quorvane" / "updates" / (std::string(app->id) + ".txt");
}

std::optional<std::string> pending_update_message() {
    auto path = update_record_path();
    if (!path) return std::nullopt;
    // Read at every start: a FIFO or a device there must not hold the window or be read for ever.
    auto text = base::read_regular_file(*path, 64 * 1024);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    std::error_code ec;
    // Deleted before its lines are judged, so a malformed or outdated record isn't read again at
    // the next start.
    fs::remove(*path, ec);
    const AppIdentity* app = registered_app();
    if (!app) return std::nullopt;
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = base::trim(rest.substr(0, end));
        if (!line.empty()) lines.push_back(line);
        // The last line may lack its newline; then everything left is consumed, which ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (lines.empty()) return std::nullopt;
    auto recorded = parse_version(lines[0]);
    auto running = parse_version(app->version);
    if (!recorded || !running) return std::nullopt;
    // Reaching the recorded version counts as success, even if a failure sentence follows it: with
    // 2.1 recorded, running 2.1 gives no message and running 2.0 gives one.
    if (!(*running < *recorded)) return std::nullopt;
    if (lines.size() > 1) return std::string(lines[1]);
    return "the update didn't finish after the app quit";
}

base::Result<void> download_and_install(const AvailableUpdate& update, const StageReport& report) {
    auto tell = [&](InstallStage stage) {
        if (report) report(stage);
    };
    auto program = updatable_exe(update.url);
    if (!program) return base::fail("this copy can't update itself");
    const AppIdentity* app = registered_app();
    if (!app) return base::fail("the app isn't named");
    // A local copy, so both downloads and the signature check work with the same settings.
    const KitSettings settings = kit_settings();

    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    std::string prefix = std::string(app->id) + "-update-" + name_piece(update.version) + "-";
    // Must come before mkdtemp, because the new folder's name would match the same prefix and
    // length.
    remove_leftovers(temp, prefix);
    std::string pattern = (temp / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen characters into pattern itself, which afterwards holds the real
    // folder's path.
    if (!::mkdtemp(pattern.data()))
        return base::fail("couldn't make " + pattern + ": " + base::os_error_text(errno));
    const fs::path folder = pattern;
    // Removes the folder with whatever was downloaded, then returns the sentence as the failure.
    auto give_up = [&](std::string sentence) -> base::Result<void> {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return base::fail(std::move(sentence));
    };

    tell(InstallStage::downloading(0));
    const fs::path setup = folder / download_file_name(update.url);
    // O_EXCL and O_NOFOLLOW refuse a name that already exists or is a link. The descriptor is
    // opened for reading too because the same one is mapped later, and mode 0600 keeps the file
    // from being executable until the checks have passed.
    Fd file(::open(setup.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) return give_up("the download failed (" + base::os_error_text(errno) + ")");
    const std::string agent = user_agent(*app, "update");
    Transfer transfer{.fd = file.fd, .report = &report};
    Fetched got = fetch(update.url, transfer, agent, settings);
    if (!got.error.empty()) {
        std::string reason(base::trim(got.error));
        while (reason.starts_with("curl: ")) reason.erase(0, 6);
        return give_up(reason.empty() ? "the download failed" : "the download failed (" + reason + ")");
    }

    tell(InstallStage::checking());
    Mapping mapped;
    // Maps the open descriptor instead of opening the path again, so what is checked is the very
    // file that was written.
    if (std::string failed = map_file(file.fd, mapped); !failed.empty())
        return give_up("couldn't read the download: " + failed);
    const std::string digest = base::sha256_hex(mapped.bytes());
    // The published digest may have capitals or white space around it; both are evened out before
    // comparing.
    if (digest != ascii_lower(base::trim(update.sha256)))
        return give_up("the download doesn't match the published digest");

    if (base::trim(settings.update_public_key).empty())
        return give_up("there's no key to check the new version's signature with");
    std::string signature;
    Transfer signature_transfer{.text = &signature, .limit = max_signature_bytes};
    Fetched signed_by = fetch(signature_address(update.url), signature_transfer, agent, settings);
    // Tested before the error text, so that an oversized body gets this sentence and not the one
    // for a failed download.
    if (signature_transfer.too_large) return give_up("the new version is signed by someone else");
    if (!signed_by.error.empty()) {
        // These statuses say that no signature is there; other failures are told apart as a
        // download problem.
        if (signed_by.status == 404 || signed_by.status == 410) return give_up("the new version isn't signed");
        return give_up("the new version's signature couldn't be downloaded (" + signed_by.error + ")");
    }
    auto verified = base::verify_ed25519(settings.update_public_key, mapped.bytes(), signature);
    // The outer result fails when the key can't be used; the bool inside it says whether the
    // signature matches.
    if (!verified) return give_up("the key for the new version's signature can't be read");
    if (!*verified) return give_up("the new version is signed by someone else");

    tell(InstallStage::installing());
    // From here the file is only read and run, by us alone.
    if (::fchmod(file.fd, 0500) != 0) return give_up("couldn't read the download: " + base::os_error_text(errno));
    ::close(file.fd);
    // Marks the descriptor as given up, so that its number isn't closed a second time.
    file.fd = -1;

    // Stands in when no record can be written in the data folder: the script still needs a file to
    // append to, and this one disappears with the folder.
    fs::path record = folder / "result";
    bool record_written = false;
    if (auto path = update_record_path()) {
        std::error_code ignored;
        fs::create_directories(path->parent_path(), ignored);
        if (base::write_file(*path, update.version + "\n")) {
            record = *path;
            record_written = true;
        }
    }

    // Paths travel as environment variables and not inside the script's text, so spaces or quotes
    // in them are never parsed as shell code. KIT_SHA256 is the digest computed above from the
    // checked bytes.
    auto started = base::Process::spawn({.program = "/bin/sh",
                                         .arguments = {"-c", std::string(script)},
                                         .input = base::Stdio::Null,
                                         .output = base::Stdio::Null,
                                         .errors = base::Stdio::Null,
                                         .environment = {{"KIT_PID", std::to_string(::getpid())},
                                                         {"KIT_SETUP", setup.string()},
                                                         {"KIT_SHA256", digest},
                                                         {"KIT_SCOPE", scope_of(*program)},
                                                         {"KIT_DIR", folder.string()},
                                                         {"KIT_APP", program->string()},
                                                         {"KIT_RECORD", record.string()}},
                                         .new_session = true});
    if (!started) {
        // No install is under way, so a record left here would make the next start report an
        // unfinished update.
        if (record_written) {
            std::error_code ignored;
            fs::remove(record, ignored);
        }
        return base::fail("couldn't start the install (" + started.error().message + ")");
    }
    // Lets go of the child, which has to outlive this process.
    started->release();
    return {};
}

}  // namespace shellworks
