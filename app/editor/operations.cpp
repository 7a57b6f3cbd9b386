/*
 * Writes the take-wide settings into the project, each setter passing edit_project a small change
 * to apply. The style setters go through edit_style, which hands them the style alone. The
 * blank-cutting ones share find_pauses, which replaces the pauses and their parameters in the same
 * edit, so the two can't drift apart.
 */
#include "app/editor/operations.hpp"

#include <utility>

namespace vesperlark::editor {

using core::Project;

namespace {

template <class F>
void edit_style(const EditorState& state, F&& change) {
    edit_project(state, [&](Project& p) { change(p.style); });
}

// The pauses found again with the parameters, after `change` (when given) was applied.
void find_pauses(Project& p, const core::Loudness& loudness, const std::function<void(core::BlankParams&)>* change) {
    // Works on a copy: `change` has to be applied before the detection, so that the pauses found
    // match the parameters stored at the end.
    core::BlankParams params = p.blanks ? *p.blanks : core::default_blank_params();
    if (change) (*change)(params);
    p.cuts = core::detect_blank_cuts(p.cuts, loudness, p.duration, params);
    // Filling this optional is also what switches blank cutting on, even when the parameters are
    // the defaults.
    p.blanks = params;
}

}  // namespace

void set_style_aspect(const EditorState& state, core::Aspect aspect) {
    edit_style(state, [&](core::Style& s) { s.aspect = aspect; });
}

void set_background_color(const EditorState& state, const std::string& color) {
    edit_style(state, [&](core::Style& s) { s.background = core::Background::color(color); });
}

void set_background_gradient(const EditorState& state, const std::string& top, const std::string& bottom) {
    edit_style(state, [&](core::Style& s) { s.background = core::Background::gradient(top, bottom); });
}

void set_background_image(const EditorState& state, std::string file) {
    // The name is moved out inside the change, so the change can be applied just once.
    edit_style(state, [&](core::Style& s) { s.background = core::Background::image(std::move(file)); });
}

void set_style_padding(const EditorState& state, double value) {
    edit_style(state, [&](core::Style& s) { s.padding = static_cast<float>(value); });
}

void set_style_radius(const EditorState& state, double value) {
    edit_style(state, [&](core::Style& s) { s.radius = static_cast<float>(value); });
}

void set_style_cursor_scale(const EditorState& state, double value) {
    edit_style(state, [&](core::Style& s) { s.cursor_scale = static_cast<float>(value); });
}

void set_style_cursor_smoothing(const EditorState& state, double value) {
    // Kept in double precision, without the cast to float that the padding, the radius and the
    // cursor scale go through.
    edit_style(state, [&](core::Style& s) { s.cursor_smoothing = value; });
}

void set_style_shadow(const EditorState& state, bool on) {
    edit_style(state, [&](core::Style& s) { s.shadow = on; });
}

void set_style_click_effect(const EditorState& state, bool on) {
    edit_style(state, [&](core::Style& s) { s.click_effect = on; });
}

void set_style_hide_idle_cursor(const EditorState& state, bool on) {
    edit_style(state, [&](core::Style& s) { s.hide_idle_cursor = on; });
}

void set_speed(const EditorState& state, double value) {
    edit_project(state, [&](Project& p) { p.speed = value; });
}

void set_duck_level(const EditorState& state, double value) {
    edit_project(state, [&](Project& p) { p.duck = static_cast<float>(value); });
}

void set_duck_enabled(const EditorState& state, bool on) {
    edit_project(state, [&](Project& p) {
        // Switching off empties the optional, so the level set before is not remembered in it.
        p.duck = on ? std::optional<float>(duck_level_when_enabled) : std::nullopt;
    });
}

void set_denoise_strength(const EditorState& state, double value) {
    // Fills the same optional that the switch below empties, so moving the strength turns noise
    // reduction on.
    edit_project(state, [&](Project& p) { p.denoise = static_cast<float>(value); });
}

void set_denoise_enabled(const EditorState& state, bool on) {
    edit_project(state, [&](Project& p) {
        p.denoise = on ? std::optional<float>(denoise_strength_when_enabled) : std::nullopt;
    });
}

void enable_blank_cutting(const EditorState& state, const core::Loudness& loudness) {
    edit_project(state, [&](Project& p) { find_pauses(p, loudness, nullptr); });
}

void update_blank_params(const EditorState& state, const std::function<void(core::BlankParams&)>& change,
                         const core::Loudness& loudness) {
    edit_project(state, [&](Project& p) { find_pauses(p, loudness, &change); });
}

void disable_blank_cutting(const EditorState& state) {
    // The parameters go with the reset: the next enable_blank_cutting finds none and starts from
    // the defaults.
    edit_project(state, [](Project& p) { p.blanks.reset(); });
}

void apply_blank_detection(const EditorState& state, const core::Loudness& loudness) {
    // The edit comes first, so that the commit takes in the new pauses.
    enable_blank_cutting(state, loudness);
    commit_edit(state);
}

}  // namespace vesperlark::editor
