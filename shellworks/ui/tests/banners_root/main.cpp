// The banners' test root, served to headless Chromium by the WebSocket host:
//   kit_banners_root --ws       the kit's header and the live banners; their addresses, key and
//                               trusted roots come from the JSON file named by
//                               BANNERS_ROOT_CONFIG; runs until standard input closes
//   kit_banners_root --states   the banner strip in a state chosen with the page's own buttons
//   kit_banners_root            as the install script starts it again: writes restarted.json
//                               beside itself (the running version and the pending message)
// The running version is the file "version" beside the program, 0.1.64 without one.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/self_update.hpp"
#include "shellworks/tests/support/registered.hpp"
#include "shellworks/ui/banners.hpp"
#include "shellworks/ui/header.hpp"
#include "shellworks/ui/notice_task.hpp"
#include "shellworks/ui/update_tasks.hpp"
#include "ui/runtime.hpp"
#include "ui/ws_host.hpp"
#include "ui/tests/support/stdin_quit.hpp"

namespace fs = std::filesystem;
using namespace shellworks::views;
using base::json::Value;
using ui::component;
using ui::el;
using ui::Element;

namespace {

// Made in main for the two serving modes, before serve uses it; the restarted run ends without
// one.
GMainLoop* loop = nullptr;
// main may replace this from the "version" file, and does so before the app is registered and
// before a page is rendered.
std::string version = "0.1.64";
bool own_banner = false;

// The body hands the page's own colours to the kit through the --kit- variables. The "under"
// button sits almost at the top of the page, where the banners float, so that a test can click
// beneath them; the panel's margin of 320px keeps the state buttons well below the strip.
constexpr const char* app_css = R"(
:root { --bg: #18181b; --panel: #27272a; --line: #3f3f46; --text: #f4f4f5; --muted: #a1a1aa; --accent: #ef4444; }
body { margin: 0; background: var(--bg); color: var(--text); font: 13px/1.5 ui-monospace, monospace;
  --kit-bar: var(--panel); --kit-line: var(--line); --kit-text: var(--text); --kit-muted: var(--muted);
  --kit-accent: var(--accent); }
main { padding: 6px 16px; }
.under { display: block; width: 100%; height: 80px; }
.panel { margin-top: 320px; display: flex; flex-wrap: wrap; gap: 4px; padding: 16px; }
)";

// Put together at each call, so the header shows the version that main has read, and the contact
// address carries the same one.
AppLabels labels() {
    return {"vesperlark", "Vesperlark", version, "https://site.invalid/en/contact?service=tools&app=Vesperlark&v=" + version};
}

// The header gets a settings action that does nothing, as this root has no settings window.
Element header() { return component(header::Header, {.on_settings = [] {}, .app = labels()}); }

// Once the banners' first checks have had their turn (its wait, as long as the later of theirs,
// began after theirs), says on standard output how many requests the kit had handed over by
// then, for a test to show that nothing was asked.
ui::Task say_when_the_checks_looked() {
    // std::max needs both delays in one type, which the template argument gives.
    co_await ui::sleep(std::max<std::chrono::milliseconds>(first_update_check_delay, notice_fetch_delay));
    std::printf("checks looked, %d asked\n", shellworks::testing::http_calls_made.load());
    // The reader waits for this line, and output to a pipe would otherwise stay in the buffer.
    std::fflush(stdout);
}

// Draws nothing; it is a component so that it can own a task. LiveRoot places it after the
// banners, so that its wait starts after theirs.
Element ChecksLooked() {
    ui::use_task([] { return say_when_the_checks_looked(); });
    return ui::empty();
}

Element LiveRoot() {
    // Counts the clicks that get through to the button under the banners. The click handler uses
    // peek because it needs the value alone, while the read in the button's text ties the render
    // to the count.
    auto clicks = ui::use_signal(0);
    std::optional<Element> own;
    // Built by hand with the kit's classes, as an application would pass a banner of its own.
    if (own_banner) own = el("div").cls("kit-banner").attr("role", "status")(el("span").cls("kit-banner-text")("Recording in progress"));
    return ui::fragment(
        el("style")(app_css), header(),
        component(banners::Banners, {own ? std::move(*own) : ui::empty()}), component(ChecksLooked),
        el("main")(el("button").cls("under").on("click", [clicks] { clicks.set(clicks.peek() + 1); })(
            "Clicked " + std::to_string(clicks.read()))));
}

// ---- Every state of the strip, chosen with buttons below it

using shellworks::AvailableUpdate;
using shellworks::InstallStage;
using shellworks::Notice;

// Turns a button's name into the strip's state. Nothing is downloaded or checked: the update and
// the notices are made up here.
banners::StripState state_named(const std::string& name) {
    AvailableUpdate update{"0.1.65", "v0.1.65", "https://dl.example/files/Vesperlark-0.1.65-x86_64.run?src=updater",
                           "ab"};
    banners::StripState s{.name = "Vesperlark", .version = "0.1.64"};
    // An offer is the update together with whether it can be installed in place, which decides
    // between the install and the download button.
    auto offer = [&](bool install) {
        s.update = update;
        s.can_install = install;
    };
    // Each branch is a single statement, in which a comma joins the offer and the field set after
    // it; splitting one into two statements needs braces. A name without a branch, such as "none",
    // leaves the state with no update, error or notice.
    if (name == "offer-install") offer(true);
    else if (name == "offer-download") offer(false);
    else if (name == "downloading-0") offer(true), s.stage = InstallStage::downloading(0);
    else if (name == "downloading-1234567") offer(true), s.stage = InstallStage::downloading(1234567);
    else if (name == "downloading-2000000000") offer(true), s.stage = InstallStage::downloading(2000000000);
    else if (name == "checking") offer(true), s.stage = InstallStage::checking();
    else if (name == "installing") offer(true), s.stage = InstallStage::installing();
    else if (name == "error-install") offer(true), s.error = "the new version is signed by someone else";
    else if (name == "error-download") offer(false), s.error = "the download failed";
    else if (name == "error-markup") offer(false), s.error = "<b>not bold</b>";
    else if (name == "error-only") s.error = "the setup stopped with code 2";
    else if (name == "notice-link") s.notice = Notice{"n", std::nullopt, "News for Vesperlark", "Read more", "https://x/y"};
    else if (name == "notice-open") s.notice = Notice{"n", std::nullopt, "News for Vesperlark", std::nullopt, "https://x/y"};
    else if (name == "notice-nolink") s.notice = Notice{"n", std::nullopt, "News for Vesperlark", "Read more", std::nullopt};
    else if (name == "notice-markup") s.notice = Notice{"n", std::nullopt, "<img src=x onerror=alert(1)>", std::nullopt, std::nullopt};
    else if (name == "both") offer(false), s.notice = Notice{"n", std::nullopt, "News for Vesperlark", std::nullopt, std::nullopt};
    return s;
}

// Two signals drive the page: chosen picks the state that is rendered, and last shows below the
// panel which of the strip's actions was pressed.
Element StatesRoot() {
    auto chosen = ui::use_signal(std::string("none"));
    auto last = ui::use_signal(std::string());
    // Makes an action that does no more than write down its name. It keeps the bare pointer, so it
    // must be given text that lasts, such as the literals below.
    auto note = [last](const char* what) { return ui::Callback<>([last, what] { last.set(what); }); };
    banners::StripActions actions{.install = note("install"),
                                  .download = note("download"),
                                  .hide = note("hide"),
                                  .open_notice = note("open notice"),
                                  .dismiss_notice = note("dismiss notice")};
    std::vector<Element> buttons;
    // The click handlers keep these pointers after the loop has ended, which holds because they
    // are string literals. A new state needs its name here and a branch in state_named.
    for (const char* name : {"none", "offer-install", "offer-download", "downloading-0", "downloading-1234567",
                             "downloading-2000000000", "checking", "installing", "error-install", "error-download",
                             "error-markup", "error-only", "notice-link", "notice-open", "notice-nolink",
                             "notice-markup", "both"})
        buttons.push_back(el("button").attr("data-state", name).on("click", [chosen, last, name] {
            // Cleared first, so that an action pressed in the earlier state isn't taken for one in
            // the new state.
            last.set("");
            chosen.set(name);
        })(name));
    return ui::fragment(el("style")(app_css), header(), banners::banner_strip(state_named(chosen.read()), actions, ui::empty()),
                          el("div").cls("panel")(std::move(buttons)), el("p").cls("last")(last.read()));
}

// Serves one root until the loop is stopped and gives the program's exit code: 1 when the host
// can't start, otherwise 0. The host lives in this function, so the page is served for as long as
// the loop runs.
int serve(Element (*root)()) {
    ui::WsHost host({.title = "Vesperlark"});
    auto url = host.start();
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().message.c_str());
        return 1;
    }
    // Mounted before the address is printed, so whoever reads the address finds the page in place.
    host.mount(component(root));
    std::printf("%s\n", url->c_str());
    std::fflush(stdout);
    // Set up before the loop runs, because the next call doesn't return until something stops the
    // loop.
    ui_test::quit_when_stdin_closes(loop);
    g_main_loop_run(loop);
    return 0;
}

