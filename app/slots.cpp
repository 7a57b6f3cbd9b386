/*
 * Ties the window's root to the recording, publishing, export and kit code, in several places by
 * passing a call straight on. Recording takes more: use_recording gives the recording code a table
 * of callbacks from recording_surroundings. Those for the window look up views::main_window() when
 * they run, so they act on the actions set at that moment.
 */
#include "app/slots.hpp"

#include "app/editor/screen/editor.hpp"
#include "app/publish/publish.hpp"
#include "app/recording/use_recording.hpp"
#include "app/views/main_window.hpp"
#include "export/passes.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::slots {

std::shared_ptr<const recording::Surroundings> recording_surroundings() {
    auto world = std::make_shared<recording::Surroundings>();
    world->show_main_window = [] { views::bring_main_window_forward(true); };
    world->main_window_visible = [] {
        const auto& w = views::main_window();
        // A window that has set no visibility query counts as visible.
        return w.visible ? w.visible() : true;
    };
    world->register_take = publish::register_take_in_library;
    world->quit = [] {
        if (const auto& w = views::main_window(); w.quit) w.quit();
    };
    // The capture engine here asks for neither pass; they serve a StopInfo that does.
    world->mix_system_sound = exporting::mix_system_sound;
    // The success value of the compaction is dropped, and an error goes on to the caller
    // unchanged.
    world->compact_recording = [](const std::filesystem::path& recording) -> base::Result<void> {
        auto compacted = exporting::compact_recording(recording);
        if (!compacted) return std::unexpected(compacted.error());
        return {};
    };
    return world;
}

Recording use_recording(const views::ViewSignals& view) {
    // The function is handed over uncalled, so the hook decides when the table is built, instead
    // of this line building one at each render.
    auto world = ui::use_hook<std::shared_ptr<const recording::Surroundings>>(recording_surroundings);
    recording::RecordingParts parts = recording::use_recording(view, world);
    return {.toggle_recording = parts.toggle_recording, .shortcut_registered = parts.shortcut_registered};
}

ui::Element editor(const std::filesystem::path& folder) { return editor::editor_of(folder); }

ui::Element banners(ui::Element own) {
    return shellworks::ui::banners::Banners({.children = std::move(own)});
}

ui::Signal<std::vector<std::string>> use_regions() { return shellworks::ui::region::use_regions(); }

views::TakeListing list_take_folders() { return publish::list_take_folders(); }

void sync_takes_to_library() { publish::sync_takes_to_library(); }

}  // namespace vesperlark::slots
