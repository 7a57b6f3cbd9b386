/*
 * Captures a rectangle of the X root window at a steady rate on a thread of its own and hands each
 * picture to a frame handler. `ScreenCapture::start` launches the thread and waits on a promise
 * until the grabber is open and the handler installed, so a failed setup comes back from `start`
 * itself. After that the thread alternates between waiting for its next tick and grabbing; a
 * failure there is stored in `error` and ends the thread, for `ended` and `stop` to report.
 * `handler_lock` is held while a frame is handled, `state_lock` guards the stop flag and the
 * outcome.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "platform/screen_capture.hpp"
#include "platform/screen_capture_impl.hpp"
#include "platform/xcb_connection.hpp"

namespace platform {

namespace {

// One picture of the display's rectangle, read through shared memory when the X server offers
// it (no copy through the socket), else through the socket.
class Grabber {
public:
    // The format check is fatal, shared memory is not: `try_shared_memory` returns nothing, and
    // when it gives up `memory_` stays null, which sends `grab` through the socket.
    static base::Result<std::unique_ptr<Grabber>> open(const DisplayRect& rect) {
        auto g = std::unique_ptr<Grabber>(new Grabber(TRY(x11::Connection::open()), rect));
        TRYV(g->check_format());
        g->try_shared_memory();
        return g;
    }

    // This body runs before `x_` is destroyed, so the connection is still there for the detach.
    // The segment was marked removed at setup, so the two detaches are all it takes to free it.
    ~Grabber() {
        if (segment_) xcb_shm_detach(x_.get(), segment_);
        if (memory_) shmdt(memory_);
        std::free(reply_);
    }

    // Reads the picture; the frame's pixels stay valid until the next call.
    base::Result<ScreenFrame> grab() {
        xcb_connection_t* c = x_.get();
        ScreenFrame frame{.width = uint32_t(rect_.width()), .height = uint32_t(rect_.height()),
                          .stride = uint32_t(rect_.width()) * 4};
        // Taken before the request goes out, so waiting for the server doesn't count towards the
        // picture's time.
        frame.time = Clock::now();
        xcb_generic_error_t* error = nullptr;
        if (memory_) {
            auto* reply = xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, x_.root(), int16_t(rect_.left), int16_t(rect_.top), uint16_t(rect_.width()),
                                  uint16_t(rect_.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                &error);
            if (!reply) return failure(error);
            // This reply only says that the picture has been written; the pixels lie in the
            // segment. On the socket path they lie inside the reply, which is why that one is kept
            // in `reply_`.
            std::free(reply);
            frame.bgra = static_cast<const uint8_t*>(memory_);
            return frame;
        }
        std::free(reply_);
        reply_ = xcb_get_image_reply(c,
                                     xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), int16_t(rect_.left),
                                                   int16_t(rect_.top), uint16_t(rect_.width()),
                                                   uint16_t(rect_.height()), ~0u),
                                     &error);
        if (!reply_) return failure(error);
        frame.bgra = xcb_get_image_data(reply_);
        return frame;
    }

private:
    Grabber(x11::Connection x, DisplayRect rect) : x_(std::move(x)), rect_(rect) {}

    base::Result<void> check_format() {
        // The sizes travel as 16-bit numbers in the requests below, so larger ones are turned away
        // before the casts could cut them.
        if (rect_.width() <= 0 || rect_.height() <= 0 || rect_.width() > 32767 || rect_.height() > 32767)
            return base::fail("The display's rectangle can't be captured");
        const xcb_setup_t* setup = xcb_get_setup(x_.get());
        uint8_t depth = x_.screen()->root_depth;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            // Depth 24 can be stored in 32 bits with a spare fourth byte, so depth and bits per
            // pixel are tested separately. The stride of width * 4 in `grab` depends on this
            // match.
            if (it.data->depth == depth && it.data->bits_per_pixel == 32 &&
                setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (depth == 24 || depth == 32))
                return {};
        }
        return base::fail("The X display's pixel format isn't 32-bit BGRA");
    }

    void try_shared_memory() {
        xcb_connection_t* c = x_.get();
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) return;
        size_t bytes = size_t(rect_.width()) * size_t(rect_.height()) * 4;
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return;
        void* memory = shmat(id, nullptr, 0);
        // shmat reports failure as -1, not as null. A System V segment outlives its process unless
        // it is removed, hence the explicit removal on this path.
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return;
        }
        xcb_shm_seg_t segment = xcb_generate_id(c);
        // The checked attach waits for the server's verdict. A server on another machine can't
        // reach this memory and refuses here, after which the socket is used.
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0));
        // Once the server holds the segment, marking it removed lets the system free it
        // whatever way either side ends.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(memory);
            return;
        }
        memory_ = memory;
        segment_ = segment;
    }

    // Takes over `error`, which may be null; the message then shows code 0.
    std::unexpected<base::Error> failure(xcb_generic_error_t* error) {
        if (x_.broken()) return base::fail("The connection to the X display was lost");
        int code = error ? error->error_code : 0;
        std::free(error);
        return base::fail("Reading the screen failed (X error " + std::to_string(code) + ")");
    }

    x11::Connection x_;
    DisplayRect rect_;
    void* memory_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    xcb_get_image_reply_t* reply_ = nullptr;
};

}  // namespace

namespace {

struct GrabberCapture : ScreenCapture::Impl {
    void run(ScreenCaptureSettings settings, MakeFrameHandler make_handler, std::promise<base::Result<void>> started) {
        auto grabber = Grabber::open(settings.display);
        if (!grabber) {
            started.set_value(std::unexpected(grabber.error()));
            return;
        }
        // On false the promise isn't touched again here, so `start` relies on `install_handler`
        // having put the failure in it.
        if (!install_handler(make_handler, started)) return;
        started.set_value({});

        // At least one nanosecond, as a zero interval would never move the tick and would divide
        // by zero below.
        auto interval = std::max(settings.min_interval, std::chrono::nanoseconds(1));
        // Frames are taken on a grid of whole intervals from the start and stamped with the
        // tick they were taken for, so their times are the asked rate exactly. Ticks that a
        // busy machine (or a busy X server) made us late for are still taken, at once, as long
        // as we are less than three intervals behind (50 ms at 60 frames a second); older ones
        // are skipped, so a lasting overload never builds a backlog.
        constexpr int catch_up = 3;
        Clock::time_point tick = Clock::now() + interval;
        while (true) {
            {
                std::unique_lock lock(state_lock);
                // The condition is tested before any sleep, so a tick already past returns at once
                // but still notices a stop.
                wake.wait_until(lock, tick, [&] { return stop_asked; });
                if (stop_asked) return;
            }
            auto frame = (*grabber)->grab();
            if (frame) {
                if (frame->time - tick < catch_up * interval) frame->time = tick;
                std::lock_guard lock(handler_lock);
                auto handled = handler->on_frame(*frame);
                // A handler's failure takes the same way out as a failed grab: stored in `error`,
                // then the thread ends.
                if (!handled) frame = std::unexpected(handled.error());
            }
            if (!frame) {
                std::lock_guard lock(state_lock);
                error = frame.error();
                return;
            }
            tick += interval;
            auto late = Clock::now() - tick;
            // For example, 5.4 intervals late adds 5 - 2 = 3 intervals and leaves the tick 2.4
            // behind, within the catch-up limit. Adding whole intervals keeps it on the grid.
            if (late >= catch_up * interval) tick += (late / interval - (catch_up - 1)) * interval;
        }
    }
};

}  // namespace

ScreenCapture::ScreenCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
// A moved-from capture has no `impl_`. Otherwise the thread must be joined before `impl_` goes,
// because it works through a plain pointer to it.
ScreenCapture::~ScreenCapture() {
    if (impl_) (void)stop();
}

base::Result<ScreenCapture> ScreenCapture::start(const ScreenCaptureSettings& settings,
                                                 MakeFrameHandler make_handler) {
    if (settings.stream) return start_stream(settings, std::move(make_handler));
    auto impl = std::make_unique<GrabberCapture>();
    std::promise<base::Result<void>> started;
    auto ready = started.get_future();
    GrabberCapture* raw = impl.get();
    try {
        impl->thread = std::thread([raw, settings, make = std::move(make_handler), p = std::move(started)]() mutable {
            raw->run(settings, std::move(make), std::move(p));
        });
    } catch (const std::system_error& e) {
        return base::fail(std::string("Starting the screen capture thread: ") + e.what());
    }
    auto outcome = ready.get();
    if (!outcome) {
        // Destroying a `std::thread` that is still joinable terminates the program, so it is
        // joined before `impl` is dropped.
        impl->thread.join();
        impl->joined = true;
        return std::unexpected(outcome.error());
    }
    return ScreenCapture(std::move(impl));
}

// Can be called again: `joined` keeps the thread from being joined twice, and the stored error is
// returned each time. The flag is set under the lock so the waiting thread can't miss the wake
// between its test and its sleep.
base::Result<void> ScreenCapture::stop() {
    {
        std::lock_guard lock(impl_->state_lock);
        impl_->stop_asked = true;
    }
    impl_->wake.notify_all();
    if (impl_->interrupt) impl_->interrupt();
    if (!impl_->joined) {
        impl_->thread.join();
        impl_->joined = true;
    }
    std::lock_guard lock(impl_->state_lock);
    if (impl_->error) return std::unexpected(*impl_->error);
    return {};
}

// While the caller holds this, `run` can't deliver a frame. `handler()` takes no lock itself.
std::unique_lock<std::mutex> ScreenCapture::lock_handler() { return std::unique_lock(impl_->handler_lock); }

FrameHandler* ScreenCapture::handler() { return impl_->handler.get(); }

std::optional<Clock::time_point> ScreenCapture::sharing_ended() const {
    std::lock_guard lock(impl_->state_lock);
    return impl_->sharing_ended;
}

bool ScreenCapture::ended() const {
    std::lock_guard lock(impl_->state_lock);
    return impl_->error.has_value() || impl_->sharing_ended.has_value();
}

}  // namespace platform
