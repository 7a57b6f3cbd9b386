#include "export/frame_loop.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "core/time_map.hpp"
#include "export/crossfade.hpp"
#include "export/frame_pipe.hpp"
#include "export/yuv.hpp"
#include "render/compose_yuv.hpp"
#include "render/masks.hpp"

namespace vesperlark::exporting {
namespace {

constexpr std::string_view no_frames = "The video has no frames: the recording is empty, or everything in it is cut";

// A decoded frame as read (yuv420p) and as the rasteriser's pixels, with its view of them.
struct Decoded {
    std::vector<uint8_t> yuv;
    std::vector<uint8_t> bytes;
    std::optional<render::PixelBuffer> picture;
    int refs = 0;
    bool ready = false;  // hidden areas covered and crossfade blended: what a later cut holds
};

enum class JobState { Empty, Ready, Composing, Composed };

struct Job {
    JobState state = JobState::Empty;
    uint64_t seq = 0;
    size_t slot = 0;
    double t = 0;
    std::optional<size_t> fade_from;  // the held picture this frame fades in from
    uint32_t weight = 0;              // of this frame's own picture, in 256ths
    std::optional<render::PixelBuffer> output;
    std::vector<uint8_t> yuv;  // the output converted, when the encoder reads yuv420p
};

class Loop {
public:
    explicit Loop(const RenderFrames& in) : in_(in) {}

    base::Result<void> run() {
        const size_t frame_bytes = size_t{in_.decode_width} * in_.decode_height * 4;
        const size_t read_bytes = yuv420p_size(in_.decode_width, in_.decode_height);
        const uint32_t width = in_.prepared.background.width();
        const uint32_t height = in_.prepared.background.height();
        const unsigned threads = std::max(1u, in_.threads);
        // One more than the composing threads and the writer need: the frame handed over last
        // may still be in the encoder's pipe.
        jobs_.resize(threads + 3);
        for (Job& job : jobs_) {
            if (in_.yuv420p) {
                if (width % 2 || height % 2) return base::fail("frame size");
                job.yuv.resize(yuv420p_size(width, height));
                continue;
            }
            job.output = render::PixelBuffer::create(width, height);
            if (!job.output) return base::fail("frame size");
        }
        // Around the content box most of a frame is the prepared background, converted once.
        if (in_.yuv420p) {
            background_yuv_.resize(yuv420p_size(width, height));
            bgra_to_yuv420p(in_.prepared.background.bytes(), width, height, background_yuv_);
            dark_fill_ = yuv420p_colour(24, 24, 27);
        }
        // In flight: one per job, the frame written last and the held one for the crossfade,
        // and the one being read.
        slots_.resize(jobs_.size() + 3);
        for (size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].yuv.resize(read_bytes);
            free_.push_back(i);
            // Composed as yuv420p, a frame never becomes the rasteriser's pixels.
            if (in_.yuv420p) continue;
            slots_[i].bytes.resize(frame_bytes);
            slots_[i].picture = render::PixelBuffer::wrap(slots_[i].bytes, in_.decode_width, in_.decode_height);
            if (!slots_[i].picture) return base::fail("source frame");
        }

        std::vector<std::jthread> workers;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { compose(); });
        std::jthread writer([this] { write(); });
        read();
        {
            std::lock_guard lock(mutex_);
            reading_done_ = true;
        }
        work_.notify_all();
        composed_.notify_all();
        writer.join();
        for (std::jthread& worker : workers) worker.join();
        if (error_) return base::fail(std::move(*error_));
        return {};
    }

private:
    void fail(base::Error error) {
        {
            std::lock_guard lock(mutex_);
            if (error_) return;
            error_ = std::move(error);
            stop_ = true;
        }
        for (std::condition_variable* waiting : {&freed_, &work_, &ready_, &composed_}) waiting->notify_all();
        // Nothing of the loop may be left waiting on a pipe.
        in_.decoder.kill(SIGKILL);
        in_.encoder.kill(SIGKILL);
    }

    void release(size_t slot) {  // with the lock held
        if (--slots_[slot].refs == 0) free_.push_back(slot);
    }

