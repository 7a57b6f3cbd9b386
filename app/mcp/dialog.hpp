#pragma once
// The assistant-connection dialog: the kit's connect window filled with this application's
// texts and the one setting that concerns assistants (whether they may start recordings).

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

}  // namespace vesperlark::mcp::dialog