// Where string_at finds no string the result is an empty text, so callers can't tell a missing key
// from an empty one.
std::string text_at(const Value& v, std::string_view key) {
    const std::string* s = v.string_at(key);
    return s ? *s : std::string();
}

// Without the variable, or with a file that can't be read or parsed, it returns quietly and the
// kit keeps the settings it had.
void configure() {
    const char* path = std::getenv("BANNERS_ROOT_CONFIG");
    if (!path) return;
    auto text = base::read_file(path);
    if (!text) return;
    auto config = base::json::parse(*text);
    if (!config) return;
    // Starts from the settings in force, so fields not named below stay as they are. The three
    // texts are overwritten even when the file lacks them, with an empty text; the CA file is
    // replaced just when one is given.
    auto settings = shellworks::kit_settings();
    settings.download_url = text_at(*config, "download_url");
    settings.gateway_url = text_at(*config, "gateway_url");
    settings.update_public_key = text_at(*config, "public_key");
    if (std::string ca = text_at(*config, "ca_file"); !ca.empty()) settings.update_ca_file = ca;
    shellworks::set_kit_settings(settings);
    const Value* own = config->find("own_banner");
    // Nothing but a JSON true turns it on; the text "true" or a number 1 doesn't.
    own_banner = own && own->is_bool() && own->as_bool();
}

}  // namespace

