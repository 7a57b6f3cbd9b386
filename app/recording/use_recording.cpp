/*
 * Wires the recording parts together on the root's render. The hooks run in the same order on each
 * render, so the checks for a display sit inside their initializers and not around the calls. User
 * actions from the menu, the shortcut and the returned callback meet in one toggle, which leads
 * through the take folder's creation to the start of capture. The session task shares the same
 * capture handle, callbacks and tray, and holds the receiving side of the two channels.
 */
#include "app/recording/use_recording.hpp"

#include "app/recording/record_flow.hpp"
#include "app/recording/session.hpp"
#include "app/recording/tray.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/tray.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::recording {

namespace {

template <class T>
struct ChannelPair {
    // Declared before the sender, which is built from it; members are initialized in this order.
    base::ChannelPtr<T> channel = base::make_channel<T>();
    base::Sender<T> sender{channel};
};

}  // namespace

RecordingParts use_recording(const RecorderSignals& view, std::shared_ptr<const Surroundings> world) {
    capture::CaptureHandle capture = ui::use_hook<capture::CaptureHandle>([] { return capture::spawn_capture_worker(); });
    // Without a window system (a headless page) there is no icon, menu or shortcut to make.
    bool desktop = ui::use_hook<bool>([] { return platform::desktop_available(); });
    std::shared_ptr<Tray> tray = ui::use_hook<std::shared_ptr<Tray>>([&]() -> std::shared_ptr<Tray> {
        if (!desktop) return nullptr;
        return build_tray([world] {
            if (world && world->quit) world->quit();
        });
    });
    auto& compaction = ui::use_hook<ChannelPair<CompactionMessage>>([] { return ChannelPair<CompactionMessage>(); });
    auto& areas = ui::use_hook<ChannelPair<AreaMessage>>([] { return ChannelPair<AreaMessage>(); });

    // Built anew on each render and copied into the callbacks, so none of them refers to this
    // call's locals.
    FlowContext flow{.view = view, .capture = capture, .area_sender = areas.sender, .world = world};
    BeginCapture begin = ui::use_callback<std::filesystem::path, capture::CaptureOptions>(
        [flow](std::filesystem::path folder, capture::CaptureOptions options) {
            begin_capture(flow, folder, std::move(options));
        });
    // Takes the begin callback along, so a take folder made here can go on to capture without the
    // caller's help.
    CreateTakeFolder create = ui::use_callback<capture::CaptureTarget, bool>(
        [flow, begin](capture::CaptureTarget target, bool trim) { create_take_folder(flow, begin, target, trim); });
    ui::Callback<bool> toggle =
        ui::use_callback<bool>([flow, create](bool trim) { toggle_recording(flow, create, trim); });

    // The tray's menu: its record item toggles with the trims, its show item brings the window.
    ui::use_hook<bool>([&] {
        if (!tray) return false;
        // The handler copies the two item ids and doesn't hold the tray, which owns the menu and
        // would otherwise be kept alive by its own handler. The quit item has its own callback
        // from build_tray.
        tray->menu->on_activate([toggle, world, record = tray->record_item, show = tray->show_item](int item) {
            if (item == record) toggle(true);
            else if (item == show && world && world->show_main_window) world->show_main_window();
        });
        return true;
    });
    // Once: a Window source lists the windows at start.
    ui::use_hook<bool>([&] {
        // A later switch to the Window source doesn't come through here, as this hook's body runs
        // once.
        if (view.settings.peek().source == core::CaptureSource::Window)
            ui::spawn(refresh_window_list(view.windows, view.chosen_window));
        return true;
    });
    // Kept in a hook so that the registration outlasts this render. It is null without a display,
    // which the returned flag reports as not registered.
    auto shortcut = ui::use_hook<std::shared_ptr<platform::GlobalShortcut>>(
        [&]() -> std::shared_ptr<platform::GlobalShortcut> {
            if (!desktop) return nullptr;
            return std::make_shared<platform::GlobalShortcut>(record_shortcut, [toggle] { toggle(false); });
        });

    // The channel pairs are references into hook storage; the named captures copy them, so the
    // task has its own handles to the same channels.
    ui::use_task([=, compaction = compaction, areas = areas] {
        return RecordingSession(SessionContext{.view = view,
                                               .capture = capture,
                                               .compaction_sender = compaction.sender,
                                               .compaction = compaction.channel,
                                               .areas = areas.channel,
                                               .tray = tray,
                                               .begin_capture = begin,
                                               .create_take_folder = create,
                                               .world = world});
    });
    return {.toggle_recording = toggle, .shortcut_registered = shortcut && shortcut->registered(), .tray = tray};
}

}  // namespace vesperlark::recording
