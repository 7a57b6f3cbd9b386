/*
 * Builds the texts that connect an assistant to this program and shows them in a window of
 * numbered steps. connect_texts finds the running program's path, and connect_texts_for puts it
 * into the JSON entry and the two commands, quoted for the shell by shell_word. ConnectWindow
 * keeps those texts and hands each to a Snippet with its own copy button. The configuration path
 * comes from one function, used both for the label and for opening the file, so the window names
 * the file that its button opens.
 */
#include "shellworks/ui/connect.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/file.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/unicode.hpp"
#include "platform/clipboard.hpp"
#include "shellworks/ui/escape.hpp"
#include "ui/runtime.hpp"

extern const std::string_view shellworks_ui_connect_css;

namespace shellworks::views::connect {

using ui::component;
using ui::el;
using ui::Element;

namespace {

std::optional<std::string> running_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The path goes into JSON, commands and the page as text, while a Linux file name need not be
    // valid UTF-8.
    return base::sanitize_utf8(path.string());
}

// Where Claude's browser edition lives.
constexpr const char* claude_web = "https://claude.ai";

}  // namespace

// A space or a single quote is harmless between double quotes, so /opt/it's here takes the simple
// form. Single quotes are kept for paths with one of the listed characters.
std::string shell_word(const std::string& path) {
    // Inside double quotes the shell still expands $, ` and \, and an interactive bash also !.
    if (path.find_first_of("\"$`\\!") == std::string::npos) return "\"" + path + "\"";
    std::string out = "'";
    for (char c : path) {
        // A single quote can't be escaped inside single quotes, so this closes the quoted part,
        // adds an escaped quote and opens a new part: $5's becomes '$5'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Without a path the server name stands in as the command, which then works only if the program
// can be found through PATH. The server name goes into both commands unquoted, so it must be a
// plain word without spaces or shell characters.
ConnectTexts connect_texts_for(const std::string& server_name, const std::optional<std::string>& exe_path) {
    ConnectTexts t;
    t.exe = exe_path ? *exe_path : server_name;
    base::json::Writer w(base::json::Style::Pretty);
    w.begin_object().key("mcpServers").begin_object().key(server_name).begin_object();
    w.key("args").begin_array().string("mcp").end_array();
    w.key("command").string(t.exe);
    w.end_object().end_object().end_object();
    t.snippet = w.take();
    // The -- ends the options of claude itself, so the program and its mcp argument are taken as
    // the command to run. For server demo at /opt/demo the end reads -- "/opt/demo" mcp.
    t.claude_command = "claude mcp add " + server_name + " --scope user -- " + shell_word(t.exe) + " mcp";
    t.codex_command = "codex mcp add " + server_name + " -- " + shell_word(t.exe) + " mcp";
    t.config_path_label = claude_desktop_config_label();
    return t;
}

std::string claude_desktop_config_label() {
    auto path = claude_desktop_config_path();
    if (!path) return "~/.config/Claude/claude_desktop_config.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        // Component by component, so that /home/ann never abbreviates /home/anna.
        auto relative = path->lexically_relative(std::filesystem::path(home).lexically_normal());
        // A path outside the home folder starts with "..": seen from /home/ann, /srv/conf is
        // ../../srv/conf, so it is shown in full instead. /home/ann/.config/Claude becomes
        // ~/.config/Claude.
        if (!relative.empty() && *relative.begin() != "..")
            return base::sanitize_utf8("~/" + relative.string());
    }
    return base::sanitize_utf8(path->string());
}

ConnectTexts connect_texts(const std::string& server_name) { return connect_texts_for(server_name, running_program()); }

std::optional<std::filesystem::path> claude_desktop_config_path() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, which must be
    // absolute too. A relative one would make the file depend on the folder the program was
    // started from.
    if (config && config[0] == '/') base = config;
    else if (home && home[0] == '/') base = std::filesystem::path(home) / ".config";
    else return std::nullopt;
    return base / "Claude" / "claude_desktop_config.json";
}

base::Result<void> open_claude_desktop_config() {
    auto path = claude_desktop_config_path();
    if (!path) return base::fail("Couldn't find your home folder.");
    std::error_code ec;
    // Looks at the entry itself and doesn't follow a link, so a symlink whose target is gone still
    // counts as present and nothing is written through it.
    auto entry = std::filesystem::symlink_status(*path, ec);
    if (ec || entry.type() == std::filesystem::file_type::not_found) {
        auto folder = path->parent_path();
        // Folders that already exist are no error here, and a successful call clears ec, so the
        // check below doesn't see what the status call left in it.
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail("Couldn't make " + folder.string() + ": " + ec.message());
        // The new file is valid JSON with an empty mcpServers section, ready to take this
        // program's entry.
        auto written = base::write_file(*path, "{\n  \"mcpServers\": {}\n}\n");
        if (!written) return base::fail("Couldn't make " + path->string() + ": " + written.error().message);
    }
    // The desktop's default handler for text files stands in for a text editor.
    GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!app) return base::fail("Couldn't open " + path->string() + ": no application is set to open text files");
    GFile* file = g_file_new_for_path(path->c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    gboolean started = g_app_info_launch(app, files, nullptr, &error);
    // This frees the list's nodes but not the GFile in them, which needs its own unref. All three
    // are released before the result is looked at, so a failed launch doesn't leak them.
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(app);
    if (!started) {
        // The message is copied first, because g_clear_error frees the text it points to.
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return base::fail("Couldn't open " + path->string() + ": " + message);
    }
    return {};
}

