#include "ui/window.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <optional>
#include <thread>

#include "base/process.hpp"
#include "ui/page.hpp"

namespace ui {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_web_link(std::string_view uri) { return starts_with(uri, "http://") || starts_with(uri, "https://"); }

// True when OpenGL here can only be drawn by the processor (Mesa told to, or no GPU render
// node to draw with, as on Xvfb or in a virtual machine without one).
bool software_gl() {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && std::string_view(forced) != "0" && std::string_view(forced) != "false") return true;
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    if (!dri) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dri))
        if (starts_with(name, "renderD")) render_node = true;
    g_dir_close(dri);
    return !render_node;
}

void finish_with_text(WebKitURISchemeRequest* request, std::string body, const char* type) {
    gsize size = body.size();
    GBytes* bytes = g_bytes_new(body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The items of an accept list, trimmed, empty ones dropped.
std::vector<std::string> accept_items(std::string_view accept) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= accept.size()) {
        size_t end = accept.find(',', at);
        if (end == std::string_view::npos) end = accept.size();
        std::string item(accept.substr(at, end - at));
        at = end + 1;
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

// "video", "audio" or "image" for a mime type or a known extension; "" for anything else.
std::string_view kind_of(std::string_view item) {
    static constexpr std::pair<std::string_view, std::string_view> extensions[] = {
        {".mp4", "video"},  {".mov", "video"},  {".m4v", "video"}, {".mkv", "video"},  {".webm", "video"},
        {".avi", "video"},  {".mp3", "audio"},  {".m4a", "audio"}, {".wav", "audio"},  {".aac", "audio"},
        {".flac", "audio"}, {".ogg", "audio"},  {".opus", "audio"}, {".png", "image"}, {".jpg", "image"},
        {".jpeg", "image"}, {".gif", "image"},  {".webp", "image"}, {".bmp", "image"}, {".svg", "image"},
    };
    if (item.starts_with('.')) {
        std::string lower(item);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (const auto& [extension, kind] : extensions)
            if (lower == extension) return kind;
        return {};
    }
    for (std::string_view kind : {"video", "audio", "image"})
        if (item.size() > kind.size() && item.starts_with(kind) && item[kind.size()] == '/') return kind;
    return {};
}

void add_filters(GtkFileChooser* chooser, const std::string& accept) {
    if (GtkFileFilter* filter = accept_filter(accept)) gtk_file_chooser_add_filter(chooser, filter);
}

}  // namespace

std::string file_filter_name(std::string_view accept) {
    std::string_view common;
    for (const std::string& item : accept_items(accept)) {
        std::string_view kind = kind_of(item);
        if (kind.empty() || (!common.empty() && kind != common)) return "Supported files";
        common = kind;
    }
    if (common == "video") return "Videos";
    if (common == "audio") return "Sound files";
    if (common == "image") return "Pictures";
    return "Supported files";
}

GtkFileFilter* accept_filter(const std::string& accept) {
    std::vector<std::string> items = accept_items(accept);
    if (items.empty()) return nullptr;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, file_filter_name(accept).c_str());
    for (const std::string& item : items) {
        if (item[0] == '.') {
            std::string lower, upper;
            for (char c : item) {
                lower += static_cast<char>(g_ascii_tolower(c));
                upper += static_cast<char>(g_ascii_toupper(c));
            }
            gtk_file_filter_add_pattern(filter, ("*" + lower).c_str());
            gtk_file_filter_add_pattern(filter, ("*" + upper).c_str());
        } else {
            gtk_file_filter_add_mime_type(filter, item.c_str());
        }
    }
    return filter;
}

namespace {

void gtk_choose_files(GtkWindow* parent, const FileRequest& request,
                      std::function<void(std::vector<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.multiple ? "Choose files" : "Choose a file", parent,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple);
    add_filters(GTK_FILE_CHOOSER(dialog), request.accept);
    auto* boxed = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* done = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
                             g_slist_free_full(names, g_free);
                         }
                         (*done)(std::move(paths));
                         delete done;
                         g_object_unref(d);
                     }),
                     boxed);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

struct Window::Impl {
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* manager = nullptr;
    WebKitWebView* view = nullptr;
    Runtime* runtime = nullptr;
    std::vector<std::string> dropped;
    std::string page_uri;
    std::string csp;

