/*
 * Labels each transcript segment You or Guest by how loud the file's first two sound streams are
 * over that segment's time. assign_speakers decodes both streams whole, then assign_speakers_from
 * measures every segment in each and lets speaker_of_levels choose. No segment is touched until
 * both decodes have succeeded.
 */
#include "transcribe/speakers.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "transcribe/sound.hpp"

namespace vesperlark::transcribe {

namespace {

// Seconds to a sample index: the fraction dropped, negative and NaN as 0, too large as the
// largest index.
uint64_t sample_index(double seconds) {
    double at = seconds * static_cast<double>(sound_rate);
    if (!(at > 0)) return 0;
    // 2^64: converting a double this large to uint64_t is undefined, so it is caught before the
    // cast.
    if (at >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(at);
}

}  // namespace

float stream_level(std::span<const float> samples, double start, double end) {
    uint64_t n = samples.size();
    uint64_t s = std::min(sample_index(start), n);
    // Both ends are clamped to the list, and a start at or past the end sums nothing. 1.0 to 1.5 s
    // reads samples 16,000 up to 24,000.
    uint64_t e = std::min(sample_index(end), n);
    float sum = 0;
    uint64_t count = 0;
    for (uint64_t i = s; i < e; ++i, ++count) sum += samples[i] * samples[i];
    // An empty range divides by 1 and gives 0, which the floor lifts to 1e-10, so the logarithm
    // stays finite at −100 dB.
    float mean_square = sum / static_cast<float>(count == 0 ? 1 : count);
    constexpr float floor = 1e-10f;
    if (std::isnan(mean_square) || mean_square < floor) mean_square = floor;
    return 10.0f * std::log10(mean_square);
}

core::Speaker speaker_of_levels(float microphone_db, float computer_db) {
    // Exactly 3 dB apart, −23 against −20, is still You, and so are two silent streams.
    return microphone_db < computer_db - 3.0f ? core::Speaker::Guest : core::Speaker::You;
}

void assign_speakers_from(std::span<const float> microphone, std::span<const float> computer,
                          std::vector<core::Segment>& segments) {
    for (core::Segment& segment : segments)
        segment.speaker = speaker_of_levels(stream_level(microphone, segment.start, segment.end),
                                            stream_level(computer, segment.start, segment.end));
}

base::Result<void> assign_speakers(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                   std::vector<core::Segment>& segments) {
    // first_pts=0 has ffmpeg pad or trim the stream to begin at time 0, so sample positions match
    // segment times in both lists.
    std::vector<float> microphone = TRY(decode_sound_for_transcription(
        ffmpeg, file, fmt::format("[0:a:{}]{}", 0, "aresample=async=1:first_pts=0")));
    std::vector<float> computer = TRY(decode_sound_for_transcription(
        ffmpeg, file, fmt::format("[0:a:{}]{}", 1, "aresample=async=1:first_pts=0")));
    assign_speakers_from(microphone, computer, segments);
    return {};
}

}  // namespace vesperlark::transcribe
