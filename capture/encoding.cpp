#include "capture/encoding.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/file.hpp"
#include "core/project.hpp"
#include "platform/display.hpp"
#include "platform/pointer.hpp"

namespace vesperlark::capture {

namespace {

constexpr uint32_t even(uint32_t v) { return v & ~1u; }

// Sound waiting in the chunk channel goes to the encoder, in order. The first error (the
// encoder's) ends it.
base::Result<void> send_waiting_sound(const std::optional<base::ChannelPtr<MicChunk>>& chunks,
                                      platform::LiveEncoder& encoder) {
    if (!chunks) return {};
    while (auto chunk = (*chunks)->try_recv()) {
        if (chunk->ended) encoder.end_sound();
        else TRYV(encoder.send_audio(chunk->bytes, chunk->time));
    }
    return {};
}

// What a recording that never began wrote of its own goes again.
void discard_recording(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove(folder / "screen.mov", ec);
    std::filesystem::remove(folder / "events.json", ec);
    std::filesystem::remove(folder / "project.json", ec);
    std::filesystem::remove(folder / ".recording", ec);
}

// What a crash would lose of the recording is kept as it goes: the pointer in events.json,
// and once the first frame is in, a first project.json, from the pointer thread. Writing the
// whole log again costs more as it grows, so the writes space out to keep it a small share.
std::function<void(const PointerTrail&)> checkpoints(std::filesystem::path folder,
                                                     std::shared_ptr<FirstFrameCell> first_frame,
                                                     std::pair<double, double> origin, std::pair<double, double> extent,
                                                     std::pair<uint32_t, uint32_t> encoded,
                                                     std::shared_ptr<StreamTrail> stream_trail) {
    struct State {
        Clock::time_point next{};
        bool project_written = false;
    };
    auto state = std::make_shared<State>();
    return [=](const PointerTrail& trail) {
        const auto now = Clock::now();
        if (now < state->next) return;
        auto first = first_frame->get();
        if (!first) return;
        core::EventLog log;
        if (stream_trail) {
            std::lock_guard lock(stream_trail->lock);
            log = pointer_events(stream_trail->trail, *first, origin, extent);
        } else {
            log = pointer_events(trail, *first, origin, extent);
        }
        (void)write_events(folder, log);
        if (!state->project_written) {
            state->project_written = true;
            const double so_far = std::max(std::chrono::duration<double>(now - *first).count(), 0.1);
            (void)core::Project::create(so_far, encoded.first, encoded.second, log).save(folder / "project.json");
        }
        const auto took = Clock::now() - now;
        state->next = Clock::now() + std::max<Clock::duration>(std::chrono::seconds(1), took * 20);
    };
}

struct Microphone {
    platform::MicrophoneStream stream;
    base::ChannelPtr<MicChunk> chunks;
    uint32_t target_rate;
    std::shared_ptr<MicrophoneWatch> watch;
};

// Any failure here leaves the recording without sound, and says nothing. Once the stream has
// played, its stopping is said once: the rest of the take is silence, never another source.
std::optional<Microphone> prepare_microphone(base::ChannelPtr<CaptureEvent> events,
                                             std::shared_ptr<FirstFrameCell> first_frame) {
    auto device = platform::default_microphone();
    if (!device) return std::nullopt;
    const platform::MicrophoneConfig config = device->config;
    const uint32_t target = config.sample_rate == 44100 ? 44100 : 48000;
    auto chunks = base::make_channel<MicChunk>();
    auto watch = std::make_shared<MicrophoneWatch>();
    auto converter = std::make_shared<MicConverter>(MicConverter{
        .chunks = chunks,
        .channels = std::max(config.channels, 1u),
        .step = double(config.sample_rate) / double(target),
        .target_rate = target,
    });
    auto stream = platform::MicrophoneStream::build(
        *device, config,
        [converter, watch, format = config.format, rate = config.sample_rate](const platform::MicrophoneBuffer& buffer) {
            mic_data_callback(*converter, format, buffer, rate);
            const auto until = buffer.time + std::chrono::nanoseconds(int64_t(buffer.frames) * 1'000'000'000 /
                                                                      int64_t(std::max(rate, 1u)));
            watch->heard_until = until.time_since_epoch().count();
        },
        [watch, chunks, events, first_frame](const std::string&) {
            if (watch->stopped.exchange(true)) return;
            const auto now = Clock::now();
            const auto first = first_frame->get();
            const double secs = first && now > *first ? std::chrono::duration<double>(now - *first).count() : 0.0;
            {
                std::lock_guard guard(watch->lock);
                watch->secs = secs;
            }
            // Behind every sound it delivered, so the track goes silent where the sound ends.
            chunks->send(MicChunk{.ended = true});
            events->send(CaptureEvent::microphone_stopped(secs));
        });
    if (!stream) return std::nullopt;
    return Microphone{std::move(*stream), chunks, target, watch};
}

}  // namespace

std::optional<uint64_t> free_space(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path at = path;
    while (!at.empty() && !std::filesystem::exists(at, ec)) {
        if (at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
    if (at.empty()) at = ".";
    struct statvfs disk {};
    if (::statvfs(at.c_str(), &disk) != 0) return std::nullopt;
    return uint64_t(disk.f_bavail) * uint64_t(disk.f_frsize);
}

base::Result<void> check_free_space(const std::filesystem::path& folder) {
    auto free = free_space(folder);
    if (free && *free < free_space_margin)
        return base::fail(fmt::format("There is too little free space to record: the disk holding the takes has less "
                                      "than {} MB free.",
                                      free_space_margin >> 20));
    return {};
}

base::Result<std::shared_ptr<const platform::FileLock>> mark_recording(const std::filesystem::path& folder) {
    const std::filesystem::path fresh = folder / fmt::format(".recording-{}", ::getpid());
    auto locked = platform::lock_file(fresh, std::chrono::milliseconds(0));
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return base::fail("The take's folder is being recorded into already");
    std::error_code ec;
    std::filesystem::rename(fresh, folder / ".recording", ec);
    if (ec) {
        std::filesystem::remove(fresh, ec);
        return base::fail(base::os_error_text(ec.value()));
    }
    return std::make_shared<const platform::FileLock>(std::move(**locked));
}

CaptureFlags clone_capture_flags(const CaptureFlags& flags) { return flags; }

int64_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
    int64_t bits = int64_t(width) * int64_t(height) * int64_t(fps) / 25;
    return std::clamp<int64_t>(bits, 2'000'000, 40'000'000);
}

base::Result<std::unique_ptr<RecordingHandler>> capture_handler_new(const CaptureFlags& flags) {
    platform::LiveEncoderSettings settings{
        .output = flags.output,
        .codec = flags.hevc ? platform::VideoCodec::Hevc : platform::VideoCodec::H264,
        .width = flags.width,
        .height = flags.height,
        .fps = flags.fps,
        .video_bitrate = video_bitrate(flags.width, flags.height, flags.fps),
        .audio_bitrate = 192'000,
    };
    if (flags.mic_chunks) settings.audio_rate = flags.mic_sample_rate;
    auto handler = std::make_unique<RecordingHandler>();
    handler->encoder = TRY(platform::LiveEncoder::create(settings));
    handler->events = flags.events;
    handler->mic_chunks = flags.mic_chunks;
    handler->first_frame = flags.first_frame;
    handler->folder = flags.output.parent_path();
    handler->ended = flags.ended;
    return handler;
}

base::Result<void> RecordingHandler::on_frame(const platform::ScreenFrame& frame) {
    auto taken = take_frame(frame);
    if (!taken && ended) std::exchange(ended, nullptr)();
    return taken;
}

base::Result<void> RecordingHandler::take_frame(const platform::ScreenFrame& frame) {
    bool first = false;
    {
        std::lock_guard guard(first_frame->lock);
        if (!first_frame->at) {
            first_frame->at = Clock::now();
            first = true;
        }
    }
    if (!encoder) return {};
    last_frame = frame.time;
    // The frame goes first: it sets the picture's clock, by which the encoder leaves out the
    // sound recorded before the first frame. Waiting sound recorded after it (the frame may
    // reach us a while after it was taken) is kept.
    TRYV(encoder->send_frame(frame));
    TRYV(send_waiting_sound(mic_chunks, *encoder));
    if (first) events->send(CaptureEvent::first_frame());
    // The recording ends while events.json and project.json still fit beside it.
    if (!space_checked || frame.time - *space_checked >= std::chrono::seconds(1)) {
        space_checked = frame.time;
        auto free = free_space(folder);
        if (free && *free < free_space_margin) return base::fail(std::string(disk_full_text));
    }
    return {};
}

base::Result<ActiveRecording> capture_start(std::filesystem::path folder, const CaptureOptions& options,
                                            base::ChannelPtr<CaptureEvent> events, std::function<void()> ended) {
    if (options.source.kind != CaptureTarget::Kind::Display)
        return base::fail("Recording a window or an area of the screen is only on macOS for now.");
    TRYV(check_free_space(folder));
    auto in_progress = mark_recording(folder);
    if (!in_progress) return std::unexpected(in_progress.error().with_prefix("Can't create the take's files: "));

    std::shared_ptr<platform::ScreenCast> cast;
    std::optional<platform::DisplayRect> display;
    if (platform::wayland_session()) {
        // The display is the one the person shares in the system's dialog; its size is the stream's.
        auto opened = platform::ScreenCast::open(
            {.restore_token = options.screen_token,
             .asking = [&events] { events->send(CaptureEvent::choosing_screen()); }});
        // A screen not shared leaves the folder as it was: a cancelled dialog leaves no take.
        if (!opened) {
            discard_recording(folder);
            return std::unexpected(opened.error());
        }
        cast = std::move(*opened);
        if (cast->restore_token) events->send(CaptureEvent::screen_chosen(*cast->restore_token));
        if (cast->width <= 0 || cast->height <= 0) {
            discard_recording(folder);
            return base::fail("Can't read the monitor's size");
        }
        display = platform::DisplayRect{0, 0, cast->width, cast->height};
    } else {
        // The display is chosen once, by where the pointer is now.
        auto [px, py] = platform::pointer_position().value_or(std::pair<int32_t, int32_t>{0, 0});
        auto at = platform::display_rect_at(px, py);
        if (!at) {
            discard_recording(folder);
            return base::fail("Can't read the monitor's size");
        }
        display = *at;
    }

    auto first_frame = std::make_shared<FirstFrameCell>();
    std::optional<Microphone> microphone;
    if (options.microphone) microphone = prepare_microphone(events, first_frame);

    std::filesystem::path output = folder / "screen.mov";

    // Wayland hands an ordinary program neither the pointer nor its buttons; the stream tells
    // where the pointer is, and nothing tells its clicks. The pointer thread then only keeps
    // the checkpoints.
    std::shared_ptr<StreamTrail> stream_trail;
    if (cast && cast->cursor_metadata) stream_trail = std::make_shared<StreamTrail>();
    const uint32_t width = uint32_t(display->width());
    const uint32_t height = uint32_t(display->height());
    const std::pair<double, double> origin{double(display->left), double(display->top)};
    const std::pair<double, double> extent{double(width), double(height)};
    PointerRecorder pointer = start_pointer_recorder(
        checkpoints(folder, first_frame, origin, extent, {even(width), even(height)}, stream_trail), !cast);

    const uint32_t fps = std::max(options.fps, 1u);
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);

    // The shared screen's end ends the recording as the file's failure does.
    std::function<void()> sharing_ended = ended;
    CaptureFlags flags{
        .events = events,
        .mic_sample_rate = microphone ? microphone->target_rate : 48000,
        .output = output,
        .first_frame = first_frame,
        .width = even(width),
        .height = even(height),
        .fps = fps,
        .hevc = options.hevc,
        .ended = std::move(ended),
    };
    if (microphone) flags.mic_chunks = microphone->chunks;

    auto start_with = [&](const CaptureFlags& f, bool border) {
        platform::ScreenCaptureSettings settings{
            .display = *display, .draw_border = border, .min_interval = interval, .stream = cast};
        if (cast) settings.on_end = sharing_ended;
        if (stream_trail)
            settings.on_pointer = [stream_trail](Clock::time_point at, int32_t x, int32_t y) {
                std::lock_guard lock(stream_trail->lock);
                auto& samples = stream_trail->trail.samples;
                if (samples.empty() || samples.back().x != x || samples.back().y != y)
                    samples.push_back({at, double(x), double(y)});
            };
        return platform::ScreenCapture::start(
            settings,
            [f]() -> base::Result<std::unique_ptr<platform::FrameHandler>> { return TRY(capture_handler_new(f)); });
    };
    auto capture = start_with(flags, false);
    if (!capture) capture = start_with(clone_capture_flags(flags), true);
    if (!capture) {
        (void)stop_pointer_recorder(std::move(pointer));
        discard_recording(folder);
        return std::unexpected(capture.error());
    }

    if (microphone) {
        if (auto played = microphone->stream.play(); !played) {
            // Nothing may run after the failure is told: no FirstFrame can follow it.
            (void)capture->stop();
            (void)stop_pointer_recorder(std::move(pointer));
            { platform::ScreenCapture gone = std::move(*capture); }  // its encoder closes the file
            discard_recording(folder);
            return std::unexpected(played.error().with_prefix("Starting the microphone: "));
        }
    }

    ActiveRecording recording{
        .capture = std::move(*capture),
        .pointer = std::move(pointer),
        .folder = std::move(folder),
        .first_frame = first_frame,
        .origin = origin,
        .extent = extent,
        .encoded = {even(width), even(height)},
        .trim_start = options.trim_start,
        .fps = fps,
        .stream_trail = stream_trail,
        .cast = cast,
        .in_progress = std::move(*in_progress),
    };
    if (microphone) {
        recording.mic_chunks = microphone->chunks;
        recording.microphone = std::move(microphone->stream);
        recording.microphone_watch = microphone->watch;
    }
    return recording;
}

std::expected<StopInfo, StopFailure> capture_stop(ActiveRecording recording, bool trim_end) {
    Clock::time_point stop_time = Clock::now();
    // The microphone stops after the picture, once its sound covers the picture's last frames:
    // a source that hands its sound over in bursts still owes the last of it.
    auto stopped = recording.capture->stop();
    // A screen no longer shared ended the picture a moment before the stop came.
    const std::optional<Clock::time_point> sharing_ended = recording.capture->sharing_ended();
    if (sharing_ended) stop_time = std::min(stop_time, *sharing_ended);
    if (recording.microphone && recording.microphone_watch) {
        // The picture may have gone on a little past the stop's start: until its last frame ends.
        Clock::time_point until = stop_time;
        {
            auto lock = recording.capture->lock_handler();
            if (auto* handler = static_cast<RecordingHandler*>(recording.capture->handler()); handler && handler->last_frame)
                until = std::max(until, *handler->last_frame + std::chrono::nanoseconds(1'000'000'000 / recording.fps));
        }
        const MicrophoneWatch& watch = *recording.microphone_watch;
        // A sound server that runs late (a busy machine, one not given a high priority) still
        // holds the last words said before the stop: they are waited for, for a while.
        const auto give_up = Clock::now() + std::chrono::seconds(3);
        while (!watch.stopped && watch.heard_until < until.time_since_epoch().count() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    recording.microphone.reset();
    PointerTrail trail = stop_pointer_recorder(std::move(recording.pointer));
    if (recording.stream_trail) {
        std::lock_guard lock(recording.stream_trail->lock);
        trail = std::move(recording.stream_trail->trail);
    }

    // The capture's thread has ended, so nothing competes for the handler any more.
    std::optional<platform::LiveEncoder> encoder;
    {
        auto lock = recording.capture->lock_handler();
        if (auto* handler = static_cast<RecordingHandler*>(recording.capture->handler()))
            encoder = std::move(handler->encoder);
    }
    const std::optional<Clock::time_point> first = recording.first_frame->get();
    if (stopped && !encoder) return std::unexpected(StopFailure{.error = "The recording never started"});

    // Finished on every path, also after a failure, so the file holds what was recorded until
    // then. Sound waiting without a first frame was recorded before the video and stays out.
    base::Result<void> sound = first && encoder ? send_waiting_sound(recording.mic_chunks, *encoder)
                                                : base::Result<void>{};
    base::Result<void> finished = encoder ? encoder->finish() : base::Result<void>{};
    if (!first) {
        discard_recording(recording.folder);
        return std::unexpected(StopFailure{
            .error = stopped ? "The recording never started (no frame arrived)" : stopped.error().message,
            .never_started = true});
    }
    std::optional<std::string> error;
    if (!stopped) error = stopped.error().message;
    else if (!sound) error = sound.error().message;
    else if (!finished) error = finished.error().message;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(recording.folder / "screen.mov", ec))
        return std::unexpected(StopFailure{.error = error.value_or("The recording wasn't saved.")});

    core::EventLog log = pointer_events(trail, *first, recording.origin, recording.extent);
    auto written = write_events(recording.folder, log);
    if (!written && !error) error = written.error().message;

    // Every tick of the picture's clock is a frame the take has room for; those that never
    // reached the file were dropped, by the capture falling behind or the encoder's queue.
    const platform::LiveEncoderStats counts = encoder ? encoder->stats() : platform::LiveEncoderStats{};
    std::optional<double> microphone_stopped;
    if (recording.microphone_watch) {
        std::lock_guard guard(recording.microphone_watch->lock);
        microphone_stopped = recording.microphone_watch->secs;
    }

    double duration = stop_time > *first ? std::chrono::duration<double>(stop_time - *first).count() : 0.0;
    const uint64_t frames =
        std::max({counts.frames_timed, counts.frames_encoded,
                  uint64_t(std::llround(duration * double(std::max(recording.fps, 1u))))});
    auto [trim_start_secs, trim_end_secs] = pointer_trim(trail, *first, stop_time, recording.trim_start, trim_end);
    StopInfo info{
        .folder = recording.folder,
        .duration_secs = duration,
        .trim_start_secs = trim_start_secs,
        .trim_end_secs = trim_end_secs,
        .width = recording.encoded.first,
        .height = recording.encoded.second,
        .compact = false,
        .frames = frames,
        .frames_dropped = frames - counts.frames_encoded,
        .microphone_stopped_secs = microphone_stopped,
        .sharing_ended = sharing_ended.has_value(),
        .pointer_drawn = recording.cast && !recording.cast->cursor_metadata,
        .in_progress = std::move(recording.in_progress),
    };
    if (error) return std::unexpected(StopFailure{.error = *error, .kept = std::move(info)});
    return info;
}

}  // namespace vesperlark::capture
