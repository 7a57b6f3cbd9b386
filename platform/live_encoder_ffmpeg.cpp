extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "platform/live_encoder.hpp"
#include "platform/picture_convert.hpp"
#include "platform/sound_timeline.hpp"

namespace platform {

namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr size_t no_slot = size_t(-1);

}  // namespace

struct LiveEncoder::Impl {
    LiveEncoderSettings settings;
    std::string file_name;

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* audio_frame = nullptr;
    bool header_written = false;
    int64_t audio_pts = 0;  // encoder thread only
    int64_t whole_bytes = 0;  // the file up to its last fragment written whole; encoder thread only
    bool write_failed = false;  // encoder thread only

    // The caller's side: conversion and time stamps.
    std::unique_ptr<convert::Bands> bands;
    SwsContext* scaler = nullptr;
    uint32_t scaler_width = 0;
    uint32_t scaler_height = 0;
    int64_t last_pts = -1;
    int64_t last_key_pts = -1;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::vector<AVFrame*> slots;
    std::vector<size_t> free_slots;
    std::deque<size_t> queued;
    std::optional<Clock::time_point> origin;  // capture time of the first frame taken
    std::vector<int16_t> sound;               // interleaved stereo waiting for the sound encoder
    std::optional<SoundTimeline> timeline;    // where each buffer of sound goes on the track
    int64_t sound_taken = 0;  // frames of the track handed to the encoder thread so far
    int64_t video_end = 0;    // the end of the latest frame, in frames of the sound track
    bool sound_ended = false;  // silence follows the picture from here on
    bool finishing = false;
    bool abandon = false;
    std::optional<base::Error> failure;  // the first one; later ones follow from it
    LiveEncoderStats counts;

    std::thread thread;
    bool finished = false;

    ~Impl() {
        if (thread.joinable()) {
            {
                std::lock_guard guard(lock);
                abandon = true;
            }
            wake.notify_all();
            thread.join();
        }
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_packet_free(&packet);
        av_frame_free(&audio_frame);
        for (AVFrame*& f : slots) av_frame_free(&f);
        sws_freeContext(scaler);
    }

    void fail(std::string message) {
        std::lock_guard guard(lock);
        if (!failure) failure = base::Error::plain(std::move(message));
    }
    bool failed() const {
        std::lock_guard guard(lock);
        return failure.has_value();
    }

    // Encoder thread from here on.

