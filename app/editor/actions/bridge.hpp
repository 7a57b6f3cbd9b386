#pragma once
// The preview page and the application: the page posts JSON messages (tick, key, pick, mask)
// through the channel of one long-lived evaluation, which the bridge task reads one at a time
// and turns into signal writes, edits and actions; the application evaluates short texts in
// the page and never waits for them (toggle, seek). Also the video element's handlers.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "app/editor/actions/playhead.hpp"
#include "app/editor/selection.hpp"
#include "app/editor/state.hpp"
#include "base/json_value.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor::actions {

// A message of the preview page.
struct Msg {
    struct Tick {
        double t = 0;  // recording seconds
        bool playing = false;
        bool operator==(const Tick&) const = default;
    };
    struct Key {
        std::string key;
        bool cmd = false;  // Control or Meta
        bool shift = false;
        bool operator==(const Key&) const = default;
    };
    struct Pick {
        size_t index = 0;
        bool operator==(const Pick&) const = default;
    };
    struct Mask {
        size_t index = 0;
        float x = 0, y = 0, w = 0, h = 0;
        bool operator==(const Mask&) const = default;
    };
    std::variant<Tick, Key, Pick, Mask> value;

    // None when the value is not one of the four forms.
    static std::optional<Msg> read(const base::json::Value& value);
    bool operator==(const Msg&) const = default;
};

// The page's text that hands `window.tm.send` to the bridge's channel and keeps it open.
inline constexpr const char* bridge_connect_text =
    "window.tm.send = (value) => channel.send(value);\nawait new Promise(() => {});";

// The five playhead actions that the page's keys reach.
struct BridgeActions {
    ui::Callback<> add_zoom_at_playhead;
    ui::Callback<> split_at_playhead;
    ui::Callback<> toggle_music_at_playhead;
    ui::Callback<> add_mask_at_playhead;
    ui::Callback<bool> trim_at_playhead;
};

// What one message does (the bridge's dispatch).
void handle_preview_message(const Msg& message, ui::Signal<double> playhead, ui::Signal<bool> playing,
                            const Selections& selections, const EditorState& state, const BridgeActions& actions);

// Reads the page's messages until the channel ends or one can't be read.
ui::Task preview_bridge(ui::Signal<double> playhead, ui::Signal<bool> playing, Selections selections,
                        EditorState state, BridgeActions actions);

// Evaluated in the page: play or pause; go to t.
void toggle_preview();
void seek_preview(double t);
std::string seek_text(double t);

// The video element's loadedmetadata and error.
void on_video_loaded(ui::Signal<bool> unplayable);
void on_video_error(ui::Signal<bool> protocol_fallback, ui::Signal<bool> unplayable);

}  // namespace vesperlark::editor::actions
