/*
 * Ties a libsoup server to one Runtime: start() registers the handlers and builds the content
 * policy, on_http answers with the page and its two scripts, and on_socket takes the connection
 * the page opens back. From then on text frames go to Runtime::receive, and what the runtime emits
 * leaves through deliver(). Media requests take a side path, where a worker thread produces the
 * answer and a posted function completes it. The handlers share one Impl by raw pointer, so it
 * must outlive the runtime and the signal connections.
 */
#include "ui/ws_host.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <span>
#include <thread>

#include "base/crypto.hpp"
#include "base/unicode.hpp"
#include "ui/page.hpp"

namespace ui {

struct WsHost::Impl {
    WsHostOptions options;
    std::string token = base::random_token(16);
    SoupServer* server = nullptr;
    SoupWebsocketConnection* socket = nullptr;
    std::string csp;
    Runtime* runtime = nullptr;

    // Output produced while no page is connected, or while the socket is closing, is dropped
    // rather than queued. The first character of a frame tells the kind: Patches with text "[]"
    // goes out as "p[]", any other kind as "s[]".
    void deliver(Outgoing kind, const std::string& text) {
        if (!socket || soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
        std::string frame = (kind == Outgoing::Patches ? "p" : "s") + text;
        // A WebSocket text frame must be valid UTF-8, so bad bytes are repaired before the send.
        if (!base::is_valid_utf8(frame)) frame = base::sanitize_utf8(frame);
        soup_websocket_connection_send_text(socket, frame.c_str());
    }

    static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string prefix = "/" + self->token + "/";
        std::string_view p(path);
        std::string body;
        // Stays null unless a path matches exactly, and so doubles as the "not found" mark. The
        // handler also receives other paths below the prefix.
        const char* type = nullptr;
        if (p == prefix) {
            body = page::document(self->options.title, self->csp);
            type = "text/html; charset=utf-8";
        } else if (p == prefix + "runtime.js") {
            body = page::runtime_script();
            type = "text/javascript; charset=utf-8";
        } else if (p == prefix + "transport.js") {
            body = page::transport_script(page::Transport::WebSocket);
            type = "text/javascript; charset=utf-8";
        }
        if (!type) {
            soup_server_message_set_status(msg, 404, nullptr);
            return;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
        soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
    }

    // A "/media/…" request: answered by the responder on a thread of its own, the message paused
    // meanwhile.
    static void on_media(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->options.media) {
            soup_server_message_set_status(msg, 404, nullptr);
            return;
        }
        MediaRequest request;
        request.method = soup_server_message_get_method(msg);
        request.path = path;
        request.uri = path;
        soup_message_headers_foreach(
            soup_server_message_get_request_headers(msg),
            [](const char* name, const char* value, gpointer list) {
                static_cast<decltype(request.headers)*>(list)->emplace_back(name, value);
            },
            &request.headers);
        // The extra reference keeps the message alive until the posted function releases it.
        // Without the pause, libsoup would send the response as soon as this handler returns.
        g_object_ref(msg);
        soup_server_message_pause(msg);
        // The responder is copied into the closure, so the thread never reads Impl.
        std::thread([msg, request = std::move(request), responder = self->options.media]() mutable {
            auto response = std::make_shared<MediaResponse>(responder(request));
            auto body = std::make_shared<std::string>();
            if (response->read) {
                char buffer[65536];
                // Collects the whole body in memory before anything is sent. Zero and negative
                // counts both end the loop, so a read error yields the bytes gathered so far. With
                // full reads, 150000 bytes arrive as 65536, 65536 and 18928, then 0.
                for (;;) {
                    std::ptrdiff_t n = response->read(std::span<char>(buffer, sizeof buffer));
                    if (n <= 0) break;
                    body->append(buffer, static_cast<size_t>(n));
                }
            }
            // The message is changed only in the posted function, not on the worker thread. The
            // shared pointers keep response and body alive after that thread ends.
            detail::post_to_ui([msg, response, body] {
                SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
                std::string type = "application/octet-stream";
                for (auto& [name, value] : response->headers) {
                    // libsoup derives the length from the body set below. Content-Type is held
                    // back for that same call, and a header name that repeats keeps its last
                    // value.
                    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;
                    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
                    else soup_message_headers_replace(headers, name.c_str(), value.c_str());
                }
                soup_server_message_set_status(msg, static_cast<guint>(response->status), nullptr);
                soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body->data(), body->size());
                soup_server_message_unpause(msg);
                g_object_unref(msg);
            });
        }).detach();
    }

