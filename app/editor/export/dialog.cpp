/*
 * Renders the name field and the replace question as two faces of one component, switched by a
 * single flag. Each render cleans the typed text, looks on disk for a video of that name and
 * builds one submit handler that both faces share. Submitting a free name goes straight out
 * through on_export. A taken one raises the flag first, and the same handler lets it through when
 * it is called again from the second modal. Leaving that modal lowers the flag and returns to the
 * name field with the typed text kept.
 */
#include "app/editor/export/dialog.hpp"

#include <system_error>

#include "app/store/take_files.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::editor::export_panel {
namespace fs = std::filesystem;

using ui::el;
using ui::Element;

// With the folder /takes/demo, the name "Intro" and gif false this gives /takes/Intro.mp4. The
// extension is joined as plain text, so a dot inside the name survives: "v1.2" becomes "v1.2.mp4",
// where replace_extension would cut it to "v1.mp4".
fs::path sibling_export(const fs::path& folder, const std::string& clean_name, bool gif) {
    std::string file = clean_name + (gif ? ".gif" : ".mp4");
    if (!folder.has_filename()) return folder / file;
    return folder.parent_path() / file;
}

// A name that could not be cleaned counts as free without a look at the disk. The error_code form
// of exists keeps a file system error from throwing in the middle of a render.
bool export_name_taken(const fs::path& folder, const std::optional<std::string>& clean_name, bool gif) {
    if (!clean_name) return false;
    std::error_code ec;
    return fs::exists(sibling_export(folder, *clean_name, gif), ec) && !ec;
}

Element ExportDialog(const ExportDialogProps& p) {
    auto typed_name = ui::use_signal(p.proposed_name);
    auto confirm_replace = ui::use_signal(false);

    std::optional<std::string> clean_name = store::clean_export_name(typed_name.read(), p.gif);
    bool name_taken = export_name_taken(p.folder, clean_name, p.gif);
    bool replacing = confirm_replace.read();
    std::string extension = p.gif ? "gif" : "mp4";

    // Each modal asks for the focus when it is put into the page, also after a switch back.
    auto& focused_for = ui::use_hook<std::optional<bool>>([] { return std::optional<bool>(); });
    // The memory starts empty, which differs from both true and false, so the first render asks
    // for the focus too. After that only a switch of modal does; without this test each typed
    // letter would ask for it again.
    if (focused_for != replacing) {
        focused_for = replacing;
        ui::eval(replacing ? "document.querySelector('.modal[tabindex]')?.focus();"
                           : "document.querySelector('.modal .export-name input')?.focus();");
    }

    // Holds the values of this render: the existence test is not repeated on submit.
    auto submit_export_name = [clean_name, name_taken, confirm_replace, on_export = p.on_export] {
        // The Export button is disabled without a usable name, but Enter in the field still
        // arrives here.
        if (!clean_name) return;
        // The flag is read at the moment of the call, not taken from the render, so the second
        // call sees that the question was already asked.
        if (name_taken && !confirm_replace.peek()) {
            confirm_replace.set(true);
            return;
        }
        on_export(*clean_name);
    };
    auto on_export_dialog_close = [on_close = p.on_close] { on_close(); };
    auto on_replace_dismiss = [confirm_replace] { confirm_replace.set(false); };

    // All hooks are called above this early return, so both modals go through the same hooks in
    // the same order. Keep new ones above it too.
    if (replacing) {
        auto on_replace_keydown = [submit_export_name, on_replace_dismiss](const ui::Event& e) {
            if (e.key == "Enter") submit_export_name();
            else if (e.key == "Escape") on_replace_dismiss();
        };
        // The question is raised only with a cleaned name and offers no field to change it; the
        // empty text just keeps the optional from being dereferenced without a value.
        std::string file_name = clean_name ? *clean_name + "." + extension : std::string();
        // A click on the backdrop dismisses the question. The empty click handler on the inner box
        // stops clicks made inside from bubbling up to it and doing the same.
        return el("div").cls("modal-backdrop").on("click", on_replace_dismiss)(
            el("div")
                .cls("modal")
                .attr("tabindex", "0")
                .on("click", [] {}, {.stop_propagation = true})
                .on("keydown", on_replace_keydown, {.stop_propagation = true})(
                    el("div").cls("modal-head")(
                        el("h2")("Replace the existing video?"),
                        el("button").cls("modal-close").attr("title", "Close").on("click", on_replace_dismiss)("\u00d7")),
                    el("div").cls("modal-body")(
                        el("p").cls("delete-name")(std::move(file_name)),
                        el("p").cls("hint")(
                            "A video with this name is already next to the take's folder. Replacing it can't be undone."),
                        el("div").cls("modal-actions")(
                            el("button").on("click", on_replace_dismiss)("Rename", el("kbd")("Esc")),
                            el("button").cls("danger").on("click", submit_export_name)("Replace", el("kbd")("Enter"))))));
    }

    auto on_export_name_keydown = [submit_export_name, on_export_dialog_close](const ui::Event& e) {
        if (e.key == "Enter") submit_export_name();
        else if (e.key == "Escape") on_export_dialog_close();
    };
    auto on_export_name_input = [typed_name](const ui::Event& e) { typed_name.set(e.value); };
    // The note only warns: a taken name leaves the Export button enabled, and the question follows
    // on submit.
    Element note = name_taken
                       ? el("p").cls("error")("A video with this name is already there. Export asks before replacing it.")
                       : el("p").cls("hint")("Saved next to the take's folder.");
    return el("div").cls("modal-backdrop").on("click", on_export_dialog_close)(
        el("div").cls("modal").on("click", [] {}, {.stop_propagation = true})(
            el("div").cls("modal-head")(
                el("h2")("Export as"),
                el("button").cls("modal-close").attr("title", "Close").on("click", on_export_dialog_close)("\u00d7")),
            el("div").cls("modal-body")(
                el("div").cls("export-name")(el("input")
                                                 .attr("type", "text")
                                                 .attr("spellcheck", "false")
                                                 .value(typed_name.peek())
                                                 .on("input", on_export_name_input)
                                                 .on("keydown", on_export_name_keydown, {.stop_propagation = true}),
                                             el("span")("." + extension)),
                std::move(note),
                el("div").cls("modal-actions")(
                    el("button").on("click", on_export_dialog_close)("Cancel", el("kbd")("Esc")),
                    el("button")
                        .cls("primary")
                        .attr("disabled", !clean_name.has_value())
                        .on("click", submit_export_name)("Export", el("kbd")("Enter"))))));
}

}  // namespace vesperlark::editor::export_panel
