// The picture of a Wayland session: the screen-cast portal's PipeWire stream, read on the
// capture's own thread through a loop of its own.

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "platform/screen_capture.hpp"
#include "platform/screen_capture_impl.hpp"

namespace platform {

namespace {

// Room for the pointer's metadata with its picture. The compositor hands sprites of up to
// 384 × 384 pixels and gives no metadata at all to a reader whose range leaves that size out.
constexpr int cursor_meta_size(int width, int height) {
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}


Clock::time_point buffer_time(spa_buffer* buffer, Clock::time_point now) {
    auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (!header || header->pts <= 0) return now;
    // The compositor stamps its buffers on the monotonic clock, which is ours; anything far
    // from now is another clock, and the arrival time serves instead.
    Clock::time_point at{std::chrono::nanoseconds(header->pts)};
    auto off = at > now ? at - now : now - at;
    return off < std::chrono::seconds(1) ? std::min(at, now) : now;
}

struct StreamCapture : ScreenCapture::Impl {
    ScreenCaptureSettings settings;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook stream_listener{};
    pw_registry* registry = nullptr;  // tells when the shared screen's node goes away
    spa_hook registry_listener{};
    spa_source* wake_source = nullptr;
    spa_source* still_timer = nullptr;
    int fd = -1;
    std::mutex loop_lock;  // the loop's life, for `interrupt` from the controlling thread

    uint32_t width = 0;  // as negotiated
    uint32_t height = 0;
    pw_buffer* held = nullptr;  // the newest picture, kept from the stream until the next one
    ScreenFrame held_frame;
    Clock::time_point last_handed;
    Clock::time_point next_tick;  // when the still picture is due again
    std::optional<Clock::time_point> first_arrival;
    bool failed = false;

    ~StreamCapture() override { release(); }

