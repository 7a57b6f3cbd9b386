/*
 * Exercises the media server over loopback connections, over socket pairs where a test needs its
 * own deadline, and through media_protocol_respond, which answers without a socket. A path is
 * first registered with media_server_url, which returns a URL holding a fresh token, and requests
 * then find the file by that token. Registrations and the port are shared by the tests in the
 * process, so tests that fetch a file register their own and take the port from a URL. Sockets are
 * read to the end where the test must see that the server closed.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "media_test_support.hpp"
#include "shellworks/media_server.hpp"

using shellworks::MediaRequest;
using shellworks::MediaResponse;
using namespace media_test;

namespace {

// Each call registers the path anew and yields another token, also for a path where no file
// exists. On failure it records the error and returns an empty string, so the calling test goes
// on.
std::string url_of(const std::filesystem::path& path) {
    auto url = shellworks::media_server_url(path);
    EXPECT_TRUE(url.has_value());
    return url.value_or("");
}

std::string token_url_path(const std::string& url) { return url.substr(url.rfind('/')); }

// The complete answer, so comparing with it also proves that no further header or body is sent.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

}  // namespace

TEST(MediaServer, TokensUrlsAndTypes) {
    EXPECT_EQ(shellworks::media_token_of("http://127.0.0.1:5/abc.mp4"), "abc");
    EXPECT_EQ(shellworks::media_token_of("/abc.mov?t=3"), "abc");
    // The dot belongs to the query here. The query must be dropped before the extension is, or the
    // token would come out as "abc?t=3".
    EXPECT_EQ(shellworks::media_token_of("/x/abc?t=3.5"), "abc");
    EXPECT_EQ(shellworks::media_token_of("abc"), "abc");
    EXPECT_EQ(shellworks::media_token_of("/media/abc."), "abc");
    EXPECT_EQ(shellworks::media_token_of("/"), "");
    EXPECT_EQ(shellworks::media_protocol_path("http://127.0.0.1:5/abc.mp4"), "/media/abc.mp4");
    EXPECT_EQ(shellworks::media_protocol_path("abc.mp4"), "/media/abc.mp4");

    // Extensions match in either case, and a name without a known one counts as video/mp4. ".png"
    // is such a name: its only dot is the first character, so nothing stands before an extension.
    struct TypeCase {
        std::string_view path;
        std::string_view type;
    } types[] = {{"a.ogg", "audio/ogg"},     {"a.FLAC", "audio/flac"}, {"a.wav", "audio/wav"},
                 {"a.m4a", "audio/mp4"},     {"a.AAC", "audio/mp4"},   {"song.MP3", "audio/mpeg"},
                 {"a.jpg", "image/jpeg"},    {"a.JPEG", "image/jpeg"}, {"a.png", "image/png"},
                 {"screen.mov", "video/mp4"}, {"a.webm", "video/mp4"}, {"noext", "video/mp4"},
                 {".png", "video/mp4"},      {"a.\xff", "video/mp4"},  {"C:\\Takes\\a\\screen.MOV", "video/mp4"}};
    for (const TypeCase& t : types) EXPECT_EQ(shellworks::media_content_type(t.path), t.type) << t.path;

    // The URL keeps the extension as it is spelled in the path. Where there is none to use,
    // media_server_url ends in .bin and media_server_url_only in .mp4. None of these files needs
    // to exist, since registering does not require it.
    struct UrlCase {
        std::string_view path;
        std::string_view ends;
        std::string_view ends_only;
    } urls[] = {{"C:\\Takes\\a\\screen.MOV", ".MOV", ".MOV"}, {"/t/song.MP3", ".MP3", ".MP3"},
                {"/t/noext", ".bin", ".mp4"},                 {"/t/trailing.", ".bin", ".mp4"},
                {"/t/bad.\xff", ".bin", ".mp4"},              {"/t/.hidden", ".bin", ".mp4"}};
    for (const UrlCase& u : urls) {
        std::string url = url_of(u.path);
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
        EXPECT_TRUE(url.ends_with(u.ends)) << url;
        std::string token(shellworks::media_token_of(url));
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // This forgets the URL registered just above, which does no harm because only its text was
        // needed.
        auto only = shellworks::media_server_url_only(std::string(u.path));
        ASSERT_TRUE(only);
        EXPECT_TRUE(only->ends_with(u.ends_only)) << *only;
    }

    // The same path is registered a thousand times; a repeated token would leave the set smaller
    // than 1000.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(std::string(shellworks::media_token_of(url_of("/t/a.mp4"))));
    EXPECT_EQ(seen.size(), 1000u);
}

// Both ends of a range are inclusive and are clipped to the ten bytes: 5-100 becomes 5-9, which is
// five bytes. A suffix counts from the end, so -3 starts at 10 - 3 = 7, and -30 covers the whole
// file. Of several ranges only the first is served. A header that is present but unusable, such as
// another unit or a reversed range, gives 416 and does not fall back to the whole file.
TEST(MediaServer, EveryRangeCaseThroughCurl) {
    TempDir dir;
    std::string url = url_of(dir.file("ten.mov", "0123456789"));
    struct Case {
        std::string range;
        std::string status;
        std::string content_range;  // empty: no such header
        std::string length;
        std::string body;
    } cases[] = {
        {"", "HTTP/1.1 200 OK", "", "10", "0123456789"},
        {"bytes=0-", "HTTP/1.1 206 Partial Content", "bytes 0-9/10", "10", "0123456789"},
        {"bytes=5-100", "HTTP/1.1 206 Partial Content", "bytes 5-9/10", "5", "56789"},
        {"bytes=-3", "HTTP/1.1 206 Partial Content", "bytes 7-9/10", "3", "789"},
        {"bytes=-30", "HTTP/1.1 206 Partial Content", "bytes 0-9/10", "10", "0123456789"},
        {"bytes= 2 - 4", "HTTP/1.1 206 Partial Content", "bytes 2-4/10", "3", "234"},
        {"bytes=+2-4", "HTTP/1.1 206 Partial Content", "bytes 2-4/10", "3", "234"},
        {"bytes=0-1,4-5", "HTTP/1.1 206 Partial Content", "bytes 0-1/10", "2", "01"},
        {"bytes=9-9", "HTTP/1.1 206 Partial Content", "bytes 9-9/10", "1", "9"},
        {"bytes=-0", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
        {"bytes=10-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
        {"bytes=5-2", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
        {"bytes=-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
        {"Bytes=0-1", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
        {"items=0-1", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", "0", ""},
    };
    for (const Case& c : cases) {
        HttpReply reply = curl(url, c.range);
        SCOPED_TRACE(c.range);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers["Content-Length"], c.length);
        EXPECT_EQ(reply.body, c.body);
        if (c.content_range.empty()) EXPECT_EQ(reply.headers.count("Content-Range"), 0u);
        else EXPECT_EQ(reply.headers["Content-Range"], c.content_range);
        // A 416 answer carries neither a content type nor caching headers, so these are checked on
        // 200 and 206 only.
        if (!c.status.ends_with("Satisfiable")) {
            EXPECT_EQ(reply.headers["Content-Type"], "video/mp4");
            EXPECT_EQ(reply.headers["Accept-Ranges"], "bytes");
            EXPECT_EQ(reply.headers["Cache-Control"], "no-store");
        }
    }
}

// Compares raw bytes, which fixes the order of the headers and the line ends as well as their
// values.
TEST(MediaServer, ExactBytesOfTheAnswers) {
    TempDir dir;
    std::string path = token_url_path(url_of(dir.file("ten.mov", "0123456789")));
    // HEAD gives GET's head without a body, and the connection then serves the next request.
    std::string both = raw_exchange(port_of(url_of(dir.path / "x")),
                                "HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + path +
                                    " HTTP/1.1\r\nrAnGe :  bytes=1-2 \r\n\r\n");
    // The second status line directly follows the blank line of the first answer. That shows HEAD
    // announced ten bytes but sent none, and that the connection stayed open. The second request
    // also shows that header names match in either case and that spaces around the value are
    // dropped.
    EXPECT_EQ(both,
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n"
              "Cache-Control: no-store\r\n\r\n"
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1-2/10\r\nContent-Type: video/mp4\r\n"
              "Accept-Ranges: bytes\r\nContent-Length: 2\r\nCache-Control: no-store\r\n\r\n12");
    // The path x has no file behind it; it is registered just to obtain a URL with the port, which
    // also serves the token above.
    uint16_t port = port_of(url_of(dir.path / "x"));
    // A later Range line replaces an earlier one; a line without colon is ignored.
    EXPECT_EQ(raw_exchange(port, "GET " + path + " HTTP/1.1\r\nRange: bytes=0-0\r\nno colon\r\nRange: bytes=-1\r\n\r\n"),
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-9/10\r\nContent-Type: video/mp4\r\n"
              "Accept-Ranges: bytes\r\nContent-Length: 1\r\nCache-Control: no-store\r\n\r\n9");
    EXPECT_EQ(raw_exchange(port, "GET " + path + " HTTP/1.1\r\nRange: bytes=10-\r\n\r\n"),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0\r\n\r\n");
    // Methods are compared as written.
    for (std::string method : {"POST", "get", "PUT", "OPTIONS"})
        EXPECT_EQ(raw_exchange(port, method + " " + path + " HTTP/1.1\r\n\r\n"), kNotFound) << method;
    // A request line without target, or without anything.
    EXPECT_EQ(raw_exchange(port, "GET\r\n\r\n"), kNotFound);
    // An empty request line is still a complete request and gets its 404, unlike a stream that
    // breaks off before the blank line.
    EXPECT_EQ(raw_exchange(port, "\r\n\r\n"), kNotFound);
    // End of stream inside the headers: no answer.
    EXPECT_EQ(raw_exchange(port, "GET " + path + " HTTP/1.1\r\nRange: bytes=0-"), "");
}

TEST(MediaServer, TargetsFindTheFileByTokenAlone) {
    TempDir dir;
    std::string url = url_of(dir.file("ten.mov", "0123456789"));
    std::string token(shellworks::media_token_of(url));
    std::string base = url.substr(0, url.rfind('/'));
    // Folders before the last slash, the extension and the query play no part in the lookup, so
    // the wrong extension .mp4 finds the .mov file too.
    for (std::string target : {"/" + token, "/" + token + ".mp4", "/" + token + ".mov?t=3", "/any/where/" + token + ".x",
                               "/" + token + "?x=1"}) {
        HttpReply reply = curl(base + target);
        EXPECT_EQ(reply.status, "HTTP/1.1 200 OK") << target;
        EXPECT_EQ(reply.body, "0123456789") << target;
    }
    // Tokens of 31 and 33 characters must fail: the lookup needs the exact token, not a prefix or
    // a part of it.
    for (std::string target : {std::string("/"), "/" + token.substr(1), "/" + token + "0", "/../" + token.substr(0, 31)})
        EXPECT_EQ(curl(base + target).status, "HTTP/1.1 404 Not Found") << target;
}

TEST(MediaServer, OnlyRegisteredFilesAreServed) {
    TempDir dir;
    auto first = dir.file("a.mov", "aaaa");
    std::string a1 = url_of(first);
    std::string a2 = url_of(first);
    EXPECT_NE(a1, a2);
    EXPECT_EQ(curl(a1).body, "aaaa");
    EXPECT_EQ(curl(a2).body, "aaaa");

    // Forgetting works per token, not per file: the second URL for the same file goes on working.
    shellworks::forget_media_url(a1);
    EXPECT_EQ(curl(a1).status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(curl(a2).body, "aaaa");
    shellworks::forget_media_url("http://127.0.0.1:1/unknown.mp4");  // changes nothing
    EXPECT_EQ(curl(a2).body, "aaaa");

    // Registering through the "only" variant drops the earlier registrations, so a2 stops working
    // although nobody forgot it by name.
    auto only = shellworks::media_server_url_only(dir.file("b.mov", "bb"));
    ASSERT_TRUE(only);
    EXPECT_EQ(curl(a2).status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(curl(*only).body, "bb");

    // A file that disappears after registration, and one that never existed.
    std::string gone = url_of(dir.file("gone.mov", "x"));
    // The file is removed after its URL was handed out, so the 404 shows that a request looks at
    // the disk again and does not rely on what was there at registration.
    std::filesystem::remove(dir.path / "gone.mov");
    EXPECT_EQ(curl(gone).status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(curl(url_of(dir.path / "never.mov")).status, "HTTP/1.1 404 Not Found");
    // A folder under a registered name is no file to serve.
    std::filesystem::create_directory(dir.path / "folder.mov");
    EXPECT_EQ(curl(url_of(dir.path / "folder.mov")).status, "HTTP/1.1 404 Not Found");
}

// An empty file has no byte 0, so even "bytes=0-" cannot be satisfied and the total is reported as
// 0. A request without a range still succeeds with an empty body.
TEST(MediaServer, EmptyFilesAndTypesOverHttp) {
    TempDir dir;
    std::string empty = url_of(dir.file("empty.mov", ""));
    HttpReply whole = curl(empty);
    EXPECT_EQ(whole.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(whole.headers["Content-Length"], "0");
    EXPECT_EQ(whole.body, "");
    HttpReply ranged = curl(empty, "bytes=0-");
    EXPECT_EQ(ranged.status, "HTTP/1.1 416 Range Not Satisfiable");
    EXPECT_EQ(ranged.headers["Content-Range"], "bytes */0");

    std::string screen = url_of(dir.file("screen.MOV", "m"));
    EXPECT_TRUE(screen.ends_with(".MOV"));
    EXPECT_EQ(curl(screen).headers["Content-Type"], "video/mp4");
    std::string song = url_of(dir.file("song.MP3", "s"));
    EXPECT_EQ(curl(song).headers["Content-Type"], "audio/mpeg");
    // HEAD reports the file's size of 1 although it sends no body.
    HttpReply head = curl(song, "", "HEAD");
    EXPECT_EQ(head.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.headers["Content-Length"], "1");
}

