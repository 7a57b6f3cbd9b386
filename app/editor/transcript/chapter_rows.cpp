#include "app/editor/transcript/chapter_rows.hpp"

#include <algorithm>
#include <functional>

#include "base/unicode.hpp"
#include "core/captions.hpp"
#include "transcribe/transcript_lock.hpp"
#include "ui/format.hpp"

namespace vesperlark::editor::transcript {
namespace fs = std::filesystem;

using ui::el;
using ui::Element;

std::string chapter_row_key(size_t index, double start) { return std::to_string(index) + "-" + ui::plain_number(start); }

namespace {

// A chapter edit made on transcript.json as it is now, under the transcript lock from the read
// to the rename. When another writer replaced the transcript since the panel showed it, the
// edit goes to the chapter that starts where the edited row's does (to none when that chapter
// is gone), and the panel shows the new transcript with the edit. When the lock can't be had,
// the shown transcript keeps the edit and the file is left alone.
void edit_chapters(const fs::path& folder, const ShownTranscript& shown, size_t index,
                   const std::function<void(core::Transcript&, size_t)>& change) {
    if (!shown.peek()) return;
    const core::Transcript& before = *shown.peek();
    auto lock = transcribe::lock_transcript(folder);
    std::optional<core::Transcript> now;
    if (lock) now = core::Transcript::load(transcribe::transcript_path(folder));
    core::Transcript edited = now ? std::move(*now) : before;
    size_t at = index;
    if (edited != before) {
        at = edited.chapters.size();  // outside the list: no chapter of it is changed
        if (index < before.chapters.size()) {
            auto same = std::ranges::find_if(edited.chapters, [&](const core::Chapter& c) {
                return c.start == before.chapters[index].start;
            });
            at = static_cast<size_t>(same - edited.chapters.begin());
        }
    }
    change(edited, at);
    // A failed write is not shown: the panel keeps its copy until the next write.
    if (lock) (void)edited.to_json(transcribe::transcript_path(folder));
    shown.set(std::move(edited));
}

}  // namespace

void on_chapter_title_edit(const fs::path& folder, const ShownTranscript& shown, size_t index, const std::string& value) {
    edit_chapters(folder, shown, index, [&](core::Transcript& t, size_t at) {
        if (at < t.chapters.size()) t.chapters[at].title = std::string(base::trim(value));
    });
}

void on_chapter_remove(const fs::path& folder, const ShownTranscript& shown, size_t index) {
    edit_chapters(folder, shown, index, [](core::Transcript& t, size_t at) {
        auto& chapters = t.chapters;
        if (at < chapters.size()) chapters.erase(chapters.begin() + static_cast<std::ptrdiff_t>(at));
        if (!chapters.empty()) chapters.front().start = 0;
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