    bool write_packets(AVCodecContext* codec, AVStream* stream, const char* what) {
        while (true) {
            int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                fail(std::string("Encoding the ") + what + ": " + av_text(r));
                return false;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(format, packet);
            if (r < 0) {
                write_failed = true;
                fail("Writing " + file_name + ": " + av_text(r));
                return false;
            }
            // Every packet reaches the file before the call returns, and a fragment is written
            // in one call, so here the file ends with a whole fragment.
            whole_bytes = avio_tell(format->pb);
        }
    }

    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, const char* what) {
        int r = avcodec_send_frame(codec, frame);
        if (r < 0 && r != AVERROR_EOF) {
            fail(std::string("Encoding the ") + what + ": " + av_text(r));
            return false;
        }
        return write_packets(codec, stream, what);
    }

    // Without samples, silence of that length.
    bool encode_sound(const int16_t* samples, size_t frames) {
        int block = audio->frame_size > 0 ? audio->frame_size : 1024;
        bool small_last = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        while (frames > 0) {
            size_t n = std::min(frames, size_t(block));
            if (av_frame_make_writable(audio_frame) < 0) {
                fail("Encoding the sound: out of memory");
                return false;
            }
            audio_frame->nb_samples = (n < size_t(block) && small_last) ? int(n) : block;
            auto* left = reinterpret_cast<float*>(audio_frame->data[0]);
            auto* right = reinterpret_cast<float*>(audio_frame->data[1]);
            for (size_t i = 0; i < size_t(audio_frame->nb_samples); ++i) {
                left[i] = samples && i < n ? samples[2 * i] / 32768.0f : 0.0f;
                right[i] = samples && i < n ? samples[2 * i + 1] / 32768.0f : 0.0f;
            }
            audio_frame->pts = audio_pts;
            audio_pts += audio_frame->nb_samples;
            if (!encode(audio, audio_stream, audio_frame, "sound")) return false;
            if (samples) samples += 2 * n;
            frames -= n;
        }
        return true;
    }

    // Frames of sound the encoder may take now: never beyond the latest frame of the picture.
    // Caller holds the lock.
    size_t takeable_sound() const {
        const int64_t room = std::max<int64_t>(video_end - sound_taken, 0);
        return size_t(std::min<int64_t>(int64_t(sound.size() / 2), room));
    }

    void run() {
        const size_t block = audio ? size_t(audio->frame_size > 0 ? audio->frame_size : 1024) : 0;
        std::vector<int16_t> pending;
        while (true) {
            size_t slot = no_slot;
            bool end = false;
            size_t silence = 0;
            pending.clear();
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] {
                    return abandon || finishing || !queued.empty() || (block && takeable_sound() >= block);
                });
                if (abandon) return;
                if (!queued.empty()) {
                    slot = queued.front();
                    queued.pop_front();
                }
                end = finishing && slot == no_slot;
                size_t whole = block ? (end ? takeable_sound() : takeable_sound() / block * block) : 0;
                pending.assign(sound.begin(), sound.begin() + ptrdiff_t(2 * whole));
                sound.erase(sound.begin(), sound.begin() + ptrdiff_t(2 * whole));
                sound_taken += int64_t(whole);
                // The track ends with the last frame: what lies beyond it is left out, a
                // track that ended early is made up with silence.
                if (end && block) {
                    silence = size_t(std::max<int64_t>(video_end - sound_taken, 0));
                    sound_taken += int64_t(silence);
                    sound.clear();
                }
            }
            bool healthy = !failed();
            if (healthy && !pending.empty()) healthy = encode_sound(pending.data(), pending.size() / 2);
            if (healthy && silence) healthy = encode_sound(nullptr, silence);
            if (slot != no_slot) {
                if (healthy && encode(video, video_stream, slots[slot], "video")) {
                    std::lock_guard guard(lock);
                    ++counts.frames_encoded;
                }
                std::lock_guard guard(lock);
                free_slots.push_back(slot);
            }
            if (end) {
                close_file();
                return;
            }
        }
    }

    void close_file() {
        if (!failed()) {
            // The frames still inside the encoders come out before the streams end.
            if (audio) encode(audio, audio_stream, nullptr, "sound");
            encode(video, video_stream, nullptr, "video");
        }
        // Even after a failure the file is ended properly as far as it can be.
        int r = av_write_trailer(format);
        if (r < 0) fail("Finishing " + file_name + ": " + av_text(r));
        write_failed = write_failed || r < 0;
        r = avio_closep(&format->pb);
        if (r < 0) fail("Writing " + file_name + ": " + av_text(r));
        write_failed = write_failed || r < 0;
        // A write that failed half way leaves the start of a fragment, which players can't read
        // past: the file ends with the last whole one instead.
        if (write_failed && whole_bytes > 0) (void)::truncate(settings.output.c_str(), whole_bytes);
        // The recording is durable before the project that names it is written.
        if (auto synced = base::sync_path(settings.output); !synced && !write_failed)
            fail("Writing " + file_name + ": " + synced.error().message);
    }

    base::Result<void> open(const LiveEncoderSettings& s) {
        settings = s;
        file_name = s.output.filename().string();
        if (s.width == 0 || s.height == 0 || s.width % 2 || s.height % 2 || s.fps == 0)
            return base::fail("The picture's size or frame rate can't be encoded");
        // Errors come back as values; the libraries' own chatter would only reach a terminal.
        av_log_set_level(AV_LOG_QUIET);

        int r = avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr);
        if (r < 0 || !format) return base::fail("Starting the MPEG-4 writer: " + av_text(r));

        const bool hevc = s.codec == VideoCodec::Hevc;
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!codec) return base::fail(hevc ? "There is no HEVC encoder" : "There is no H.264 encoder");
        video = avcodec_alloc_context3(codec);
        video->width = int(s.width);
        video->height = int(s.height);
        video->time_base = {1, int(s.fps)};
        video->framerate = {int(s.fps), 1};
        video->sample_aspect_ratio = {1, 1};
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->bit_rate = s.video_bitrate;
        // A fragment is cut at each key frame; key frames come by time (below), so that a
        // picture that arrives slowly still reaches the file every second.
        video->gop_size = int(s.fps);
        // More frame threads than this hold many pictures in memory and gain nothing at a
        // live pace.
        video->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        // Presets that keep up with a live picture on an ordinary processor.
        av_dict_set(&options, "preset", hevc ? "ultrafast" : "veryfast", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        if (hevc) av_dict_set(&options, "x265-params", "log-level=error", 0);
        r = avcodec_open2(video, codec, &options);
        av_dict_free(&options);
        if (r < 0) return base::fail("Starting the video encoder: " + av_text(r));

        video_stream = avformat_new_stream(format, nullptr);
        avcodec_parameters_from_context(video_stream->codecpar, video);
        if (hevc) video_stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        video_stream->time_base = video->time_base;
        video_stream->avg_frame_rate = video->framerate;
        video_stream->sample_aspect_ratio = video->sample_aspect_ratio;

        if (s.audio_rate) {
            const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!aac) return base::fail("There is no AAC encoder");
            audio = avcodec_alloc_context3(aac);
            audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
            audio->sample_rate = int(*s.audio_rate);
            av_channel_layout_default(&audio->ch_layout, 2);
            audio->bit_rate = s.audio_bitrate;
            audio->time_base = {1, int(*s.audio_rate)};
            if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            r = avcodec_open2(audio, aac, nullptr);
            if (r < 0) return base::fail("Starting the sound encoder: " + av_text(r));
            audio_stream = avformat_new_stream(format, nullptr);
            avcodec_parameters_from_context(audio_stream->codecpar, audio);
            audio_stream->time_base = audio->time_base;
            audio_frame = av_frame_alloc();
            audio_frame->format = AV_SAMPLE_FMT_FLTP;
            audio_frame->sample_rate = audio->sample_rate;
            av_channel_layout_copy(&audio_frame->ch_layout, &audio->ch_layout);
            audio_frame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
            if (av_frame_get_buffer(audio_frame, 0) < 0) return base::fail("Starting the sound encoder: out of memory");
        }

        bands = std::make_unique<convert::Bands>(convert::band_count(s.width, s.height));

        packet = av_packet_alloc();
        // By default the waiting frames may take about 96 MB, half a second at most: 30 frames
        // of 1080p at 60 a second, 8 of 4K.
        size_t frame_bytes = size_t(s.width) * s.height * 3 / 2;
        size_t count = s.queued_frames ? s.queued_frames
                                       : std::clamp<size_t>((96u << 20) / std::max<size_t>(frame_bytes, 1), 4,
                                                            std::max<size_t>(s.fps / 2, 4));
        for (size_t i = 0; i < count; ++i) {
            AVFrame* f = av_frame_alloc();
            f->format = AV_PIX_FMT_YUV420P;
            f->width = int(s.width);
            f->height = int(s.height);
            slots.push_back(f);
            if (av_frame_get_buffer(f, 0) < 0) return base::fail("Starting the video encoder: out of memory");
            free_slots.push_back(i);
        }

        // "file:" keeps a name with a colon from being taken for a protocol.
        r = avio_open(&format->pb, ("file:" + s.output.string()).c_str(), AVIO_FLAG_WRITE);
        if (r < 0) return base::fail("Can't create " + file_name + ": " + av_text(r));
        AVDictionary* mux = nullptr;
        av_dict_set(&mux, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
        // Each fragment reaches the file whole when it is cut, not a buffer's worth later.
        format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        r = avformat_write_header(format, &mux);
        av_dict_free(&mux);
        if (r < 0) return base::fail("Writing " + file_name + ": " + av_text(r));
        header_written = true;
        whole_bytes = avio_tell(format->pb);

        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return base::fail(std::string("Starting the encoder's thread: ") + e.what());
        }
        return {};
    }

    base::Result<void> convert(const ScreenFrame& frame, AVFrame* out) {
        const uint32_t w = settings.width;
        const uint32_t h = settings.height;
        // A display one pixel wider or taller than the even picture loses that row or column;
        // any other size is scaled to fit.
        if ((frame.width == w || frame.width == w + 1) && (frame.height == h || frame.height == h + 1)) {
            const vesperlark::pixels::Planes planes{out->data[0], size_t(out->linesize[0]), out->data[1],
                                                    size_t(out->linesize[1]), out->data[2], size_t(out->linesize[2])};
            convert::bgra_to_i420_in_bands(*bands, frame.bgra, frame.stride, w, h, planes);
            return {};
        }
        if (!scaler || scaler_width != frame.width || scaler_height != frame.height) {
            sws_freeContext(scaler);
            scaler = sws_getContext(int(frame.width), int(frame.height), AV_PIX_FMT_BGR0, int(w), int(h),
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!scaler) return base::fail("Encoding the video: the frame can't be converted");
            // Screen pixels are full-range sRGB; the picture is limited-range BT.709.
            sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                                     0, 0, 1 << 16, 1 << 16);
            scaler_width = frame.width;
            scaler_height = frame.height;
        }
        const uint8_t* planes[4] = {frame.bgra, nullptr, nullptr, nullptr};
        const int strides[4] = {int(frame.stride), 0, 0, 0};
        sws_scale(scaler, planes, strides, 0, int(frame.height), out->data, out->linesize);
        return {};
    }
};