    // The view hands key presses to its web process one at a time, each once the last was
    // handled, and pointer events the same way in a queue of their own, so one kind can
    // overtake the other: a click made just after fast typing would reach the page before the
    // last keys (and move the focus under them), and keys typed just after a click would land
    // where the focus was before it. So a button press waits until the page has seen every key
    // given to the view, a key until it has seen every button given, and whatever follows a
    // held event waits behind it.
    uint64_t keys_given = 0, keys_seen = 0;
    uint64_t buttons_given = 0, buttons_seen = 0;
    std::array<std::pair<guint32, guint16>, 16> recent_keys{};  // time and key code
    size_t recent_at = 0;
    std::deque<GdkEvent*> held;
    bool replaying = false;

    // Some presses the page never hears of (one on a disabled button, one while a page loads), so
    // what was given would never count as seen. While events are held the host asks the page for
    // its counts, again as each answer comes back. The web process handles what reached it in the
    // order it came, and the view passes on the next event of each queue as the last is done, so
    // every round trip moves those queues on (here each event shows within two answers). Answers
    // that keep the same counts for longer than the queues can be long (every event given while
    // holding, and a few before) mean nothing counted is still on its way, however slow the
    // machine. Only a page that stops answering at all reaches the limit.
    static constexpr guint kUnansweredLimitMs = 30000;
    static constexpr std::pair<uint64_t, uint64_t> kNoCounts{UINT64_MAX, UINT64_MAX};
    GCancellable* asking = g_cancellable_new();
    bool asked = false;
    std::optional<std::pair<uint64_t, uint64_t>> last_answer;
    uint64_t same_answers = 0;   // answers in a row with the counts of the one before
    uint64_t given_holding = 0;  // events given to the view since holding began
    guint hold_limit = 0;

    static bool is_button(const GdkEvent* e) { return e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE; }
    bool caught_up(const GdkEvent* e) const {
        if (e->type == GDK_KEY_PRESS) return buttons_seen >= buttons_given;
        if (e->type == GDK_BUTTON_PRESS) return keys_seen >= keys_given;
        return true;
    }
    // A key the page left unhandled comes back through the view as a copy, right after the view
    // was told to pass the next key press on: it has to reach the view at once, or the flag would
    // pass on a real key instead (lost) and the copy would go to the page (typed twice).
    bool is_copy(const GdkEvent* e) const {
        if (e->type != GDK_KEY_PRESS || !e->key.time) return false;
        return std::ranges::find(recent_keys, std::pair<guint32, guint16>{e->key.time, e->key.hardware_keycode}) !=
               recent_keys.end();
    }
    void count(const GdkEvent* e) {
        if (e->type == GDK_KEY_PRESS) {
            if (e->key.time) recent_keys[recent_at++ % recent_keys.size()] = {e->key.time, e->key.hardware_keycode};
            keys_given++;
        } else if (is_button(e)) {
            buttons_given++;
        }
    }

    void release_held() {
        replaying = true;
        while (!held.empty() && caught_up(held.front())) {
            GdkEvent* event = held.front();
            held.pop_front();
            count(event);
            // The view drops a press that a double or triple press follows (it looks for one in
            // the display's queue, where a held one isn't), so the page would hear it twice.
            bool doubled = event->type == GDK_BUTTON_PRESS && !held.empty() &&
                           (held.front()->type == GDK_2BUTTON_PRESS || held.front()->type == GDK_3BUTTON_PRESS);
            if (!doubled) {
                given_holding++;
                gtk_widget_event(GTK_WIDGET(view), event);
            }
            gdk_event_free(event);
        }
        replaying = false;
        if (held.empty()) {
            last_answer.reset();
            same_answers = given_holding = 0;
            if (hold_limit) g_source_remove(hold_limit);
            hold_limit = 0;
        } else {
            ask();
        }
    }

