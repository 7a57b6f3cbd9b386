/*
 * Sends one POST over HTTPS and sorts the way it ended into an answer, a cancel or a failure text.
 * gateway_post adds the kit's address, roots and headers, calls https_post and turns its failure
 * text into a sentence naming the service. A stall travels between them only as text:
 * unreachable_sentence recognises it by the opening words that stalled_text writes, so the two
 * must change together. An HTTP error status still counts as an answer, and judging it is left to
 * the caller.
 */
#include "transcribe/https_client.hpp"

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/unicode.hpp"
#include "ffmpeg/download.hpp"
#include "shellworks/kit_settings.hpp"

namespace vesperlark::transcribe {

std::string stalled_text(const StallLimit& stall) {
    const auto seconds = stall.time.count();
    // Only whole minutes are given as minutes: 600 seconds reads "10 minutes" and 60 "1 minute",
    // but 90 stays "90 seconds".
    if (seconds >= 60 && seconds % 60 == 0)
        return fmt::format("nothing came from it for {} minute{}", seconds / 60, seconds == 60 ? "" : "s");
    return fmt::format("nothing came from it for {} second{}", seconds, seconds == 1 ? "" : "s");
}

std::string unreachable_sentence(std::string_view service, std::string_view error) {
    if (error.starts_with("nothing came from it for ")) return fmt::format("{} stopped answering: {}.", service, error);
    return fmt::format("{} is unreachable: {}", service, tools::explain_download_error(error));
}

base::Result<HttpsAnswer> https_post(const HttpsPost& request) {
    std::string body;
    bool too_long = false;
    base::http::Request call{.url = request.url,
                             .method = base::http::Method::Post,
                             .protocols = base::http::Protocols::Https,
                             .headers = request.headers,
                             .body = request.body,
                             .ca_file = request.ca_file,
                             .connect_timeout = std::chrono::seconds(30),
                             .low_speed_bytes = request.stall.bytes_per_second,
                             .low_speed_time = request.stall.time};
    // The body goes at once: no waiting for a "100 Continue".
    call.headers.emplace_back("Expect", "");
    call.on_body = [&](std::string_view piece) {
        // Tested before appending, so body never grows past the limit; an answer of exactly
        // max_answer_bytes is still accepted.
        if (body.size() + piece.size() > request.max_answer_bytes) {
            too_long = true;
            return false;  // ends the transfer; the answer's status is kept
        }
        body += piece;
        return true;
    };
    // The lambda keeps the pointer, not the flag's value, so the flag must live until perform
    // returns.
    if (request.cancel) call.should_stop = [cancel = request.cancel] { return cancel->load(); };
    base::http::Outcome outcome = base::http::perform(call);
    using base::http::Ending;
    // An overlong answer also ends as Stopped, so the flag is read again to tell the two apart. A
    // transfer that completed is kept even if the flag was set meanwhile.
    if (outcome.ending == Ending::Stopped && request.cancel && request.cancel->load())
        return base::fail(base::Error::cancelled());
    if (outcome.ending == Ending::NotStarted) return base::fail("the HTTPS client couldn't be made");
    // libcurl's "Operation too slow" is a stall past the limit once the connection was made.
    if (outcome.ending == Ending::TimedOut && outcome.error.find("too slow") != std::string::npos)
        return base::fail(stalled_text(request.stall));
    // A status is enough to count as answered, even when the body was stopped or cut off: a 413
    // whose body broke off is still reported as 413.
    bool answered = outcome.status > 0 && (outcome.ending == Ending::Complete || outcome.ending == Ending::Stopped ||
                                           outcome.ending == Ending::Cut);
    if (!answered) return base::fail(outcome.error);
    HttpsAnswer answer{.status = static_cast<uint16_t>(outcome.status)};
    // A partial, overlong or non-UTF-8 body is left out entirely, so callers never parse half an
    // answer.
    if (outcome.complete() && !too_long && base::is_valid_utf8(body)) answer.body = std::move(body);
    return answer;
}

base::Result<HttpsAnswer> gateway_post(const GatewayPost& request) {
    const shellworks::KitSettings settings = shellworks::kit_settings();
    auto answer = https_post({.url = settings.gateway_url + std::string(request.path),
                              .headers = {{"Authorization", "Bearer " + std::string(request.credential)},
                                          {"Content-Type", request.content_type},
                                          {"X-Client-App", "tidy-motion"},
                                          {"X-Task", std::string(request.task)}},
                              .body = request.body,
                              .max_answer_bytes = request.max_answer_bytes,
                              .ca_file = settings.gateway_ca_file,
                              .stall = request.stall,
                              .cancel = request.cancel});
    // Must come before the wrapping below, which would turn a cancel into an "unreachable"
    // sentence and lose its kind.
    if (!answer && answer.error().kind == base::ErrorKind::Cancelled) return base::fail(answer.error());
    if (!answer) return base::fail(unreachable_sentence("zephra", answer.error().message));
    return answer;
}

}  // namespace vesperlark::transcribe
