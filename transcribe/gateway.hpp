#pragma once
// The AI gateway zephra: where it is, the credential sent to it, and one transcription
// request (an MP3 piece posted as a hand-built multipart form) with every kind of answer
// turned into the answer's JSON or one sentence for the person.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "transcribe/https_client.hpp"

namespace vesperlark::transcribe {

// Where the gateway answers is the kit's setting `gateway_url` (an HTTPS address without a
// trailing slash), shared by the transcription and chat requests and the kit's regions; its
// trusted roots are the kit's `gateway_ca_file`. Tests point both at a local stand-in.

// The credential: ZEPHRA_API_KEY when it is set, UTF-8 and not blank (in the environment, or
// as taken from it at start), else the one the kit keeps; both trimmed. Fails with
// missing_credential_text when neither gives one, and with unusable_credential_text when the
// one found holds a control character (a line break would end its header line and begin one
// of the sender's choosing).
base::Result<std::string> gateway_api_key();

// At start, before any thread or child: keeps ZEPHRA_API_KEY in memory for gateway_api_key and
// removes it from the environment, so that no child process (the web view's, ffmpeg) inherits
// it. Gives unusable_credential_text when the value can't be used as it stands.
std::optional<std::string_view> take_credential_from_environment();

// The sentence for a missing credential, for the transcription and the chapter titles.
inline constexpr std::string_view missing_credential_text =
    "There's no zephra credential on this computer: set ZEPHRA_API_KEY, then try again.";
inline constexpr std::string_view unusable_credential_text =
    "ZEPHRA_API_KEY holds a line break or another control character: set it to the credential alone, then try again.";
// Statuses 401 and 403.
inline constexpr std::string_view refused_credential_text =
    "zephra didn't accept the credential: check ZEPHRA_API_KEY, then try again.";
// Status 402.
inline constexpr std::string_view allowance_used_up_text = "zephra's allowance for this month is used up.";

// "vesperlark" and 16 lower-case hexadecimal digits of (MP3 length) XOR (process id).
std::string piece_boundary(uint64_t mp3_length);

// The multipart form of one piece: the text fields, then the file "piece.mp3".
std::string transcription_body(std::string_view boundary, std::string_view model,
                               const std::optional<std::string>& language, std::string_view mp3);

// The gateway's own explanation in an error answer: error.message when the body is JSON
// holding it as a text, else empty.
std::string gateway_error_message(std::string_view body);

// The sentence for a transcription answer whose status is not 2xx.
std::string transcription_status_error(uint16_t status, std::string_view body);

// Posts one piece; the parsed answer, or a sentence. A gateway that stops sending for the
// stall limit is unreachable; the cancel flag found set while the piece is on its way ends
// the request with the Cancelled error "Cancelled".
base::Result<base::json::Value> post_transcription_piece(std::string_view credential, std::string_view model,
                                                         const std::optional<std::string>& language,
                                                         std::string_view mp3, const std::atomic<bool>& cancel,
                                                         StallLimit stall = {});

}  // namespace vesperlark::transcribe
