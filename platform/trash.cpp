/*
 * Passes one path to GIO's trash call and turns its outcome into a Result, releasing the GIO
 * objects on both paths.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace platform {

base::Result<void> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    // Copied before g_clear_error frees the original text.
    std::string message = error ? error->message : "the file system refused it";
    g_clear_error(&error);
    return base::fail(std::move(message));
}

}  // namespace platform
