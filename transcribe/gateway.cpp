/*
 * Finds the gateway credential, builds the multipart form for one MP3 piece, posts it and reduces
 * the outcome to parsed JSON or one sentence. take_credential_from_environment moves the
 * variable's value into a static guarded by a mutex, where gateway_api_key looks when the
 * environment no longer has it. post_transcription_piece looks up no credential itself: the caller
 * passes one in. It makes the boundary, builds the body around it and sends both through
 * gateway_post; a 2xx answer is then parsed, while another status goes to
 * transcription_status_error.
 */
#include "transcribe/gateway.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "shellworks/gateway_credential.hpp"
#include "transcribe/https_client.hpp"

namespace vesperlark::transcribe {

namespace {

// 32 MiB. A longer answer arrives without its body, so even a 2xx then fails as not being JSON.
constexpr size_t max_transcript_bytes = 33'554'432;

// Stops after the closing quote of the name, with the header line still open: add_field ends it
// with a blank line, while the file part first adds its filename and type.
void add_part_head(std::string& body, std::string_view boundary, std::string_view name) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += '"';
}

// The line break after the value belongs to the delimiter that follows, so it isn't read as part
// of the value.
void add_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
    add_part_head(body, boundary, name);
    body += "\r\n\r\n";
    body += value;
    body += "\r\n";
}

}  // namespace

namespace {

constexpr const char* credential_variable = "ZEPHRA_API_KEY";

std::mutex taken_lock;
// Gives a reference to the shared value itself, so hold taken_lock for as long as it is used.
std::optional<std::string>& taken_credential() {
    static std::optional<std::string> taken;
    return taken;
}

// The trimmed text when it is UTF-8 and not blank.
std::optional<std::string> usable_text(std::string_view text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    std::string_view trimmed = base::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// C0 controls, DEL and the C1 controls: none belongs in a header value.
bool has_control_character(std::string_view text) {
    // Looks at code points, not bytes: U+0085 is the two bytes C2 85, and bytes from 80 to 9F also
    // occur inside ordinary letters, such as the C3 80 of "À".
    for (char32_t c : base::decode_utf8(text))
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return false;
}

}  // namespace

std::optional<std::string_view> take_credential_from_environment() {
    const char* env = std::getenv(credential_variable);
    if (!env) return std::nullopt;
    // A copy, because the text behind getenv's pointer may be gone after unsetenv. A blank or
    // non-UTF-8 value becomes nullopt here but is still removed from the environment.
    std::optional<std::string> value = usable_text(env);
    ::unsetenv(credential_variable);
    // Kept as it is even when unusable, so that every use is refused with the sentence rather
    // than quietly falling back to the kept credential.
    bool unusable = value && has_control_character(*value);
    {
        std::lock_guard guard(taken_lock);
        taken_credential() = std::move(value);
    }
    // The check was made before the move, which left no usable text in value.
    if (unusable) return unusable_credential_text;
    return std::nullopt;
}

base::Result<std::string> gateway_api_key() {
    std::optional<std::string> found;
    // A variable set again after the take at start is found here and wins over the value in
    // memory.
    if (const char* env = std::getenv(credential_variable)) found = usable_text(env);
    if (!found) {
        std::lock_guard guard(taken_lock);
        found = taken_credential();
    }
    if (!found)
        if (std::optional<std::string> kept = shellworks::kept_gateway_credential()) found = usable_text(*kept);
    if (!found) return base::fail(std::string(missing_credential_text));
    // Applies to whichever source supplied the text; a bad value ends the search and doesn't lead
    // on to the next source.
    if (has_control_character(*found)) return base::fail(std::string(unusable_credential_text));
    return std::move(*found);
}

std::string piece_boundary(uint64_t mp3_length) {
    // A length of 4096 (0x1000) in process 1234 (0x4d2) gives 0x14d2, so
    // "vesperlark00000000000014d2". Pieces of equal length in one process share a boundary, which
    // does no harm as each has a body of its own.
    uint64_t value = mp3_length ^ static_cast<uint64_t>(::getpid());
    return fmt::format("vesperlark{:016x}", value);
}

std::string transcription_body(std::string_view boundary, std::string_view model,
                               const std::optional<std::string>& language, std::string_view mp3) {
    std::string body;
    // The extra 1024 bytes are for the part headers and text fields; while those fit, appending
    // the MP3 doesn't reallocate.
    body.reserve(mp3.size() + 1024);
    add_field(body, boundary, "model", model);
    add_field(body, boundary, "response_format", "verbose_json");
    // The form carries a list as several parts with the same name, so both timings are asked for.
    add_field(body, boundary, "timestamp_granularities[]", "word");
    add_field(body, boundary, "timestamp_granularities[]", "segment");
    if (language) add_field(body, boundary, "language", *language);
    add_part_head(body, boundary, "file");
    body += "; filename=\"piece.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\n";
    body += mp3;
    // The closing delimiter has two more dashes after the boundary. Its leading line break sets it
    // apart from the MP3 bytes.
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    return body;
}

std::string gateway_error_message(std::string_view body) {
    auto parsed = base::json::parse(body);
    if (!parsed) return {};
    const base::json::Value* error = parsed->find("error");
    // {"error":{"message":"Busy"}} gives "Busy", while {"error":"Busy"} gives an empty text.
    if (!error || !error->is_object()) return {};
    const std::string* message = error->string_at("message");
    return message ? *message : std::string();
}

std::string transcription_status_error(uint16_t status, std::string_view body) {
    std::string message = gateway_error_message(body);
    // The gateway's own words are used only for 402 and the default case: 500 with "Busy" reads
    // "zephra returned 500: Busy", and without a message "zephra returned 500."
    switch (status) {
        case 401:
        case 403: return std::string(refused_credential_text);
        case 402: return message.empty() ? std::string(allowance_used_up_text)
                                         : fmt::format("{} {}", allowance_used_up_text, message);
        case 404:
        case 405: return "zephra doesn't transcribe yet in this region. Try again after the next update.";
        case 413: return "A piece of the recording was too large for zephra.";
        default:
            if (message.empty()) return fmt::format("zephra returned {}.", status);
            return fmt::format("zephra returned {}: {}", status, message);
    }
}

base::Result<base::json::Value> post_transcription_piece(std::string_view credential, std::string_view model,
                                                         const std::optional<std::string>& language,
                                                         std::string_view mp3, const std::atomic<bool>& cancel,
                                                         StallLimit stall) {
    // The body and the Content-Type header must carry this same text, or the form can't be split
    // into its parts.
    std::string boundary = piece_boundary(mp3.size());
    std::string body = transcription_body(boundary, model, language, mp3);
    auto answer = TRY(gateway_post({.path = "/v1/audio/transcriptions",
                                    .task = "transcribe",
                                    .credential = credential,
                                    .content_type = "multipart/form-data; boundary=" + boundary,
                                    .body = body,
                                    .max_answer_bytes = max_transcript_bytes,
                                    .stall = stall,
                                    .cancel = &cancel}));
    // An unreadable body becomes empty text: a 2xx then fails as not JSON, and another status gets
    // its sentence without the gateway's explanation.
    std::string text = answer.body.value_or(std::string());
    if (answer.status >= 200 && answer.status <= 299) {
        auto parsed = base::json::parse(text);
        if (!parsed) return base::fail("zephra's transcript wasn't the JSON expected: " + parsed.error().message);
        return std::move(*parsed);
    }
    return base::fail(transcription_status_error(answer.status, text));
}

}  // namespace vesperlark::transcribe
