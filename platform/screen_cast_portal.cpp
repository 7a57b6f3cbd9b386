/*
 * Asks the desktop's screen-cast portal over D-Bus for a PipeWire stream of one monitor. `open`
 * connects, reads the portal's properties and then makes the CreateSession, SelectSources and
 * Start requests, in that order, since each builds on the one before. Such a request is answered
 * twice: the call returns a request path, and the outcome comes as a Response signal on that path.
 * `request` makes this one blocking call by running a private main context until the signal's
 * callback has filed the answer in `answers`. `open_remote` then fetches descriptors for the
 * session, which is closed when the `ScreenCast` is destroyed.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>

#include "platform/screen_cast.hpp"

namespace platform {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* screen_cast_interface = "org.freedesktop.portal.ScreenCast";

// The portal's source types and cursor modes, as its interface numbers them.
constexpr uint32_t source_monitor = 1;
constexpr uint32_t cursor_embedded = 2;
// The cursor modes are bits of a mask, so a portal offering both of these has 6 among its
// AvailableCursorModes.
constexpr uint32_t metadata_mode = 4;
constexpr uint32_t persist_until_revoked = 2;

// Takes over the error and frees it; null gives a general text.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        // An error sent by the other side carries its D-Bus error name in front of the message.
        // Stripping changes the message in place, so the text is copied again.
        if (remote) g_dbus_error_strip_remote_error(error), text = error->message;
        g_free(remote);
        g_error_free(error);
    }
    return text;
}

}  // namespace

// A session type other than "wayland" doesn't settle the matter: WAYLAND_DISPLAY is still looked
// at, and counts only when it isn't empty.
bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

// The signal callbacks write `answers` and `portal_gone` only while `context` is being iterated,
// on the iterating thread, so these fields need no lock.
struct ScreenCast::Impl {
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    // A unique name of ":1.42" is kept as "1_42".
    std::string sender;  // our unique name as the portal spells it in request paths
    std::string session;  // the session's object path once it exists
    unsigned response_watch = 0;
    unsigned owner_watch = 0;
    // The map owns a reference to each stored GVariant; whoever takes an answer out takes over
    // that reference.
    std::map<std::string, std::pair<uint32_t, GVariant*>> answers;  // request path → response
    bool portal_gone = false;
    uint32_t serial = 0;

    // The order matters: closing the session needs the bus, and the signals are unsubscribed
    // before the context is drained because their callbacks hold a plain pointer to this object.
    // Each step is guarded, as `connect` or `open` may have failed halfway.
    ~Impl() {
        // The session is only ever closed once the portal answered its last request: a
        // portal's dialog whose client vanished under it has brought the portal down before.
        if (bus && !session.empty())
            if (GVariant* r = g_dbus_connection_call_sync(bus, portal_name, session.c_str(),
                                                          "org.freedesktop.portal.Session", "Close", nullptr,
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr))
                g_variant_unref(r);
        for (auto& [path, answer] : answers)
            if (answer.second) g_variant_unref(answer.second);
        if (bus) {
            if (response_watch) g_dbus_connection_signal_unsubscribe(bus, response_watch);
            if (owner_watch) g_dbus_connection_signal_unsubscribe(bus, owner_watch);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context) {
            // Drops the callbacks of the unsubscribed signals that are still queued.
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_unref(context);
        }
    }

    base::Result<void> connect() {
        context = g_main_context_new();
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) return base::fail("Can't reach the desktop's session bus: " + error_text(error));
        // A connection of our own: the signals it delivers come to this context only, and its
        // end ends whatever the portal still held for us.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!bus) return base::fail("Can't reach the desktop's session bus: " + error_text(error));
        // Losing the bus should surface as failed calls, not end the whole process.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
        for (char& c : sender)
            if (c == '.') c = '_';

        // GDBus delivers a signal to the context that was the thread's default when it was
        // subscribed. Without this push the callbacks would go to another context and the wait in
        // `request` would never see an answer.
        g_main_context_push_thread_default(context);
        // Subscribed before any request is made and for every object path, so an answer can't slip
        // by however quickly it comes.
        response_watch = g_dbus_connection_signal_subscribe(
            bus, portal_name, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                uint32_t code = 2;
                GVariant* results = nullptr;
                g_variant_get(params, "(u@a{sv})", &code, &results);
                auto& answers = static_cast<Impl*>(self)->answers;
                // A second response on the same path replaces the first, whose reference has to be
                // dropped.
                if (auto old = answers.find(path); old != answers.end() && old->second.second)
                    g_variant_unref(old->second.second);
                answers[path] = {code, results};
            },
            this, nullptr);
        // Matching on the portal's name as first argument limits this to changes of that one name.
        // An empty new owner means that nobody holds it any more.
        owner_watch = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            portal_name, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                const gchar* now = nullptr;
                g_variant_get(params, "(&s&s&s)", nullptr, nullptr, &now);
                // Nothing sets this back: a portal that restarts doesn't know the session of the
                // one before.
                if (!now || !*now) static_cast<Impl*>(self)->portal_gone = true;
            },
            this, nullptr);
        g_main_context_pop_thread_default(context);
        return {};
    }

    // Returns null when the call fails; otherwise the caller owns the value, already taken out of
    // the variant that Properties.Get wraps it in.
    GVariant* property(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, "org.freedesktop.DBus.Properties",
                                                      "Get", g_variant_new("(ss)", screen_cast_interface, name),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                      nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // Gives 0 for a failed call and for a value of another type alike. `open` reads version 0 as
    // no portal and cursor modes 0 as no mode offered.
    uint32_t property_u(const char* name) {
        GVariant* value = property(name);
        uint32_t out = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
        if (value) g_variant_unref(value);
        return out;
    }

    // The counter keeps the tokens of one connection apart: with process id 4711 the first two end
    // in 4711_1 and 4711_2. Letters, digits and underscores are all that an object path element
    // may hold.
    std::string next_token() { return "vesperlark" + std::to_string(getpid()) + "_" + std::to_string(++serial); }

    // Calls one of the portal's request methods and waits for its Response. `options` is the
    // builder of the call's last argument, whose handle_token is added here; `head` holds the
    // arguments before it.
    base::Result<GVariant*> request(const char* method, GVariant* head, GVariantBuilder* options) {
        std::string token = next_token();
        // The portal builds the request's path from the caller's name and this token, so it is
        // known before the call is made.
        std::string path = std::string(portal_path) + "/request/" + sender + "/" + token;
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
        if (head) {
            // A finished tuple can't be extended, so its children are copied into a new one: a
            // head of type (o) becomes (oa{sv}) once the options follow.
            GVariantIter it;
            g_variant_iter_init(&it, head);
            while (GVariant* child = g_variant_iter_next_value(&it)) {
                g_variant_builder_add_value(&args, child);
                g_variant_unref(child);
            }
            // `head` comes in with a floating reference and goes into no call itself, so the
            // reference is sunk and dropped here.
            g_variant_unref(g_variant_ref_sink(head));
        }
        g_variant_builder_add_value(&args, g_variant_builder_end(options));

        GError* error = nullptr;
        // The 60 seconds cover only the call's own return with the request path, not the person's
        // choice.
        GVariant* reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, screen_cast_interface, method,
                                                      g_variant_builder_end(&args), G_VARIANT_TYPE("(o)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (!reply) return base::fail(std::string("The screen-cast portal refused ") + method + ": " + error_text(error));
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        std::string answered_at = handle;  // a portal older than its own naming rule may differ
        g_variant_unref(reply);
        if (answered_at != path) path = answered_at;

        // No time limit: the dialog waits for a person. A portal that goes away ends the wait.
        while (!answers.contains(path) && !portal_gone) g_main_context_iteration(context, TRUE);
        // Tests for the answer and not for `portal_gone`, so an answer that arrived just before
        // the portal vanished still counts.
        if (!answers.contains(path)) return base::fail("The screen-cast portal went away");
        // Copied out before the entry is erased. The reference now belongs to this function, which
        // passes it to the caller on code 0 and drops it otherwise.
        auto [code, results] = answers[path];
        answers.erase(path);
        if (code == 0) return results;
        if (results) g_variant_unref(results);
        // Code 1 is the person's own cancelling and gets its own error kind; any other code is a
        // plain failure.
        if (code == 1) return base::fail(base::Error::cancelled(std::string(screen_choice_cancelled_text)));
        return base::fail(std::string("The screen-cast portal ended the request (") + method + ")");
    }
};

ScreenCast::ScreenCast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCast::~ScreenCast() = default;

base::Result<std::shared_ptr<ScreenCast>> ScreenCast::open(const ScreenCastRequest& asked) {
    auto impl = std::make_unique<Impl>();
    TRYV(impl->connect());
    // Replies and signals are handled in our context while `open` runs. `Pop` undoes this on every
    // way out, including the returns inside TRY.
    g_main_context_push_thread_default(impl->context);
    struct Pop {
        GMainContext* c;
        ~Pop() { g_main_context_pop_thread_default(c); }
    } pop{impl->context};

    const uint32_t version = impl->property_u("version");
    const uint32_t cursor_modes = impl->property_u("AvailableCursorModes");
    if (version == 0) return base::fail("The desktop offers no screen-cast portal, so the screen can't be recorded");

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(impl->next_token().c_str()));
    GVariant* created = TRY(impl->request("CreateSession", nullptr, &options));
    const gchar* session = nullptr;
    if (!g_variant_lookup(created, "session_handle", "&s", &session) || !session) {
        g_variant_unref(created);
        return base::fail("The screen-cast portal gave no session");
    }
    // Copied because `session` points into `created`. From here on, destroying `impl` also closes
    // the portal's session, so the early returns below need no cleanup for it.
    impl->session = session;
    g_variant_unref(created);

    // Starts without an Impl: `impl` stays local while requests are made and is handed over at the
    // end.
    auto cast = std::shared_ptr<ScreenCast>(new ScreenCast(nullptr));
    // Offered modes of 7 give metadata, 3 give the embedded pointer, and 1 or 0 fall back to mode
    // 1.
    cast->cursor_metadata = (cursor_modes & metadata_mode) != 0;
    // Without metadata the pointer is at least seen in the picture.
    const uint32_t mode = cast->cursor_metadata ? metadata_mode : (cursor_modes & cursor_embedded ? cursor_embedded : 1);
    // `request` has ended the builder, so it is set up afresh before each use.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(source_monitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(mode));
    // Persisting a choice came with version 4 of the interface; with an older portal a stored
    // token is not sent.
    if (version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
        if (asked.restore_token && !asked.restore_token->empty())
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(asked.restore_token->c_str()));
    }
    GVariant* selected =
        TRY(impl->request("SelectSources", g_variant_new("(o)", impl->session.c_str()), &options));
    g_variant_unref(selected);

    // The reverse of the condition for sending a token: with version 4 or later and a non-empty
    // token the callback is skipped.
    if (asked.asking && (version < 4 || !asked.restore_token || asked.restore_token->empty())) asked.asking();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* started = TRY(impl->request("Start", g_variant_new("(os)", impl->session.c_str(), ""), &options));
    // Null when the entry is missing or has another type. It is a reference of its own, released
    // apart from `started`.
    GVariant* streams = g_variant_lookup_value(started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    const gchar* token = nullptr;
    if (g_variant_lookup(started, "restore_token", "&s", &token) && token && *token) cast->restore_token = token;
    bool found = false;
    // Only the first stream is read, as "multiple" was set to false above.
    if (streams && g_variant_n_children(streams) > 0) {
        GVariant* props = nullptr;
        g_variant_get_child(streams, 0, "(u@a{sv})", &cast->node, &props);
        // Without a size the lookup leaves both fields at 0, which the header gives as "not
        // reported".
        g_variant_lookup(props, "size", "(ii)", &cast->width, &cast->height);
        g_variant_unref(props);
        found = true;
    }
    if (streams) g_variant_unref(streams);
    g_variant_unref(started);
    // Handed over before the test below, so `cast` owns the session on both returns and closes it
    // when no screen was shared.
    cast->impl_ = std::move(impl);
    if (!found) return base::fail("The screen-cast portal shared no screen");
    return cast;
}

base::Result<int> ScreenCast::open_remote() const {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    // D-Bus carries descriptors beside the message, so the "h" in the reply is only an index into
    // the list in `fds`.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        impl_->bus, portal_name, portal_path, screen_cast_interface, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", impl_->session.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        30000, nullptr, &fds, nullptr, &error);
    if (!reply) return base::fail("The screen-cast portal gave no stream: " + error_text(error));
    int32_t index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list hands out a duplicate, so releasing the list closes its own copy and leaves the
    // caller's open. Without a list, `error` is still null and the message falls back to the
    // general text.
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return base::fail("The screen-cast portal gave no stream: " + error_text(error));
    return fd;
}

}  // namespace platform
