#include "app/slots.hpp"

#include "app/publish/publish.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::slots {

Recording use_recording(const views::ViewSignals&) {
    return {.toggle_recording = ui::use_callback<bool>([](bool) {}), .shortcut_registered = false};
}

ui::Element editor(const std::filesystem::path&) { return ui::empty(); }

ui::Element library_view(std::function<void(const std::filesystem::path&)>) { return ui::empty(); }

ui::Element pipeline_calendar(std::function<void(const std::filesystem::path&)>) { return ui::empty(); }

ui::Element banners(ui::Element own) { return own; }

ui::Signal<std::vector<std::string>> use_regions() { return ui::use_signal(std::vector<std::string>()); }

views::TakeListing list_take_folders() { return publish::list_take_folders(); }

void sync_takes_to_library() { publish::sync_takes_to_library(); }

}  // namespace vesperlark::slots
