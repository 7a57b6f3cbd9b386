#include "transcribe/https_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "base/unicode.hpp"

namespace vesperlark::transcribe {

namespace {

struct Receive {
    std::string body;
    size_t limit = 0;
    bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* receive = static_cast<Receive*>(user);
    size_t n = size * count;
    if (receive->body.size() + n > receive->limit) {
        receive->too_long = true;
        return 0;  // ends the transfer; the answer's status is kept
    }
    receive->body.append(data, n);
    return n;
}

}  // namespace

base::Result<HttpsAnswer> https_post(const HttpsPost& request) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return base::fail("the HTTPS client couldn't be made");

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // The body goes at once: no waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");

    Receive receive{.limit = request.max_answer_bytes};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    bool answered = status > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR || code == CURLE_RECV_ERROR ||
                                   code == CURLE_PARTIAL_FILE);
    if (!answered) return base::fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    HttpsAnswer answer{.status = static_cast<uint16_t>(status)};
    if (code == CURLE_OK && !receive.too_long && base::is_valid_utf8(receive.body)) answer.body = std::move(receive.body);
    return answer;
}

}  // namespace vesperlark::transcribe
