#pragma once
// Small collecting functions that several parts of the program share.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "core/transcript.hpp"

namespace vesperlark::store {

// The entries of a folder's listing that are folders (links followed), in listing order.
std::vector<std::filesystem::path> list_subfolders(std::filesystem::directory_iterator listing);

// The paths that are regular files (links followed), in the order given.
std::vector<std::filesystem::path> existing_files(std::span<const std::filesystem::path> paths);

// The texts of the segments that start within [chapter start, until), in order; borrowed.
std::vector<std::string_view> segment_texts_between(std::span<const core::Segment> segments,
                                                    const core::Chapter& chapter, double until);

// The non-negative integers of a JSON list written without fraction or exponent, in order;
// everything else is skipped. Nothing, or a value that isn't a list, gives none.
std::vector<uint64_t> json_numbers(const base::json::Value* value);

}  // namespace vesperlark::store