// The label follows the result of the last copy: a clipboard failure shows "Copy" again rather
// than claiming success. The handler holds its own copy of the text, as it runs after p may be
// gone.
Element Snippet(const SnippetProps& p) {
    auto copied = ui::use_signal(false);
    return el("div").cls("kit-connect-snippet")(
        el("pre")(p.text), el("button").cls("kit-connect-copy").on("click", [text = p.text, copied] {
            copied.set(platform::set_clipboard_text(text));
        })(copied.read() ? "Copied \u2713" : "Copy"));
}

namespace {

Element step(const char* number, const char* heading) {
    return el("h3")(el("span").cls("kit-connect-num")(number), heading);
}

}  // namespace

Element ConnectWindow(const ConnectWindowProps& p) {
    auto open_error = ui::use_signal(std::optional<std::string>());
    // Made once and kept for later renders, so the executable's link and the environment aren't
    // read again each time. A later change of p.app.id doesn't reach these texts.
    const ConnectTexts& t = ui::use_hook<ConnectTexts>([&] { return connect_texts(p.app.id); });
    escape::use_escape([on_close = p.on_close] { on_close(); });
    auto close = [on_close = p.on_close] { on_close(); };
    const std::string& name = p.app.name;
    std::optional<Element> error_line;
    if (open_error.read()) error_line = el("p").cls("kit-connect-hint")(*open_error.read());

    Element note = el("p").cls("kit-connect-hint kit-connect-note");
    // The caller's note goes in front of the fixed text, with a space to part them.
    if (p.note) note(*p.note + " ");
    note(std::string("Claude in the browser (") + claude_web +
             ") can\u2019t use this: it only connects to servers on the internet, and " + name +
             " runs on your computer. Any other app that speaks MCP can, with the same command: ",
         el("code")(t.exe + " mcp"));

    // A click on the backdrop closes the window. The window lies inside the backdrop, so its empty
    // click handler is there for stop_propagation: without it, a click on the text or a copy
    // button would close the window too.
    return ui::fragment({
        el("style")(std::string(shellworks_ui_connect_css)),
        el("div").cls("kit-connect-backdrop").on("click", close)(el("div").cls("kit-connect-window").on(
            "click", [] {}, {.stop_propagation = true})(
            el("div").cls("kit-connect-head")(
                el("h2")("Use " + name + " from Claude or Codex"),
                el("button").cls("kit-connect-close").attr("title", "Close").on("click", close)("\u00d7")),
            el("div").cls("kit-connect-body")(
                el("p")(p.intro), p.extra,
                el("div").cls("kit-connect-step")(
                    step("1", "Claude Desktop \u2013 Chat"),
                    el("p").cls("kit-connect-hint")(
                        "Open Claude\u2019s config file, paste this in and save, then quit Claude completely and open "
                        "it again. " +
                            name + " then shows under Connectors. If the file already has an ",
                        el("code")("mcpServers"), " section, add just the ", el("code")(p.app.id), " entry to it."),
                    component(Snippet, {t.snippet}),
                    el("p").cls("kit-connect-hint")(
                        "The file: " + t.config_path_label + " ",
                        el("button").cls("kit-connect-copy").on("click", [open_error] {
                            auto opened = open_claude_desktop_config();
                            // Success stores an empty optional, which takes away the message of an
                            // earlier failed try.
                            open_error.set(opened ? std::nullopt : std::optional(opened.error().message));
                        })("Open config file")),
                    std::move(error_line)),
                el("div").cls("kit-connect-step")(
                    step("2", "Claude Code \u2013 terminal and the desktop app\u2019s Code tab"),
                    el("p").cls("kit-connect-hint")(
                        "Run this once in a terminal. It connects the claude command and the Code tab, not the Chat "
                        "side above. If it says the server already exists, it is already connected there."),
                    component(Snippet, {t.claude_command})),
                el("div").cls("kit-connect-step")(step("3", "Codex"),
                                                  el("p").cls("kit-connect-hint")("Run this once in a terminal:"),
                                                  component(Snippet, {t.codex_command})),
                el("div").cls("kit-connect-step")(step("4", "Try it"),
                                                  el("p").cls("kit-connect-hint")("Ask: " + p.example)),
                std::move(note)))),
    });
}

}  // namespace shellworks::views::connect
