// The tool catalogue: the exact text that tools/list serves (a reviewed golden file), and the
// rules every schema keeps.
#include <gtest/gtest.h>

#include <set>

#include "app/mcp/tools.hpp"
#include "mcp_test_support.hpp"

using namespace mcp_test;
using base::json::Value;

namespace {

// Each keyword met in the walk must be in this set, so a schema that starts to use another one
// fails EverySchemaKeepsTheRules until it is added here.
const std::set<std::string> keywords = {"type", "description", "enum", "minimum", "maximum", "items",
                                        "minItems", "maxItems", "properties", "required"};
// A type is one plain string out of these six; a list of types would fail, as would "null".
const std::set<std::string> types = {"object", "string", "number", "integer", "boolean", "array"};

// Every schema below `schema`, itself included, with its path.
void each_schema(const Value& schema, const std::string& path,
                 const std::function<void(const Value&, const std::string&)>& visit) {
    // The parent is visited before what lies below it, so paths collected by a visitor come out in
    // walk order, which the exact vector comparisons further down rely on.
    visit(schema, path);
    // The schema of a list's items adds ".items" to the path: the property end of the items of a
    // list add is reported as tool.add.items.end.
    if (const Value* items = schema.find("items")) each_schema(*items, path + ".items", visit);
    // The map of properties isn't a schema, so it is stepped over and its values are visited. That
    // way a property that happens to be named like a keyword isn't checked as one.
    if (const Value* properties = schema.find("properties"))
        for (const auto& [name, property] : properties->as_object()) each_schema(property, path + "." + name, visit);
}

}  // namespace

TEST(ToolCatalogue, TheTextIsTheReviewedOneOnEveryCall) {
    std::string golden = read_bytes(std::string(TEST_DATA_DIR) + "/mcp_tools.json");
    std::string first = base::json::to_compact(vesperlark::mcp::build_mcp_tools());
    // The golden text is parsed and written again in compact form, so its line breaks and
    // indentation don't count, while a changed word or number does.
    EXPECT_EQ(first, base::json::to_compact(parse(golden)));
    // A second build must give the same text, which would catch state that the first call left
    // behind.
    EXPECT_EQ(base::json::to_compact(vesperlark::mcp::build_mcp_tools()), first);
}

TEST(ToolCatalogue, NineteenToolsInTheirOrder) {
    Value tools = vesperlark::mcp::build_mcp_tools();
    std::vector<std::string> names;
    for (const Value& tool : tools.as_array()) {
        names.push_back(*tool.string_at("name"));
        // The three members are name, description and inputSchema; a fourth one would fail here
        // even if its content were harmless.
        EXPECT_EQ(tool.as_object().size(), 3u);
        EXPECT_TRUE(tool.string_at("description"));
    }
    // Comparing vectors checks order as well as content: a tool added, dropped or moved has to be
    // changed here and in the golden file.
    EXPECT_EQ(names, (std::vector<std::string>{"list_takes", "import_video", "get_take", "set_zooms", "set_masks",
                                               "set_clips", "set_blanks", "set_style", "export", "export_clip",
                                               "transcribe", "get_transcript", "set_chapters", "send_to_harborline",
                                               "list_sources", "start_recording", "stop_recording",
                                               "recording_status", "cancel_recording"}));
}

TEST(ToolCatalogue, EverySchemaKeepsTheRules) {
    Value tools = vesperlark::mcp::build_mcp_tools();
    // These gather the paths of two rare features over the whole walk. They are compared once at
    // the end, so a new use anywhere shows up by its path.
    std::vector<std::string> with_item_counts, with_own_description;
    for (const Value& tool : tools.as_array()) {
        const Value& input = *tool.find("inputSchema");
        EXPECT_EQ(*input.string_at("type"), "object");
        EXPECT_TRUE(input.find("properties") && input.find("properties")->is_object());
        // The tool's description stands beside inputSchema, so the outermost schema must not carry
        // one of its own.
        EXPECT_FALSE(input.find("description"));
        each_schema(input, *tool.string_at("name"), [&](const Value& schema, const std::string& path) {
            for (const auto& [key, value] : schema.as_object()) EXPECT_TRUE(keywords.contains(key)) << path << " " << key;
            // ASSERT leaves just this call of the lambda: the type is read without a check below,
            // and the walk still goes on to the next schema.
            ASSERT_TRUE(schema.string_at("type")) << path;
            EXPECT_TRUE(types.contains(*schema.string_at("type"))) << path;
            // A schema without required properties leaves the keyword out instead of giving an
            // empty list, and a name in the list must exist among the properties beside it.
            if (const Value* required = schema.find("required")) {
                EXPECT_FALSE(required->as_array().empty()) << path;
                for (const Value& name : required->as_array())
                    EXPECT_TRUE(schema.find("properties")->find(name.as_string())) << path << " " << name.as_string();
            }
            if (*schema.string_at("type") == "object") {
                EXPECT_TRUE(schema.find("properties")) << path;
                if (schema.find("description")) with_own_description.push_back(path);
            }
            if (schema.find("minItems") || schema.find("maxItems")) with_item_counts.push_back(path);
            for (std::string_view bound : {"minimum", "maximum"}) {
                if (const Value* b = schema.find(bound)) {
                    EXPECT_TRUE(b->is_number()) << path;
                }
            }
        });
    }
    // One list in the catalogue bounds its length. A second one fails here until its path is
    // added, in walk order.
    EXPECT_EQ(with_item_counts, std::vector<std::string>{"set_style.background_gradient"});
    EXPECT_EQ(with_own_description, std::vector<std::string>{"start_recording.source"});
}

TEST(ToolCatalogue, NumbersAndListsAsTheyAreWritten) {
    std::string text = base::json::to_compact(vesperlark::mcp::build_mcp_tools());
    // The pieces are matched as raw text because parsing would hide how a number is written: the
    // speeds must read 1.0 and 2.0, while the bounds of cursor_scale read 4 and 0.5.
    for (std::string_view piece : {
             R"("cursor_scale":{"maximum":4,"minimum":0.5,"type":"number"})",
             R"("padding":{"description":"Space around the recording, as a fraction of the frame's shorter side.","maximum":0.3,"minimum":0,"type":"number"})",
             R"("speed":{"enum":[1.0,1.25,1.5,2.0,3.0],"type":"number"})",
             R"(Sizes are pixels along the longer side: [1920, 2560, 3840] for MP4, [640, 960, 1280] for GIF.","inputSchema")",
             R"("[30, 60] for MP4 (default 30), [10, 15, 24] for GIF (default 15).")",
             R"("required":["take","on"])",
             R"("required":["start","end","x","y","w","h"])",
             R"("required":["start","end"],"type":"object"},"name":"export_clip")",
             R"(Stops by itself after max_duration_secs (default 600).")",
             R"("countdown_secs":{"description":"Default 3.","maximum":10,"minimum":0,"type":"integer"})",
             R"("max_duration_secs":{"description":"Default 600.","maximum":7200,"minimum":1,"type":"integer"})",
             R"("properties":{"add":{"items":{"properties":{"end")",
         })
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    // Defaults are told in the descriptions, as in "Default 3.", and not by a keyword. The search
    // includes the quotes, so those sentences don't match.
    EXPECT_EQ(text.find("\"default\""), std::string::npos);
}
