/*
 * Takes one take from credential to saved transcript. The credential is settled first, so without
 * one the run never starts; settings and language then form the options, the run gives the
 * transcript, and chapters are added before the write. An error in the credential, the run or the
 * lock returns before anything is written here.
 */
#include "transcribe/take.hpp"

#include "appdata/settings_store.hpp"
#include "base/unicode.hpp"
#include "core/chapters.hpp"
#include "core/project.hpp"
#include "transcribe/gateway.hpp"
#include "transcribe/transcript_lock.hpp"

namespace vesperlark::transcribe {
namespace fs = std::filesystem;

std::string_view region_model(core::AiRegion region) {
    switch (region) {
        case core::AiRegion::Europe: return "europe";
        case core::AiRegion::China: return "china";
        case core::AiRegion::Usa: return "usa";
    }
    // Reached only by a value that none of the cases names.
    return "china";
}

std::optional<std::string> request_language(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    std::string_view trimmed = base::trim(*language);
    if (trimmed.empty()) return std::nullopt;
    return base::to_lower(trimmed);
}

base::Result<core::Transcript> transcribe_take(const fs::path& take_folder, const std::optional<std::string>& language,
                                               TranscribeProgress& progress, const std::atomic<bool>& cancel) {
    auto credential = gateway_api_key();
    if (!credential) return base::fail(credential.error());
    core::Settings settings = appdata::load_settings();
    TranscribeOptions options{.api_key = std::move(*credential),
                              .model = std::string(region_model(settings.ai_region)),
                              .language = request_language(language)};

    double duration = 0;
    // A project that doesn't load isn't an error: duration stays 0 and the length falls back to
    // the last segment's end.
    if (auto project = core::Project::load(take_folder / "project.json")) duration = project->duration;

    // The run's errors already carry their causes after ": ".
    core::Transcript transcript = TRY(transcribe_sound(take_folder / "screen.mov", options, progress, cancel));

    // Chapters need a length: the project's when above 0, else the last segment's end, else 0 for
    // a transcript without segments.
    double length = duration > 0 ? duration : transcript.segments.empty() ? 0 : transcript.segments.back().end;
    transcript.chapters = core::suggest_chapters(transcript.segments, length);
    // Taken only after the run, so it isn't held during the long wait; `lock` lives until the
    // function returns, past the write.
    auto lock = lock_transcript(take_folder);
    if (!lock) return base::fail("Couldn't save the transcript: " + lock.error().message);
    if (auto written = transcript.to_json(transcript_path(take_folder)); !written)
        return base::fail("Couldn't save the transcript: " + written.error().message);
    return transcript;
}

}  // namespace vesperlark::transcribe
