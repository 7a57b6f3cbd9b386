// The transcription request: credential, multipart body and status handling, against a local
// HTTPS stand-in of the gateway with certificate verification on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "support.hpp"
#include "base/process.hpp"
#include "transcribe/gateway.hpp"

using namespace vesperlark::transcribe;
using namespace transcribe_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
// The cancel flag for requests that aren't meant to be cancelled.
const std::atomic<bool> never{false};
}  // namespace

// Which credential is used, and which is refused: the environment's first, then the kept one.
TEST(GatewayCredential, EnvironmentFirstThenTheKeptOneAndNoControlCharacters) {
    Home home;
    const std::string missing(missing_credential_text), unusable(unusable_credential_text);
    // A blank or non-Unicode variable falls back to the kept credential, but one with a control
    // character inside is refused outright, even when a good one is kept. Trimming comes before
    // that check, so a line break at the end is fine and one in the middle is not. The credential
    // goes into a header, where an inner line break would start another header.
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> kept;
        std::string expected;  // the credential, or the refusal's sentence
    } cases[] = {
        {std::nullopt, std::nullopt, missing},
        {std::nullopt, "  kept-secret\n", "kept-secret"},
        {" \t ", "kept-secret", "kept-secret"},  // blank: the kept one is used
        {" env-secret ", "kept-secret", "env-secret"},
        {"\xff\xfe", "kept-secret", "kept-secret"},  // not Unicode: the kept one is used
        {std::nullopt, " \n", missing},
        {"env-secret\r\nX-Injected: 1", "kept-secret", unusable},
        {"env\nsecret", std::nullopt, unusable},
        {"env\tsecret", std::nullopt, unusable},
        {"env\x7f" "secret", std::nullopt, unusable},  // DEL
        {"env\u0085secret", std::nullopt, unusable},  // a C1 control: NEXT LINE
        {"env-secret\n", std::nullopt, "env-secret"},  // a final line break is trimmed, not refused
        {std::nullopt, "kept\r\nsecret", unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.value_or("<unset>") + " / " + c.kept.value_or("<none>"));
        if (c.environment) ::setenv("ZEPHRA_API_KEY", c.environment->c_str(), 1);
        else ::unsetenv("ZEPHRA_API_KEY");
        // Written in every round, blank when the case keeps none, so that the previous case's
        // credential doesn't carry over.
        if (c.kept) home.keep_credential(*c.kept);
        else home.keep_credential("");
        auto got = gateway_api_key();
        // One string covers both outcomes: the credential on success, the refusal's sentence
        // otherwise.
        EXPECT_EQ(got ? *got : got.error().message, c.expected);
    }
    ::unsetenv("ZEPHRA_API_KEY");
}

// Taken at start, the credential is still used but no child process sees it; one that can't be
// used is said at start and refused at every use.
TEST(GatewayCredential, TakenFromTheEnvironmentItReachesNoChild) {
    Home home;
    home.keep_credential("kept-secret");
    // Runs `env` as a child and looks for the variable in its output. The child's success is
    // checked as well, because a run that failed would otherwise look like a child that doesn't
    // see it.
    auto child_sees_it = [] {
        auto env = base::run({.program = "env"});
        EXPECT_TRUE(env && env->status.success());
        return env && env->output.find("ZEPHRA_API_KEY") != std::string::npos;
    };
    ::setenv("ZEPHRA_API_KEY", "taken-secret", 1);
    // Shows that the probe does find the variable before it is taken; without this the later false
    // results would prove nothing.
    ASSERT_TRUE(child_sees_it());
    // No value means there is nothing to complain about, not that nothing was taken.
    EXPECT_EQ(take_credential_from_environment(), std::nullopt);
    EXPECT_FALSE(child_sees_it());
    // The variable is gone from the environment by now, so this value comes from the copy made
    // when it was taken, and it still goes before the kept one.
    EXPECT_EQ(gateway_api_key().value_or(""), "taken-secret");

    ::setenv("ZEPHRA_API_KEY", "taken\r\nsecret", 1);
    // Taking again replaces what was taken before. The variable is removed even though its value
    // can't be used.
    EXPECT_EQ(take_credential_from_environment(), unusable_credential_text);
    EXPECT_FALSE(child_sees_it());
    // The refusal is remembered after the variable is gone: neither the earlier good value nor the
    // kept one steps in.
    auto refused = gateway_api_key();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, unusable_credential_text);

    ::setenv("ZEPHRA_API_KEY", " ", 1);  // blank: nothing taken, the kept one is used again
    // This also clears the remembered refusal, so the taken state doesn't reach tests that run
    // later in the same process.
    EXPECT_EQ(take_credential_from_environment(), std::nullopt);
    EXPECT_EQ(gateway_api_key().value_or(""), "kept-secret");
}