    // The loop's order: read, skip what is cut, hide, cross-fade, hand on.
    void read() {
        const bool crossfading = in_.crossfade > 0 && in_.kept.size() >= 2;
        std::optional<size_t> last;  // the frame written last, as decoded (with its hidden areas and blend)
        std::optional<size_t> held;  // the picture a crossfade fades from
        uint32_t counter = 0;
        bool cut_passed = false;
        uint64_t index = 0;
        uint64_t seq = 0;
        auto drop = [&](std::optional<size_t>& ref) {
            if (!ref) return;
            std::lock_guard lock(mutex_);
            release(*ref);
            ref.reset();
        };
        while (true) {
            if (in_.cancel.load(std::memory_order_relaxed)) {
                fail(export_cancelled());
                break;
            }
            size_t slot;
            {
                std::unique_lock lock(mutex_);
                freed_.wait(lock, [&] { return stop_ || !free_.empty(); });
                if (stop_) break;
                slot = free_.back();
                free_.pop_back();
                slots_[slot].refs = 1;
                slots_[slot].ready = false;
            }
            Decoded& frame = slots_[slot];
            int error = 0;
            const ReadResult got = read_frame(in_.decoder.output_fd(), frame.yuv, error);
            if (got != ReadResult::Frame) {
                std::optional<size_t> own = slot;
                drop(own);
                if (got == ReadResult::Failed) fail(base::Error::plain(base::os_error_text(error)));
                else if (seq == 0) fail(base::Error::plain(std::string(no_frames)));
                break;
            }
            const double t = static_cast<double>(index) / in_.decode_rate;
            ++index;
            if (!core::time_in_ranges(in_.kept, t)) {
                cut_passed = true;
                std::optional<size_t> own = slot;
                drop(own);
                continue;
            }
            // Which picture this frame fades in from is decided here, in order; the hiding and
            // the blend happen on the composing thread, which waits for that picture to be final.
            std::optional<size_t> fade_from;
            uint32_t weight = 0;
            if (crossfading) {
                if (cut_passed && last) {
                    drop(held);
                    held = last;
                    std::lock_guard lock(mutex_);
                    ++slots_[*held].refs;
                    counter = in_.crossfade;
                }
                if (counter > 0) {
                    fade_from = held;
                    weight = crossfade_weight(in_.crossfade, counter);
                    --counter;
                    std::lock_guard lock(mutex_);
                    ++slots_[*held].refs;  // the job's own, until it has blended
                }
                drop(last);
                last = slot;
                std::lock_guard lock(mutex_);
                ++slots_[slot].refs;
            }
            cut_passed = false;

            {
                std::unique_lock lock(mutex_);
                Job& job = jobs_[seq % jobs_.size()];
                freed_.wait(lock, [&] { return stop_ || job.state == JobState::Empty; });
                if (stop_) {
                    release(slot);
                    if (fade_from) release(*fade_from);
                    break;
                }
                job.state = JobState::Ready;
                job.seq = seq;
                job.slot = slot;  // the reader's reference goes to the job
                job.t = t;
                job.fade_from = fade_from;
                job.weight = weight;
                ++seq;
                produced_ = seq;
            }
            work_.notify_one();
        }
        drop(last);
        drop(held);
    }