// The protocol answers differ from those over HTTP: a successful one is 206 even when no range was
// asked for, its headers come in another order, and there is no Cache-Control.
TEST(MediaServer, CustomProtocolAnswers) {
    TempDir dir;
    std::string ten = url_of(dir.file("ten.png", "0123456789"));
    std::string path = shellworks::media_protocol_path(ten);
    auto respond = [](std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return shellworks::media_protocol_respond(MediaRequest{.path = std::move(path), .headers = std::move(headers)});
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Builds the expected headers as an ordered list; comparing vectors fails on a changed order
    // too.
    auto partial = [](std::string_view type, std::string range, std::string length) {
        return Headers{{"Content-Type", std::string(type)},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Range", std::move(range)},
                       {"Content-Length", std::move(length)}};
    };

    MediaResponse whole = respond(path);
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.headers, partial("image/png", "bytes 0-9/10", "10"));
    EXPECT_EQ(whole.body, "0123456789");

    // The header name is in lower case here and capitalised further down; both must be found.
    MediaResponse some = respond(path, {{"range", "bytes=-3"}});
    EXPECT_EQ(some.status, 206);
    EXPECT_EQ(some.headers, partial("image/png", "bytes 7-9/10", "3"));
    EXPECT_EQ(some.body, "789");

    // A Range value with bytes outside visible ASCII counts as none.
    MediaResponse odd = respond(path, {{"Range", "bytes=2-3\x01"}});
    // The whole value is dropped, not just the bad byte: reading "2-3" from it would have given
    // two bytes where ten are expected. A tab, in the next case, is allowed and trimmed.
    EXPECT_EQ(odd.headers, partial("image/png", "bytes 0-9/10", "10"));
    MediaResponse tab = respond(path, {{"Range", "bytes=2-3\t"}});
    EXPECT_EQ(tab.headers, partial("image/png", "bytes 2-3/10", "2"));

    MediaResponse bad = respond(path, {{"Range", "bytes=10-"}});
    EXPECT_EQ(bad.status, 416);
    EXPECT_EQ(bad.headers, (Headers{{"Content-Range", "bytes */10"}}));
    EXPECT_EQ(bad.body, "");

    MediaResponse unknown = respond("/media/00000000000000000000000000000000.mp4");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.headers.empty());
    EXPECT_EQ(unknown.body, "");

    // No range is asked for, yet the answer is 416: a 206 must name a first and a last byte, and
    // an empty file has neither. Over HTTP the same file gives 200.
    MediaResponse empty = respond(shellworks::media_protocol_path(url_of(dir.file("empty.mp3", ""))));
    EXPECT_EQ(empty.status, 416);
    EXPECT_EQ(empty.headers, (Headers{{"Content-Range", "bytes */0"}}));

    std::string gone = url_of(dir.file("gone.mov", "x"));
    std::filesystem::remove(dir.path / "gone.mov");
    EXPECT_EQ(respond(shellworks::media_protocol_path(gone)).status, 404);

    // One answer carries at most 4 MiB; the web view asks for the rest itself.
    std::string big(10000000, '\0');
    // The product alone repeats every 256 bytes. Adding the number of the 4096-byte block shifts
    // the pattern from one block to the next, so data taken from a neighbouring block does not
    // match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    std::string big_url = url_of(dir.file("big.mov", big));
    MediaResponse first = respond(shellworks::media_protocol_path(big_url), {{"Range", "bytes=0-"}});
    // 4 MiB is 4194304 bytes, so a part that starts at 0 ends at offset 4194303. The total still
    // names all 10000000 bytes, which tells the client how much is left to ask for.
    EXPECT_EQ(first.headers, partial("video/mp4", "bytes 0-4194303/10000000", "4194304"));
    EXPECT_EQ(first.body.size(), 4194304u);
    EXPECT_EQ(first.body, big.substr(0, 4194304));
    // From 9000000 only 1000000 bytes remain, less than the cap, so this part runs to the end of
    // the file.
    MediaResponse tail = respond(shellworks::media_protocol_path(big_url), {{"Range", "bytes=9000000-"}});
    EXPECT_EQ(tail.headers, partial("video/mp4", "bytes 9000000-9999999/10000000", "1000000"));
    EXPECT_EQ(tail.body, big.substr(9000000));
    // The same request over TCP streams the whole file.
    HttpReply over_tcp = curl(big_url);
    EXPECT_EQ(over_tcp.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(over_tcp.body, big);
}