TEST(TranscriptionBody, FieldsInOrderThenThePiece) {
    std::string boundary = piece_boundary(5);
    // The piece's length XOR the process id, as 16 hex digits: with process id 4, a length of 5
    // gives 5 ^ 4 = 1, fifteen zeros and a 1. Tests can therefore work out the boundary from the
    // length alone.
    EXPECT_EQ(boundary, fmt::format("vesperlark{:016x}", 5ull ^ static_cast<uint64_t>(::getpid())));
    EXPECT_EQ(piece_boundary(5), boundary);  // same length, same process: same boundary
    EXPECT_NE(piece_boundary(6), boundary);

    // One form field as it goes over the wire. Every line ends in CR LF, and the empty line
    // separates the part's header from its value.
    auto field = [&](const char* name, const char* value) {
        return fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
    };
    // The two granularities are sent as a repeated field with the same name, not as one joined
    // value.
    std::string head = field("model", "europe") + field("response_format", "verbose_json") +
                       field("timestamp_granularities[]", "word") + field("timestamp_granularities[]", "segment");
    // The length is given because the bytes hold zeros: built from the literal alone, the string
    // would stop after "MP3". It also shows that the body carries binary data whole.
    std::string mp3("MP3\0\0\x01", 6);
    std::string file = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"piece.mp3\"\r\n"
                       "Content-Type: audio/mpeg\r\n\r\n" +
                       mp3 + "\r\n--" + boundary + "--\r\n";
    // Without a language the field is left out altogether. When there is one it comes after the
    // fixed fields and before the file, which is always the last part.
    EXPECT_EQ(transcription_body(boundary, "europe", std::nullopt, mp3), head + file);
    std::string with = transcription_body(boundary, "europe", std::string("en"), mp3);
    EXPECT_EQ(with, head + field("language", "en") + file);
}

TEST(TranscriptionStatus, EachStatusHasItsSentence) {
    struct Case {
        uint16_t status;
        const char* body;
        std::string expected;
    };
    // A status without its own sentence gives its number, then ": " and the gateway's message, or
    // just a full stop when the body has no text at error.message: a flat "error" string, a number
    // or HTML all count as none. 401, 403, 404, 405 and 413 ignore the message. 402 adds it after
    // its own sentence, separated by a space.
    std::vector<Case> cases = {
        {500, R"({"error":{"message":"busy"}})", "zephra returned 500: busy"},
        {500, "<html>down</html>", "zephra returned 500."},
        {502, R"({"error":"flat"})", "zephra returned 502."},
        {503, R"({"error":{"message":7}})", "zephra returned 503."},
        {404, R"({"error":{"message":"no route"}})",
         "zephra doesn't transcribe yet in this region. Try again after the next update."},
        {405, "", "zephra doesn't transcribe yet in this region. Try again after the next update."},
        {413, R"({"error":{"message":"big"}})", "A piece of the recording was too large for zephra."},
        {401, R"({"error":{"message":"who"}})", std::string(refused_credential_text)},
        {403, "", std::string(refused_credential_text)},
        {402, R"({"error":{"message":"Upgrade for more minutes."}})",
         std::string(allowance_used_up_text) + " Upgrade for more minutes."},
        {402, "", std::string(allowance_used_up_text)},
        {302, "", "zephra returned 302."},
    };
    for (const auto& c : cases) EXPECT_EQ(transcription_status_error(c.status, c.body), c.expected) << c.status;
    EXPECT_EQ(gateway_error_message(R"({"error":{"message":"m"}})"), "m");
    // A body that can't be parsed gives an empty message rather than an error, so callers need
    // only check for empty.
    EXPECT_EQ(gateway_error_message("not json"), "");
}

TEST(PostPiece, SendsTheFormWithItsHeadersAndReadsTheAnswer) {
    Home home;
    GatewayStandIn gateway;
    // The two answers are used in order: the first post succeeds and the second gets the 500.
    gateway.plan(plan_of({answer(200, verbose_answer("english", {{"hi", 0, 1}}, {})),
                          answer(500, parse_or_null(R"({"error":{"message":"busy"}})"))}));
    auto first = post_transcription_piece("secret-1", "usa", std::nullopt, "fake mp3 bytes", never);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->string_at("language") ? *first->string_at("language") : "", "english");
    auto second = post_transcription_piece("secret-1", "usa", std::string("fr"), "other bytes", never);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "zephra returned 500: busy");

    auto requests = gateway.requests("transcriptions");
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : requests[0]["headers"].as_array()) {
        std::string name = h.as_array()[0].as_string();
        if (name == "Authorization" || name == "Content-Type" || name == "X-Client-App" || name == "X-Task")
            ours.emplace_back(name, h.as_array()[1].as_string());
    }
    // "fake mp3 bytes" is 14 bytes long, and the post runs in this process, so piece_boundary(14)
    // gives the same boundary the request used.
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"Authorization", "Bearer secret-1"},
                        {"Content-Type", "multipart/form-data; boundary=" + piece_boundary(14)},
                        {"X-Client-App", "tidy-motion"},
                        {"X-Task", "transcribe"}}));
    auto fields = [](const json::Value& r) {
        std::vector<std::string> out;
        for (const auto& f : r.find("fields")->as_array()) out.push_back(f.as_array()[0].as_string() + "=" + f.as_array()[1].as_string());
        return out;
    };
    EXPECT_EQ(fields(requests[0]), (std::vector<std::string>{"model=usa", "response_format=verbose_json",
                                                              "timestamp_granularities[]=word",
                                                              "timestamp_granularities[]=segment"}));
    // Only the second request was given a language. It comes last among the plain fields, since
    // the file is recorded separately.
    EXPECT_EQ(fields(requests[1]).back(), "language=fr");
    const json::Value* file = requests[0].find("file");
    // An ASSERT rather than an EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->string_at("name") ? *file->string_at("name") : "", "file");
    EXPECT_EQ(*file->string_at("filename"), "piece.mp3");
    EXPECT_EQ(*file->string_at("content_type"), "audio/mpeg");
    EXPECT_EQ(base::read_file(gateway.audio(0)).value(), "fake mp3 bytes");
}

