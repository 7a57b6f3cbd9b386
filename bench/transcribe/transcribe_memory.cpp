// The peak memory of reading a recording's sound for transcription, beside the samples kept:
//   bench_transcribe_memory FILE
// prints samples_mb= (what the transcription keeps: 4 bytes a sample at 16 kHz) and
// peak_rss_mb= (the process's peak resident size, ffmpeg's own excluded).

#include <sys/resource.h>

#include <cstdio>

#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/probe.hpp"
#include "transcribe/sound.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_transcribe_memory FILE\n", stderr);
        return 2;
    }
    auto ffmpeg = vesperlark::tools::find_ffmpeg();
    if (!ffmpeg) {
        std::fputs("no ffmpeg\n", stderr);
        return 1;
    }
    auto probed = vesperlark::tools::probe_media(*ffmpeg, argv[1]);
    if (!probed) return 1;
    auto samples = vesperlark::transcribe::decode_sound_for_transcription(
        *ffmpeg, argv[1], vesperlark::tools::sound_streams_filter(0, probed->sound_streams), probed->duration);
    if (!samples) {
        std::fprintf(stderr, "%s\n", samples.error().message.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.1f\nsamples_mb=%.0f\npeak_rss_mb=%.0f\n", double(samples->size()) / 16000.0,
                double(samples->size() * sizeof(float)) / 1e6, double(usage.ru_maxrss) * 1024 / 1e6);
    return 0;
}
