// The kit's HTTP function against a local stand-in of the maker's services.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "app/shell/kit_http.hpp"
#include "shellworks/tests/support/kit_stand_in.hpp"

using namespace std::chrono_literals;
using shellworks::HttpAnswer;
using shellworks::HttpMethod;
using shellworks::KitHttpRequest;
using shellworks::testing::KitStandIn;
using vesperlark::shell::kit_http_call;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// Blocks until the operation ends. Two optionals are nested here: the outer one says whether the
// operation gave a value at all, the inner one whether the request got an answer. A missing outer
// value is recorded as a failure and then returned as nothing, so the calling test goes on.
std::optional<HttpAnswer> call(KitHttpRequest request) {
    auto pending = kit_http_call(std::move(request));
    auto answer = pending->recv();
    EXPECT_TRUE(answer.has_value()) << "the pending operation gives exactly one value";
    return answer ? *answer : std::nullopt;
}

// Host and Accept are dropped by exact name and the rest keep the order in which they arrived, so
// a test can compare order without depending on the server's port.
std::vector<std::pair<std::string, std::string>> headers_after_host(const shellworks::testing::LoggedRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : r.headers)
        if (h.first != "Host" && h.first != "Accept") out.push_back(h);
    return out;
}

// A loopback port that nobody listens on.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address starts zeroed, and its port stays 0, which makes bind pick a free port;
    // getsockname then reads back which one. As listen isn't called, a connection to that port is
    // refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the size of the buffer and overwrites it with the size used, so it
    // has to be set first.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(KitHttp, AGetSendsTheUserAgentThenEachHeaderInOrder) {
    KitStandIn site;
    site.put("/downloads/vesperlark/latest/latest.json", R"({"version":"0.1.65"})");
    auto answer = call({.url = site.url("/downloads/vesperlark/latest/latest.json"),
                        .user_agent = "vesperlark/0.1.64 (updater)",
                        .headers = {{"X-First", "1"}, {"X-Second", "two"}},
                        .timeout = 5s});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (HttpAnswer{200, R"({"version":"0.1.65"})"}));
    auto logged = site.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].user_agent, "vesperlark/0.1.64 (updater)");
    // ElementsAre wants exactly these three in this order, so an extra header or a swapped pair
    // fails too.
    EXPECT_THAT(headers_after_host(logged[0]), ElementsAre(Pair("User-Agent", "vesperlark/0.1.64 (updater)"),
                                                           Pair("X-First", "1"), Pair("X-Second", "two")));
    EXPECT_FALSE(logged[0].body.has_value());
}

TEST(KitHttp, APostWithABodySendsItAsJson) {
    KitStandIn site;
    site.put("/v1/echo", "ok");
    auto answer = call({.url = site.url("/v1/echo"),
                        .user_agent = "vesperlark/0.1.64 (test)",
                        .body = R"({"a":1})",
                        .timeout = 5s,
                        .method = HttpMethod::Post});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "ok");
    auto logged = site.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].body, R"({"a":1})");
    // Contains rather than an exact list, because a request with a body carries further headers,
    // such as its length.
    EXPECT_THAT(headers_after_host(logged[0]),
                ::testing::Contains(Pair("Content-Type", "application/json")));

    // Without a body no content type goes out.
    ASSERT_TRUE(call({.url = site.url("/v1/echo"), .user_agent = "u", .timeout = 5s, .method = HttpMethod::Post}));
    // The log is read again because the earlier copy holds just the first request; the one without
    // a body is then at index 1.
    logged = site.requests();
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& h : logged[1].headers) EXPECT_NE(h.first, "Content-Type");
}

