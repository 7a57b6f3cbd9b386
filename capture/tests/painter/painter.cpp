// A client that paints the whole X screen anew every frame, for the capture tests and the
// benchmark: "scroll" moves a page of text-like blocks up by a few pixels a frame with a
// counter box that changes too; "noise" fills the screen with new random pixels each frame.
//
//   capture_painter [--fps N] [--mode scroll|noise]      runs until it is ended

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t ending = 0;

void on_signal(int) { ending = 1; }

}  // namespace

int main(int argc, char** argv) {
    int fps = 60;
    std::string mode = "scroll";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fps") == 0) fps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("can't open the display\n", stderr);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels;
    const int h = screen->height_in_pixels;

    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);

    // Frames go through shared memory: the painter should cost the X server little.
    size_t bytes = size_t(w) * h * 4;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* frame = static_cast<uint32_t*>(shmat(id, nullptr, 0));
    xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_shm_attach(c, segment, uint32_t(id), 1);
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(id, IPC_RMID, nullptr);

    // A page twice the screen's height of light lines with dark "words".
    std::vector<uint32_t> page(size_t(w) * h * 2, 0xfff4f4f5);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int line = 0; line < 2 * h / 24; ++line) {
        int x = 40;
        while (x < w - 80) {
            int word = 12 + int(next() % 90);
            uint32_t ink = (next() % 7 == 0) ? 0xff4f46e5 : 0xff27272a;
            for (int y = line * 24 + 6; y < line * 24 + 18; ++y)
                for (int dx = 0; dx < word && x + dx < w; ++dx)
                    if ((next() >> 28) > 3) page[size_t(y) * w + x + dx] = ink;
            x += word + 8;
        }
    }

    auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1));
    auto tick = std::chrono::steady_clock::now();
    for (uint64_t n = 0; !ending; ++n) {
        if (mode == "noise") {
            for (size_t i = 0; i < size_t(w) * h; ++i) frame[i] = next() | 0xff000000;
        } else {
            int offset = int((n * 4) % uint64_t(h));
            std::memcpy(frame, &page[size_t(offset) * w], bytes);
            for (int y = 40; y < 120; ++y)
                for (int x = w - 240; x < w - 40; ++x)
                    frame[size_t(y) * w + x] = 0xff000000 | uint32_t((n * 2654435761u) >> 8);
        }
        xcb_shm_put_image(c, window, gc, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w), uint16_t(h), 0, 0,
                          screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
        // Wait until the server has drawn it before touching the memory again.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) break;
        tick += interval;
        std::this_thread::sleep_until(tick);
    }
    xcb_shm_detach(c, segment);
    shmdt(frame);
    xcb_disconnect(c);
    return 0;
}
