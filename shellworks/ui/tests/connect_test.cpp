// The assistant-connection window: its texts, the quoting of the program's path in what it
// copies, the configuration file and its opening through the desktop's handler for text files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"
#include "base/tests/support/temp_home.hpp"
#include "shellworks/ui/connect.hpp"
#include "ui/headless.hpp"

using namespace shellworks::views;
using ui::component;
using ui::Headless;
namespace fs = std::filesystem;

namespace {

// Checks the window that connects an assistant to the program, from its plain texts up to the
// drawn page. The text tests call the connect functions directly and run the copied command in a
// real shell. The file tests redirect the environment to temporary folders, where Desktop
// registers a handler that logs the paths it is asked to open. The window tests draw ConnectWindow
// through connect_window into a headless page, then click nodes or post to script channels and
// read the page again. Environment changes have to be in place before the call or click that looks
// for the configuration folder.
const AppLabels vesperlark{"vesperlark", "Vesperlark", "0.1.64", "https://site.invalid/en/contact"};

TEST(ConnectTexts, CommandsAndSnippetForAPathWithSpaces) {
    auto t = connect::connect_texts_for("vesperlark", "/opt/My Apps/vesperlark");
    EXPECT_EQ(t.exe, "/opt/My Apps/vesperlark");
    EXPECT_EQ(t.claude_command, "claude mcp add vesperlark --scope user -- \"/opt/My Apps/vesperlark\" mcp");
    EXPECT_EQ(t.codex_command, "codex mcp add vesperlark -- \"/opt/My Apps/vesperlark\" mcp");
    // The snippet is compared byte for byte: two-space indent, args ahead of command, and no
    // newline after the last brace.
    EXPECT_EQ(t.snippet,
              "{\n  \"mcpServers\": {\n    \"vesperlark\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      "
              "\"command\": \"/opt/My Apps/vesperlark\"\n    }\n  }\n}");
    EXPECT_EQ(t.config_path_label, connect::claude_desktop_config_label());
    // Without the program's path the server name stands in.
    EXPECT_EQ(connect::connect_texts_for("vesperlark", std::nullopt).codex_command,
              "codex mcp add vesperlark -- \"vesperlark\" mcp");
    // The running program.
    EXPECT_EQ(connect::connect_texts("vesperlark").exe, fs::read_symlink("/proc/self/exe").string());
}

// A path in the copied command is one word for the shell, whatever it holds: run the command
// through a real shell with a stand-in `claude` that prints its arguments.
TEST(ConnectTexts, APathIsQuotedForTheShellItIsPastedInto) {
    // The process id keeps test programs running side by side out of each other's folder. Ids come
    // round again, so a folder left by an earlier run is removed first; an old PWNED file in it
    // would fail the check below.
    fs::path dir = fs::path(testing::TempDir()) / ("quoting-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Printing one argument per line shows where the shell split the words. A path broken at its
    // space would come out as two lines.
    ASSERT_TRUE(base::write_file(dir / "claude", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"));
    ::chmod((dir / "claude").c_str(), 0755);
    // Each path holds something a shell treats specially: a space, either quote, both forms of
    // command substitution, a backslash, a variable, an exclamation mark, a semicolon or a
    // newline. The one with single quotes around $(...) catches quoting that wraps the path in
    // single quotes without escaping those already in it.
    std::vector<std::string> paths = {
        "/opt/My Apps/vesperlark",  "/opt/a\"b/vesperlark", "/opt/$(touch PWNED)/vesperlark", "/opt/`touch PWNED`/v",
        "/opt/it's/vesperlark",     "/opt/back\\slash/v",   "/opt/$HOME/v",                   "/opt/bang!/v",
        "/opt/'$(touch PWNED)'/v",  "/opt/semi;colon/v",    "/opt/new\nline/v",
    };
    for (auto& path : paths) {
        auto t = connect::connect_texts_for("vesperlark", path);
        // Both the Claude Code line and, by the same words, the Codex line.
        auto out = base::run({.program = "bash",
                              .arguments = {"-c", "PATH=" + dir.string() + ":$PATH; " + t.claude_command},
                              .cwd = dir});
        ASSERT_TRUE(out) << path;
        // The path has to come back unchanged between the -- and the final mcp. For the path with
        // a newline this means two lines of output from one argument, which still equals the
        // expected text.
        EXPECT_EQ(out->output, "mcp\nadd\nvesperlark\n--scope\nuser\n--\n" + path + "\nmcp\n") << t.claude_command;
        EXPECT_FALSE(fs::exists(dir / "PWNED")) << t.claude_command;
        // The Codex line is not run. It is enough that it holds the same quoted word that the
        // shell has just read back correctly in the Claude line.
        EXPECT_NE(t.codex_command.find(connect::shell_word(path)), std::string::npos);
    }
    // Between double quotes where nothing in the path is special.
    EXPECT_EQ(connect::shell_word("/opt/My Apps/x"), "\"/opt/My Apps/x\"");
    // A double quote in the path switches the word to single quotes, inside which the shell leaves
    // everything as it is.
    EXPECT_EQ(connect::shell_word("/opt/a\"b"), "'/opt/a\"b'");
    // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again: /it's/$x becomes '/it' then \' then 's/$x',
    // which the shell joins into one word.
    EXPECT_EQ(connect::shell_word("/it's/$x"), "'/it'\\''s/$x'");
}

// A desktop whose default handler for text files records what it was asked to open.
struct Desktop : base::testing::TempHome {
    // Built from root, which belongs to the base class and so is set before this member.
    fs::path log = root / "opened.txt";

    // XDG_DATA_DIRS is pointed away from the system's folders so that the handlers installed on
    // the machine don't compete with the recorder.
    explicit Desktop(const std::string& name)
        : TempHome({.tag = name, .home = std::nullopt, .paths = {{"XDG_DATA_DIRS", "none"}}}) {
        fs::create_directories(data / "applications");
        // The script appends, so the log holds one line for each opening, in order. The log's full
        // path is written into the script because the handler may be started in another working
        // directory.
        EXPECT_TRUE(base::write_file_atomic(root / "recorder.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n"));
        ::chmod((root / "recorder.sh").c_str(), 0755);
        // %f is replaced by the path of the one file being opened, which reaches the script as $1.
        EXPECT_TRUE(base::write_file_atomic(data / "applications" / "test-recorder.desktop",
                                            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                                (root / "recorder.sh").string() + " %f\nMimeType=text/plain;\n"));
        // Makes the recorder the default for text/plain. Without this line the choice would be
        // left to the desktop's own rules for picking among handlers.
        EXPECT_TRUE(base::write_file_atomic(config / "mimeapps.list", "[Default Applications]\ntext/plain=test-recorder.desktop\n"));
    }
};

// The handler is a separate process and may write after the opening call has returned, so the log
// is polled. A log that doesn't exist yet counts as empty. If too few lines come in time the
// result is "", which makes the caller's comparison fail; extra lines are returned too, so a file
// opened twice shows up.
std::string wait_for_lines(const fs::path& log, size_t lines) {
    std::string seen;
    bool came = base::testing::eventually([&] {
        seen = base::read_file(log).value_or("");
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), '\n')) >= lines;
    });
    return came ? seen : "";
}

TEST(ConnectConfig, CreatesTheFileOnceAndOpensItInTheTextHandler) {
    Desktop d("config-open");
    fs::path file = d.config / "Claude" / "claude_desktop_config.json";
    EXPECT_EQ(connect::claude_desktop_config_path(), file);
    ASSERT_TRUE(connect::open_claude_desktop_config());
    EXPECT_EQ(*base::read_file(file), "{\n  \"mcpServers\": {}\n}\n");
    // 2 bytes for the opening brace and its newline, 19 for the indented mcpServers line and 2 for
    // the closing brace and its newline.
    EXPECT_EQ(fs::file_size(file), 23u);
    EXPECT_EQ(wait_for_lines(d.log, 1), file.string() + "\n");
    // An existing file is never changed.
    ASSERT_TRUE(base::write_file(file, "{\"mcpServers\": {\"other\": {}}}"));
    ASSERT_TRUE(connect::open_claude_desktop_config());
    EXPECT_EQ(*base::read_file(file), "{\"mcpServers\": {\"other\": {}}}");
    // The log still has the line from the first opening, so the second makes two equal lines.
    EXPECT_EQ(wait_for_lines(d.log, 2), file.string() + "\n" + file.string() + "\n");
}

// The window names the very file that Open config file makes and opens, in the words a
// person on this computer would type.
TEST(ConnectConfig, TheFileIsShownWhereItReallyIs) {
    struct Case {
        const char* config;  // XDG_CONFIG_HOME, or unset
        const char* home;    // HOME, or unset
        const char* label;
    };
    // The home folder is shortened to ~ by whole path parts: /home/ann/settings becomes ~/settings
    // even when HOME ends in a slash, while /home/anna/.config stays as it is although it begins
    // with the letters of /home/ann. A relative XDG_CONFIG_HOME is ignored, as the XDG standard
    // asks, and .config in the home folder is used. With neither variable set the label still
    // shows the usual place.
    const Case cases[] = {
        {nullptr, "/home/ann", "~/.config/Claude/claude_desktop_config.json"},
        {"/home/ann/.config", "/home/ann", "~/.config/Claude/claude_desktop_config.json"},
        {"/home/ann/settings", "/home/ann/", "~/settings/Claude/claude_desktop_config.json"},
        {"/srv/config", "/home/ann", "/srv/config/Claude/claude_desktop_config.json"},
        {"/home/anna/.config", "/home/ann", "/home/anna/.config/Claude/claude_desktop_config.json"},
        {"relative/config", "/home/ann", "~/.config/Claude/claude_desktop_config.json"},
        {"/srv/config", nullptr, "/srv/config/Claude/claude_desktop_config.json"},
        {nullptr, nullptr, "~/.config/Claude/claude_desktop_config.json"},
    };
    base::testing::Environment env;
    for (const auto& c : cases) {
        // Each row sets or unsets both variables, because the values of the row before would
        // otherwise still be there.
        if (c.config) env.set("XDG_CONFIG_HOME", c.config);
        else env.unset("XDG_CONFIG_HOME");
        if (c.home) env.set("HOME", c.home);
        else env.unset("HOME");
        EXPECT_EQ(connect::claude_desktop_config_label(), c.label)
            << (c.config ? c.config : "-") << " " << (c.home ? c.home : "-");
        EXPECT_EQ(connect::connect_texts_for("vesperlark", "/usr/bin/vesperlark").config_path_label, c.label);
    }
}

TEST(ConnectConfig, FailuresSayWhatWentWrong) {
    base::testing::TempHome home({.tag = "config-fail", .home = std::nullopt, .data = std::nullopt, .config = std::nullopt});
    // With both variables gone there is nothing to build the path from. The label can fall back to
    // ~/.config, but opening needs a real folder and reports an error.
    home.unset("XDG_CONFIG_HOME");
    home.unset("HOME");
    EXPECT_EQ(connect::open_claude_desktop_config().error().message, "Couldn't find your home folder.");
    const fs::path& root = home.root;
    // A plain file takes the name of the folder to be made, so making it fails for any user, root
    // included, which a test based on permissions would not.
    ASSERT_TRUE(base::write_file(root / "Claude", "a file where the folder should be"));
    home.set("XDG_CONFIG_HOME", root);
    EXPECT_EQ(connect::open_claude_desktop_config().error().message,
              "Couldn't make " + (root / "Claude").string() + ": Not a directory");
}

// The introduction holds markup on purpose, so that a test can see it drawn as plain characters.
// The closed flag is written through a pointer when the window asks to close, so it has to outlive
// the page; tests that don't look at it leave it null.
Headless connect_window(std::optional<std::string> note, bool* closed = nullptr) {
    return Headless(component(connect::ConnectWindow, {.intro = "Connect an assistant <b>now</b>.",
                                                       .extra = ui::el("div").cls("extra")("extra controls"),
                                                       .example = "list my takes",
                                                       .note = std::move(note),
                                                       .on_close = [closed] {
                                                           if (closed) *closed = true;
                                                       },
                                                       .app = vesperlark}));
}

TEST(ConnectWindow, TextsAsDrawn) {
    // The window is given no path, so the texts it draws are those for the running test program.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    auto t = connect::connect_texts("vesperlark");
    Headless page = connect_window(std::nullopt);
    EXPECT_EQ(page.text_of(page.get({.tag = "h2"})), "Use Vesperlark from Claude or Codex");
    EXPECT_EQ(page.node(page.get({.cls = "kit-connect-close"}))->attrs,
              (std::vector<std::pair<std::string, std::string>>{{"class", "kit-connect-close"}, {"title", "Close"}}));
    auto body = page.node(page.get({.cls = "kit-connect-body"}))->children;
    // The introduction, the application's extra controls, four steps and the closing hint.
    ASSERT_EQ(body.size(), 7u);
    EXPECT_EQ(page.text_of(body[0]), "Connect an assistant <b>now</b>.");
    EXPECT_EQ(page.node(body[0])->children.size(), 1u) << "the introduction is one text node";
    EXPECT_EQ(page.text_of(body[1]), "extra controls");
    std::vector<std::string> steps;
    for (uint32_t id : page.find_all({.cls = "kit-connect-step"})) steps.push_back(page.text_of(id));
    ASSERT_EQ(steps.size(), 4u);
    // text_of joins the text of all nested nodes with nothing between them, which is why the
    // step's number, its title, its instructions and the button's label run together.
    EXPECT_EQ(steps[0], "1Claude Desktop \u2013 ChatOpen Claude\u2019s config file, paste this in and save, then quit "
                        "Claude completely and open it again. Vesperlark then shows under Connectors. If the file "
                        "already has an mcpServers section, add just the vesperlark entry to it." +
                            t.snippet + "CopyThe file: " + connect::claude_desktop_config_label() + " Open config file");
    EXPECT_EQ(steps[1], "2Claude Code \u2013 terminal and the desktop app\u2019s Code tabRun this once in a terminal. It "
                        "connects the claude command and the Code tab, not the Chat side above. If it says the server "
                        "already exists, it is already connected there." +
                            t.claude_command + "Copy");
    EXPECT_EQ(steps[2], "3CodexRun this once in a terminal:" + t.codex_command + "Copy");
    EXPECT_EQ(steps[3], "4Try itAsk: list my takes");
    EXPECT_EQ(page.text_of(body[6]),
              "Claude in the browser (https://claude.ai) can\u2019t use this: it only connects to servers on the "
              "internet, and Vesperlark runs on your computer. Any other app that speaks MCP can, with the same "
              "command: " +
                  exe + " mcp");
    EXPECT_EQ(page.node(body[6])->attrs[0].second, "kit-connect-hint kit-connect-note");

    Headless with_note = connect_window("Recording needs the window open.");
    auto note = with_note.text_of(with_note.get({.cls = "kit-connect-note"}));
    // The application's note comes first in the same paragraph as the hint, with one space
    // between. rfind with position 0 asks whether the text begins with these words.
    EXPECT_EQ(note.rfind("Recording needs the window open. Claude in the browser (", 0), 0u) << note;
}

TEST(ConnectWindow, ClosesOnBackdropCloseAndEscapeNotInside) {
    // A new page for each case, so that a close in one can't be taken for a close in the next.
    for (std::string where : {"inside", "snippet", "backdrop", "close", "escape"}) {
        bool closed = false;
        Headless page = connect_window(std::nullopt, &closed);
        if (where == "inside") page.click(page.get({.tag = "h2"}));
        if (where == "snippet") page.click(page.get({.tag = "pre"}));
        if (where == "backdrop") page.click(page.get({.cls = "kit-connect-backdrop"}));
        if (where == "close") page.click(page.get({.cls = "kit-connect-close"}));
        // The headless page is told of the key through the channel its script would use: the
        // channel is found by a piece of the script's source and sent true, the message the script
        // sends for Escape.
        if (where == "escape") page.post(*page.channel_of("e.key === 'Escape'"), true);
        EXPECT_EQ(closed, where == "backdrop" || where == "close" || where == "escape") << where;
    }
}

// The copy goes to the display's clipboard (the browser test reads it back from a real X
// display); with no display nothing is copied, and the button says so by not changing.
TEST(ConnectWindow, ASnippetSaysCopiedOnlyWhenTheClipboardTookIt) {
    Headless page = connect_window(std::nullopt);
    auto copies = page.find_all({.tag = "button", .text = "Copy"});
    // One button each for the snippet, the Claude Code command and the Codex command, in the order
    // of the steps. The second is the one clicked.
    ASSERT_EQ(copies.size(), 3u);
    page.click(copies[1]);
    // The page is settled first so that an answer from the copying would already have been drawn.
    page.settle();
    EXPECT_EQ(page.text_of(copies[1]), "Copy");
}

TEST(ConnectWindow, OpenConfigShowsItsFailureUntilASuccess) {
    base::testing::Environment env;
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    Headless page = connect_window(std::nullopt);
    uint32_t open = page.get({.tag = "button", .text = "Open config file"});
    page.click(open);
    page.settle();
    auto step = page.node(page.get({.cls = "kit-connect-step"}))->children;
    // The step has four children of its own; the failure is added after them as a fifth.
    ASSERT_EQ(step.size(), 5u);
    EXPECT_EQ(page.html(step[4]), "<p class=\"kit-connect-hint\">Couldn't find your home folder.</p>");
    // Made after the page and the first click, so the second click succeeds only if the folder is
    // looked up anew each time. Being declared after env, it is also destroyed before it.
    Desktop d("config-window");
    page.click(open);
    page.settle();
    // Back to four children: the success has removed the message.
    EXPECT_EQ(page.node(page.get({.cls = "kit-connect-step"}))->children.size(), 4u);
    EXPECT_EQ(wait_for_lines(d.log, 1), (d.config / "Claude" / "claude_desktop_config.json").string() + "\n");
}

}  // namespace
