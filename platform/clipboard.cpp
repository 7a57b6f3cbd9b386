/*
 * Offers a private copy of the text in GTK's text formats. The bytes move only when asked for: one
 * callback supplies them at each request, the other frees the copy once the clipboard's content is
 * replaced.
 */
#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

namespace platform {

bool set_clipboard_text(std::string_view text) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // Requests come after this call returns, when the caller's view may no longer be valid.
    auto* owned = new std::string(text);
    gboolean taken = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
            auto* s = static_cast<std::string*>(data);
            gtk_selection_data_set_text(selection, s->data(), static_cast<gint>(s->size()));
        },
        [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
    gtk_target_table_free(targets, count);
    // When GTK refuses, it runs neither callback, so the copy has to be freed here.
    if (!taken) delete owned;
    return taken;
}

}  // namespace platform
