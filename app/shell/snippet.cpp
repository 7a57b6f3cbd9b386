/*
 * Renders a text block with a button that puts the text on the clipboard; a signal keeps what the
 * last attempt returned, and that picks the button's label.
 */
#include "app/shell/snippet.hpp"

#include "platform/clipboard.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::shell {

using ui::el;
using ui::Element;

Element Snippet(const SnippetProps& p) {
    auto copied = ui::use_signal(false);
    auto copy_snippet = [copied, text = p.text] { copied.set(platform::set_clipboard_text(text)); };
    return el("div").cls("mcp-snippet-wrap")(
        el("pre").cls("mcp-snippet")(p.text),
        el("button").cls("mcp-copy").on("click", copy_snippet)(copied.read() ? "Copied \u2713" : "Copy"));
}

}  // namespace vesperlark::shell
