/*
 * Defines the values an edit is made of and the tables that give them their JSON form. parse and
 * to_json work from the Record table of Project, which leads to those of Style, Music, BlankParams
 * and Cut, to the names in the Aspect table and to Background's own reader and writer. A member
 * left out of its table would be neither saved nor loaded.
 */
#pragma once
// A take's edit decisions (project.json). The recording itself is never changed by editing.
// A Project is a plain value: copying copies everything, == compares every field by value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"
#include "core/cursor.hpp"
#include "core/zoom.hpp"

namespace vesperlark::core {

// What fills the frame around the recording: a colour, a gradient of two colours (top, then
// bottom) or a picture copied into the take folder.
struct Background {
    enum class Kind { Color, Gradient, Image };
    Kind kind = Kind::Color;
    std::string first;   // Color: the colour; Gradient: the top colour; Image: the file name
    std::string second;  // Gradient: the bottom colour

    // Leaves `second` empty, as json_read does for a colour, so that a background built here
    // equals the same one read from a file.
    static Background color(std::string c) { return {Kind::Color, std::move(c), {}}; }
    static Background gradient(std::string top, std::string bottom) {
        return {Kind::Gradient, std::move(top), std::move(bottom)};
    }
    static Background image(std::string file) { return {Kind::Image, std::move(file), {}}; }
    bool operator==(const Background&) const = default;
};

enum class Aspect { Source, Landscape16x9, Portrait9x16, Square };

// Merged member by member: a change to the padding on one side and to the shadow on the other both
// survive.
struct Style {
    Background background = Background::gradient("#4f46e5", "#db2777");
    float padding = 0.06f;
    float radius = 0.015f;
    bool shadow = true;
    Aspect aspect = Aspect::Source;
    float cursor_scale = 1.5f;
    double cursor_smoothing = 0.08;
    bool click_effect = true;
    bool hide_idle_cursor = true;

    static Style defaults() { return {}; }
    bool operator==(const Style&) const = default;
};

// One song, playing from `start` up to but not including `end`. Items in a project are kept in
// start order and don't overlap.
struct Music {
    std::string file;  // the song's copy inside the take folder
    std::string name;
    double start = 0;  // recording seconds
    double end = 0;
    // Not moved on when cut-out time hides the item's beginning: the placed track still starts at
    // this offset.
    double from = 0;   // offset into the song
    float volume = 1;
    // Used for both the fade-in and the fade-out, each held to half the placed length.
    double fade = 0;
    bool operator==(const Music&) const = default;
};

// Filled by position in default_blank_params, so swapping the two durations here would still
// compile and silently exchange 1.0 and 0.25.
struct BlankParams {
    float threshold_db = 0;
    double min_pause_secs = 0;
    double margin_secs = 0;
    bool operator==(const BlankParams&) const = default;
};

// A pause in recording seconds. find_blanks fills it by position, so the member order matters.
struct Cut {
    double start = 0;
    double end = 0;
    bool keep = false;  // the user put this pause back
    bool operator==(const Cut&) const = default;
};

using Range = std::pair<double, double>;

// A new field also needs an entry in the Record table below and a line in merge_projects, which
// starts from a default Project and would otherwise lose the field's value.
struct Project {
    double duration = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Zoom> zooms;
    std::vector<Mask> masks;
    Style style;
    // None means there are no blank cutting parameters; voice_ranges then falls back to -45 dB.
    std::optional<BlankParams> blanks;
    // In start order without overlap; merge_projects keeps one side's list whole when a merged one
    // can't meet this.
    std::vector<Cut> cuts;
    std::vector<double> splits;
    // Merging joins stretches that overlap or touch: 1 to 4 and 3 to 6 become 1 to 6.
    std::vector<Range> removed;
    double speed = 1.0;
    std::vector<Music> music;
    std::optional<float> duck;
    std::optional<float> denoise;

    // A new project for a recording: zooms suggested from its clicks, the default style.
    static Project create(double duration, uint32_t width, uint32_t height, const EventLog& events);
    static base::Result<Project> load(const std::filesystem::path& path);
    static base::Result<Project> parse(std::string_view text);
    // Written whole through a sibling temporary file, so a crash never leaves half a file.
    base::Result<void> save(const std::filesystem::path& path) const;
    // For a project that came from parse, this text must parse back to an equal one; the fuzz
    // target traps otherwise.
    std::string to_json() const;