    void ask() {
        if (asked || held.empty()) return;
        asked = true;
        if (!hold_limit)
            hold_limit = g_timeout_add(kUnansweredLimitMs, [](gpointer d) -> gboolean {
                auto* self = static_cast<Impl*>(d);
                self->hold_limit = 0;
                self->keys_seen = self->keys_given;
                self->buttons_seen = self->buttons_given;
                self->release_held();
                return G_SOURCE_REMOVE;
            }, this);
        static constexpr std::string_view script = "window.__ui && __ui.seen ? __ui.seen() : ''";
        webkit_web_view_evaluate_javascript(
            view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, asking,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                if (error) g_error_free(error);
                if (cancelled) return;  // the window is gone
                std::string text;
                if (value && jsc_value_is_string(value)) {
                    char* s = jsc_value_to_string(value);
                    text = s;
                    g_free(s);
                }
                if (value) g_object_unref(value);
                static_cast<Impl*>(data)->answered(text);
            },
            this);
    }

    void answered(std::string_view text) {
        asked = false;
        if (hold_limit) g_source_remove(hold_limit);
        hold_limit = 0;
        auto counts = parse_seen(text);
        if (counts) note_seen(*counts);
        if (held.empty()) return;  // let go meanwhile: the next hold starts its own run of answers
        auto now = counts.value_or(kNoCounts);
        same_answers = last_answer == now ? same_answers + 1 : 0;
        last_answer = now;
        if (same_answers >= 4 + std::min<uint64_t>(given_holding, 32)) {
            keys_seen = std::max(keys_seen, keys_given);
            buttons_seen = std::max(buttons_seen, buttons_given);
        }
        release_held();
    }

    static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->replaying || self->is_copy(event)) return FALSE;
        if (self->held.empty() && self->caught_up(event)) {
            self->count(event);
            return FALSE;
        }
        self->held.push_back(gdk_event_copy(event));
        self->ask();
        return TRUE;
    }

    // The page's counts of the key presses and of the button presses and releases it has seen.
    static std::optional<std::pair<uint64_t, uint64_t>> parse_seen(std::string_view text) {
        constexpr std::string_view prefix = "{\"k\":\"seen\",\"keys\":";
        constexpr std::string_view middle = ",\"buttons\":";
        if (!text.starts_with(prefix)) return std::nullopt;
        uint64_t keys = 0, buttons = 0;
        const char* at = text.data() + prefix.size();
        const char* end = text.data() + text.size();
        auto [after, failed] = std::from_chars(at, end, keys);
        if (failed != std::errc{} || !std::string_view(after, static_cast<size_t>(end - after)).starts_with(middle))
            return std::nullopt;
        if (std::from_chars(after + middle.size(), end, buttons).ec != std::errc{}) return std::nullopt;
        return std::pair{keys, buttons};
    }
    void note_seen(std::pair<uint64_t, uint64_t> counts) {
        auto [keys, buttons] = counts;
        // A page loaded anew counts from the start again.
        keys_seen = keys < keys_seen ? keys_given : keys;
        buttons_seen = buttons < buttons_seen ? buttons_given : buttons;
    }
    // True when the message was the page's counts.
    bool take_seen(std::string_view text) {
        if (!text.starts_with("{\"k\":\"seen\",")) return false;
        if (auto counts = parse_seen(text)) note_seen(*counts);
        if (!held.empty()) release_held();
        return true;
    }

    void deliver(Outgoing kind, const std::string& text) {
        std::string script = kind == Outgoing::Patches ? "__ui.apply(" + text + ");" : text;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        std::string page = self->options.scheme + "://page/";
        std::string media = self->options.scheme + "://media/";
        if (uri == page) finish_with_text(request, page::document(self->options.title, self->csp), "text/html");
        else if (uri == page + "runtime.js") finish_with_text(request, std::string(page::runtime_script()), "text/javascript");
        else if (uri == page + "transport.js")
            finish_with_text(request, std::string(page::transport_script(page::Transport::WebKit)), "text/javascript");
        else if (starts_with(uri, media) || starts_with(uri, page + "media/")) self->serve_media(request);
        else finish_not_found(request);
    }

    void serve_media(WebKitURISchemeRequest* request) {
        if (!options.media) {
            finish_not_found(request);
            return;
        }
        MediaRequest r;
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        r.method = method ? method : "GET";
        r.uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        r.path = path ? path : "/";
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer list) {
                    static_cast<decltype(r.headers)*>(list)->emplace_back(name, value);
                },
                &r.headers);
        }
        g_object_ref(request);
        // Each request is answered on a thread of its own; the body streams through a pipe that
        // the view reads at its own pace.
        std::thread([request, r = std::move(r), responder = options.media]() mutable {
            MediaResponse response = responder(r);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                detail::post_to_ui([request] {
                    finish_not_found(request);
                    g_object_unref(request);
                });
                return;
            }
            gint64 length = -1;
            for (auto& [name, value] : response.headers)
                if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0)
                    std::from_chars(value.data(), value.data() + value.size(), length);
            detail::post_to_ui([request, fds0 = fds[0], status = response.status, headers = response.headers, length] {
                GInputStream* stream = g_unix_input_stream_new(fds0, TRUE);
                WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
                webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
                SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                for (auto& [name, value] : headers) {
                    soup_message_headers_append(out, name.c_str(), value.c_str());
                    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                        webkit_uri_scheme_response_set_content_type(answer, value.c_str());
                }
                webkit_uri_scheme_response_set_http_headers(answer, out);
                webkit_uri_scheme_request_finish_with_response(request, answer);
                g_object_unref(answer);
                g_object_unref(stream);
                g_object_unref(request);
            });
            if (response.read && r.method != "HEAD") {
                std::vector<char> buffer(256 * 1024);
                while (true) {
                    std::ptrdiff_t n = response.read(std::span<char>(buffer));
                    if (n <= 0) break;
                    const char* p = buffer.data();
                    bool open = true;
                    while (n > 0) {
                        ssize_t w = ::write(fds[1], p, static_cast<size_t>(n));
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) {  // the view stopped reading
                            open = false;
                            break;
                        }
                        p += w;
                        n -= w;
                    }
                    if (!open) break;
                }
            }
            ::close(fds[1]);
        }).detach();
    }

    // The page's process died (killed, crashed, out of memory): the window would stay frozen
    // on its last frame. The page is loaded again and the runtime gives it everything anew.
    static void on_page_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        auto* self = static_cast<Impl*>(data);
        std::fprintf(stderr, "%s\n",
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "The window's page ran out of memory and was loaded again."
                         : "The window's page stopped unexpectedly and was loaded again.");
        // What the dead page never reported is not waited for.
        self->keys_seen = self->keys_given;
        self->buttons_seen = self->buttons_given;
        if (!self->held.empty()) self->release_held();
        self->runtime->page_lost();
        webkit_web_view_load_uri(self->view, self->page_uri.c_str());
    }

    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri == self->page_uri) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (is_web_link(uri) && self->options.open_link) self->options.open_link(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
};