TEST(KitHttp, TheStatusIsGivenBackWhateverItIs) {
    KitStandIn site;
    struct Case {
        int status;
        std::string body;
    };
    // The two 404 cases show that a body is kept for an error status as well. 299 and 300 lie on
    // either side of the edge of the success range, where a check on the status would show.
    for (const Case& c : std::vector<Case>{{404, ""}, {404, "missing"}, {299, "edge"}, {300, "x"}, {500, "{}"}}) {
        // The body's length goes into the path to keep equal statuses apart: the two 404 cases
        // become /s404/0 and /s404/7.
        std::string path = "/s" + std::to_string(c.status) + "/" + std::to_string(c.body.size());
        site.put(path, c.body);
        site.status(path, c.status);
        auto answer = call({.url = site.url(path), .user_agent = "u", .timeout = 5s});
        ASSERT_TRUE(answer.has_value()) << c.status;
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
    }
    // A path with no file answers 404 with an empty body.
    EXPECT_EQ(call({.url = site.url("/nothing/here"), .user_agent = "u", .timeout = 5s}), (HttpAnswer{404, ""}));
}

TEST(KitHttp, FailuresAreNothing) {
    KitStandIn site;
    site.put("/slow", "late");
    // Three times the 500 ms that the time-out case allows, so that request ends before the answer
    // is sent.
    site.delay("/slow", 1.5);
    // The length is given because the third byte is zero: without it the string would end after
    // two bytes. 0xff can't occur in UTF-8, so the body isn't text.
    site.put("/binary", std::string("\xff\xfe\x00\x01", 4));
    // Its certificate comes from a test authority that the request below doesn't name, so the
    // handshake fails although the path exists.
    KitStandIn secure(KitStandIn::Scheme::Https);
    secure.put("/v1/regions", "{}");
    struct Case {
        const char* what;
        KitHttpRequest request;
    };
    // Each request has one thing wrong with it. The header cases use a path that exists, and X-B
    // is the name that would turn up in the log if a line break split a value into two headers.
    std::vector<Case> cases = {
        {"a time-out", {.url = site.url("/slow"), .user_agent = "u", .timeout = 500ms}},
        {"nobody listening",
         {.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", .user_agent = "u", .timeout = 5s}},
        {"a body that is not text", {.url = site.url("/binary"), .user_agent = "u", .timeout = 5s}},
        {"a certificate this computer doesn't trust", {.url = secure.url("/v1/regions"), .user_agent = "u", .timeout = 5s}},
        {"no address", {.url = "", .user_agent = "u", .timeout = 5s}},
        {"another scheme", {.url = "file:///etc/hostname", .user_agent = "u", .timeout = 5s}},
        {"a header value with a line break",
         {.url = site.url("/binary"), .user_agent = "u", .headers = {{"X-A", "1\r\nX-B: 2"}}, .timeout = 5s}},
        {"a user agent with a line break", {.url = site.url("/binary"), .user_agent = "u\nX-B: 2", .timeout = 5s}},
    };
    // Failures give no status or reason, so the case's text is what tells them apart in the
    // output.
    for (auto& c : cases) EXPECT_EQ(call(c.request), std::nullopt) << c.what;
    // The refused headers never went out; the slow and the binary ones did.
    auto logged = site.wait_for_requests(2);
    for (const auto& r : logged)
        for (const auto& h : r.headers) EXPECT_NE(h.first, "X-B") << r.path;
}

TEST(KitHttp, TheCallerNeverWaitsForTheNetwork) {
    KitStandIn site;
    site.put("/slow", "late");
    site.delay("/slow", 1);
    std::vector<shellworks::HttpPending> pending;
    // If a call waited for its answer, this loop would take about eight seconds and the early
    // answers would be there by the time of the check below. The 10 s time-out is well above the 1
    // s delay, so it plays no part.
    for (int i = 0; i < 8; ++i) pending.push_back(kit_http_call({.url = site.url("/slow"), .user_agent = "u", .timeout = 10s}));
    // Every call came back at once with its operation; none of the answers can be there yet.
    for (auto& p : pending) EXPECT_FALSE(p->try_recv().has_value());
    // The operations are still usable after the empty try_recv, and each gives its own full
    // answer.
    for (auto& p : pending) {
        auto answer = p->recv();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, (HttpAnswer{200, "late"}));
    }
    // Eight requests in the log show that equal calls aren't merged into one.
    EXPECT_EQ(site.wait_for_requests(8).size(), 8u);
}
