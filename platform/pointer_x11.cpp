/*
 * Reads the pointer by asking the X server about the root window over a connection the reader
 * owns. A reader can be polled repeatedly, while the free function opens and drops a connection
 * for each call.
 */
#include <cstdlib>

#include "platform/pointer.hpp"
#include "platform/xcb_connection.hpp"

namespace platform {

struct PointerReader::Impl {
    x11::Connection connection;
};

PointerReader::PointerReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because destroying the unique_ptr needs its full type. A
// moved-from reader holds no Impl and must not be read.
PointerReader::PointerReader(PointerReader&&) noexcept = default;
PointerReader& PointerReader::operator=(PointerReader&&) noexcept = default;
PointerReader::~PointerReader() = default;

base::Result<PointerReader> PointerReader::open() {
    auto connection = TRY(x11::Connection::open());
    return PointerReader(std::make_unique<Impl>(Impl{std::move(connection)}));
}

std::optional<PointerState> PointerReader::read() {
    xcb_connection_t* c = impl_->connection.get();
    // One round trip gives the position and every button's state together.
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, impl_->connection.root()), nullptr);
    if (!reply) return std::nullopt;
    // X numbers the middle button 2, so the secondary one is 3.
    PointerState state{
        .x = reply->root_x,
        .y = reply->root_y,
        .left = (reply->mask & XCB_BUTTON_MASK_1) != 0,
        .right = (reply->mask & XCB_BUTTON_MASK_3) != 0,
    };
    // XCB allocates the reply with malloc and leaves freeing it to the caller.
    std::free(reply);
    return state;
}

std::optional<std::pair<int32_t, int32_t>> pointer_position() {
    auto reader = PointerReader::open();
    if (!reader) return std::nullopt;
    auto state = reader->read();
    if (!state) return std::nullopt;
    return std::pair{state->x, state->y};
}

}  // namespace platform