TEST(MediaServer, BoundedRequestsCloseTheConnection) {
    TempDir dir;
    std::string url = url_of(dir.file("ten.mov", "0123456789"));
    std::string path = token_url_path(url);
    uint16_t port = port_of(url);
    // The bounds are read from the defaults instead of being repeated as numbers, so the test
    // follows when they change.
    shellworks::MediaServerLimits limits;

    // A request line just inside the bound is read; one byte more closes without answer.
    std::string target = path + "?" + std::string(limits.max_line - path.size() - 16, 'q');
    // The 16 taken off above is "GET " with 4 characters, the question mark with 1, " HTTP/1.1"
    // with 9 and the line end with 2. The bound therefore includes the line end, as the next
    // assertion confirms.
    std::string at_bound = "GET " + target + " HTTP/1.1\r\n";
    ASSERT_EQ(at_bound.size(), limits.max_line);
    EXPECT_TRUE(raw_exchange(port, at_bound + "\r\n").starts_with("HTTP/1.1 200 OK"));
    EXPECT_EQ(raw_exchange(port, "GET " + target + "q HTTP/1.1\r\n\r\n"), "");
    // The bound holds for header lines as well as for the request line.
    EXPECT_EQ(raw_exchange(port, "GET " + path + " HTTP/1.1\r\nX: " + std::string(10 * limits.max_line, 'h') + "\r\n\r\n"), "");
    EXPECT_EQ(raw_exchange(port, "GET " + std::string(1 << 20, '/') + path), "");

    // Sends a request with the given number of headers; the exact maximum is served and one more
    // closes the connection without an answer.
    auto with_headers = [&](size_t count) {
        std::string request = "GET " + path + " HTTP/1.1\r\n";
        for (size_t i = 0; i < count; ++i) request += "X-" + std::to_string(i) + ": v\r\n";
        return raw_exchange(port, request + "\r\n");
    };
    EXPECT_TRUE(with_headers(limits.max_headers).starts_with("HTTP/1.1 200 OK"));
    EXPECT_EQ(with_headers(limits.max_headers + 1), "");

    // Bytes that are not UTF-8 in the request line or a header.
    EXPECT_EQ(raw_exchange(port, "GET " + path + "\xff HTTP/1.1\r\n\r\n"), "");
    // 0xC3 opens a two-byte UTF-8 sequence, but the line ends before the second byte.
    EXPECT_EQ(raw_exchange(port, "GET " + path + " HTTP/1.1\r\nX: \xc3\r\n\r\n"), "");

    // The server goes on serving after all of it.
    EXPECT_EQ(curl(url).body, "0123456789");
}

