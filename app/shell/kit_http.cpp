#include "app/shell/kit_http.hpp"

#include <mutex>

#include <curl/curl.h>

#include "base/blocking_pool.hpp"
#include "base/unicode.hpp"

namespace vesperlark::shell {
namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A header line is ours to write whole: a line break inside a name or value would add
// headers, or a second request, that nobody asked for.
bool one_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

}  // namespace

void run_kit_blocking(std::function<void()> job) { base::run_blocking(std::move(job)); }

std::optional<shellworks::HttpAnswer> perform_kit_request(const shellworks::KitHttpRequest& request) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (!one_line(request.url) || !one_line(request.user_agent)) return std::nullopt;
    Headers headers;
    if (!headers.add("User-Agent: " + request.user_agent)) return std::nullopt;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !one_line(name) || !one_line(value)) return std::nullopt;
        if (!headers.add(std::string(name) + ": " + value)) return std::nullopt;
    }
    if (request.body) {
        if (!headers.add("Content-Type: application/json")) return std::nullopt;
    } else if (request.method == shellworks::HttpMethod::Post) {
        // Without a body no content type is sent; libcurl would name a form otherwise.
        if (!headers.add("Content-Type:")) return std::nullopt;
    }

    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    // The whole request, connecting included, within its time-out; a zero time-out would mean
    // none to libcurl, so it is at least one millisecond.
    long timeout_ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(request.timeout).count());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(timeout_ms, 1L));
    if (request.method == shellworks::HttpMethod::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        const std::string& sent = request.body ? *request.body : std::string();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, sent.c_str());
    } else if (request.body) {
        // A GET that carries a body, as the record allows.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || status < 0 || status > 65535) return std::nullopt;
    if (!base::is_valid_utf8(body)) return std::nullopt;
    return shellworks::HttpAnswer{.status = static_cast<uint16_t>(status), .body = std::move(body)};
}

shellworks::HttpPending kit_http_call(shellworks::KitHttpRequest request) {
    auto pending = base::make_channel<std::optional<shellworks::HttpAnswer>>();
    run_kit_blocking([pending, request = std::move(request)] { pending->send(perform_kit_request(request)); });
    return pending;
}

}  // namespace vesperlark::shell
