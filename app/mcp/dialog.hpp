#pragma once
// The assistant-connection dialog: the kit's connect window filled with this application's
// texts and the one setting that concerns assistants (whether they may start recordings), and
// the application's copyable text block.

#include <string>

#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace vesperlark::mcp::dialog {

// Whether the dialog is shown; provided by the root, set by the header's MCP button.
struct McpOpen {
    ui::Signal<bool> open;
    bool operator==(const McpOpen&) const = default;
};

// Reads McpOpen and the Settings signal from the context; renders nothing while closed.
ui::Element McpDialog();

struct SnippetProps {
    std::string text;
    bool operator==(const SnippetProps&) const = default;
};

// The text in a block with a Copy button that puts it on the system clipboard.
ui::Element Snippet(const SnippetProps& props);

}  // namespace vesperlark::mcp::dialog
