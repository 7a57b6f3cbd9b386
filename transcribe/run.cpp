/*
 * Turns a recording's sound into a transcript, holding all the decoded samples in memory while
 * pieces of them are encoded and posted one after another. The order matters, because a language
 * learned from one answer is sent with the pieces after it. Words gather in a single list and are
 * grouped into segments only after the last piece. The progress counter serves first for fetching
 * ffmpeg, then starts again from 0 for the pieces.
 */
#include "transcribe/run.hpp"

#include <algorithm>

#include "core/captions.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/probe.hpp"
#include "transcribe/answer.hpp"
#include "transcribe/gateway.hpp"
#include "transcribe/sound.hpp"
#include "transcribe/speakers.hpp"

namespace vesperlark::transcribe {
namespace fs = std::filesystem;

namespace {

// Clamped before the cast, as a negative float has no defined unsigned value; 0.4567 gives 456 and
// 1.2 gives 1,000.
uint64_t thousandths_of(float fraction) { return static_cast<uint64_t>(std::clamp(fraction, 0.0f, 1.0f) * 1000.0f); }

base::Error no_sound(const fs::path& file) { return base::Error::plain(file.string() + " has no sound to transcribe."); }

}  // namespace

base::Result<core::Transcript> transcribe_sound(const fs::path& file, const TranscribeOptions& options,
                                                TranscribeProgress& progress, const std::atomic<bool>& cancel) {
    std::optional<fs::path> ffmpeg = tools::find_ffmpeg();
    if (!ffmpeg) {
        ffmpeg = TRY(tools::ensure_ffmpeg([&](float f) { progress.thousandths.store(thousandths_of(f)); },
                                          [&] { return cancel.load(); }));
    }
    progress.thousandths.store(0);

    const tools::MediaProbe probed = TRY(tools::probe_media(*ffmpeg, file));
    const size_t streams = probed.sound_streams;
    if (streams == 0) return base::fail(no_sound(file));
    std::vector<float> samples =
        TRY(decode_sound_for_transcription(*ffmpeg, file, tools::sound_streams_filter(0, streams), probed.duration));
    // A stream can be present and still decode to nothing; without this the loop would be skipped
    // and an empty transcript returned.
    if (samples.empty()) return base::fail(no_sound(file));

    std::optional<std::string> language = options.language;
    std::vector<TimedWord> words;
    const size_t count = samples.size();
    for (size_t start = 0; start < count;) {
        if (cancel.load()) return base::fail(base::Error::cancelled());
        // An index into the whole recording, not a length. For the last piece it equals count,
        // which ends the loop.
        size_t end = piece_end(samples, start);
        // The piece's start in seconds, for placing its words in the whole recording: at 16,000
        // samples a second, sample 480,000 gives 30.0.
        double offset = static_cast<double>(start) / static_cast<double>(sound_rate);
        std::string mp3 = TRY(encode_piece_mp3(*ffmpeg, std::span<const float>(samples).subspan(start, end - start)));
        base::json::Value answer = TRY(post_transcription_piece(options.api_key, options.model, language, mp3, cancel));
        // The first answer that names a language settles it; one given in the options is never
        // replaced.
        if (!language) language = answer_language(answer);
        std::vector<TimedWord> piece = piece_words(answer, offset);
        words.insert(words.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
        float done = std::min(1.0f, static_cast<float>(end) / static_cast<float>(count));
        progress.thousandths.store(static_cast<uint64_t>(done * 1000.0f));
        start = end;
    }

    core::Transcript transcript{.language = language.value_or(std::string()), .model = "zephra " + options.model};
    // Done over the whole list, so that the grouping sees the words on both sides of a cut.
    transcript.segments = core::caption_cues(words, caption_limit);
    if (streams == 2) TRYV(assign_speakers(*ffmpeg, file, transcript.segments));
    return transcript;
}

}  // namespace vesperlark::transcribe
