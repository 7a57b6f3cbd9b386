#include "app/slots.hpp"

#include "app/editor/editor.hpp"
#include "app/publish/publish.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/regions_task.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::slots {

Recording use_recording(const views::ViewSignals&) {
    return {.toggle_recording = ui::use_callback<bool>([](bool) {}), .shortcut_registered = false};
}

ui::Element editor(const std::filesystem::path& folder) { return editor::editor_of(folder); }

ui::Element banners(ui::Element own) {
    return shellworks::ui::banners::Banners({.children = std::move(own)});
}

ui::Signal<std::vector<std::string>> use_regions() { return shellworks::ui::region::use_regions(); }

views::TakeListing list_take_folders() { return publish::list_take_folders(); }

void sync_takes_to_library() { publish::sync_takes_to_library(); }

}  // namespace vesperlark::slots