    void release() {
        if (held && stream) pw_stream_queue_buffer(stream, held);
        held = nullptr;
        if (stream) {
            // Our own disconnection is no loss of the stream.
            spa_hook_remove(&stream_listener);
            pw_stream_destroy(stream);
        }
        stream = nullptr;
        if (registry) {
            spa_hook_remove(&registry_listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        registry = nullptr;
        if (core) pw_core_disconnect(core);
        core = nullptr;
        if (context) pw_context_destroy(context);
        context = nullptr;
        std::lock_guard lock(loop_lock);
        if (loop) {
            if (wake_source) pw_loop_destroy_source(loop, wake_source);
            if (still_timer) pw_loop_destroy_source(loop, still_timer);
            pw_loop_destroy(loop);
        }
        wake_source = still_timer = nullptr;
        loop = nullptr;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void end_with(std::string message) {
        if (failed) return;
        failed = true;
        {
            std::lock_guard lock(state_lock);
            if (!error) error = base::Error::plain(std::move(message));
        }
        ask_end();
    }

    // The person stopped sharing the screen (the shell's stop, or the portal session closed):
    // the compositor removes the stream's node. The recording ends at once, as a stop would,
    // with what was recorded until now.
    void sharing_gone() {
        {
            std::lock_guard lock(state_lock);
            if (sharing_ended || error) return;
        }
        // The take lasts until now: the last picture holds to here, and nothing comes after.
        const Clock::time_point now = Clock::now();
        hold_to_end(now);
        {
            std::lock_guard lock(state_lock);
            sharing_ended = now;
        }
        ask_end();
    }

    void ask_end() {
        if (auto end = std::exchange(settings.on_end, nullptr)) end();
    }

    void hand(const ScreenFrame& frame) {
        if (failed || source_gone()) return;
        base::Result<void> handled;
        {
            std::lock_guard lock(handler_lock);
            handled = handler->on_frame(frame);
        }
        last_handed = frame.time;
        arm_still_timer();
        if (!handled) end_with(handled.error().message);
    }

    // A still screen sends no frames. Its last one is handed on again on the grid of the asked
    // rate from the last frame, as on X11, so that the file's frames keep their steady spacing
    // (a long gap would hold back the encoder's reordered frames, and the file's length with
    // them) and its fragments keep coming.
    Clock::duration interval() const { return std::max<Clock::duration>(settings.min_interval, std::chrono::milliseconds(1)); }

    void arm_still_timer() {
        next_tick = last_handed + interval();
        auto since = next_tick.time_since_epoch();
        timespec at{.tv_sec = time_t(std::chrono::duration_cast<std::chrono::seconds>(since).count()),
                    .tv_nsec = long((since % std::chrono::seconds(1)).count())};
        timespec none{};
        pw_loop_update_timer(loop, still_timer, &at, &none, true);
    }

    void on_process() {
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
            spa_buffer* buffer = b->buffer;
            const Clock::time_point now = Clock::now();
            const Clock::time_point at = buffer_time(buffer, now);
            if (settings.on_pointer) {
                auto* cursor = static_cast<spa_meta_cursor*>(
                    spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
                if (cursor && spa_meta_cursor_is_valid(cursor))
                    settings.on_pointer(at, cursor->position.x, cursor->position.y);
            }
            // Buffers that only move the pointer carry no picture.
            spa_data& data = buffer->datas[0];
            auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
            const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                                   (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
            if (buffer->n_datas < 1 || !data.data || data.chunk->size == 0 || corrupted || width == 0) {
                pw_stream_queue_buffer(stream, b);
                continue;
            }
            // The first picture may have waited while the stream was set up; the take begins
            // when it arrives, and no later picture is stamped before that.
            if (!first_arrival) first_arrival = now;
            ScreenFrame frame{
                .bgra = static_cast<const uint8_t*>(data.data) + data.chunk->offset,
                .width = width,
                .height = height,
                .stride = data.chunk->stride > 0 ? uint32_t(data.chunk->stride) : width * 4,
                .time = std::max(at, *first_arrival),
            };
            if (uint64_t(frame.stride) * height > data.chunk->size) {
                pw_stream_queue_buffer(stream, b);
                continue;
            }
            if (held) pw_stream_queue_buffer(stream, held);
            held = b;
            held_frame = frame;
            hand(frame);
        }
    }

    bool source_gone() {
        std::lock_guard lock(state_lock);
        return sharing_ended.has_value();
    }

    // The last picture again, stamped with its tick: the screen has stayed as it was. A tick
    // that a busy machine made us three intervals late for is given up for now, as on X11.
    void repeat_held() {
        if (!held) return;
        ScreenFrame frame = held_frame;
        const Clock::time_point now = Clock::now();
        frame.time = now - next_tick < 3 * interval() ? next_tick : now;
        hand(frame);
    }

    // At the end the last picture lasts to the stop and one frame beyond it, as the last frame
    // of a steady stream would: the file's last frame is given the length of the one before it.
    void hold_to_end(Clock::time_point now = Clock::now()) {
        if (!held || source_gone()) return;
        ScreenFrame frame = held_frame;
        frame.time = now - interval();
        if (frame.time > last_handed) hand(frame);
        frame.time = now;
        hand(frame);
    }

    void on_format(const spa_pod* param) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        width = info.size.width;
        height = info.size.height;

        uint8_t room[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof room);
        const spa_pod* params[3];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 3, 32), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(384, 384), cursor_meta_size(1, 1),
                                     cursor_meta_size(1024, 1024))));
        pw_stream_update_params(stream, params, 3);
    }

