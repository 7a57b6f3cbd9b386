/*
 * Runs a local web server for one test and reads back what it was asked. Constructing KitStandIn
 * makes a temporary folder, adds certificates for HTTPS and starts the Python script on the
 * folder's site directory. After that the two sides meet in files: put, status and delay write
 * into site, and requests parses the log the script writes. A test therefore publishes first, lets
 * the code under test call url, then reads the log.
 */
#pragma once
// The maker's services for the tests: kit_stand_in.py serving a folder of ours on a loopback
// port of its own, over plain HTTP or over HTTPS with a certificate of a test authority. Every request it answered is read back from its log, User-Agent included.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/https_stand_in.hpp"

namespace shellworks::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(std::string_view tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place and creates the folder, so two calls with one tag get
    // different folders. On failure the test is marked failed but runs on with an empty path.
    char* made = ::mkdtemp(pattern.data());
    if (!made) ADD_FAILURE() << "mkdtemp failed";
    return made ? fs::path(made) : fs::path();
}

inline void run_ok(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    // A failed ASSERT leaves only this function; the calling test runs on unless it checks for a
    // fatal failure itself.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->status.success()) << program << ": " << r->errors;
}

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string user_agent;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

class KitStandIn {
public:
    enum class Scheme { Http, Https };

    explicit KitStandIn(Scheme scheme = Scheme::Http) : scheme_(scheme) {
        root_ = make_temp_dir("kit-stand-in");
        site_ = root_ / "site";
        fs::create_directories(site_);
        // Must come before start, which hands the server the paths of its certificate and key.
        if (scheme == Scheme::Https) base::testing::make_test_certificates(root_, "Kit Test Authority");
        start();
    }
    ~KitStandIn() {
        // The server goes first, so that it isn't using the folder while that is removed. The
        // error code keeps a failed removal from throwing out of the destructor.
        server_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    KitStandIn(const KitStandIn&) = delete;
    KitStandIn& operator=(const KitStandIn&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
    std::string origin() const {
        return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_.port());
    }
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    fs::path ca() const { return root_ / "ca.pem"; }
    fs::path root() const { return root_; }

    // Publishes `content` at `path` ("/downloads/notice.json").
    void put(std::string_view path, std::string_view content) const {
        // The leading slash is dropped because joining an absolute path would discard site_:
        // "/downloads/notice.json" has to become site/downloads/notice.json.
        fs::path file = site_ / std::string(path.substr(path.starts_with('/') ? 1 : 0));
        fs::create_directories(file.parent_path());
        auto written = base::write_file(file, content);
        ASSERT_TRUE(written.has_value()) << written.error().message;
    }
    // "/a.json" with 503 writes "503" to site/a.json.status, beside the content, so
    // remove("/a.json") leaves that file behind.
    void status(std::string_view path, int code) const { put(std::string(path) + ".status", std::to_string(code)); }
    void delay(std::string_view path, double seconds) const { put(std::string(path) + ".delay", std::to_string(seconds)); }
    void remove(std::string_view path) const {
        std::error_code ec;
        fs::remove(site_ / std::string(path.substr(path.starts_with('/') ? 1 : 0)), ec);
    }

    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(root_ / "requests.log");
        for (std::string line; std::getline(in, line);) {
            auto value = base::json::parse(line);
            // A line that doesn't parse is left out, such as a last one the server is still
            // writing.
            if (!value) continue;
            LoggedRequest r;
            auto text = [&](std::string_view key) {
                const std::string* s = value->string_at(key);
                return s ? *s : std::string();
            };
            r.method = text("method");
            r.path = text("path");
            r.user_agent = text("user_agent");
            if (const auto* body = value->string_at("body")) r.body = *body;
            if (const auto* headers = value->find("headers"); headers && headers->is_array())
                for (const auto& pair : headers->as_array())
                    r.headers.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
            out.push_back(std::move(r));
        }
        return out;
    }

    // The requests logged so far, waiting up to `seconds` for at least `count`.
    std::vector<LoggedRequest> wait_for_requests(size_t count, double seconds = 20) const {
        // Polls every 20 ms, 50 rounds to the second, so the default of 20 allows 1000 rounds,
        // plus the time spent reading. When it runs out, the result can be shorter than count, so
        // callers check the size.
        for (int i = 0; i < seconds * 50; ++i) {
            auto logged = requests();
            if (logged.size() >= count) return logged;
            ::usleep(20000);
        }
        return requests();
    }

private:
    void start() {
        std::vector<std::string> arguments = {site_.string(), (root_ / "requests.log").string()};
        if (scheme_ == Scheme::Https) {
            arguments.push_back((root_ / "server.pem").string());
            arguments.push_back((root_ / "server.key").string());
        }
        server_.start(std::string(SOURCE_DIR) + "/shellworks/tests/data/kit_stand_in.py", std::move(arguments));
    }

    Scheme scheme_;
    fs::path root_;
    fs::path site_;
    base::testing::StandInProcess server_;
};

}  // namespace shellworks::testing
