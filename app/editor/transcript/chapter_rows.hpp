#pragma once
// The chapters of the shown transcript, one row each: its start, its title in a field, and a
// "×" that joins it to the chapter before (every row but the first). Each edit is made on
// transcript.json as it is then, under the transcript lock, and written whole at once; the
// panel then shows what was written. Times are never edited here, so a removed chapter's
// stretch goes to the one before.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/transcript.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace vesperlark::editor::transcript {

using ShownTranscript = ui::Signal<std::optional<core::Transcript>>;

// "2-93.5": the index and the start, so that a row whose place or time changed is made afresh.
std::string chapter_row_key(size_t index, double start);

// One list item.
ui::Element chapter_row(const core::Chapter& chapter, size_t index, bool busy, const std::filesystem::path& folder,
                        const ShownTranscript& shown);

// The title field's committed value: the chapter retitled (trimmed), then the file written.
void on_chapter_title_edit(const std::filesystem::path& folder, const ShownTranscript& shown, size_t index,
                           const std::string& value);
// "×": the chapter removed, the first chapter put at 0, then the file written.
void on_chapter_remove(const std::filesystem::path& folder, const ShownTranscript& shown, size_t index);

}  // namespace vesperlark::editor::transcript
