#pragma once
// The items of the library benchmarks, as the applications write them: a take with its
// recording, export and captions, two tags, dated over the year so that every month of the
// calendar holds some 830 of 10,000.
#include <string>

#include <fmt/format.h>

#include "shellworks/library/item.hpp"

namespace bench {

inline shellworks::library::Item library_item(int i) {
    namespace lib = shellworks::library;
    std::string folder = fmt::format("/home/me/Videos/Vesperlark/Take {}", i);
    lib::Item item = lib::new_item("vesperlark:" + folder, "vesperlark", lib::MediaKind::Video,
                                   fmt::format("Take {}", i), lib::MediaStatus::Ready);
    item.auto_status = item.status;
    item.files = {{folder + "/screen.mov", lib::FileRole::Source},
                  {folder + ".mp4", lib::FileRole::Video},
                  {folder + ".srt", lib::FileRole::Captions}};
    item.tags = {"demo", fmt::format("week {}", i % 52)};
    item.date = fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    item.open = folder;
    item.updated = 1790000000 + static_cast<uint64_t>(i);
    return item;
}

}  // namespace bench
