/*
 * Asks the file manager over the session bus to select the file, and falls back to opening its
 * folder when that call fails. The work blocks, so the asynchronous entry point moves it to a
 * detached thread.
 */
#include "platform/reveal.hpp"

#include <gio/gio.h>

#include <string>
#include <thread>

namespace platform {

namespace {

std::string uri_of(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // The method takes an array of URIs, so the single one is wrapped; g_variant_new then consumes
    // the builder.
    g_variant_builder_add(&items, "s", uri.c_str());
    // The bus may start a file manager that offers the interface; one without answers an error.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    // Released before the answer is checked, so both outcomes drop the reference.
    g_object_unref(bus);
    if (!answer) {
        g_clear_error(&error);
        return false;
    }
    // An answer only shows that the call succeeded; its content is not used.
    g_variant_unref(answer);
    return true;
}

}  // namespace

bool reveal_in_file_manager_now(const std::filesystem::path& path) {
    // This can block for up to the call's ten-second timeout before the fallback starts.
    if (show_items(uri_of(path))) return true;
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    return g_app_info_launch_default_for_uri(uri_of(folder).c_str(), nullptr, nullptr);
}

void reveal_in_file_manager(const std::filesystem::path& path) {
    try {
        // The path is captured by copy because the detached thread can outlive the caller's
        // argument.
        std::thread([path] { (void)reveal_in_file_manager_now(path); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: nothing is shown, as with any other failure here.
    }
}

}  // namespace platform
