/*
 * Runs one blocking libcurl request: perform turns a Request into options on a fresh handle, lets
 * libcurl call back into the request's own functions while data moves, and maps the result code to
 * an Ending. The C callbacks get the Request itself as their user pointer, so it must stay
 * unchanged in place until perform returns. A callback stops the transfer through its return
 * value, which comes back as a result code that ending_of reads as Stopped.
 */
#include "base/http.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

namespace base::http {
namespace {

// Owns both the easy handle and the header list, hence no copying: two copies would free them
// twice. The list is freed after the handle that refers to it, and on early returns too.
struct Handle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
    bool add_header(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so headers is replaced only
        // on success and the destructor can still free it.
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (!next) return false;
        headers = next;
        return true;
    }
};

// The callbacks run inside libcurl: nothing may be thrown through it, so a throwing callback
// stops the request as if it had said so.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    // libcurl takes a return value other than the byte count it handed over as an error, so 0
    // stops a transfer that delivered n bytes.
    size_t n = size * count;
    try {
        return static_cast<const Request*>(user)->on_header(std::string_view(data, n)) ? n : 0;
    } catch (...) {
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    size_t n = size * count;
    const auto& request = *static_cast<const Request*>(user);
    // Installed even without a callback, because libcurl's default writes the body to standard
    // output; claiming all n bytes drops them.
    if (!request.on_body) return n;
    try {
        return request.on_body(std::string_view(data, n)) ? n : 0;
    } catch (...) {
        return 0;
    }
}

// The reverse convention of the two above: here a nonzero value aborts.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    try {
        return static_cast<const Request*>(user)->should_stop() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

Ending ending_of(CURLcode code) {
    switch (code) {
        case CURLE_OK: return Ending::Complete;
        // A short count from on_header or on_body arrives as a write error, a nonzero on_tick as
        // an abort.
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK: return Ending::Stopped;
        case CURLE_OPERATION_TIMEDOUT: return Ending::TimedOut;
        case CURLE_HTTP_RETURNED_ERROR: return Ending::HttpError;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE: return Ending::Cut;
        default: return Ending::Failed;
    }
}

}  // namespace

Outcome perform(const Request& request) {
    static std::once_flag once;
    // Requests may start on several threads at once; the others wait here until the first has set
    // libcurl up.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Handle handle;
    CURL* curl = handle.curl;
    if (!curl) return {.ending = Ending::NotStarted, .error = "the HTTPS client could not be started"};
    for (const auto& [name, value] : request.headers)
        if (!handle.add_header(name + ": " + value))
            return {.ending = Ending::NotStarted, .error = "the HTTPS client could not be started"};

    char error[CURL_ERROR_SIZE] = {};
    const char* protocols = request.protocols == Protocols::Https ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    if (request.max_redirects > 0) curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (request.fail_on_http_error) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (request.total_timeout > std::chrono::nanoseconds::zero()) {
        // A zero time-out would mean none to libcurl.
        long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(request.total_timeout).count());
        // Rounded up, so 1.5 ms becomes 2 ms and the limit is not shorter than asked.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(ms, 1L));
    }
    if (request.connect_timeout > std::chrono::seconds::zero())
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    if (request.low_speed_bytes > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    if (request.buffer_bytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_bytes));
    if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    // libcurl keeps only the pointer to this list, which is why the handle's owner holds it until
    // the transfer is over.
    if (handle.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

    if (request.method == Method::Post || request.body) {
        // Never a null pointer: libcurl would read the body from standard input then.
        std::string_view body = request.body.value_or(std::string_view());
        // Setting POSTFIELDS turns the request into a POST, so a GET with a body has to name its
        // method explicitly.
        if (request.method == Method::Post)
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
        // The explicit size lets the body contain zero bytes; POSTFIELDS itself isn't copied.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
    }

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (request.on_header) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
    if (request.should_stop) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
        // Progress calls are off by default, and on_tick would not run without this.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(curl);
    Outcome outcome{.ending = ending_of(code)};
    // Read after failures as well, so an HttpError still carries its status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (code != CURLE_OK) outcome.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    return outcome;
}

}  // namespace base::http
