/*
 * Picks the wanted items out of folder listings, paths, JSON lists and transcript segments,
 * keeping the input's order. An item that fails its test is left out without an error, so a short
 * or empty result doesn't tell why.
 */
#include "app/store/listing.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace vesperlark::store {

std::vector<fs::path> list_subfolders(fs::directory_iterator listing) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        // Kept apart from ec: an entry whose status can't be read is skipped, while a failed step
        // of the listing ends the walk.
        std::error_code status_ec;
        if (fs::is_directory(listing->path(), status_ec)) folders.push_back(listing->path());
    }
    return folders;
}

std::vector<fs::path> existing_files(std::span<const fs::path> paths) {
    std::vector<fs::path> files;
    for (const auto& path : paths) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) files.push_back(path);
    }
    return files;
}

std::vector<uint64_t> json_numbers(const base::json::Value* value) {
    std::vector<uint64_t> numbers;
    if (!value || !value->is_array()) return numbers;
    for (const auto& element : value->as_array())
        if (element.type() == base::json::Value::Type::UInt) numbers.push_back(element.as_uint());
    return numbers;
}

std::vector<std::string_view> segment_texts_between(std::span<const core::Segment> segments,
                                                    const core::Chapter& chapter, double until) {
    std::vector<std::string_view> texts;
    // With a start of 10 and until 20, a segment at 10 is taken and one at 20 isn't.
    double from = chapter.start;
    for (const auto& segment : segments)
        if (from <= segment.start && segment.start < until) texts.push_back(segment.text);
    return texts;
}

}  // namespace vesperlark::store