LiveEncoder::LiveEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveEncoder::LiveEncoder(LiveEncoder&&) noexcept = default;
LiveEncoder& LiveEncoder::operator=(LiveEncoder&&) noexcept = default;
LiveEncoder::~LiveEncoder() = default;

base::Result<LiveEncoder> LiveEncoder::create(const LiveEncoderSettings& settings) {
    auto impl = std::make_unique<Impl>();
    TRYV(impl->open(settings));
    return LiveEncoder(std::move(impl));
}

base::Result<void> LiveEncoder::send_frame(const ScreenFrame& frame) {
    Impl& e = *impl_;
    if (!frame.bgra || frame.width == 0 || frame.height == 0) return base::fail("Encoding the video: an empty frame");
    size_t slot;
    {
        std::lock_guard guard(e.lock);
        if (e.failure) return std::unexpected(*e.failure);
        if (e.finishing) return base::fail("Encoding the video: the recording is already finished");
        if (e.free_slots.empty()) {
            ++e.counts.frames_dropped;
            return {};
        }
        slot = e.free_slots.back();
        e.free_slots.pop_back();
        if (!e.origin) e.origin = frame.time;
    }
    AVFrame* out = e.slots[slot];
    auto give_back = [&] {
        std::lock_guard guard(e.lock);
        e.free_slots.push_back(slot);
    };
    if (av_frame_make_writable(out) < 0) {
        give_back();
        return base::fail("Encoding the video: out of memory");
    }
    if (auto converted = e.convert(frame, out); !converted) {
        give_back();
        return converted;
    }
    double seconds = std::chrono::duration<double>(frame.time - *e.origin).count();
    int64_t pts = std::llround(seconds * e.settings.fps);
    if (pts <= e.last_pts) pts = e.last_pts + 1;
    e.last_pts = pts;
    out->pts = pts;
    // A key frame at least every second of recording time, however few frames that is.
    const bool key = e.last_key_pts < 0 || pts - e.last_key_pts >= int64_t(e.settings.fps);
    if (key) e.last_key_pts = pts;
    out->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    {
        std::lock_guard guard(e.lock);
        e.queued.push_back(slot);
        e.counts.frames_timed = uint64_t(pts + 1);
        if (e.settings.audio_rate) {
            e.video_end = (pts + 1) * int64_t(*e.settings.audio_rate) / int64_t(e.settings.fps);
            const int64_t laid = e.sound_taken + int64_t(e.sound.size() / 2);
            if (e.sound_ended && laid < e.video_end) e.sound.resize(e.sound.size() + size_t(2 * (e.video_end - laid)), 0);
        }
    }
    e.wake.notify_one();
    return {};
}

