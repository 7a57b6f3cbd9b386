/*
 * Gets ffmpeg, measures the recording, then writes the levels. A failure at any step returns at
 * once, so loudness.json is written only from a finished measurement.
 */
#include "app/store/loudness_cache.hpp"

#include "base/file.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace vesperlark::store {

base::Result<std::optional<tools::Loudness>> write_loudness_cache(const std::filesystem::path& take_folder) {
    std::filesystem::path ffmpeg = TRY(tools::ensure_ffmpeg([](float) {}, [] { return false; }));
    auto loudness = TRY(tools::measure_loudness(ffmpeg, take_folder / "screen.mov"));
    if (!loudness) return std::nullopt;
    TRYV(base::write_file_atomic(take_folder / "loudness.json", loudness->to_json()));
    return loudness;
}

}  // namespace vesperlark::store
