/*
 * Asks a file manager over D-Bus to select the file, and falls back to starting a separate program
 * on the folder. `show_in_file_manager` prepares the path and URI, opens a private connection and
 * checks that somebody can answer before it hands the slow call to a detached thread. The
 * connection has one owner at a time, which must end it with `close_bus`: the caller until the
 * thread has started, `show_items` afterwards.
 */
#include "platform/file_manager.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "base/process.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Limits each question put to the bus. The call to the file manager passes -1 instead, GLib's
// default time-out.
constexpr int kBusTimeoutMs = 2000;

// A connection of this call alone: GLib's shared session connection would keep the first
// address it found for the whole process.
GDBusConnection* open_session_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    // The second flag makes GLib introduce itself to the bus (the Hello call) while connecting; a
    // message bus refuses other calls before that.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    return bus;
}

// A question to the bus itself, which answers at once.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
    // Null stands for every failure, a reply of another type included. Otherwise the caller owns
    // the reply and must unref it.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                                  nullptr, &error);
    g_clear_error(&error);
    return reply;
}

// True when the name has an owner now or the bus can start one. A question that fails counts as
// "no", which leads to the fallback.
bool file_manager_on(GDBusConnection* bus) {
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kFileManager), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    bool startable = false;
    if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)")) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        // "&s" lends a pointer into `names` instead of copying, so the names need no freeing but
        // must be compared before `names` is released.
        while (g_variant_iter_loop(iter, "&s", &name))
            if (g_strcmp0(name, kFileManager) == 0) startable = true;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return startable;
}

void close_bus(GDBusConnection* bus) {
    // Closing outright is right only for a private connection; a shared one would be cut off for
    // its other users too.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// On a thread of its own: the call waits for the file manager's answer, which takes as long as
// the file manager takes to start, and the connection must stay open meanwhile or the bus drops
// the message. A file manager that fails to answer leaves the folder to the default handler.
void show_items(GDBusConnection* bus, std::string uri, fs::path folder) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GError* error = nullptr;
    // The format "(ass)" reads as an array of strings followed by one string. `g_variant_new` uses
    // up the builder, so it isn't cleared separately.
    GVariant* reply = g_dbus_connection_call_sync(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // The caller already has its success by now, so a failure of the fallback has nobody to go to
    // and is dropped.
    if (reply) g_variant_unref(reply);
    else (void)open_with_default_app(folder);
    g_clear_error(&error);
    close_bus(bus);
}

// Success means that the program was started, not that it managed to open anything.
base::Result<void> start(std::string program, std::vector<std::string> arguments) {
    auto started = base::start_detached({.program = std::move(program),
                                         .arguments = std::move(arguments),
                                         .input = base::Stdio::Null,
                                         .output = base::Stdio::Null,
                                         .errors = base::Stdio::Inherit,
                                         .new_session = true});
    if (!started) return std::unexpected(std::move(started).error());
    return {};
}

fs::path absolute_of(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // When the path can't be made absolute it is passed on as given, without an exception.
    return ec ? path : absolute;
}

}  // namespace

base::Result<void> show_in_file_manager(const fs::path& path) {
    fs::path absolute = absolute_of(path);
    // "/videos/a.mp4" gives "/videos"; the root has no relative part and stands for itself.
    fs::path folder = absolute.has_relative_path() ? absolute.parent_path() : absolute;
    // Escapes what a URI can't hold (a space becomes %20). Null for a path that is still relative,
    // among others.
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (!uri) return open_with_default_app(folder);
    std::string uri_text = uri;
    g_free(uri);
    GDBusConnection* bus = open_session_bus();
    if (!bus) return open_with_default_app(folder);
    // Settled before the thread starts, because this is the last point where a failure of the
    // fallback can still be returned.
    if (!file_manager_on(bus)) {
        close_bus(bus);
        return open_with_default_app(folder);
    }
    try {
        // `folder` is copied, not moved, since the handler below still needs it. If the thread
        // can't be created, `show_items` never ran and the connection is still this function's to
        // close.
        std::thread(show_items, bus, std::move(uri_text), folder).detach();
    } catch (const std::system_error&) {
        close_bus(bus);
        return open_with_default_app(folder);
    }
    return {};
}

base::Result<void> open_with_default_app(const fs::path& path) {
    std::string target = absolute_of(path).native();
    auto opened = start("xdg-open", {target});
    // Tried only when xdg-open couldn't be started; if both fail, the error returned is that of
    // `gio`.
    if (!opened) opened = start("gio", {"open", target});
    return opened;
}

}  // namespace platform