    base::Result<void> connect() {
        static std::once_flag initialised;
        std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
        fd = TRY(settings.stream->open_remote());
        loop = pw_loop_new(nullptr);
        if (!loop) return base::fail("Can't start reading the screen's stream");
        wake_source = pw_loop_add_event(
            loop, [](void*, uint64_t) {}, this);
        still_timer = pw_loop_add_timer(
            loop, [](void* self, uint64_t) { static_cast<StreamCapture*>(self)->repeat_held(); }, this);
        interrupt = [this] {
            std::lock_guard lock(loop_lock);
            if (loop && wake_source) pw_loop_signal_event(loop, wake_source);
        };
        context = pw_context_new(loop, nullptr, 0);
        if (!context) return base::fail("Can't start reading the screen's stream");
        core = pw_context_connect_fd(context, std::exchange(fd, -1), nullptr, 0);
        if (!core) return base::fail("Can't connect to the screen's stream");
        stream = pw_stream_new(core, "vesperlark",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream) return base::fail("Can't open the screen's stream");
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* self) { static_cast<StreamCapture*>(self)->on_process(); };
            e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
                if (id == SPA_PARAM_Format && param) static_cast<StreamCapture*>(self)->on_format(param);
            };
            e.remove_buffer = [](void* self, pw_buffer* b) {
                auto* capture = static_cast<StreamCapture*>(self);
                if (capture->held == b) capture->held = nullptr;
            };
            e.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* message) {
                auto* capture = static_cast<StreamCapture*>(self);
                if (state == PW_STREAM_STATE_ERROR)
                    capture->end_with(std::string("The screen's stream failed: ") + (message ? message : "no reason"));
                else if (state == PW_STREAM_STATE_UNCONNECTED && capture->width)
                    capture->sharing_gone();
            };
            return e;
        }();
        pw_stream_add_listener(stream, &stream_listener, &events, this);

        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (!registry) return base::fail("Can't open the screen's stream");
        static const pw_registry_events registry_events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = [](void* self, uint32_t id) {
                auto* capture = static_cast<StreamCapture*>(self);
                if (id == capture->settings.stream->node) capture->sharing_gone();
            };
            return e;
        }();
        pw_registry_add_listener(registry, &registry_listener, &registry_events, this);

        const uint32_t fps = uint32_t(std::max<int64_t>(1, 1'000'000'000 / std::max<int64_t>(settings.min_interval.count(), 1)));
        const spa_rectangle size_default{uint32_t(std::max(settings.display.width(), 1)),
                                         uint32_t(std::max(settings.display.height(), 1))};
        const spa_rectangle size_min{1, 1};
        const spa_rectangle size_max{16384, 16384};
        const spa_fraction rate_zero{0, 1};
        const spa_fraction rate_one{1, 1};
        const spa_fraction rate_max{fps, 1};
        uint8_t room[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof room);
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate_zero), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate_max, &rate_one, &rate_max)));
        if (pw_stream_connect(stream, PW_DIRECTION_INPUT, settings.stream->node,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format,
                              1) < 0)
            return base::fail("Can't connect to the screen's stream");
        return {};
    }

    void run(MakeFrameHandler make_handler, std::promise<base::Result<void>> started) {
        if (auto connected = connect(); !connected) {
            started.set_value(std::unexpected(connected.error()));
            return;
        }
        if (!install_handler(make_handler, started)) return;
        pw_loop_enter(loop);
        started.set_value({});
        while (true) {
            {
                std::lock_guard lock(state_lock);
                if (stop_asked) break;
            }
            // The timeout only bounds how long a lost wake-up could go unnoticed.
            if (pw_loop_iterate(loop, 1000) < 0 && errno != EINTR) {
                end_with("Reading the screen's stream failed");
                break;
            }
        }
        // What the stream had already sent when the stop came still counts: the pointer's
        // last moves among it.
        for (int i = 0; i < 64 && pw_loop_iterate(loop, 0) > 0; ++i) {
        }
        // The screen may have stood still up to the stop: its last picture holds until now.
        hold_to_end();
        pw_loop_leave(loop);
        release();
    }
};

}  // namespace

base::Result<ScreenCapture> ScreenCapture::start_stream(const ScreenCaptureSettings& settings,
                                                        MakeFrameHandler make_handler) {
    auto impl = std::make_unique<StreamCapture>();
    impl->settings = settings;
    std::promise<base::Result<void>> started;
    auto ready = started.get_future();
    StreamCapture* raw = impl.get();
    try {
        impl->thread = std::thread([raw, make = std::move(make_handler), p = std::move(started)]() mutable {
            raw->run(std::move(make), std::move(p));
        });
    } catch (const std::system_error& e) {
        return base::fail(std::string("Starting the screen capture thread: ") + e.what());
    }
    auto outcome = ready.get();
    if (!outcome) {
        impl->thread.join();
        impl->joined = true;
        return std::unexpected(outcome.error());
    }
    return ScreenCapture(std::move(impl));
}

}  // namespace platform
