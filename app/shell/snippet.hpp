#pragma once
// The application's copyable text block: the ffmpeg help shows its install command in one.

#include <string>

#include "ui/element.hpp"

namespace vesperlark::shell {

struct SnippetProps {
    std::string text;
    bool operator==(const SnippetProps&) const = default;
};

// The text in a block with a Copy button that puts it on the system clipboard.
ui::Element Snippet(const SnippetProps& props);

}  // namespace vesperlark::shell
