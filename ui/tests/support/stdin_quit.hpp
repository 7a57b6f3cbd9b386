#pragma once
// A test root serves until the test that started it closes its standard input: the test's end
// stops it without signals, and a test that dies takes its roots with it.

#include <glib.h>

namespace ui_test {

inline void quit_when_stdin_closes(GMainLoop* loop) {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel* c, GIOCondition, gpointer data) -> gboolean {
            char buffer[256];
            gsize n = 0;
            GIOStatus status = g_io_channel_read_chars(c, buffer, sizeof buffer, &n, nullptr);
            if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        loop);
}

}  // namespace ui_test
