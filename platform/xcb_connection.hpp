/*
 * Opens an XCB connection, finds the default screen and closes the connection when its owner goes.
 * open() is the only way to get one, so a fresh Connection has both a live connection and a
 * screen.
 */
#pragma once
// Internal to the X11 layers: one connection to the display named by DISPLAY and the root
// window of its default screen.

#include <xcb/xcb.h>

#include <cstdlib>

#include "base/result.hpp"

namespace platform::x11 {

// Move-only owner. A moved-from object holds a null connection and may only be destroyed or
// assigned to.
class Connection {
public:
    static base::Result<Connection> open() {
        int screen_number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
        // xcb_connect reports failure through an error state on the object it returns, and that
        // object must still be disconnected.
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            const char* name = std::getenv("DISPLAY");
            return base::fail(name && *name ? "Can't open the X display " + std::string(name)
                                            : std::string("Can't open the X display (DISPLAY is not set)"));
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Screens can only be stepped through: for ":0.1" the number is 1, so one step.
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c);
            return base::fail("The X display has no screen");
        }
        return Connection(c, it.data);
    }

    Connection(Connection&& o) noexcept : c_(o.c_), screen_(o.screen_) { o.c_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            if (c_) xcb_disconnect(c_);
            c_ = o.c_;
            screen_ = o.screen_;
            o.c_ = nullptr;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (c_) xcb_disconnect(c_);
    }

    xcb_connection_t* get() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool broken() const { return xcb_connection_has_error(c_) != 0; }

private:
    Connection(xcb_connection_t* c, xcb_screen_t* s) : c_(c), screen_(s) {}
    xcb_connection_t* c_ = nullptr;
    // Points into the connection's setup data, so it is valid only while c_ is open.
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace platform::x11