    // Numbers compare exactly, and a NaN duration makes a project unequal even to its own copy.
    bool operator==(const Project&) const = default;
};

// The Background's form: {"Color": c}, {"Gradient": [top, bottom]} or {"Image": file}.
bool json_read(base::json::Reader& r, Background& out);
void json_write(base::json::Writer& w, const Background& value);
inline std::string json_expected(const Background*) { return "enum Background"; }

}  // namespace vesperlark::core

template <>
struct base::json::Enum<vesperlark::core::Aspect> {
    using A = vesperlark::core::Aspect;
    static constexpr std::string_view name = "enum Aspect";
    // These strings are the file's spelling, so changing one would stop files that hold the old
    // name from being read.
    static constexpr std::array<std::pair<std::string_view, A>, 4> variants{{{"Source", A::Source},
                                                                             {"Landscape16x9", A::Landscape16x9},
                                                                             {"Portrait9x16", A::Portrait9x16},
                                                                             {"Square", A::Square}}};
};

template <>
struct base::json::Record<vesperlark::core::Style> {
    using S = vesperlark::core::Style;
    static constexpr std::string_view name = "struct Style";
    // Built on the first call and kept from then on, so the returned reference stays valid.
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("background", &S::background), required("padding", &S::padding),
            required("radius", &S::radius), required("shadow", &S::shadow), required("aspect", &S::aspect),
            required("cursor_scale", &S::cursor_scale), required("cursor_smoothing", &S::cursor_smoothing),
            optional("click_effect", &S::click_effect), optional("hide_idle_cursor", &S::hide_idle_cursor));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::Music> {
    using M = vesperlark::core::Music;
    static constexpr std::string_view name = "struct Music";
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("file", &M::file), required("name", &M::name), required("start", &M::start),
            required("end", &M::end), optional("from", &M::from), required("volume", &M::volume),
            required("fade", &M::fade));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::BlankParams> {
    using B = vesperlark::core::BlankParams;
    static constexpr std::string_view name = "struct BlankParams";
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("threshold_db", &B::threshold_db), required("min_pause_secs", &B::min_pause_secs),
                            required("margin_secs", &B::margin_secs));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::Cut> {
    using C = vesperlark::core::Cut;
    static constexpr std::string_view name = "struct Cut";
    static const auto& fields() {
        // A false `keep` is left out and a missing one reads as false, so the short form loses
        // nothing.
        static const auto table = std::make_tuple(required("start", &C::start), required("end", &C::end),
                                                  optional("keep", &C::keep, &default_of<bool>, &omit_false));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::Project> {
    using P = vesperlark::core::Project;
    static constexpr std::string_view name = "struct Project";
    static vesperlark::core::Style default_style() { return vesperlark::core::Style::defaults(); }
    // Must match the value omit_unit_speed leaves out: were this 2.0, a project saved at speed 1.0
    // would load at 2.0.
    static double default_speed() { return 1.0; }
    static bool omit_unit_speed(const double& s) { return s == 1.0; }
    static const auto& fields() {
        // Lists with omit_empty are left out when empty and read as empty when missing, so both
        // forms give the same project.
        static const auto table = std::make_tuple(
            required("duration", &P::duration), required("width", &P::width), required("height", &P::height),
            required("zooms", &P::zooms),
            optional("masks", &P::masks, &default_of<std::vector<vesperlark::core::Mask>>,
                     &omit_empty<std::vector<vesperlark::core::Mask>>),
            optional("style", &P::style, &default_style), optional("blanks", &P::blanks),
            optional("cuts", &P::cuts, &default_of<std::vector<vesperlark::core::Cut>>,
                     &omit_empty<std::vector<vesperlark::core::Cut>>),
            optional("splits", &P::splits, &default_of<std::vector<double>>, &omit_empty<std::vector<double>>),
            optional("removed", &P::removed, &default_of<std::vector<vesperlark::core::Range>>,
                     &omit_empty<std::vector<vesperlark::core::Range>>),
            optional("speed", &P::speed, &default_speed, &omit_unit_speed),
            optional("music", &P::music, &default_of<std::vector<vesperlark::core::Music>>,
                     &omit_empty<std::vector<vesperlark::core::Music>>),
            optional("duck", &P::duck), optional("denoise", &P::denoise));
        return table;
    }
};