    static void on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                          gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->socket) {  // one page per host
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "one page only");
            return;
        }
        // Our own reference keeps the connection open after the handler returns; "closed" or the
        // destructor gives it up.
        self->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
        // 64 MiB, 67108864 bytes, for one incoming message; libsoup's default is far smaller. The
        // keepalive interval of 0 turns pings off.
        soup_websocket_connection_set_max_incoming_payload_size(connection, 64u << 20);
        soup_websocket_connection_set_keepalive_interval(connection, 0);
        g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message,
                                                               gpointer data) {
                             if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
                             gsize size = 0;
                             const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
                             // The view points into the message's bytes and holds only during this
                             // call.
                             static_cast<Impl*>(data)->runtime->receive(std::string_view(bytes, size));
                         }),
                         self);
        g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             // Clearing the pointer lets a later page connect, for instance after
                             // a reload.
                             if (self->socket == c) {
                                 g_object_unref(self->socket);
                                 self->socket = nullptr;
                             }
                         }),
                         self);
    }
};

WsHost::WsHost(WsHostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    PageLink link;
    // The closure holds a plain pointer to the Impl, whose heap address stays fixed for the host's
    // life.
    link.deliver = [impl = impl_.get()](Outgoing kind, const std::string& text) { impl->deliver(kind, text); };
    link.choose_files = impl_->options.choose_files;
    link.take_dropped_files = impl_->options.take_dropped_files;
    runtime_ = std::make_unique<Runtime>(std::move(link));
    impl_->runtime = runtime_.get();
}

WsHost::~WsHost() {
    // The runtime goes first, while the Impl its deliver closure points to still exists. The
    // signal handlers are then disconnected, so that a late "message" or "closed" can't reach a
    // freed Impl.
    runtime_.reset();
    if (impl_->socket) {
        g_signal_handlers_disconnect_by_data(impl_->socket, impl_.get());
        g_object_unref(impl_->socket);
    }
    if (impl_->server) {
        soup_server_disconnect(impl_->server);
        g_object_unref(impl_->server);
    }
}

base::Result<std::string> WsHost::start() {
    impl_->server = soup_server_new(nullptr, nullptr);
    std::string prefix = "/" + impl_->token;
    soup_server_add_websocket_handler(impl_->server, (prefix + "/ws").c_str(), nullptr, nullptr, &Impl::on_socket,
                                      impl_.get(), nullptr);
    soup_server_add_handler(impl_->server, (prefix + "/").c_str(), &Impl::on_http, impl_.get(), nullptr);
    soup_server_add_handler(impl_->server, "/media/", &Impl::on_media, impl_.get(), nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(impl_->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return base::fail("Can't listen on the loopback address: " + message);
    }
    GSList* uris = soup_server_get_uris(impl_->server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    std::string media;
    // Each origin brings its own leading space, so the list can follow 'self' directly: one origin
    // X gives "img-src 'self' X;", and none leaves "img-src 'self';".
    for (const std::string& origin : impl_->options.media_origins) media += " " + origin;
    // Built only now because connect-src needs the actual port; on_http hands the result to
    // page::document.
    impl_->csp = fmt::format(
        "default-src 'none'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self'{0}; "
        "media-src 'self'{0}; connect-src ws://127.0.0.1:{1}; frame-src 'none'; object-src 'none'; base-uri 'none'; "
        "form-action 'none'",
        media, port);
    // The closing slash matters, as on_http serves the document only for the prefix with its
    // slash.
    return fmt::format("http://127.0.0.1:{}{}/", port, prefix);
}

}  // namespace ui