Window::Window(WindowOptions options) : impl_(std::make_unique<Impl>()) {
    base::ignore_sigpipe();
    Impl& m = *impl_;
    m.options = std::move(options);
    m.page_uri = m.options.scheme + "://page/";
    std::string own = m.options.scheme + ":";
    std::string media = own;
    for (auto& origin : m.options.media_origins) media += " " + origin;
    m.csp = "default-src 'none'; script-src " + own + "; style-src " + own + " 'unsafe-inline'; img-src " + media +
            "; media-src " + media + "; connect-src " + media + "; font-src " + own +
            "; frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

    // The web process plays media through GStreamer, which loads only the protocols it is told
    // of besides its own; our scheme serves the recordings too. Read when the first web process
    // starts, which inherits our environment.
    {
        const char* allowed = g_getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS");
        std::string list = allowed && *allowed ? std::string(allowed) + "," + m.options.scheme : m.options.scheme;
        g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", list.c_str(), TRUE);
    }
    // With OpenGL drawn by the processor, the page's "GPU" painting is Mesa's software GL:
    // every tile and glyph atlas is a texture in the web process's own memory (some 50 MB on a
    // page of rows), and slower to paint than Skia's own processor path, which WebKit then uses.
    // A choice made by whoever started us stands.
    if (!g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") && software_gl())
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
    if (m.options.data_folder) {
        std::string data = m.options.data_folder->string();
        std::string cache = (*m.options.data_folder / "cache").string();
        WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        m.context = webkit_web_context_new_with_website_data_manager(store);
        g_object_unref(store);
    } else {
        m.context = webkit_web_context_new();
    }
    webkit_web_context_register_uri_scheme(m.context, m.options.scheme.c_str(), &Impl::on_scheme, impl_.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, m.options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, m.options.scheme.c_str());

    m.manager = webkit_user_content_manager_new();
    g_signal_connect(m.manager, "script-message-received::ui",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!jsc_value_is_string(value)) return;
                         char* text = jsc_value_to_string(value);
                         auto* self = static_cast<Impl*>(data);
                         if (!self->take_seen(text)) self->runtime->receive(text);
                         g_free(text);
                     }),
                     impl_.get());
    webkit_user_content_manager_register_script_message_handler(m.manager, "ui");

    m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context, "user-content-manager",
                                          m.manager, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_policy), impl_.get());
    g_signal_connect(m.view, "web-process-terminated", G_CALLBACK(&Impl::on_page_process_gone), impl_.get());
    for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                               "motion-notify-event"})
        g_signal_connect(m.view, signal, G_CALLBACK(&Impl::on_input), impl_.get());
    if (!m.options.context_menu)
        g_signal_connect(m.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                                WebKitHitTestResult*, gpointer) { return TRUE; }),
                         nullptr);
    if (auto& c = m.options.background) {
        GdkRGBA rgba{(*c)[0] / 255.0, (*c)[1] / 255.0, (*c)[2] / 255.0, (*c)[3] / 255.0};
        webkit_web_view_set_background_color(m.view, &rgba);
    }
    g_signal_connect(m.view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer) {
                         // Our interpreter asks for files itself; the view's own chooser never opens.
                         webkit_file_chooser_request_cancel(r);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(m.view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self) {
                         gchar** uris = gtk_selection_data_get_uris(data);
                         if (!uris) return;
                         auto& dropped = static_cast<Impl*>(self)->dropped;
                         dropped.clear();
                         for (gchar** u = uris; *u; ++u)
                             if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                                 dropped.emplace_back(path);
                                 g_free(path);
                             }
                         g_strfreev(uris);
                     }),
                     impl_.get());

    m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m.window), m.options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m.window), m.options.width, m.options.height);
    if (auto& icon = m.options.icon;
        icon && icon->width > 0 && icon->height > 0 &&
        icon->pixels.size() == static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height) * 4) {
        GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                      icon->width * 4);
        gtk_window_set_icon(GTK_WINDOW(m.window), pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    gtk_container_add(GTK_CONTAINER(m.window), GTK_WIDGET(m.view));
    g_object_ref(m.window);
    g_signal_connect(m.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         if (self->options.on_close) self->options.on_close();
                         return TRUE;  // the owner decides when the window goes
                     }),
                     impl_.get());

    PageLink link;
    link.deliver = [impl = impl_.get()](Outgoing kind, const std::string& text) { impl->deliver(kind, text); };
    if (m.options.choose_files) {
        link.choose_files = m.options.choose_files;
    } else {
        link.choose_files = [impl = impl_.get()](const FileRequest& request,
                                                 std::function<void(std::vector<std::string>)> done) {
            gtk_choose_files(GTK_WINDOW(impl->window), request, std::move(done));
        };
    }
    link.take_dropped_files = [impl = impl_.get()] { return std::exchange(impl->dropped, {}); };
    runtime_ = std::make_unique<Runtime>(std::move(link));
    m.runtime = runtime_.get();
    webkit_web_view_load_uri(m.view, m.page_uri.c_str());
}

