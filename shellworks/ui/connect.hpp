#pragma once
// The window that tells the person how to connect an AI assistant to this program's MCP server
// (this same program started with `mcp`): Claude Desktop through its configuration file, Claude
// Code and Codex through one command line each.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shellworks/ui/app_labels.hpp"
#include "ui/element.hpp"

namespace shellworks::views::connect {

struct ConnectTexts {
    std::string exe;               // the running program's path; the server name when unknown
    std::string snippet;           // Claude Desktop's configuration entry, indented JSON
    std::string claude_command;    // adds the server to Claude Code
    std::string codex_command;     // adds the server to Codex
    std::string config_path_label; // the configuration file, as claude_desktop_config_label gives it
};

ConnectTexts connect_texts(const std::string& server_name);
// The same, for a given program path (none: unknown).
ConnectTexts connect_texts_for(const std::string& server_name, const std::optional<std::string>& exe_path);

// A path as one word for a POSIX shell: between double quotes when nothing in it is special
// there, else between single quotes (a single quote written as '\'').
std::string shell_word(const std::string& path);

// $XDG_CONFIG_HOME (or ~/.config)/Claude/claude_desktop_config.json; none without either.
std::optional<std::filesystem::path> claude_desktop_config_path();
// That path as the window shows it: "~/" for the home folder, else written out in full;
// ~/.config/Claude/claude_desktop_config.json when there is neither folder.
std::string claude_desktop_config_label();
// Creates the file when missing (never changes one that exists) and opens it in the desktop's
// default handler for text files.
base::Result<void> open_claude_desktop_config();

struct ConnectWindowProps {
    std::string intro;
    std::optional<ui::Element> extra;
    std::string example;
    std::optional<std::string> note;
    ui::Callback<> on_close;
    AppLabels app = app_labels();
    bool operator==(const ConnectWindowProps&) const = default;
};

ui::Element ConnectWindow(const ConnectWindowProps& props);

struct SnippetProps {
    std::string text;
    bool operator==(const SnippetProps&) const = default;
};

ui::Element Snippet(const SnippetProps& props);

}  // namespace shellworks::views::connect