base::Result<void> LiveEncoder::send_audio(std::span<const uint8_t> samples, std::optional<Clock::time_point> time) {
    Impl& e = *impl_;
    if (!e.settings.audio_rate) return {};
    const int64_t rate = *e.settings.audio_rate;
    const size_t frames = samples.size() / 4;
    size_t wake_at = 0;
    {
        std::lock_guard guard(e.lock);
        if (e.failure) return std::unexpected(*e.failure);
        if (e.finishing) return base::fail("Encoding the sound: the recording is already finished");
        if (e.sound_ended) return {};
        if (!e.timeline) e.timeline.emplace(uint32_t(rate));
        const auto whole = samples.first(frames * 4);
        if (time) {
            if (!e.origin) return {};
            e.timeline->place(whole, std::chrono::duration<double>(*time - *e.origin).count() * double(rate), e.sound);
        } else {
            e.timeline->append(whole, e.sound);
        }
        wake_at = e.sound.size();
    }
    if (wake_at >= 2048) e.wake.notify_one();
    return {};
}

void LiveEncoder::end_sound() {
    Impl& e = *impl_;
    {
        std::lock_guard guard(e.lock);
        if (e.sound_ended || !e.settings.audio_rate) return;
        if (e.timeline && !e.failure) e.timeline->flush(e.sound);
        e.sound_ended = true;
    }
    e.wake.notify_one();
}

base::Result<void> LiveEncoder::finish() {
    Impl& e = *impl_;
    if (!e.finished) {
        {
            std::lock_guard guard(e.lock);
            if (e.timeline && !e.failure) e.timeline->flush(e.sound);
            e.finishing = true;
        }
        e.wake.notify_all();
        if (e.thread.joinable()) e.thread.join();
        e.finished = true;
    }
    std::lock_guard guard(e.lock);
    if (e.failure) return std::unexpected(*e.failure);
    return {};
}

LiveEncoderStats LiveEncoder::stats() const {
    std::lock_guard guard(impl_->lock);
    LiveEncoderStats stats = impl_->counts;
    if (impl_->timeline) stats.sound = impl_->timeline->stats();
    return stats;
}

}  // namespace platform
