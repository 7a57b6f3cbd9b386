#pragma once
// The frame loop between the decoder and the encoder: each decoded frame of a kept range has
// its hidden areas covered and, just after a cut, is cross-faded from the last picture before
// the cut; it is then composed into an output frame and written to the encoder.
//
// For the MP4 encoder, which reads yuv420p, a frame stays yuv420p throughout: hidden, faded and
// composed on its planes (decoded BT.601 frames brought to BT.709 first). For the GIF encoder
// it becomes the rasteriser's pixels and is composed as those.
//
// Reading runs in order on the caller's thread; the hiding, cross-fading and composition run
// on a few threads of their own, frames being independent once decoded (a frame that fades in after
// a cut waits until the picture it fades from is final); a writer thread hands the composed
// frames to the encoder in their order. The encoder therefore gets the same bytes as
// a loop on one thread would give it. Buffers go round a fixed set (a few frames at most), so
// memory does not grow with the length of the video.

#include <atomic>
#include <cstdint>
#include <span>

#include "base/process.hpp"
#include "base/result.hpp"
#include "core/project.hpp"
#include "export/crossfade.hpp"
#include "export/frame_pipe.hpp"
#include "export/options.hpp"
#include "export/yuv.hpp"
#include "render/compose.hpp"
#include "render/scene.hpp"

namespace vesperlark::exporting {

// The composing threads an export uses by default: a few, leaving the cores to the encoder.
unsigned default_compose_threads();

struct RenderFrames {
    base::Process& decoder;
    base::Process& encoder;
    const render::Scene& scene;
    std::span<const core::Range> kept;
    const render::PreparedFrame& prepared;
    uint32_t decode_width = 0;  // of the decoder's frames, yuv420p as decoder_arguments asks for
    uint32_t decode_height = 0;
    DecodedMatrix decoded_matrix = DecodedMatrix::Bt601;  // the one decoder_arguments was given
    double decode_rate = 30;  // decoded frames per second of recording
    uint32_t crossfade = 0;   // frames after a cut that fade in from the picture before it
    ExportProgress& progress;
    const std::atomic<bool>& cancel;
    uint64_t done_before = 0;  // frames counted in `done` by an earlier run over the same frames
    bool yuv420p = false;      // the encoder reads yuv420p (BT.709, TV range) rather than bgra: composed as that
    unsigned threads = default_compose_threads();
};

// Runs the loop to the end of the decoder's output. Fails with Cancelled ("Export cancelled")
// when the flag is set, "The video has no frames: the recording is empty, or everything in it
// is cut" when no frame was written, "Writing to the encoder: {}" and the other texts of the
// loop. After a failure both processes are killed, so that none of the loop's threads waits
// on a pipe. Both pipes are closed when it returns.
base::Result<void> render_frames(const RenderFrames& loop);


}  // namespace vesperlark::exporting
