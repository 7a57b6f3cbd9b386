#pragma once
// The system's default sound input: the device, its configuration and a stream of buffers
// delivered on the sound system's own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace platform {

enum class SampleFormat { I16, F32 };

struct MicrophoneConfig {
    uint32_t sample_rate = 48000;
    uint32_t channels = 1;
    SampleFormat format = SampleFormat::F32;
};

struct MicrophoneDevice {
    std::string name;
    MicrophoneConfig config;  // the device's own: 16-bit devices stay 16-bit, others come as floats
};

// The default input device with its configuration. A sound server that can't be reached, no
// default input, or an input that only listens to an output (a monitor) count as no device.
base::Result<MicrophoneDevice> default_microphone();

struct MicrophoneBuffer {
    const void* data = nullptr;  // interleaved samples of the stream's format
    size_t frames = 0;
    std::chrono::steady_clock::time_point time;  // when the buffer's first frame was recorded
};

using MicrophoneData = std::function<void(const MicrophoneBuffer&)>;
// Called on the sound system's thread when the stream stops handing over sound of its own
// accord: its source went away, was suspended, or the server was lost. The stream is never
// moved to another source.
using MicrophoneFault = std::function<void(const std::string&)>;

class MicrophoneStream {
public:
    // Builds a stream in the given configuration, not yet playing.
    static base::Result<MicrophoneStream> build(const MicrophoneDevice& device, const MicrophoneConfig& config,
                                                MicrophoneData on_data, MicrophoneFault on_fault);
    MicrophoneStream(MicrophoneStream&&) noexcept;
    MicrophoneStream& operator=(MicrophoneStream&&) noexcept;
    ~MicrophoneStream();  // stops the stream; no callback runs after it returns

    base::Result<void> play();

private:
    struct Impl;
    explicit MicrophoneStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
