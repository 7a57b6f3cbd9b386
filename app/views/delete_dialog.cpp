/*
 * Asks before a take goes to the trash, then carries the deletion out. DeleteDialog changes no
 * signal itself and only reports the answer through on_cancel or on_delete. delete_take does the
 * work on the signals in DeleteTarget: it closes the dialog, moves the folder, scans the library
 * again and settles the selection.
 */
#include "app/views/delete_dialog.hpp"

#include "app/store/take_files.hpp"
#include "base/unicode.hpp"
#include "platform/trash.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::views {

using ui::el;
using ui::Element;

Element DeleteDialog(const DeleteDialogProps& p) {
    // Focused once when it appears, so that Enter and Escape work without a click.
    ui::use_hook<bool>([] {
        ui::eval("document.querySelector('.modal')?.focus();");
        return true;
    });
    auto cancel = [on_cancel = p.on_cancel] { on_cancel(); };
    auto confirm = [on_delete = p.on_delete, folder = p.folder] { on_delete(folder); };
    auto keys = [cancel, confirm](const ui::Event& e) {
        if (e.key == "Enter") confirm();
        else if (e.key == "Escape") cancel();
    };
    // A path that ends in a slash has no filename and shows an empty name. File names on disk
    // needn't be valid UTF-8, hence the sanitising before display.
    std::string name = p.folder.has_filename() ? base::sanitize_utf8(p.folder.filename().string()) : "";
    std::string hint = "The recording and its edits go to the system Trash, so you can still restore them from there.";
    if (!store::list_take_exports(p.folder).empty()) hint += " The videos you exported are not touched.";

    // A click on the backdrop cancels, so the inner box stops its own clicks from reaching it;
    // otherwise a click on the text would close the dialog. The tabindex lets the box take the
    // focus requested above.
    return el("div").cls("modal-backdrop").on("click", cancel)(
        el("div")
            .cls("modal")
            .attr("tabindex", "0")
            .on("click", [] {}, {.stop_propagation = true})
            .on("keydown", keys, {.stop_propagation = true})(
                el("div").cls("modal-head")(
                    el("h2")("Move to the Trash?"),
                    el("button").cls("modal-close").attr("title", "Close").on("click", cancel)("\u00d7")),
                el("div").cls("modal-body")(
                    el("p").cls("delete-name")(std::move(name)), el("p").cls("hint")(std::move(hint)),
                    el("div").cls("modal-actions")(
                        el("button").on("click", cancel)("Cancel", el("kbd")("Esc")),
                        el("button").cls("danger").on("click", confirm)("Move to Trash", el("kbd")("Enter"))))));
}

void delete_take(const std::filesystem::path& path, const DeleteTarget& t) {
    t.pending_deletion.set(std::nullopt);
    auto moved = platform::move_to_trash(path);
    if (!moved) {
        t.error_line.set("Could not move the take to the Trash: " + moved.error().message);
        return;
    }
    const auto& selected = t.selected.peek();
    // Only a selection of the deleted take is cleared. With A, B and C listed and B selected,
    // deleting B leaves no selection, and the last line picks A from the fresh scan; with C
    // selected, C stays.
    if (selected && *selected == path) t.selected.set(std::nullopt);
    t.takes.set(store::scan_takes());
    if (!t.selected.peek()) t.selected.set(first_take_folder(t.takes.peek()));
}

}  // namespace vesperlark::views
