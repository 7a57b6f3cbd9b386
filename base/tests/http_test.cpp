// The HTTP client against a real peer: a small Python HTTP server on a loopback port (see
// data/http_peer.py). Certificates and HTTPS are the callers' tests' part: the ffmpeg
// download, the self-update and the gateway client each meet an HTTPS stand-in.

#include "base/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "base/json_value.hpp"
#include "base/process.hpp"

namespace {

using base::http::Ending;
using base::http::Method;
using base::http::Protocols;
using ::testing::Contains;
using ::testing::Not;

// Each test gets a server process of its own, started in SetUp and ended in TearDown. The server
// prints its port on the first line of its output, and origin_ is built from that.
class HttpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        auto spawned = base::Process::spawn({.program = "/usr/bin/python3",
                                             .arguments = {std::string(TEST_DATA_DIR) + "/http_peer.py"},
                                             .output = base::Stdio::Pipe,
                                             .errors = base::Stdio::Inherit});
        ASSERT_TRUE(spawned.has_value());
        peer_ = std::move(*spawned);
        // The read waits until the server has printed its port. Taking one byte at a time leaves
        // alone whatever follows the newline; if the server ends without printing, the line stays
        // empty and the assertion reports it.
        std::string line;
        char c;
        while (::read(peer_.output_fd(), &c, 1) == 1 && c != '\n') line += c;
        ASSERT_FALSE(line.empty()) << "the peer did not start";
        origin_ = "http://127.0.0.1:" + line;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no process to stop. The wait
        // after the signal collects the child, so it doesn't stay behind as a zombie.
        if (peer_.pid() > 0) {
            peer_.kill(SIGTERM);
            (void)peer_.wait();
        }
    }

    // The request with its body collected.
    struct Got {
        base::http::Outcome outcome;
        std::string body;
    };
    // Completes a request and performs it: url comes in as a path and goes out with the origin
    // before it. The callback refers to the local got, which is fine because perform has returned
    // before got does.
    Got get(base::http::Request request) {
        Got got;
        // A test that brings its own on_body sees the pieces itself, and body stays empty in the
        // result.
        if (!request.on_body)
            request.on_body = [&](std::string_view piece) {
                got.body += piece;
                return true;
            };
        request.protocols = Protocols::HttpOrHttps;  // the peer speaks plain HTTP
        request.url = origin_ + request.url;
        got.outcome = base::http::perform(request);
        return got;
    }

    base::Process peer_;
    std::string origin_;
};

// The /echo answer is JSON that lists the request's headers as "Name: value" strings in the order
// they arrived. A text that doesn't parse gives an empty list.
std::vector<std::string> header_lines(const std::string& echo) {
    std::vector<std::string> lines;
    auto parsed = base::json::parse(echo);
    if (!parsed) return lines;
    if (const base::json::Value* headers = parsed->find("headers"))
        for (const auto& line : headers->as_array()) lines.push_back(line.as_string());
    return lines;
}

// A header with an empty value is left out of the request altogether, not sent without a value.
// The two X- headers stand around the others to show that the order is kept.
TEST_F(HttpPeer, HeadersGoInOrderAndAnEmptyOneIsNotSent) {
    std::string sent = "hello";
    Got got = get({.url = "/echo",
                   .method = Method::Post,
                   .headers = {{"X-One", "1"}, {"Expect", ""}, {"Content-Type", "text/plain"}, {"X-Two", "2"}},
                   .body = sent,
                   .user_agent = "agent/1"});
    ASSERT_TRUE(got.outcome.complete()) << got.outcome.error;
    EXPECT_EQ(got.outcome.status, 200);
    EXPECT_TRUE(got.outcome.error.empty());
    auto echo = base::json::parse(got.body).value();
    EXPECT_EQ(*echo.string_at("method"), "POST");
    EXPECT_EQ(*echo.string_at("body"), "hello");
    auto lines = header_lines(got.body);
    EXPECT_THAT(lines, Contains("User-Agent: agent/1"));
    EXPECT_THAT(lines, Contains("Content-Type: text/plain"));
    EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("Expect"))));
    // The order is compared by position, so other headers may stand between the two.
    auto one = std::find(lines.begin(), lines.end(), "X-One: 1");
    auto two = std::find(lines.begin(), lines.end(), "X-Two: 2");
    ASSERT_NE(one, lines.end());
    ASSERT_NE(two, lines.end());
    EXPECT_LT(one, two);
}

TEST_F(HttpPeer, MethodsAndBodies) {
    // The method and the body are independent of each other: a GET may carry a body and stays a
    // GET, and a POST may go without one.
    struct Case {
        Method method;
        std::optional<std::string_view> body;
        std::string method_seen, body_seen;
    } cases[] = {
        {Method::Get, std::nullopt, "GET", ""},
        {Method::Get, "asked", "GET", "asked"},
        {Method::Post, std::nullopt, "POST", ""},
        {Method::Post, "posted", "POST", "posted"},
    };
    for (const Case& c : cases) {
        Got got = get({.url = "/echo", .method = c.method, .body = c.body});
        ASSERT_TRUE(got.outcome.complete()) << got.outcome.error;
        auto echo = base::json::parse(got.body).value();
        EXPECT_EQ(*echo.string_at("method"), c.method_seen);
        EXPECT_EQ(*echo.string_at("body"), c.body_seen);
        // Without a User-Agent of the request's own, none is sent.
        EXPECT_THAT(header_lines(got.body), Not(Contains(::testing::StartsWith("User-Agent"))));
    }
}

