#pragma once
// The edit operations on the take-wide settings: the style, the speed, the lowering of the
// music under the voice, noise reduction and blank cutting. Each is one edit of the editor
// state (begin_edit, one write of the project) and leaves the commit to its caller, except
// apply_blank_detection, which commits by itself. None refuses, none clamps: the controls
// bound the values and the readers clamp what they read.

#include <functional>
#include <string>

#include "app/editor/state.hpp"
#include "core/loudness.hpp"
#include "core/project.hpp"

namespace vesperlark::editor {

inline constexpr float duck_level_when_enabled = 0.3f;
inline constexpr float denoise_strength_when_enabled = 0.5f;

void set_style_aspect(const EditorState& state, core::Aspect aspect);
void set_background_color(const EditorState& state, const std::string& color);
void set_background_gradient(const EditorState& state, const std::string& top, const std::string& bottom);
// The file is already copied into the take folder.
void set_background_image(const EditorState& state, std::string file);
void set_style_padding(const EditorState& state, double value);
void set_style_radius(const EditorState& state, double value);
void set_style_cursor_scale(const EditorState& state, double value);
void set_style_cursor_smoothing(const EditorState& state, double value);
void set_style_shadow(const EditorState& state, bool on);
void set_style_click_effect(const EditorState& state, bool on);
void set_style_hide_idle_cursor(const EditorState& state, bool on);
// Stored as given; readers take it through core::speed.
void set_speed(const EditorState& state, double value);
// Moving the level switches ducking on; switching it on always starts at 0.3.
void set_duck_level(const EditorState& state, double value);
void set_duck_enabled(const EditorState& state, bool on);
void set_denoise_strength(const EditorState& state, double value);
void set_denoise_enabled(const EditorState& state, bool on);

// Blank cutting on with the project's parameters (or the defaults), the pauses found again,
// keep marks carried over by midpoint.
void enable_blank_cutting(const EditorState& state, const core::Loudness& loudness);
// The same after `change` was applied to the parameters: a slider turns blank cutting on.
void update_blank_params(const EditorState& state, const std::function<void(core::BlankParams&)>& change,
                         const core::Loudness& loudness);
// Off; the pauses and their keep marks stay in the project.
void disable_blank_cutting(const EditorState& state);
// enable_blank_cutting, then commit_edit: the sound analysis's answer when it arrives.
void apply_blank_detection(const EditorState& state, const core::Loudness& loudness);

}  // namespace vesperlark::editor