TEST(PostPiece, AnswersThatAreNotJsonOrNotThere) {
    Home home;
    GatewayStandIn gateway;
    // Status 200 alone isn't enough: an empty body and an HTML page both have to fail as
    // unreadable transcripts. The 404 comes third, so it is met only after the loop has used up
    // the first two.
    gateway.plan(plan_of({text_answer(200, ""), text_answer(200, "<html>"), text_answer(404, R"({"error":{"message":"x"}})")}));
    for (int i = 0; i < 2; ++i) {
        auto r = post_transcription_piece("k", "china", std::nullopt, "b", never);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error().message, StartsWith("zephra's transcript wasn't the JSON expected: "));
    }
    EXPECT_EQ(post_transcription_piece("k", "china", std::nullopt, "b", never).error().message,
              "zephra doesn't transcribe yet in this region. Try again after the next update.");

    // No trusted root for the stand-in's certificate: the explanation names the proxy case.
    GatewayStandIn::point_at(gateway.address());
    auto untrusted = post_transcription_piece("secret-2", "china", std::nullopt, "b", never);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_THAT(untrusted.error().message, StartsWith("zephra is unreachable: "));
    EXPECT_THAT(untrusted.error().message, HasSubstr("proxy"));
    // The credential was part of the failed request, so the sentence shown to the user must not
    // repeat it.
    EXPECT_THAT(untrusted.error().message, ::testing::Not(HasSubstr("secret-2")));
    EXPECT_EQ(gateway.requests("transcriptions").size(), 3u);
}

TEST(PostPiece, NobodyListening) {
    Home home;
    int port;
    {
        // Started only to be given a port and closed at the end of this block, so that nothing is
        // listening there when the post is made.
        GatewayStandIn gone;
        port = gone.port();
    }
    GatewayStandIn::point_at("https://127.0.0.1:" + std::to_string(port));
    auto r = post_transcription_piece("k", "europe", std::nullopt, "b", never);
    ASSERT_FALSE(r.has_value());
    // A refused connection opens with the same words as a rejected certificate; only the
    // explanation after them differs.
    EXPECT_THAT(r.error().message, StartsWith("zephra is unreachable: "));
}

// A gateway that takes the piece and then never answers: the request ends once nothing has
// moved for the stall limit (shortened here from ten minutes, so long that a slow gateway that
// still works is waited for), or at once when cancelled; the sentence says what happened.
TEST(PostPiece, AGatewayThatNeverAnswers) {
    Home home;
    GatewayStandIn gateway;
    json::Value held = answer(200, verbose_answer("english", {}, {}));
    held["wait_for"] = "never";
    gateway.plan(plan_of({held}));

    // The limit is a rate held over a time: less than 1 byte a second for 2 seconds ends the
    // request.
    auto stalled = post_transcription_piece("k", "europe", std::nullopt, "b", never,
                                            {.bytes_per_second = 1, .time = std::chrono::seconds(2)});
    ASSERT_FALSE(stalled.has_value());
    // A stall is a plain error, so callers can tell it apart from a cancellation, which has its
    // own kind.
    EXPECT_EQ(stalled.error().kind, base::ErrorKind::Plain);
    EXPECT_EQ(stalled.error().message, "zephra stopped answering: nothing came from it for 2 seconds.");
    // Pins the default that the shortened limit above stands in for. The wording follows the size
    // of the limit: whole minutes here, seconds for the short one.
    EXPECT_EQ(StallLimit{}.time, std::chrono::minutes(10));
    EXPECT_EQ(stalled_text({}), "nothing came from it for 10 minutes");
    EXPECT_EQ(gateway.requests("transcriptions").size(), 1u) << "the piece was taken before the wait";

    std::atomic<bool> cancel{false};
    base::Result<json::Value> cancelled;
    // The post blocks, so it runs on its own thread while this one sets the flag. No limit is
    // passed, so the ten-minute default holds and it is the flag that ends the request.
    std::thread post([&] { cancelled = post_transcription_piece("k", "europe", std::nullopt, "b", cancel); });
    gateway.await_request("transcriptions", 1);
    cancel = true;
    // The thread writes `cancelled`, so it may be read only after the join.
    post.join();
    ASSERT_FALSE(cancelled.has_value());
    // Compares the whole error, kind included, not just its sentence.
    EXPECT_EQ(cancelled.error(), base::Error::cancelled());
}
