/*
 * Builds the JSON catalogue from which an MCP client learns the tools and their arguments. Small
 * helpers each make or extend one JSON value, shared fragments are put together from them, and one
 * function for each tool wraps its text and its argument schema into an entry; the last function
 * gathers the entries into one array. Nothing here runs a tool or checks an argument: the schemas
 * and texts are promises that the code behind the tools has to keep, so a change of name, range or
 * default belongs in both places. No state outlives a call.
 */
#include "app/mcp/tools.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/mcp/arguments.hpp"

namespace vesperlark::mcp {

using base::json::Value;

namespace {

using Members = std::initializer_list<std::pair<std::string_view, Value>>;

// An object from its members; the keys come out in byte order whatever order they are given in.
Value map(Members members) {
    Value out = Value::object();
    // The elements of an initializer_list are const, so each value is copied from it here; a
    // std::move in a caller only spares the copy into the list. A key given twice would end with
    // the later value.
    for (const auto& [key, value] : members) out[key] = value;
    return out;
}

// Wraps the items in an Array first, so that the result is a JSON array even for one item or none,
// whatever other constructors Value has.
Value list(std::initializer_list<Value> items) { return Value(base::json::Array(items)); }

// The smallest schema: typed("string") gives {"type":"string"}. Arguments whose name says enough
// use this form, and those with a unit, a default or a condition use the one with a description.
Value typed(std::string_view type) { return map({{"type", type}}); }
Value typed(std::string_view type, std::string_view description) {
    return map({{"type", type}, {"description", description}});
}
// Takes the schema by value, so a fragment passed in is not changed for its other users. Both
// limits are inclusive in JSON Schema: bounded(typed("integer"), 0, 10) gives
// {"maximum":10,"minimum":0,"type":"integer"}, which allows 0 and 10 themselves.
Value bounded(Value schema, Value minimum, Value maximum) {
    schema["minimum"] = std::move(minimum);
    schema["maximum"] = std::move(maximum);
    return schema;
}
// Adds the list of allowed values to a schema that already has its type. Both apply at once in
// JSON Schema, so the values must be of that type: strings for the aspect, numbers for the speed.
Value enumerated(Value schema, std::initializer_list<Value> values) {
    schema["enum"] = list(values);
    return schema;
}
// The schema describes each element, not the array: array_of(typed("number")) allows an empty
// array and one of any length. A limit on the length has to be added by the caller, as the
// background gradient does.
Value array_of(Value items) { return map({{"type", "array"}, {"items", std::move(items)}}); }

// An object schema: its properties and, only when some are, its required ones in build order.
Value object_schema(Value properties, std::initializer_list<std::string_view> required = {}) {
    // The properties are written even when there are none, so a tool without arguments still gets
    // a complete object schema. The required names are not compared with the properties, so each
    // must be spelled exactly as its key there.
    Value schema = map({{"type", "object"}, {"properties", std::move(properties)}});
    if (required.size() > 0) {
        Value names = Value::array();
        for (std::string_view name : required) names.push_back(name);
        schema["required"] = std::move(names);
    }
    return schema;
}

// The three keys are the ones MCP defines for a tool in the answer to tools/list, so their
// spelling, with the capital S in inputSchema, is part of the protocol. The name is also what a
// client sends back to call the tool.
Value tool(std::string_view name, std::string_view description, Value input_schema) {
    return map({{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}});
}

// Fragments shared by several tools, so that equal arguments read the same everywhere.
struct Fragments {
    Value take = typed("string");
    // Used for the remove and restore lists. These initializers run before the constructor's body,
    // and the function called here is static, so it needs no finished object.
    Value item_numbers = array_of(minimum_one_integer());
    Value zoom_fields;
    Value cover;
    Value area_fields;
    Value area_fields_with_mask;