    void compose() {
        while (true) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] {
                    return stop_ || (next_compose_ < produced_) || (reading_done_ && next_compose_ == produced_);
                });
                if (stop_ || next_compose_ == produced_) return;
                job = &jobs_[next_compose_ % jobs_.size()];
                job->state = JobState::Composing;
                ++next_compose_;
            }
            Decoded& frame = slots_[job->slot];
            const uint32_t dw = in_.decode_width, dh = in_.decode_height;
            if (in_.yuv420p) {
                if (in_.decoded_matrix == DecodedMatrix::Bt601) yuv420p_601_to_709(frame.yuv, dw, dh);
                render::apply_masks_yuv420p(frame.yuv, dw, dh, in_.scene.project.masks, job->t, dark_fill_);
            } else {
                yuv420p_to_bgra(frame.yuv, dw, dh, frame.bytes, in_.decoded_matrix);
                render::apply_masks(frame.bytes, dw, dh, in_.scene.project.masks, job->t);
            }
            if (job->fade_from) {
                Decoded& from = slots_[*job->fade_from];
                {
                    // The held picture belongs to an earlier frame, taken by a thread before this one.
                    std::unique_lock lock(mutex_);
                    ready_.wait(lock, [&] { return stop_ || from.ready; });
                    if (stop_) return;
                }
                if (in_.yuv420p) blend_frames(frame.yuv, from.yuv, job->weight);
                else blend_frames(frame.bytes, from.bytes, job->weight);
                std::lock_guard lock(mutex_);
                release(*job->fade_from);
            }
            {
                std::lock_guard lock(mutex_);
                frame.ready = true;
            }
            ready_.notify_all();
            const uint32_t width = in_.prepared.background.width(), height = in_.prepared.background.height();
            const render::FrameLayout layout = render::camera_at(in_.scene, job->t, width, height);
            if (in_.yuv420p) {
                render::compose_frame_yuv420p(in_.prepared, background_yuv_, layout, frame.yuv, dw, dh, job->yuv);
            } else {
                render::PixelBuffer& source = *frame.picture;
                source.mark_dirty();
                render::compose_frame(in_.prepared, layout, source, *job->output);
            }
            {
                std::lock_guard lock(mutex_);
                release(job->slot);
                job->state = JobState::Composed;
            }
            composed_.notify_one();
            freed_.notify_one();
        }
    }

    // A frame as large as the encoder's pipe or larger is handed over as pages, which spares
    // copying it in and the pipe's own pages; its buffer is drawn on again only once the next
    // frame has gone in too, since the pipe then holds nothing of it any more (it holds at
    // most its size, in pieces of a page at most). Smaller frames are copied into the pipe.
    void write() {
        const size_t frame = in_.yuv420p ? jobs_[0].yuv.size() : jobs_[0].output->size();
        const int capacity = ::fcntl(in_.encoder.input_fd(), F_GETPIPE_SZ);
        const bool hand_over = capacity > 0 && frame >= static_cast<size_t>(capacity);
        Job* in_pipe = nullptr;  // handed over, not yet certainly read
        auto done_with = [&](Job*& job) {
            if (!job) return;
            {
                std::lock_guard lock(mutex_);
                job->state = JobState::Empty;
            }
            freed_.notify_one();
            job = nullptr;
        };
        uint64_t written = 0;
        while (true) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                job = &jobs_[written % jobs_.size()];
                composed_.wait(lock, [&] {
                    return stop_ || (job->state == JobState::Composed && job->seq == written) ||
                           (reading_done_ && written == produced_);
                });
                if (stop_ || !(job->state == JobState::Composed && job->seq == written)) {
                    if (in_pipe && !stop_) wait_until_read(in_.encoder.input_fd());
                    return;
                }
            }
            std::span<const uint8_t> bytes = in_.yuv420p ? std::span<const uint8_t>(job->yuv) : job->output->bytes();
            if (int error = write_frame(in_.encoder.input_fd(), bytes, hand_over); error != 0) {
                fail(base::Error::plain("Writing to the encoder: " + base::os_error_text(error)));
                return;
            }
            ++written;
            in_.progress.done.store(in_.done_before + written, std::memory_order_relaxed);
            done_with(in_pipe);
            if (hand_over) in_pipe = job;
            else done_with(job);
        }
    }

    const RenderFrames& in_;
    std::mutex mutex_;
    // Each waits for one kind of change, so that a change wakes only who waits for it: the
    // reader for a free buffer or job, the composing threads for a job and for a held picture
    // to be final, the writer for a composed frame.
    std::condition_variable freed_;
    std::condition_variable work_;
    std::condition_variable ready_;
    std::condition_variable composed_;
    std::vector<Decoded> slots_;
    std::vector<size_t> free_;
    std::vector<Job> jobs_;
    std::vector<uint8_t> background_yuv_;  // the prepared background converted, for the encoder
    std::array<uint8_t, 3> dark_fill_{};    // a solid hidden area's colour, converted
    uint64_t produced_ = 0;      // frames handed on by the reader
    uint64_t next_compose_ = 0;  // the next frame a composing thread takes
    bool reading_done_ = false;
    bool stop_ = false;
    std::optional<base::Error> error_;
};

}  // namespace

unsigned default_compose_threads() {
    // The cores this process may run on (fewer than the machine's under taskset or a cgroup's
    // cpuset), not all the machine has.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(cores / 4, 1u, 4u);
}

base::Result<void> render_frames(const RenderFrames& loop) {
    base::Result<void> result;
    if (loop.decoder.output_fd() < 0) result = base::fail("decoder output");
    else if (loop.encoder.input_fd() < 0) result = base::fail("encoder input");
    else result = Loop(loop).run();
    loop.decoder.close_output();
    loop.encoder.close_input();
    return result;
}

}  // namespace vesperlark::exporting