TEST(MediaServer, AnIdleConnectionIsClosed) {
    TempDir dir;
    std::string path = token_url_path(url_of(dir.file("ten.mov", "0123456789")));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A socket pair lets the test pass its own 200 ms deadline instead of the default. The test
    // does not close pair[0] itself: the end of stream it waits for comes from
    // media_server_answer.
    std::jthread server([fd = pair[0]] { shellworks::media_server_answer(fd, {.request_head = std::chrono::milliseconds(200)}); });
    std::string request = "GET " + path + " HTTP/1.1\r\n\r\n";
    ::send(pair[1], request.data(), request.size(), MSG_NOSIGNAL);
    // The answer comes, then nothing more is asked: the server closes its side by itself.
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Returns only once the stream ends or the 30 s receive timeout strikes, so a server that kept
    // the connection open would delay the test but not hang it.
    std::string got = read_to_end(pair[1]);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
    EXPECT_TRUE(got.ends_with("0123456789"));
    server.join();
    ::close(pair[1]);
}

// The request's head has one deadline, however its bytes arrive: a client that sends a byte
// every 50 ms, well inside any wait between two reads, is still closed once it is spent.
TEST(MediaServer, ARequestHeadHasOneDeadlineNotOnePerRead) {
    TempDir dir;
    std::string path = token_url_path(url_of(dir.file("ten.mov", "0123456789")));
    // The row with trickled set to 0 is the counter-check: a head that arrives at once is answered
    // within the same 400 ms, so the other rows fail because of their slowness and not because the
    // limit is too tight.
    struct Case {
        const char* what;
        std::string at_once;  // sent first
        char trickled;        // then sent a byte at a time until the server closes
    } cases[] = {
        {"the whole head at once", "GET " + path + " HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n", 0},
        {"a header line that never ends", "GET " + path + " HTTP/1.1\r\nX-Slow: ", 'a'},
        {"a request line that never ends", "GET /", 'b'},
    };
    // The server may close between two sends. MSG_NOSIGNAL then makes send return an error, where
    // the default SIGPIPE would end the whole test program.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Written by the server thread and read by the sending loop, hence atomic. It is declared
        // before the thread, so it outlives the thread even when a failed assertion leaves the
        // scope early.
        std::atomic<bool> closed{false};
        std::jthread server([fd = pair[0], &closed] {
            shellworks::media_server_answer(fd, {.request_head = std::chrono::milliseconds(400)});
            closed = true;
        });
        ::send(pair[1], c.at_once.data(), c.at_once.size(), MSG_NOSIGNAL);
        // Bounded only so that a server that never gives up fails the test instead of hanging it.
        for (int i = 0; c.trickled && !closed && i < 4000; ++i) {
            ::send(pair[1], &c.trickled, 1, MSG_NOSIGNAL);
            // At one byte every 50 ms, the 400 ms are spent after about eight bytes. The 4000
            // rounds allow some 200 s before the test gives up.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Without a trickle the loop is skipped and the server may still be waiting for a next
        // request, so closed is not required there.
        EXPECT_TRUE(closed || !c.trickled) << "the trickle kept the connection";
        server.join();
        timeval limit{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string got = read_to_end(pair[1]);
        // Compares two truths: a 206 must appear for the complete head and must not appear for
        // either trickled one.
        EXPECT_EQ(got.starts_with("HTTP/1.1 206 Partial Content"), c.trickled == 0) << got;
        ::close(pair[1]);
    }
}

TEST(MediaServer, OpenConnectionsAreBounded) {
    TempDir dir;
    std::string url = url_of(dir.file("ten.mov", "0123456789"));
    uint16_t port = port_of(url);
    std::string request = "GET " + token_url_path(url) + " HTTP/1.1\r\n\r\n";
    size_t limit = shellworks::MediaServerLimits{}.max_connections;
    // A single recv is enough, since callers look only at the status line or at whether anything
    // came. A closed connection and a receive error both give an empty string.
    auto ask = [&](int fd) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::vector<int> open;
    // The sockets stay open after their answer, and an open connection holds its place even while
    // it is idle.
    for (size_t i = 0; i < limit; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        // Answered, so the connection is surely counted before the next one arrives.
        ASSERT_TRUE(ask(fd).starts_with("HTTP/1.1 200 OK")) << i;
        open.push_back(fd);
    }
    // The connection itself still succeeds; the refusal shows only when the request gets no
    // answer.
    int extra = connect_to(port);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(ask(extra), "");  // closed on arrival
    ::close(extra);

    // Once a client leaves, its place is free again.
    ::close(open.back());
    // Taken off the list because it is closed already. Closing the number again at the end could
    // hit another descriptor that has since reused it.
    open.pop_back();
    bool served = false;
    // The server notices the departure in its own time, so a refused attempt is repeated, up to
    // 200 times at 50 ms, about ten seconds.
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        int fd = connect_to(port);
        served = ask(fd).starts_with("HTTP/1.1 200 OK");
        if (served) open.push_back(fd);
        else ::close(fd), std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
    for (int fd : open) ::close(fd);
}

TEST(MediaServer, ClientsThatGoAwayNeverHurtTheServer) {
    TempDir dir;
    // The 32 MiB are far more than the 1024 bytes each client reads, so the server still has data
    // to send when the client leaves.
    std::string big(32 << 20, 'v');
    std::string url = url_of(dir.file("big.mov", big));
    uint16_t port = port_of(url);
    std::string request = "GET " + token_url_path(url) + " HTTP/1.1\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[1024];
        // Waiting for the first bytes makes sure that the answer has begun before the connection
        // is dropped.
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        // Closing with unread data resets the connection under the writer.
        ::close(fd);
    }
    // A fresh request after the twenty broken ones shows that the server is still running and can
    // still read the file.
    HttpReply reply = curl(url, "bytes=-4");
    EXPECT_EQ(reply.status, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(reply.body, "vvvv");
}

// The head has already promised 64 MiB when the file is cut to nothing, and a promised length
// cannot be taken back. Closing early is how the client learns that the body is incomplete.
TEST(MediaServer, AFileThatShrinksWhileSentClosesTheConnection) {
    TempDir dir;
    std::filesystem::path file = dir.file("shrinking.mov", std::string(64 << 20, 's'));
    std::string url = url_of(file);
    int fd = connect_to(port_of(url));
    ASSERT_GE(fd, 0);
    std::string request = "GET " + token_url_path(url) + " HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A small buffer leaves nearly all of the answer unread, which keeps the server busy sending
    // while the file is cut.
    char buf[4096];
    ssize_t first = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(std::string_view(buf, static_cast<size_t>(first)).starts_with("HTTP/1.1 200 OK"));
    // Far less than the file fits in the socket buffers: the server is still copying.
    std::filesystem::resize_file(file, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The second request was sent before this read, so a server that kept the connection would
    // answer it here. The client would then count that answer's bytes as part of the first body.
    std::string rest = read_to_end(fd);
    ::close(fd);
    // The sum includes the response head and must still fall short of the file's original size,
    // which proves that the body was cut off.
    EXPECT_LT(static_cast<size_t>(first) + rest.size(), size_t(64) << 20);
    // No second answer follows inside what the first one promised.
    EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos);
}