    // The order of the steps matters: cover has to be filled before area_fields takes it in, and
    // area_fields has to be complete before the variant with a mask number is made from it.
    Fragments() {
        // The properties of a zoom to be added. By the rule in its description, the scale runs
        // from 1, the full width of the screen, to 4, a quarter of it. Positions are fractions
        // from 0 to 1, so they don't depend on the recording's resolution.
        zoom_fields = map({
            {"start", typed("number")},
            {"end", typed("number")},
            {"scale", bounded(typed("number", "2 shows half the screen's width. Default 1.8."), 1, 4)},
            {"x", bounded(typed("number", "What to center on, from the screen's left (0) to right (1)."), 0, 1)},
            {"y", bounded(typed("number", "From top (0) to bottom (1)."), 0, 1)},
        });
        cover = enumerated(
            typed("string", "Default solid: nothing is left of what's under it. A blur can give away short text or numbers."),
            {"solid", "blur"});
        // The properties of a hidden area. x and y are its top-left corner, unlike a zoom's, which
        // are its center: x 0.25 with w 0.5 covers the middle half of the screen's width.
        area_fields = map({
            {"start", typed("number")},
            {"end", typed("number")},
            {"x", bounded(typed("number", "Left edge, from the screen's left (0) to right (1)."), 0, 1)},
            {"y", bounded(typed("number", "Top edge, from top (0) to bottom (1)."), 0, 1)},
            {"w", bounded(typed("number", "Width, as a fraction of the screen's."), 0, 1)},
            {"h", bounded(typed("number", "Height, as a fraction of the screen's."), 0, 1)},
            {"cover", cover},
        });
        // The mask number is added to the second value only. An addition has no number yet and
        // uses area_fields; an update must say which area it means and uses this one.
        area_fields_with_mask = area_fields;
        area_fields_with_mask["mask"] = minimum_one_integer();
    }

