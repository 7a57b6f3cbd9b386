/*
 * Checks JSON messages from the preview page and carries out what they ask. Msg::read turns a
 * value into one of four typed forms, and handle_preview_message acts on the result, so a message
 * with a missing or mistyped field changes no signal and no edit. Ticks mirror the player into the
 * playhead and playing signals, while key presses go through handle_key to undo, redo, a playhead
 * action or the current selection. In the other direction, short script texts are evaluated in the
 * page without waiting for an answer.
 */
#include "app/editor/actions/bridge.hpp"

#include "app/editor/items.hpp"
#include "ui/format.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::editor::actions {

using base::json::Value;

namespace {

// A null field counts as absent. The returned pointer refers into object and is good just as long
// as that object lives.
const Value* present(const Value& object, std::string_view key) {
    const Value* v = object.find(key);
    return v && !v->is_null() ? v : nullptr;
}

// Nothing is converted: a number sent as the string "5" is refused like a missing field.
std::optional<double> number_field(const Value& object, std::string_view key) {
    const Value* v = present(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->as_double();
}

std::optional<bool> bool_field(const Value& object, std::string_view key) {
    const Value* v = present(object, key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

// An integer from 0 up; a negative or fractional number is refused.
std::optional<size_t> index_field(const Value& object, std::string_view key) {
    const Value* v = present(object, key);
    if (!v || v->type() != Value::Type::UInt) return std::nullopt;
    return static_cast<size_t>(v->as_uint());
}

}  // namespace

// Extra fields are ignored, but a missing one or an unknown kind gives nullopt. That has a wide
// effect, because preview_bridge stops listening at the first such message, so the page and these
// forms must change together.
std::optional<Msg> Msg::read(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    const std::string* kind = value.string_at("kind");
    if (!kind) return std::nullopt;
    if (*kind == "tick") {
        auto t = number_field(value, "t");
        auto playing = bool_field(value, "playing");
        if (!t || !playing) return std::nullopt;
        return Msg{Tick{*t, *playing}};
    }
    if (*kind == "key") {
        const std::string* key = value.string_at("key");
        auto cmd = bool_field(value, "cmd");
        auto shift = bool_field(value, "shift");
        if (!key || !cmd || !shift) return std::nullopt;
        return Msg{Key{*key, *cmd, *shift}};
    }
    if (*kind == "pick") {
        auto index = index_field(value, "index");
        if (!index) return std::nullopt;
        return Msg{Pick{*index}};
    }
    if (*kind == "mask") {
        auto index = index_field(value, "index");
        auto x = number_field(value, "x"), y = number_field(value, "y");
        auto w = number_field(value, "w"), h = number_field(value, "h");
        if (!index || !x || !y || !w || !h) return std::nullopt;
        return Msg{Mask{*index, static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*w),
                        static_cast<float>(*h)}};
    }
    return std::nullopt;
}

namespace {

// One press deletes at most one thing, in the order mask, zoom, music, clip. A clip is toggled
// instead, so Delete on a removed clip brings it back, and that branch makes its own commit_edit
// call.
void delete_selected(const Selections& s, const EditorState& state) {
    if (auto i = s.selected_mask.peek()) return delete_mask(state, *i);
    if (auto i = s.selected_zoom.peek()) return delete_zoom(state, *i);
    if (auto i = s.selected_music.peek()) return delete_music(state, *i);
    if (auto clip = s.selected_clip.peek()) {
        toggle_clip_removed(state, clip->first, clip->second);
        commit_edit(state);
    }
}

void handle_key(const Msg::Key& k, const Selections& s, const EditorState& state, const BridgeActions& actions) {
    const std::string& key = k.key;
    // The return covers unmatched combinations too, so Control+S doesn't fall through to the split
    // on plain "s". Redo accepts both cases of the letter, since Shift and Caps Lock together can
    // yield a lowercase one.
    if (k.cmd) {
        if (k.shift && (key == "z" || key == "Z")) redo_edit(state);
        else if (!k.shift && key == "z") undo_edit(state);
        return;
    }
    if (!k.shift) {
        if (key == "z") return actions.add_zoom_at_playhead();
        if (key == "s") return actions.split_at_playhead();
        if (key == "h") return actions.add_mask_at_playhead();
        if (key == "m") return actions.toggle_music_at_playhead();
    }
    if (key == "[") return actions.trim_at_playhead(true);
    if (key == "]") return actions.trim_at_playhead(false);
    if (key == "Delete" || key == "Backspace") return delete_selected(s, state);
    if (key == "Escape") {
        s.selected_zoom.set(std::nullopt);
        s.selected_clip.set(std::nullopt);
        s.selected_music.set(std::nullopt);
        s.selected_mask.set(std::nullopt);
    }
}

}  // namespace

void handle_preview_message(const Msg& message, ui::Signal<double> playhead, ui::Signal<bool> playing,
                            const Selections& s, const EditorState& state, const BridgeActions& actions) {
    if (auto* tick = std::get_if<Msg::Tick>(&message.value)) {
        playhead.set(tick->t);
        playing.set(tick->playing);
    } else if (auto* pick = std::get_if<Msg::Pick>(&message.value)) {
        // The other three selections are emptied so that the picked mask is the single target of a
        // later Delete or Escape.
        s.selected_zoom.set(std::nullopt);
        s.selected_clip.set(std::nullopt);
        s.selected_music.set(std::nullopt);
        s.selected_mask.set(pick->index);
    } else if (auto* mask = std::get_if<Msg::Mask>(&message.value)) {
        set_mask_piece_rect(state, mask->index, mask->x, mask->y, mask->w, mask->h);
    } else if (auto* key = std::get_if<Msg::Key>(&message.value)) {
        handle_key(*key, s, state, actions);
    }
}

// The parameters are taken by value because a coroutine outlives the call that starts it, and
// references could dangle at the first co_await.
ui::Task preview_bridge(ui::Signal<double> playhead, ui::Signal<bool> playing, Selections selections,
                        EditorState state, BridgeActions actions) {
    ui::EvalChannel channel = ui::eval_channel(bridge_connect_text);
    for (;;) {
        std::optional<Value> next = co_await channel.recv();
        if (!next) co_return;
        std::optional<Msg> message = Msg::read(*next);
        if (!message) co_return;  // a page that speaks otherwise is not listened to any more
        handle_preview_message(*message, playhead, playing, selections, state, actions);
    }
}

void toggle_preview() { ui::eval("window.tm.toggle()"); }

// For t = 12.5 the text is window.tm.seek(12.5). The number is written straight into script, hence
// the plain format.
std::string seek_text(double t) { return "window.tm.seek(" + ui::plain_number(t) + ")"; }

void seek_preview(double t) { ui::eval(seek_text(t)); }

void on_video_loaded(ui::Signal<bool> unplayable) { unplayable.set(false); }

// It takes two errors to give up: the first switches protocol_fallback on, and one that arrives
// with the fallback already on marks the video unplayable. A successful load clears unplayable but
// leaves the fallback as it is.
void on_video_error(ui::Signal<bool> protocol_fallback, ui::Signal<bool> unplayable) {
    if (protocol_fallback.peek()) unplayable.set(true);
    else protocol_fallback.set(true);
}

}  // namespace vesperlark::editor::actions
