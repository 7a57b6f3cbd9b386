#include "app/editor/transcript/chapter_rows.hpp"

#include "base/unicode.hpp"
#include "core/captions.hpp"
#include "ui/format.hpp"

namespace vesperlark::editor::transcript {
namespace fs = std::filesystem;

using ui::el;
using ui::Element;

std::string chapter_row_key(size_t index, double start) { return std::to_string(index) + "-" + ui::plain_number(start); }

void on_chapter_title_edit(const fs::path& folder, const ShownTranscript& shown, size_t index, const std::string& value) {
    if (!shown.peek()) return;
    shown.update([&](std::optional<core::Transcript>& t) {
        if (index < t->chapters.size()) t->chapters[index].title = std::string(base::trim(value));
        // A failed write is not shown: the panel keeps its copy until the next write.
        (void)t->to_json(folder / "transcript.json");
    });
}

void on_chapter_remove(const fs::path& folder, const ShownTranscript& shown, size_t index) {
    if (!shown.peek()) return;
    shown.update([&](std::optional<core::Transcript>& t) {
        auto& chapters = t->chapters;
        if (index < chapters.size()) chapters.erase(chapters.begin() + static_cast<std::ptrdiff_t>(index));
        if (!chapters.empty()) chapters.front().start = 0;
        (void)t->to_json(folder / "transcript.json");
    });
}

Element chapter_row(const core::Chapter& chapter, size_t index, bool busy, const fs::path& folder,
                    const ShownTranscript& shown) {
    std::optional<Element> remove;
    if (index > 0)
        remove = el("button")
                     .cls("chapter-remove")
                     .attr("title", "Join it to the chapter before")
                     .attr("disabled", busy)
                     .on("click", [folder, shown, index] { on_chapter_remove(folder, shown, index); })("\u00d7");
    return el("li").key(chapter_row_key(index, chapter.start))(
        el("span").cls("chapter-at")(core::format_clock(chapter.start)),
        el("input")
            .attr("type", "text")
            .value(chapter.title)
            .attr("disabled", busy)
            .on("change", [folder, shown, index](const ui::Event& e) { on_chapter_title_edit(folder, shown, index, e.value); }),
        std::move(remove));
}

}  // namespace vesperlark::editor::transcript