Window::~Window() {
    runtime_.reset();
    Impl& m = *impl_;
    g_cancellable_cancel(m.asking);
    g_object_unref(m.asking);
    if (m.hold_limit) g_source_remove(m.hold_limit);
    for (GdkEvent* event : m.held) gdk_event_free(event);
    g_signal_handlers_disconnect_by_data(m.manager, impl_.get());
    g_signal_handlers_disconnect_by_data(m.view, impl_.get());
    g_signal_handlers_disconnect_by_data(m.window, impl_.get());
    gtk_widget_destroy(m.window);
    g_object_unref(m.window);
    g_object_unref(m.manager);
    g_object_unref(m.context);
}

void Window::show() { gtk_widget_show_all(impl_->window); }
GtkWindow* Window::window() const { return GTK_WINDOW(impl_->window); }
WebKitWebView* Window::view() const { return impl_->view; }

void Window::snapshot(const std::string& png_path, std::function<void(bool)> done) {
    struct Job {
        std::string path;
        std::function<void(bool)> done;
    };
    webkit_web_view_get_snapshot(
        impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* job = static_cast<Job*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            bool ok = surface && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface) cairo_surface_destroy(surface);
            job->done(ok);
            delete job;
        },
        new Job{png_path, std::move(done)});
}

}  // namespace ui