TEST_F(HttpPeer, RedirectsAreFollowedUpToTheLimit) {
    // /hops/3 redirects three times before it answers "arrived". A limit of 0 means don't follow,
    // so the 302 itself is the complete answer; a limit of 2 that is exceeded is a failure, with
    // the status of the last redirect kept.
    struct Case {
        std::string url;
        long max_redirects;
        Ending ending;
        long status;
        std::string body;
    } cases[] = {
        {"/hops/1", 0, Ending::Complete, 302, ""},
        {"/hops/3", 10, Ending::Complete, 200, "arrived"},
        {"/hops/3", 2, Ending::Failed, 302, ""},
    };
    for (const Case& c : cases) {
        Got got = get({.url = c.url, .max_redirects = c.max_redirects});
        EXPECT_EQ(got.outcome.ending, c.ending) << c.url << " " << c.max_redirects;
        EXPECT_EQ(got.outcome.status, c.status) << c.url << " " << c.max_redirects;
        EXPECT_EQ(got.body, c.body) << c.url << " " << c.max_redirects;
    }
}

// By default a 503 is a complete exchange and its body is delivered. With fail_on_http_error the
// ending changes, on_body gets nothing, and the error text carries the status.
TEST_F(HttpPeer, AnErrorStatusIsAnAnswerUnlessAskedOtherwise) {
    Got answered = get({.url = "/status/503"});
    EXPECT_EQ(answered.outcome.ending, Ending::Complete);
    EXPECT_EQ(answered.outcome.status, 503);
    EXPECT_EQ(answered.body, "status 503");

    Got failed = get({.url = "/status/503", .fail_on_http_error = true});
    EXPECT_EQ(failed.outcome.ending, Ending::HttpError);
    EXPECT_EQ(failed.outcome.status, 503);
    EXPECT_EQ(failed.body, "");
    EXPECT_THAT(failed.outcome.error, ::testing::HasSubstr("503"));
}

// The callbacks differ in sense: on_body and on_header return false to stop, should_stop returns
// true.
TEST_F(HttpPeer, TheRequestsOwnCallbacksStopIt) {
    // The status is known although the request was stopped, because the headers came before the
    // first piece of the body.
    Got by_body = get({.url = "/bytes/100000", .on_body = [](std::string_view) { return false; }});
    EXPECT_EQ(by_body.outcome.ending, Ending::Stopped);
    EXPECT_EQ(by_body.outcome.status, 200);
    EXPECT_FALSE(by_body.outcome.error.empty());

    std::vector<std::string> seen;
    // The status line is passed to on_header as well, as the first line. Stopping at
    // Content-Length ends the transfer before the body, so nothing is collected.
    Got by_header = get({.url = "/bytes/10", .on_header = [&](std::string_view line) {
                             seen.emplace_back(line);
                             return !line.starts_with("Content-Length");
                         }});
    EXPECT_EQ(by_header.outcome.ending, Ending::Stopped);
    EXPECT_EQ(by_header.body, "");
    ASSERT_FALSE(seen.empty());
    EXPECT_THAT(seen.front(), ::testing::StartsWith("HTTP/1.1 200"));

    // Asked while the peer sends nothing.
    Got by_tick = get({.url = "/silent", .should_stop = [] { return true; }});
    EXPECT_EQ(by_tick.outcome.ending, Ending::Stopped);

    // An exception from a callback must not leave perform; it ends the request in the same way as
    // returning false.
    Got throwing = get({.url = "/bytes/10", .on_body = [](std::string_view) -> bool { throw std::bad_alloc(); }});
    EXPECT_EQ(throwing.outcome.ending, Ending::Stopped);
}

// /silent sends its status and then nothing more, which is why the first request still reports
// 200. That one runs into the limit of 200 ms on the whole exchange; the second sets no such limit
// and ends because less than a byte a second arrives for one second.
TEST_F(HttpPeer, ASilentPeerRunsIntoTheTimeOuts) {
    Got whole = get({.url = "/silent", .total_timeout = std::chrono::milliseconds(200)});
    EXPECT_EQ(whole.outcome.ending, Ending::TimedOut);
    EXPECT_EQ(whole.outcome.status, 200);
    Got slow = get({.url = "/silent", .low_speed_bytes = 1, .low_speed_time = std::chrono::seconds(1)});
    EXPECT_EQ(slow.outcome.ending, Ending::TimedOut);
}

TEST_F(HttpPeer, OnlyTheProtocolsAskedForAreSpoken) {
    // Calls perform directly because get() would allow plain HTTP. The request is refused before
    // any answer, so the status stays 0.
    base::http::Outcome refused = base::http::perform({.url = origin_ + "/echo", .protocols = Protocols::Https});
    EXPECT_EQ(refused.ending, Ending::Failed);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
}

// Stands outside the fixture, since it needs a port with no server behind it.
TEST(Http, NobodyListening) {
    int port;
    {
        // A port that was just free and is closed again.
        auto peer = base::Process::spawn({.program = "/usr/bin/python3",
                                          .arguments = {"-c", "import socket; s = socket.socket(); "
                                                              "s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"}});
        ASSERT_TRUE(peer.has_value());
        std::string line;
        char c;
        while (::read(peer->output_fd(), &c, 1) == 1 && c != '\n') line += c;
        (void)peer->wait();
        // The script has ended by now, and its socket is closed with it. stoi throws if the script
        // printed no number.
        port = std::stoi(line);
    }
    base::http::Outcome outcome = base::http::perform(
        {.url = "http://127.0.0.1:" + std::to_string(port) + "/", .protocols = Protocols::HttpOrHttps});
    EXPECT_EQ(outcome.ending, Ending::Failed);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.error.empty());
}

}  // namespace
