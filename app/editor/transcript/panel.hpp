#pragma once
// The editor's transcript panel: the take's transcript with its word count, language and
// speakers; the AI gateway's region and "Transcribe"; a running transcription's progress with
// Cancel; the text copied to the clipboard; and the chapters, retitled and joined by hand or
// titled by the gateway ("Name with AI"). It reads and writes the take's transcript.json only.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor::transcript {

struct TranscriptPanelProps {
    std::filesystem::path folder;
    bool operator==(const TranscriptPanelProps&) const = default;
};

ui::Element TranscriptPanel(const TranscriptPanelProps& props);

inline ui::Element transcript_panel_of(std::filesystem::path folder) {
    return ui::component(TranscriptPanel, TranscriptPanelProps{std::move(folder)});
}

// The number of runs of characters that are not Unicode white space.
size_t word_count(std::string_view text);

// "europe", "china", "usa".
std::string_view region_id(core::AiRegion region);
// The region's display name ("United States"), or its id when the kit knows no such region.
std::string region_name(core::AiRegion region);

// The panel's rules of the application's stylesheet.
std::string_view transcript_stylesheet();

}  // namespace vesperlark::editor::transcript