int main(int argc, char** argv) {
    // The link leads to the running program itself, so the folder is right whatever the working
    // directory is.
    fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    if (auto written = base::read_file(folder / "version")) {
        // A view into the text just read, shortened from the end: "0.1.65" with a line break after
        // it becomes "0.1.65". It is copied into version while that text still lives.
        std::string_view v = *written;
        while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
        version = std::string(v);
    }
    shellworks::register_app({.id = "vesperlark",
                              .name = "Vesperlark",
                              .version = version,
                              .http_call = shellworks::testing::curl_http_call});
    // Comes after the registration and before a root is served, so the first requests already use
    // the configured addresses.
    configure();
    // The restarted run needs no page and no loop: it writes what it found and ends.
    if (argc == 1) {
        Value out = Value::object();
        out["version"] = version;
        auto pending = shellworks::pending_update_message();
        // A missing message is written as null, so that a test can tell it from an empty one.
        out["pending"] = pending ? Value(*pending) : Value();
        (void)base::write_file_atomic(folder / "restarted.json", base::json::to_pretty(out));
        return 0;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    // Stays 2 when the option is neither of the two below.
    int rc = 2;
    if (std::strcmp(argv[1], "--ws") == 0) rc = serve(LiveRoot);
    else if (std::strcmp(argv[1], "--states") == 0) rc = serve(StatesRoot);
    else std::fprintf(stderr, "usage: %s --ws | --states\n", argv[0]);
    g_main_loop_unref(loop);
    return rc;
}