    // The schema of a number that picks an item from a list, counted from 1, so 0 is outside it.
    // It is static so that tools can use it without a Fragments, as the zoom updates do.
    static Value minimum_one_integer() {
        Value v = typed("integer");
        v["minimum"] = 1;
        return v;
    }
};

Value list_takes_tool() {
    return tool("list_takes",
                "Every take in the library, newest first: its length, the video's length after cuts and speed, its "
                "zooms, its size on disk, and the videos exported from it.",
                object_schema(Value::object()));
}

// Takes no Fragments because there is no take to name yet: the only argument is the path of the
// video, and the name of the new take comes back in the answer.
Value import_video_tool() {
    return tool("import_video",
                "Makes a take of a video made elsewhere (MP4, MOV or M4V, by its absolute path): it's copied into the "
                "library, with no cursor or clicks, so it takes a background, frame shape, cuts, speed, music and zooms "
                "set by hand, then export and send_to_harborline as any take. Returns the new take as get_take does.",
                object_schema(map({{"file", typed("string")}}), {"file"}));
}

Value get_take_tool(const Fragments& f) {
    return tool("get_take",
                "One take in full: its zooms, its hidden areas, its clips (and which are left out), its blank cutting, "
                "its style, speed and frame shape, its noise reduction, and how many clicks were recorded.",
                object_schema(map({{"take", f.take}}), {"take"}));
}

// The three lists have different shapes: updates are objects with a zoom number, removals are bare
// numbers and additions are objects without one. The numbers in update and remove both refer to
// the list before the call, so removing zoom 1 doesn't turn zoom 2 into 1 for the same call.
Value set_zooms_tool(const Fragments& f) {
    // Only the number is required, so an update can carry just the fields to change. The default
    // scale is mentioned in the schema for additions and not here, where a field left out has an
    // existing value behind it.
    Value update = object_schema(map({
                                     {"zoom", Fragments::minimum_one_integer()},
                                     {"start", typed("number")},
                                     {"end", typed("number")},
                                     {"scale", typed("number")},
                                     {"x", typed("number")},
                                     {"y", typed("number")},
                                 }),
                                 {"zoom"});
    return tool("set_zooms",
                "Edits the zooms. Zooms are numbered from 1 as get_take lists them before this call; updates are applied "
                "first, then removals, then additions (which never overlap another zoom: one starting inside one is "
                "refused). suggest replaces every zoom with the ones suggested from the clicks, before anything else.",
                object_schema(map({
                                  {"take", f.take},
                                  {"suggest", typed("boolean")},
                                  {"update", array_of(std::move(update))},
                                  {"remove", f.item_numbers},
                                  {"add", array_of(object_schema(f.zoom_fields))},
                              }),
                              {"take"}));
}

// An addition must give both times and the whole rectangle, since there is nothing to take a
// missing edge from; only the cover can be left out, and is then solid. An update needs the area's
// number and whatever changes.
Value set_masks_tool(const Fragments& f) {
    return tool("set_masks",
                "Hides rectangles of the screen from the video between two moments, for something confidential on "
                "screen. Numbered from 1 as get_take lists them before this call; updates are applied first, then "
                "removals, then additions, which may overlap. An area stays still on the screen and on a moment past "
                "both ends; it follows zooms by itself, not content that scrolls. Only exports are covered: not the "
                "recording in the take's folder, what is said, or the transcript and captions.",
                object_schema(map({
                                  {"take", f.take},
                                  {"update", array_of(object_schema(f.area_fields_with_mask, {"mask"}))},
                                  {"remove", f.item_numbers},
                                  {"add", array_of(object_schema(f.area_fields, {"start", "end", "x", "y", "w", "h"}))},
                              }),
                              {"take"}));
}

// Clip numbers count after the splits of the same call, unlike zoom and mask numbers, which count
// before it. One clip split at 10 and 20 becomes clips 1, 2 and 3, so remove [2] in that call
// leaves out what lies between 10 and 20 seconds.
Value set_clips_tool(const Fragments& f) {
    return tool("set_clips",
                "Splits the recording into clips and leaves clips out of the video, or puts them back. Splits come "
                "first; clips are then numbered from 1 as they are after the splits. keep_from leaves out everything "
                "before that time, keep_until everything after.",
                object_schema(map({
                                  {"take", f.take},
                                  {"split_at", array_of(typed("number"))},
                                  {"remove", f.item_numbers},
                                  {"restore", f.item_numbers},
                                  {"keep_from", typed("number")},
                                  {"keep_until", typed("number")},
                              }),
                              {"take"}));
}

// The on switch is required because the tool works both ways, and a call with only a take would
// not say which is meant. The threshold is in decibels below full scale, hence the negative
// default: -50 counts less as silence than -45 does.
Value set_blanks_tool(const Fragments& f) {
    return tool("set_blanks",
                "Cuts the pauses where nobody speaks, or stops cutting them. The first time, the recording's sound is "
                "measured with ffmpeg (a few seconds).",
                object_schema(map({
                                  {"take", f.take},
                                  {"on", typed("boolean")},
                                  {"threshold_db", typed("number", "Quieter than this is silence. Default -45.")},
                                  {"min_pause_secs", typed("number", "Shorter pauses stay. Default 1.")},
                              }),
                              {"take", "on"}));
}

Value set_style_tool(const Fragments& f) {
    // Built apart from the others because no helper sets the number of items. The two equal limits
    // make it exactly two colours, the top one first.
    Value gradient = array_of(typed("string"));
    gradient["description"] = "Top and bottom CSS colours.";
    gradient["minItems"] = 2;
    gradient["maxItems"] = 2;
    // Only the take is required, and a field left out means no change, so these descriptions must
    // not promise a default for a plain setting. Padding and radius share one unit: in a frame of
    // 1920 by 1080 the shorter side is 1080, so the largest padding, 0.3, is 324 pixels and the
    // largest radius, 0.1, is 108.
    return tool(
        "set_style",
        "Changes the look, the playback speed and whether background noise is taken out of the voice. Only the fields "
        "given change.",
        object_schema(
            map({
                {"take", f.take},
                {"background_color", typed("string", "A CSS colour, e.g. #18181b.")},
                {"background_gradient", std::move(gradient)},
                {"padding",
                 bounded(typed("number", "Space around the recording, as a fraction of the frame's shorter side."), 0, 0.3)},
                {"radius", bounded(typed("number", "Corner radius, same unit."), 0, 0.1)},
                {"shadow", typed("boolean")},
                {"aspect", enumerated(typed("string"), {"screen", "16:9", "9:16", "1:1"})},
                {"cursor_scale", bounded(typed("number"), 0.5, 4)},
                {"cursor_smoothing", bounded(typed("number", "Seconds the pointer's path is averaged over."), 0, 0.5)},
                {"click_effect", typed("boolean")},
                {"hide_idle_cursor", typed("boolean")},
                {"speed", enumerated(typed("number"), {1.0, 1.25, 1.5, 2.0, 3.0})},
                {"reduce_noise", typed("boolean", "Takes steady background noise (a fan, hum, room hiss) out of the "
                                                  "voice at export, never out of the music.")},
                {"noise_strength",
                 bounded(typed("number", "How strongly, from 0 (lightly) to 1. Default 0.5; giving it turns reduce_noise on."),
                         0, 1)},
            }),
            {"take"}));
}

Value export_tool(const Fragments& f) {
    // The sizes in the text come from the arrays in the header, so they follow a change there. The
    // defaults, 1920 and 960 here and 30 and 15 for the frame rates, are typed into the texts, and
    // each must stay a member of its array.
    std::string description = fmt::format(
        "Writes the video next to the take's folder, as an MP4 (with sound, unless mute) or a GIF (silent, looping), "
        "named after the take, its size, frame rate, shape, speed, whether the blanks are cut, whether it is muted and "
        "the time of the export, so it never replaces an earlier one; name sets another name. Takes about as long as "
        "the video on a recent computer; ffmpeg is downloaded first if none is installed. Sizes are pixels along the longer "
        "side: {} for MP4, {} for GIF.",
        list_text(mp4_sizes), list_text(gif_sizes));
    std::string fps = fmt::format("{} for MP4 (default 30), {} for GIF (default 15).", list_text(mp4_rates),
                                  list_text(gif_rates));
    // Which sizes and frame rates are allowed depends on the format, so both are plain integers
    // whose values stand in the text: 1280 is a size for GIF and not for MP4. The format has no
    // default and is required.
    return tool("export", description,
                object_schema(map({
                                  {"take", f.take},
                                  {"format", enumerated(typed("string"), {"mp4", "gif"})},
                                  {"size", typed("integer", "Default 1920 for MP4, 960 for GIF.")},
                                  {"fps", typed("integer", fps)},
                                  {"name", typed("string", "The file's name, without extension. A file of that name is "
                                                           "replaced.")},
                                  {"mute", typed("boolean", "For MP4: leaves out the recording's sound and the music. "
                                                            "Default false.")},
                                  {"captions", enumerated(typed("string", "For MP4, from the take's transcript "
                                                                          "(transcribe first): files writes .srt, .vtt "
                                                                          "and .chapters.txt beside the video; burned "
                                                                          "also draws the captions into the picture. "
                                                                          "Default off."),
                                                          {"off", "files", "burned"})},
                              }),
                              {"take", "format"}));
}

// The take and the video are two ways to name the same thing, so neither is in the required list
// and the description asks for one of them. Times count in the exported video, not in the
// recording as for set_clips: at speed 2 without cuts, second 10 here is second 20 there.
Value export_clip_tool(const Fragments& f) {
    return tool(
        "export_clip",
        "Writes a short clip of a take as an MP4 next to its folder, for TikTok, Reels or Shorts: start and end are "
        "seconds of the take's exported video (after its cuts and speed), such as the clip times Harborline's Reshape "
        "suggests. The take's own edit is left as it is; zooms, cuts and style inside the clip are kept. Vertical "
        "(9:16) with the captions drawn in by default. Give the take, or the exported video the times are from "
        "(Harborline's reshaped_from). Attach the file to its draft with Harborline's update_post (media).",
        object_schema(
            map({
                {"take", f.take},
                {"video", typed("string", "An exported MP4 of the take, as an absolute path: its take is found from it.")},
                {"start", typed("number", "Seconds into the exported video.")},
                {"end", typed("number", "Seconds into the exported video.")},
                {"aspect", enumerated(typed("string", "Default 9:16."), {"9:16", "1:1", "16:9", "screen"})},
                {"size", typed("integer", fmt::format("Pixels along the longer side, {}. Default 1920.", list_text(mp4_sizes)))},
                {"captions", enumerated(typed("string", "Default burned when the take has a transcript, off otherwise."),
                                        {"off", "files", "burned"})},
                {"name", typed("string", "The file's name, without extension.")},
            }),
            {"start", "end"}));
}

// The language is a hint and stays optional; mcp_transcribe passes on no language when it is left
// out, which leaves it to detection.
Value transcribe_tool(const Fragments& f) {
    return tool("transcribe",
                "Transcribes the take with zephra, finds its chapters, and keeps both with the take, replacing an "
                "earlier transcript. With the microphone and the computer's sound on separate tracks, each line says "
                "who speaks (You or Guest). Takes a few seconds per minute of recording.",
                object_schema(map({
                                  {"take", f.take},
                                  {"language", typed("string", "A language code like en or fr, when known; default: "
                                                               "detected.")},
                              }),
                              {"take"}));
}

// The four formats are the ones mcp_get_transcript compares against, and it refuses others with an
// error that lists them. A new format needs a change to this list, to that error and to the
// branches there.
Value get_transcript_tool(const Fragments& f) {
    return tool("get_transcript",
                "The take's transcript: as prose (text, the default), as SRT or WebVTT captions in the exported video's "
                "time (after cuts and speed), or its chapters as a YouTube description lists them.",
                object_schema(map({
                                  {"take", f.take},
                                  {"format", enumerated(typed("string"), {"text", "srt", "vtt", "chapters"})},
                              }),
                              {"take"}));
}

// Each chapter needs both fields, and mcp_set_chapters refuses the whole call when one lacks
// either. The schema lets the three ways be combined: chapters are preferred to detect, and
// name_with_ai then works on the result.
Value set_chapters_tool(const Fragments& f) {
    Value chapter = object_schema(map({{"start", typed("number")}, {"title", typed("string")}}), {"start", "title"});
    return tool("set_chapters",
                "Replaces the take's chapters (times in seconds of the recording, the first one at its start), or finds "
                "them again from what is said (detect), or has zephra title them (name_with_ai). YouTube needs at least "
                "3, each 10 seconds or longer.",
                object_schema(map({
                                  {"take", f.take},
                                  {"chapters", array_of(std::move(chapter))},
                                  {"detect", typed("boolean")},
                                  {"name_with_ai", typed("boolean")},
                              }),
                              {"take"}));
}

// With no file, mcp_send_to_harborline looks through the take's exports for an MP4 that has a
// caption file beside it, which is why the text asks for an export with captions.
Value send_to_harborline_tool(const Fragments& f) {
    return tool("send_to_harborline",
                "Opens Harborline's Reshape window with an exported video and its captions filled in, for a blog draft "
                "or outline, clips and social posts in the site's voice. The video must have been exported with "
                "captions. Nothing is written in Harborline until the person confirms there.",
                object_schema(map({
                                  {"take", f.take},
                                  {"file", typed("string", "The exported MP4's path; default the take's newest export "
                                                           "with captions.")},
                              }),
                              {"take"}));
}

// Its answer supplies the values for display_id, window_id and microphone_device of
// start_recording, so the descriptions of the two tools have to agree on what an id is.
Value list_sources_tool() {
    return tool("list_sources",
                "What can be recorded: the displays (main first), the windows by app, and the microphones, with the ids "
                "start_recording takes. Whether this computer can record a window or a region, and the computer's "
                "sound.",
                object_schema(Value::object()));
}

Value start_recording_tool() {
    // One flat object serves the three kinds. Only the kind is required, because the other fields
    // depend on it: an id for a display, an id or an app's name for a window, and four numbers in
    // points for a region. Each description says which kind its field is for.
    Value source = object_schema(
        map({
            {"kind", enumerated(typed("string"), {"display", "window", "region"})},
            {"display_id", typed("integer", "For a display, from list_sources. Default: the one the pointer is on.")},
            {"window_id", typed("integer", "For a window, from list_sources.")},
            {"app", typed("string", "For a window: the app's name, instead of window_id. Its window on screen is "
                                    "recorded.")},
            {"x", typed("number", "For a region, in points from the main display's top-left, as list_sources gives the "
                                  "displays.")},
            {"y", typed("number")},
            {"width", typed("number")},
            {"height", typed("number")},
        }),
        {"kind"});
    // Set afterwards because object_schema takes no description. It states the default for the
    // whole object, which applies when source is left out.
    source["description"] = "What to record. Default: the whole display the pointer is on.";
    // No argument is required, so an empty call is valid and records with the defaults. The time
    // limit's default appears in two texts, both filled from the same constant, 600, which must
    // stay within the 1 to 7200 allowed below; the countdown's default, 3, must likewise stay
    // within 0 to 10. The formatted strings are temporaries that live until the whole return
    // expression is done, long enough for the views taken of them.
    return tool(
        "start_recording",
        fmt::format("Starts recording, as the person would from Vesperlark's window: its record button counts down, "
                    "then shows the recording with Stop. Answers once the first frame is written, with the "
                    "recording_id, which is also the take's name. Fails if a recording is already in progress, if the "
                    "person turned off recording from Claude or Codex in Vesperlark, or when the screen can't be "
                    "recorded (the error says why); the microphone is the system's default sound input. Stops by "
                    "itself after max_duration_secs (default {}).",
                    default_max_duration_secs),
        object_schema(map({
            {"source", std::move(source)},
            {"microphone", typed("boolean", "Default true.")},
            {"microphone_device", typed("string", "A microphone's device or name from list_sources. Default: the "
                                                  "system's.")},
            {"system_audio", typed("boolean", "Also the sound apps play. Default: as set in Vesperlark.")},
            {"countdown_secs",
             bounded(typed("integer", fmt::format("Default {}.", default_countdown_secs)), 0, 10)},
            {"max_duration_secs",
             bounded(typed("integer", fmt::format("Default {}.", default_max_duration_secs)), 1, 7200)},
            {"name", typed("string", "The take's folder name. Default: the date and time it starts.")},
        })));
}

// The id is optional because one recording at most is in progress. It matters for a recording that
// has already ended, whose take is then given as the answer.
Value stop_recording_tool() {
    return tool("stop_recording",
                "Stops the recording and saves it as a take, ready for set_zooms (whose suggested zooms are already in) "
                "and export. Answers once saved, which can take a few seconds: the take's name, its length, the clicks "
                "recorded and why it stopped. A recording that already stopped (the person stopped it, or "
                "max_duration_secs) gives its take. Only recordings started with start_recording can be stopped here.",
                object_schema(map({{"recording_id", typed("string", "From start_recording. Default: the one in "
                                                                    "progress.")}})));
}

// Takes no id and answers in any state, so a client can use it to find the recording_id again
// before stopping or cancelling.
Value recording_status_tool() {
    return tool("recording_status",
                "Whether Vesperlark is idle, counting down, recording or saving; what, since when, who started it and "
                "its recording_id; whether recording from here is turned on; and how the last recording started here "
                "ended.",
                object_schema(Value::object()));
}

// Takes the same optional id as stop_recording, but ends the other way: that tool keeps a take,
// this one leaves none.
Value cancel_recording_tool() {
    return tool("cancel_recording",
                "Stops the recording started with start_recording and moves it to the Trash, so no take is left. During "
                "the countdown, nothing was recorded.",
                object_schema(map({{"recording_id", typed("string", "Default: the one in progress.")}})));
}

}  // namespace

// A tool reaches the client only through this list, so a new one needs its function and an entry
// here. The order here is the order served.
Value build_mcp_tools() {
    // Built once for each call and lent to the tools by reference; it only has to last until the
    // list is complete.
    const Fragments f;
    return list({
        list_takes_tool(),
        import_video_tool(),
        get_take_tool(f),
        set_zooms_tool(f),
        set_masks_tool(f),
        set_clips_tool(f),
        set_blanks_tool(f),
        set_style_tool(f),
        export_tool(f),
        export_clip_tool(f),
        transcribe_tool(f),
        get_transcript_tool(f),
        set_chapters_tool(f),
        send_to_harborline_tool(f),
        list_sources_tool(),
        start_recording_tool(),
        stop_recording_tool(),
        recording_status_tool(),
        cancel_recording_tool(),
    });
}

}  // namespace vesperlark::mcp
