/*
 * Talks to the PulseAudio server through libpulse's threaded main loop, once to describe the
 * default source and again, over a separate connection, to record from a source. Calling threads
 * take the loop's lock, start an asynchronous operation and sleep until a callback on the loop's
 * thread signals them, then test the state again. Recorded sound takes the other path: the read
 * callback drains the stream and passes each fragment to the caller's function on the loop's
 * thread. Teardown has a fixed order: stop the loop without holding its lock, then release the
 * stream, the context and the loop.
 */
#include <pulse/pulseaudio.h>

#include <vector>

#include "platform/microphone.hpp"

namespace platform {

namespace {

// Runs inside libpulse callbacks, on the loop's thread. The 0 means it doesn't wait for the woken
// thread to acknowledge, so the callback returns at once.
void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// A threaded main loop with a context connected to the sound server. Never starts a server
// of its own: without one there is simply no microphone.
struct Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // True while the loop's thread runs and so has to be stopped before anything is freed.
    bool started = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (!loop) return;
        // Once the loop's thread has ended no callback can run, so the objects go without it.
        if (started) pa_threaded_mainloop_stop(loop);
        // Null when the context couldn't be created. It goes before the loop, whose API it was
        // built on.
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(loop);
    }

    std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

    // Call with the loop locked: the wait gives up the lock while it sleeps, which lets the
    // callbacks run. One signal serves every event on the loop, so a wakeup proves nothing and the
    // operation's state is tested again. A null operation returns at once, leaving the caller's
    // result at its initial value.
    void wait(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    // Declare it after the object that owns the loop. Locals are destroyed in reverse, so an early
    // return then unlocks before that owner stops the loop, which would deadlock with the lock
    // held.
    struct Lock {
        pa_threaded_mainloop* loop;
        explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
    };

    static base::Result<std::unique_ptr<Connection>> open() {
        auto c = std::make_unique<Connection>();
        c->loop = pa_threaded_mainloop_new();
        if (!c->loop) return base::fail("Can't start the sound system's loop");
        c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Vesperlark");
        if (!c->context) return base::fail("Can't reach the sound server");
        // Set before the loop's thread starts, so no lock is needed yet. Later it also wakes
        // threads waiting on an operation when the connection fails.
        pa_context_set_state_callback(
            c->context, [](pa_context*, void* loop) { signal_loop(loop); }, c->loop);
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return base::fail("Can't reach the sound server: " + c->error_text());
        if (pa_threaded_mainloop_start(c->loop) < 0) return base::fail("Can't start the sound system's loop");
        c->started = true;
        // Held from the first look at the state until the wait, so a change can't slip in between
        // and leave this thread asleep.
        Lock lock(c->loop);
        while (true) {
            pa_context_state_t state = pa_context_get_state(c->context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return base::fail("Can't reach the sound server: " + c->error_text());
            pa_threaded_mainloop_wait(c->loop);
        }
        return c;
    }
};

pa_sample_spec spec_of(const MicrophoneConfig& config) {
    return {config.format == SampleFormat::I16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE, config.sample_rate,
            uint8_t(config.channels)};
}

}  // namespace

base::Result<MicrophoneDevice> default_microphone() {
    auto connection = TRY(Connection::open());
    Connection::Lock lock(connection->loop);

    // Lives on this function's stack. The callbacks may write to it because each wait lasts until
    // its operation is no longer running.
    struct Query {
        pa_threaded_mainloop* loop;
        std::string name;
        bool found = false;
        bool monitor = false;
        pa_sample_spec spec{};
    } query{connection->loop};

    connection->wait(pa_context_get_server_info(
        connection->context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            // Copied because the server's info is valid only during the callback.
            if (info && info->default_source_name) q->name = info->default_source_name;
            signal_loop(q->loop);
        },
        &query));
    if (query.name.empty()) return base::fail("There is no default sound input");

    // The callback comes once with the source and eol 0, then again with eol positive to end the
    // list. On an error eol is negative, so found stays false.
    connection->wait(pa_context_get_source_info_by_name(
        connection->context, query.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            if (eol == 0 && info) {
                q->found = true;
                q->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                q->spec = info->sample_spec;
            }
            signal_loop(q->loop);
        },
        &query));
    if (!query.found) return base::fail("The default sound input can't be read");
    if (query.monitor) return base::fail("The default sound input only listens to an output");

    // A 44.1 kHz stereo source of 32-bit integers, for example, becomes 44100, 2 and F32: only
    // little-endian 16-bit is kept as it is.
    return MicrophoneDevice{
        .name = query.name,
        .config = {.sample_rate = query.spec.rate,
                   .channels = query.spec.channels,
                   .format = query.spec.format == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32},
    };
}

// Kept on the heap because the callbacks hold its raw address, which stays the same when the
// MicrophoneStream around it is moved.
struct MicrophoneStream::Impl {
    std::unique_ptr<Connection> connection;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    MicrophoneData on_data;
    MicrophoneFault on_fault;
    // Set once the stream is connected. Until then a failure is returned by build() and on_fault
    // stays quiet.
    bool ready = false;
    std::vector<uint8_t> silence;

    ~Impl() {
        // Stopping the loop first means no callback can run while the stream goes.
        if (connection && connection->started) {
            pa_threaded_mainloop_stop(connection->loop);
            // Keeps the Connection's own destructor, which runs after this body, from stopping the
            // loop a second time.
            connection->started = false;
        }
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }

    // Runs on the loop's thread and empties the stream, since several fragments may have gathered
    // before one callback.
    void read() {
        size_t frame_bytes = pa_frame_size(&spec);
        while (true) {
            // Everything readable now was recorded by now, in order: this fragment began that
            // long ago. Fragments of one burst so keep their own times, end to end. (The
            // server's latency figures can't serve: some sources report them negative.)
            size_t readable = pa_stream_readable_size(stream);
            if (readable == 0 || readable == size_t(-1)) return;
            auto now = std::chrono::steady_clock::now();
            const void* data = nullptr;
            size_t bytes = 0;
            // An empty buffer must not be dropped, so this leaves before pa_stream_drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            size_t frames = bytes / frame_bytes;
            // With 48 kHz mono floats (4 bytes a frame) and 3840 bytes readable, the first
            // fragment began 960 frames, or 20 ms, ago. Once its 1920 bytes are dropped, the next
            // one began 10 ms ago.
            auto ago = std::chrono::microseconds(int64_t(readable / frame_bytes) * 1'000'000 / spec.rate);
            if (!data) {
                // A hole in the recording is heard as silence, so what follows keeps its time.
                silence.assign(bytes, 0);
                data = silence.data();
            }
            if (frames) on_data({.data = data, .frames = frames, .time = now - ago});
            // Ends the life of the peeked data, so on_data has to copy whatever it wants to keep.
            pa_stream_drop(stream);
        }
    }
};

MicrophoneStream::MicrophoneStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MicrophoneStream::MicrophoneStream(MicrophoneStream&&) noexcept = default;
// Replacing a stream destroys the old Impl, which stops its loop. Like the destructor, this must
// not happen inside one of the stream's own callbacks, because the loop's thread can't stop
// itself.
MicrophoneStream& MicrophoneStream::operator=(MicrophoneStream&&) noexcept = default;
MicrophoneStream::~MicrophoneStream() = default;

base::Result<MicrophoneStream> MicrophoneStream::build(const MicrophoneDevice& device, const MicrophoneConfig& config,
                                                       MicrophoneData on_data, MicrophoneFault on_fault) {
    auto impl = std::make_unique<Impl>();
    impl->spec = spec_of(config);
    if (!pa_sample_spec_valid(&impl->spec)) return base::fail("The sound input's format isn't supported");
    impl->on_data = std::move(on_data);
    impl->on_fault = std::move(on_fault);
    impl->connection = TRY(Connection::open());
    Connection& c = *impl->connection;
    Connection::Lock lock(c.loop);

    impl->stream = pa_stream_new(c.context, "Microphone", &impl->spec, nullptr);
    if (!impl->stream) return base::fail("Can't make the sound input stream: " + c.error_text());
    pa_stream_set_state_callback(
        impl->stream,
        [](pa_stream* s, void* data) {
            auto* self = static_cast<Impl*>(data);
            // Only a failure counts: the stream also changes state while connecting and when it is
            // disconnected on purpose.
            if (self->ready && pa_stream_get_state(s) == PA_STREAM_FAILED && self->on_fault)
                self->on_fault(self->connection->error_text());
            signal_loop(self->connection->loop);
        },
        impl.get());
    pa_stream_set_read_callback(
        impl->stream, [](pa_stream*, size_t, void* data) { static_cast<Impl*>(data)->read(); }, impl.get());
    // A suspended source hands over nothing until it resumes, so the recording hears it as
    // stopped.
    pa_stream_set_suspended_callback(
        impl->stream,
        [](pa_stream* s, void* data) {
            auto* self = static_cast<Impl*>(data);
            // The callback also comes on resuming, and the query is negative on an error, so only
            // exactly 1 is reported.
            if (self->ready && pa_stream_is_suspended(s) == 1 && self->on_fault)
                self->on_fault("The sound input was suspended");
        },
        impl.get());

    // Buffers of about 10 ms, as sound systems deliver by default elsewhere; the server's own
    // default would hold seconds of sound back.
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server. Of these, only maxlength and fragsize matter to a
    // recording.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // For 48 kHz mono floats this is 480 frames of 4 bytes, 1920 bytes.
    attr.fragsize = uint32_t(pa_usec_to_bytes(10'000, &impl->spec));
    // Never moved elsewhere when the source goes: the server's fallback is often the
    // speakers' monitor, which would record what the person hears. The stream fails instead.
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(impl->stream, device.name.c_str(), &attr, flags) < 0)
        return base::fail("Can't open the sound input: " + c.error_text());
    while (true) {
        pa_stream_state_t state = pa_stream_get_state(impl->stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return base::fail("Can't open the sound input: " + c.error_text());
        pa_threaded_mainloop_wait(c.loop);
    }
    impl->ready = true;
    return MicrophoneStream(std::move(impl));
}

// Uncorks the stream that build() left paused and waits for the server's reply. It takes the
// loop's lock, so it can't be called from the stream's callbacks, nor on a moved-from stream,
// whose impl_ is null.
base::Result<void> MicrophoneStream::play() {
    Connection& c = *impl_->connection;
    Connection::Lock lock(c.loop);
    struct Outcome {
        pa_threaded_mainloop* loop;
        int success = 0;
    } outcome{c.loop};
    c.wait(pa_stream_cork(
        impl_->stream, 0,
        [](pa_stream*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->success = success;
            signal_loop(o->loop);
        },
        &outcome));
    // Still 0 when the request couldn't be made or was cancelled, so both count as failures.
    if (!outcome.success) return base::fail(c.error_text());
    return {};
}

}  // namespace platform
