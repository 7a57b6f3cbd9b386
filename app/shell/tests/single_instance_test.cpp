/*
 * Checks that one window at a time guards a data folder, and what its loopback control channel
 * answers to whom. Some tests start real helper processes and read the lines they print; others
 * hold the lock file themselves and look at the outcome of start_single_instance; the channel
 * tests guard a temporary folder inside the test process and send raw lines to its port. A line
 * has to pass the token, the settings and the argument checks before it reaches the window's
 * queue, where a StandInDrainer answers in the window's place. The show_requested flag is shared
 * by the whole process, so tests clear it before they rely on it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <regex>

#include "app/shell/single_instance.hpp"
#include "app/shell/tests/test_support.hpp"
#include "appdata/settings_store.hpp"
#include "base/file.hpp"

namespace vesperlark::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::raw_exchange;
using testing::read_output_line;
using testing::StandInDrainer;
using testing::Listener;
using testing::TempHome;

// symlink_status looks at a link itself and not at its target. The mask keeps the nine permission
// bits and drops set-id and sticky bits, so the result compares directly with values such as
// owner_rw.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }
constexpr fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;

// A guarded channel in this process, as the window holds it.
struct Window {
    // Members are destroyed in reverse order, so the outcome with its lock goes before the home
    // that holds its files.
    TempHome home;
    InstanceOutcome outcome;
    uint16_t port = 0;
    std::string token;

    // Uses EXPECT throughout because gtest's ASSERT macros return from the function and can't be
    // used in a constructor. A failure here is reported, but the test body still runs.
    Window() {
        // Cleared before the channel opens, so that a show left over from an earlier test isn't
        // taken for one of this test's.
        show_requested = false;
        outcome = start_single_instance(home.data, testing::stand_in_check_take_name);
        EXPECT_EQ(outcome.kind, InstanceKind::Guarded);
        EXPECT_TRUE(outcome.serves_control_channel());
        port = control_channel_port(outcome);
        token = base::read_file(home.data / "instance.token").value_or("");
    }

    // Pastes its parts into the line unescaped, so args must be JSON text and extra must bring its
    // own comma: an extra of ,"client":"Claude" lands right behind the token, before the closing
    // brace. Malformed parts would test the JSON parser instead of the operation.
    std::string request(std::string_view op, std::string_view args = "{}", std::string_view extra = "") {
        std::string line = fmt::format(R"({{"args":{},"op":"{}","token":"{}"{}}})", args, op, token, extra);
        return raw_exchange(port, line + "\n");
    }
};

// Gives a valid port number with nothing behind it: the number is copied for the return before the
// listener is destroyed, so connecting to it afterwards is refused.
uint16_t dead_port() {
    Listener l;
    return l.port;  // closed when `l` goes
}

// Holds the lock on instance.lock as another window would.
UniqueFd hold_lock(const fs::path& data) {
    fs::create_directories(data);
    // A flock belongs to the open file, not to the process, so this descriptor shuts out a second
    // open of the same file even within the test program. The caller must keep the returned
    // descriptor, as closing it frees the lock.
    UniqueFd fd(::open((data / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
}

// ---- two real processes ----------------------------------------------------------------------

TEST(SingleInstance, ASecondStartShowsTheFirstWindowAndEnds) {
    TempHome home;
    base::Process first = testing::start_helper(home);
    // Read before the second start, since otherwise the two processes would race for the lock and
    // either could win.
    ASSERT_EQ(read_output_line(first.output_fd()), "Guarded");

    base::Process second = testing::start_helper(home);
    EXPECT_EQ(read_output_line(second.output_fd()), "ShownOther");
    auto status = second.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());

    EXPECT_EQ(read_output_line(first.output_fd()), "show");
    // The system frees the lock when the process is gone, which is why the test waits for its end
    // before starting a third one.
    first.kill(SIGTERM);
    (void)first.wait();

    // With the first window gone the lock is free again: the next start guards.
    base::Process third = testing::start_helper(home);
    EXPECT_EQ(read_output_line(third.output_fd()), "Guarded");
    third.kill(SIGTERM);
}

TEST(SingleInstance, InstanceFilesAndFolderAreTheUsersAlone) {
    TempHome home;
    fs::create_directories(home.data);
    ::chmod(home.data.c_str(), 0755);  // a folder left with wider rights is narrowed
    base::Process first = testing::start_helper(home);
    ASSERT_EQ(read_output_line(first.output_fd()), "Guarded");

    EXPECT_EQ(mode_of(home.data), fs::perms::owner_all);
    EXPECT_EQ(mode_of(home.data / "instance.lock"), owner_rw);
    EXPECT_EQ(mode_of(home.data / "instance.token"), owner_rw);
    EXPECT_EQ(mode_of(home.data / "instance.port"), owner_rw);
    // The file stays empty: what counts is the lock on it, not its content.
    EXPECT_EQ(fs::file_size(home.data / "instance.lock"), 0u);

    std::string token = *base::read_file(home.data / "instance.token");
    std::string port = *base::read_file(home.data / "instance.port");
    // regex_match has to cover the whole text, so this also rules out a trailing line feed. 32
    // lower-case hex digits are 128 bits.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_TRUE(std::regex_match(port, std::regex("[1-9][0-9]*"))) << port;
    // Uses the port and token exactly as read from the files, as a client would, which shows that
    // the two belong together. The request names no client, and the answer gives it as MCP.
    std::string answer = raw_exchange(static_cast<uint16_t>(std::stoi(port)),
                                      R"({"op":"status","token":")" + token + "\"}\n");
    EXPECT_EQ(answer, R"({"ok":{"client":"MCP","op":"status","recording_allowed":true}})"
                      "\n");
    first.kill(SIGTERM);
    (void)first.wait();

    // Every start makes a new token; the files of the ended window stay until then.
    EXPECT_EQ(*base::read_file(home.data / "instance.token"), token);
    base::Process next = testing::start_helper(home);
    ASSERT_EQ(read_output_line(next.output_fd()), "Guarded");
    EXPECT_NE(*base::read_file(home.data / "instance.token"), token);
    next.kill(SIGTERM);
}

TEST(SingleInstance, TheTokenIsPublishedBeforeThePort) {
    TempHome home;
    fs::create_directories(home.data);
    // Leftovers of an ended window, so that the start has old files to delete and the order of
    // those deletions can be seen.
    ASSERT_TRUE(base::write_file(home.data / "instance.port", std::to_string(dead_port())));
    ASSERT_TRUE(base::write_file(home.data / "instance.token", "0123456789abcdef0123456789abcdef"));

    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for more. The watch is set after the leftovers are written and before the window starts, so
    // it sees the window's changes alone.
    UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch);
    ASSERT_GE(inotify_add_watch(watch.get(), home.data.c_str(), IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    base::Process window = testing::start_helper(home);
    ASSERT_EQ(read_output_line(window.output_fd()), "Guarded");
    window.kill(SIGTERM);
    (void)window.wait();

    std::vector<std::string> events;
    // The records are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = ::read(watch.get(), buf, sizeof buf)) > 0)
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // An event without a name has len 0 and no name bytes to read. Otherwise the name is
            // padded with zeros, so it is taken as a C string and not by len.
            std::string name = e->len ? e->name : "";
            // A prefix match, so that events on files with longer names of the same start would
            // also land in the list and fail the comparison.
            if (name.starts_with("instance.port") || name.starts_with("instance.token")) {
                if (e->mask & IN_DELETE) events.push_back("delete " + name);
                // Publishing means a rename into place, which lets a reader see the old file, no
                // file or the complete new one, but not half of one. A file written directly under
                // its final name raises no such event and would fail the test.
                if (e->mask & IN_MOVED_TO) events.push_back("publish " + name);
            }
            // len counts the padding too, so header plus len is exactly where the next record
            // starts.
            p += sizeof(inotify_event) + e->len;
        }
    // The old port goes first, so that no client pairs it with the new token; then the token;
    // then the new port.
    std::vector<std::string> expected = {"delete instance.port", "delete instance.token", "publish instance.token",
                                         "publish instance.port"};
    EXPECT_EQ(events, expected);
}

// ---- the guard's outcomes ----------------------------------------------------------------------

TEST(SingleInstance, ALockedGuardWithoutAReachableOwnerRunsUnguarded) {
    TempHome home;
    UniqueFd lock = hold_lock(home.data);
    // A readable token is in place for the whole loop, so the port file alone decides these cases.
    ASSERT_TRUE(base::write_file(home.data / "instance.token", "0123456789abcdef0123456789abcdef"));
    // No file, no digits, not decimal, above 65535, negative, and lastly a well-formed port where
    // nobody listens.
    const std::optional<std::string> port_files[] = {std::nullopt, "", "abc", "0x1f", "70000", "-5",
                                                     std::to_string(dead_port())};
    for (const auto& content : port_files) {
        // Removed each time, so that the first case really has no file and no case sees the
        // content of the one before.
        fs::remove(home.data / "instance.port");
        if (content) {
            ASSERT_TRUE(base::write_file(home.data / "instance.port", *content));
        }
        InstanceOutcome outcome = start_single_instance(home.data, testing::stand_in_check_take_name);
        EXPECT_EQ(outcome.kind, InstanceKind::Unguarded) << content.value_or("<missing>");
        EXPECT_FALSE(outcome.lock);
        EXPECT_FALSE(outcome.serves_control_channel());
    }

    // A live owner without a readable token can't be asked to show itself either.
    Listener owner;
    // The blank, the plus sign and the line feed are accepted: the next test reaches its owner
    // with the same text. So here the missing token is the reason for the outcome.
    ASSERT_TRUE(base::write_file(home.data / "instance.port", " +" + std::to_string(owner.port) + "\n"));
    fs::remove(home.data / "instance.token");
    EXPECT_EQ(start_single_instance(home.data, {}).kind, InstanceKind::Unguarded);
}

TEST(SingleInstance, TheShowLineCarriesTheOwnersToken) {
    TempHome home;
    UniqueFd lock = hold_lock(home.data);
    Listener owner;
    ASSERT_TRUE(base::write_file(home.data / "instance.port", " +" + std::to_string(owner.port) + "\n"));
    ASSERT_TRUE(base::write_file(home.data / "instance.token", "0123456789abcdef0123456789abcdef\n"));
    // Returns although nobody has accepted yet: the system completes the connection in the listen
    // queue and keeps the sent line for later. So one thread can play both sides, and the result
    // shows that no answer is waited for.
    InstanceOutcome outcome = start_single_instance(home.data, {});
    EXPECT_EQ(outcome.kind, InstanceKind::ShownOther);
    EXPECT_FALSE(outcome.lock);

    UniqueFd peer(::accept4(owner.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer);
    // The token file ended in a line feed, yet the line carries just one, so the token is trimmed
    // before it is sent. read_to_end also needs the sender to have closed its side.
    EXPECT_EQ(testing::read_to_end(peer.get()), "show 0123456789abcdef0123456789abcdef\n");
}

TEST(SingleInstance, ALockFileThatCantBeOpenedRunsUnguarded) {
    TempHome home;
    // A folder can't be opened for writing, so the open fails before locking comes into play.
    fs::create_directories(home.data / "instance.lock");  // a folder in its place
    EXPECT_EQ(start_single_instance(home.data, {}).kind, InstanceKind::Unguarded);
    fs::remove(home.data / "instance.lock");
    fs::create_symlink(home.root / "elsewhere", home.data / "instance.lock");  // never followed
    EXPECT_EQ(start_single_instance(home.data, {}).kind, InstanceKind::Unguarded);
    // Had the link been followed, opening with creation would have made its target.
    EXPECT_FALSE(fs::exists(home.root / "elsewhere"));
}

TEST(SingleInstance, TheServerRunsOnANamedThread) {
    Window w;
    bool named = false;
    // Linux lists each thread of the process here, with its name and a line feed in comm. Names
    // are cut at 15 characters, and this one is exactly that long, so a longer one wouldn't match
    // in full.
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        named = named || base::read_file(task.path() / "comm").value_or("") == "single-instance\n";
    EXPECT_TRUE(named);
}

// ---- who may ask -------------------------------------------------------------------------------

TEST(ControlChannel, ALineWithoutTheTokenIsRefusedAndChangesNothing) {
    Window w;
    StandInDrainer drainer;
    std::string upper = w.token;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    struct Case {
        std::string line;
        std::string answer;
    };
    const std::string not_allowed = "{\"error\":\"not allowed\"}\n";
    const std::string not_json = "{\"error\":\"not JSON\"}\n";
    // Lines that are JSON, or the word show followed by white space or nothing, are refused for
    // their token; the rest are refused as not JSON. So "show x" is not allowed while "showoff" is
    // not JSON. A no-break space counts as white space, and an object that names token twice isn't
    // accepted as JSON, even with the right token both times.
    const Case cases[] = {
        {R"({"op":"status"})", not_allowed},
        {R"({"op":"start","token":"0123456789abcdef0123456789abcdef"})", not_allowed},
        {R"({"op":"status","token":")" + upper + "\"}", w.token == upper ? "" : not_allowed},
        {R"({"op":"status","token":")" + w.token + "0\"}", not_allowed},
        {R"({"op":"status","token":")" + w.token.substr(1) + "\"}", not_allowed},
        {R"({"op":"status","token":12345678901234567890})", not_allowed},
        {R"({"op":"status","token":[")" + w.token + "\"]}", not_allowed},
        {R"({"op":"status","token":null})", not_allowed},
        {"[\"" + w.token + "\"]", not_allowed},
        {"\"" + w.token + "\"", not_allowed},
        {"show", not_allowed},
        {"  show  ", not_allowed},
        {"show 0123456789abcdef0123456789abcdef", not_allowed},
        {"show " + w.token + "x", not_allowed},
        {"showoff", not_json},
        {"showoff " + w.token, not_json},
        {"show\u00a0" + w.token + "x", not_allowed},
        {"show" + w.token, not_json},
        {"status", not_json},
        {"", not_json},
        {R"({"op":"status","token":")" + w.token + "\"", not_json},
        {R"({"op":"status","token":")" + w.token + R"(","token":")" + w.token + "\"}", not_json},
    };
    for (const Case& c : cases) {
        // A token that happens to consist of digits alone equals its upper-case form, and that
        // line would rightly be served. The empty answer marks this case, which is then left out.
        if (c.answer.empty()) continue;
        EXPECT_EQ(raw_exchange(w.port, c.line + "\n"), c.answer) << c.line;
    }
    // Nothing reached the window, nothing was raised, nothing was written.
    EXPECT_EQ(drainer.seen(), 0);
    EXPECT_FALSE(show_requested.load());
    EXPECT_FALSE(fs::exists(w.home.data / "settings.json"));
}

TEST(ControlChannel, ShowWithTheTokenRaisesTheFlagWithoutAnswer) {
    Window w;
    StandInDrainer drainer;
    // White space before, between and after is ignored, the carriage return and the wide U+3000
    // space included.
    for (std::string line : {"show " + w.token + "\n", "  show \t" + w.token + "  \r\n", "show\u3000" + w.token + "\n"}) {
        show_requested = false;
        EXPECT_EQ(raw_exchange(w.port, line), "");
        // exchange reads the flag and clears it in one step, as the flag holds just yes or no.
        EXPECT_TRUE(show_requested.exchange(false));
    }
    // A last line without its line feed counts once the stream ends.
    auto connection = connect_loopback(w.port, 2s);
    ASSERT_TRUE(connection);
    // Sent without a line feed; shutting down the sending side afterwards tells the server that
    // the stream has ended, while this side can still read.
    ASSERT_TRUE(send_all(connection->get(), "show " + w.token));
    ::shutdown(connection->get(), SHUT_WR);
    EXPECT_EQ(testing::read_to_end(connection->get()), "");
    EXPECT_TRUE(show_requested.exchange(false));

    // Several before the window looks count as one.
    raw_exchange(w.port, "show " + w.token + "\n");
    // The flag is set twice and taken once, so the check after the exchange finds it clear.
    raw_exchange(w.port, "show " + w.token + "\n");
    EXPECT_TRUE(show_requested.exchange(false));
    EXPECT_FALSE(show_requested.load());
    EXPECT_EQ(drainer.seen(), 0);
}

TEST(ControlChannel, SilentSlowBrokenOrHugeLinesAreDroppedUnanswered) {
    Window w;
    StandInDrainer drainer;
    std::string good = R"({"op":"status","token":")" + w.token + "\"}";

    EXPECT_EQ(raw_exchange(w.port, ""), "");  // sends nothing: closed after 2 s
    EXPECT_EQ(raw_exchange(w.port, good.substr(0, 10)), "");  // never ends its line
    // The token is right, but the two bytes aren't valid UTF-8. Such a line is dropped in silence,
    // unlike readable text that isn't JSON, which gets an answer.
    EXPECT_EQ(raw_exchange(w.port, R"({"op":"status","x":")" "\xff\xfe" R"(","token":")" + w.token + "\"}\n"), "");
    // The padding alone is as long as the limit, so the line exceeds it before the valid token is
    // even reached.
    std::string huge = R"({"op":"status","pad":")" + std::string(max_request_line, 'a') + R"(","token":")" + w.token +
                       "\"}\n";
    EXPECT_EQ(raw_exchange(w.port, huge, false), "");

    // A line dripped out over more than 2 s is not waited for.
    auto connection = connect_loopback(w.port, 2s);
    ASSERT_TRUE(connection);
    std::string line = good + "\n";
    bool cut = false;
    // The line is 59 bytes: 24 before the token, 32 of token, 2 to close and the line feed. That
    // makes 15 pieces, the last due after 14 pauses of 150 ms, or 2.1 s. No single pause comes
    // near 2 s, so this shows that the limit covers the whole line and doesn't restart with each
    // piece.
    for (size_t i = 0; i < line.size() && !cut; i += 4) {
        // A failed send means the server has already closed the connection, so there is no point
        // in going on.
        cut = !send_all(connection->get(), line.substr(i, 4));
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(testing::read_to_end(connection->get()), "");

    EXPECT_EQ(drainer.seen(), 0);
    // A request after them all is served as ever.
    EXPECT_EQ(raw_exchange(w.port, good + "\n"),
              R"({"ok":{"client":"MCP","op":"status","recording_allowed":true}})"
              "\n");
}

TEST(ControlChannel, WithoutAPublishedTokenNothingIsServed) {
    TempHome home;
    // A folder with something in it can be neither deleted like a file nor replaced by renaming a
    // file over it, so the token has no way into place.
    fs::create_directories(home.data / "instance.token" / "in-the-way");  // the token can't be written
    show_requested = false;
    InstanceOutcome outcome = start_single_instance(home.data, {});
    // The guard doesn't depend on the token: the lock is held and the port open, but no request
    // gets through.
    ASSERT_EQ(outcome.kind, InstanceKind::Guarded);
    ASSERT_TRUE(outcome.serves_control_channel());
    uint16_t port = control_channel_port(outcome);
    StandInDrainer drainer;
    // The empty token is the important case: it must not count as equal to a token that was never
    // published. Even garbage gets no answer here, where a normal channel would say it isn't JSON.
    for (std::string_view line : {R"({"op":"status","token":""})", R"({"op":"status"})", "show", "show ", "garbage"})
        EXPECT_EQ(raw_exchange(port, std::string(line) + "\n"), "") << line;
    EXPECT_FALSE(show_requested.load());
    EXPECT_EQ(drainer.seen(), 0);
}

TEST(ControlChannel, OpenConnectionsAreBounded) {
    Window w;
    StandInDrainer drainer([](RemoteRequest&) {});  // keeps every request unanswered
    std::vector<UniqueFd> waiting;
    std::string stop = R"({"op":"stop","token":")" + w.token + "\"}\n";
    for (int i = 0; i < max_open_connections; ++i) {
        auto c = connect_loopback(w.port, 2s);
        ASSERT_TRUE(c);
        ASSERT_TRUE(send_all(c->get(), stop));
        // Kept open, so that each connection goes on holding its place and can still receive its
        // answer below.
        waiting.push_back(std::move(*c));
    }
    while (drainer.kept() < static_cast<size_t>(max_open_connections)) std::this_thread::sleep_for(10ms);

    // One more is closed unserved while they all wait.
    EXPECT_EQ(raw_exchange(w.port, R"({"op":"status","token":")" + w.token + "\"}\n", false), "");
    // The count is exactly the limit, so the extra request never reached the window.
    EXPECT_EQ(drainer.seen(), max_open_connections);

    drainer.answer_kept(base::json::Value("stopped"));
    for (auto& c : waiting) EXPECT_EQ(testing::read_to_end(c.get()), "{\"ok\":\"stopped\"}\n");
    // Served again once they are done.
    std::string again;
    // A client can see its answer end a moment before the server has freed the place, so an empty
    // reply is tried again, up to 100 times with 20 ms between, about two seconds.
    for (int attempt = 0; attempt < 100 && again.empty(); ++attempt) {
        // Asks for sources because that answer doesn't come from the drainer, whose handler would
        // leave another request waiting.
        again = raw_exchange(w.port, R"({"op":"sources","token":")" + w.token + "\"}\n", false);
        if (again.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(again, R"({"ok":{"displays":[],"microphones":[],"records_system_audio":false,)"
                     R"("records_windows_and_regions":false,"windows":[]}})"
                     "\n");
}

// ---- what each operation answers -----------------------------------------------------------------

constexpr std::string_view pointer_source = R"({"display":"the one the pointer is on","kind":"display"})";

// The stand-in drainer's echo of a queued start.
std::string start_echo(std::string_view name = "null", int countdown = 3, int max = 600, bool mic = true,
                       std::string_view system_audio = "null") {
    // The parameters' defaults are the values a start gets when an argument is missing or of the
    // wrong type, so plain start_echo() is the answer to all those cases. name and system_audio
    // are pasted in as JSON text, so a name needs its own quotes: "\"Demo\"".
    return fmt::format(R"({{"ok":{{"client":"MCP","countdown":{},"max_duration":{},"microphone":{},)"
                       R"("microphone_device":null,"name":{},"op":"start","source":{},"system_audio":{}}}}})"
                       "\n",
                       countdown, max, mic ? "true" : "false", name, pointer_source, system_audio);
}

TEST(ControlChannel, EachOperationAnswersExactly) {
    Window w;
    StandInDrainer drainer;
    const std::string sources = R"({"ok":{"displays":[],"microphones":[],"records_system_audio":false,)"
                                R"("records_windows_and_regions":false,"windows":[]}})"
                                "\n";
    struct Case {
        std::string op;
        std::string args;
        std::string answer;
        std::string extra = "";
    };
    // Values of the wrong type fall back to the default, while well-typed ones out of range are
    // refused. A countdown of -1, 2.5, "5" or 1e1 becomes 3, but 11 is an error.
    // 18446744073709551615 still fits 64 unsigned bits and is refused; the 24-digit number doesn't
    // fit and falls back. Names and ids are trimmed first, so " .hidden" starts with a dot and a
    // blank recording_id becomes null. Of several errors, the source's comes before the
    // countdown's, and both the countdown's and the microphone's come before those of the maximum
    // duration and the name.
    const Case cases[] = {
        {"status", "{}", R"({"ok":{"client":"MCP","op":"status","recording_allowed":true}})" "\n"},
        {"status", R"({"ignored":1})", R"({"ok":{"client":"Claude","op":"status","recording_allowed":true}})" "\n",
         R"(,"client":"Claude")"},
        {"status", "null", R"({"ok":{"client":"","op":"status","recording_allowed":true}})" "\n", R"(,"client":"")"},
        {"status", "[1]", R"({"ok":{"client":"MCP","op":"status","recording_allowed":true}})" "\n", R"(,"client":5)"},
        {"sources", "{}", sources},
        {"sources", R"({"kind":"window"})", sources},

        {"start", "{}", start_echo()},
        {"start", "[1,2]", start_echo()},
        {"start", R"({"countdown_secs":10,"max_duration_secs":7200,"microphone":false,"system_audio":false,)"
                  R"("name":"  Demo  ","source":{"kind":"display"}})",
         start_echo("\"Demo\"", 10, 7200, false, "false")},
        {"start", R"({"countdown_secs":0,"max_duration_secs":1})", start_echo("null", 0, 1)},
        {"start", R"({"countdown_secs":-1,"max_duration_secs":2.5})", start_echo()},
        {"start", R"({"countdown_secs":2.5,"max_duration_secs":"60"})", start_echo()},
        {"start", R"({"countdown_secs":"5","max_duration_secs":-60})", start_echo()},
        {"start", R"({"countdown_secs":1e1})", start_echo()},
        {"start", R"({"microphone":"no","microphone_device":5,"system_audio":"yes","name":7})", start_echo()},
        {"start", R"({"source":{"kind":"display","display_id":-1}})", start_echo()},
        {"start", R"({"source":{"kind":"display","display_id":"2"}})", start_echo()},
        {"start", R"({"source":{"kind":"display","display_id":1.5}})", start_echo()},
        {"start", R"({"source":{"kind":5}})", start_echo()},
        {"start", R"({"source":"window"})", start_echo()},

        {"start", R"({"countdown_secs":11})", R"({"error":"countdown_secs is at most 10"})" "\n"},
        {"start", R"({"countdown_secs":100000000000000000000000})", start_echo()},
        {"start", R"({"countdown_secs":18446744073709551615})", R"({"error":"countdown_secs is at most 10"})" "\n"},
        {"start", R"({"max_duration_secs":0})", R"({"error":"max_duration_secs is from 1 to 7200"})" "\n"},
        {"start", R"({"max_duration_secs":7201})", R"({"error":"max_duration_secs is from 1 to 7200"})" "\n"},
        {"start", R"({"source":{"kind":"display","display_id":2}})",
         R"({"error":"no display 2: list_sources gives them"})" "\n"},
        {"start", R"({"source":{"kind":"region"}})",
         R"({"error":"only a whole display can be recorded on this computer"})" "\n"},
        {"start", R"({"source":{"kind":"window","window_id":3}})",
         R"({"error":"only a whole display can be recorded on this computer"})" "\n"},
        {"start", R"({"source":{"kind":"screen"}})",
         R"({"error":"source kind is display, window or region, not screen"})" "\n"},
        {"start", R"({"source":{"kind":"Display"}})",
         R"({"error":"source kind is display, window or region, not Display"})" "\n"},
        {"start", R"({"microphone_device":"USB \"Mic\""})",
         R"({"error":"no microphone USB \"Mic\": list_sources gives them"})" "\n"},
        {"start", R"({"system_audio":true})",
         R"({"error":"the computer's sound can't be recorded on this platform, only the microphone"})" "\n"},
        {"start", R"({"name":"a/b"})", R"({"error":"the name can't have / \\ : * ? \" < > | in it"})" "\n"},
        {"start", R"({"name":" .hidden"})",
         R"({"error":"the name is 1 to 100 characters and doesn't start with a dot"})" "\n"},
        {"start", R"({"name":"Taken"})", R"({"error":"there is already a take named Taken"})" "\n"},
        // Checked in order, the first refusal wins.
        {"start", R"({"name":"a/b","countdown_secs":11,"system_audio":true,"source":{"kind":"region"}})",
         R"({"error":"only a whole display can be recorded on this computer"})" "\n"},
        {"start", R"({"name":"a/b","countdown_secs":11,"max_duration_secs":0})",
         R"({"error":"countdown_secs is at most 10"})" "\n"},
        {"start", R"({"name":"a/b","max_duration_secs":0,"microphone_device":"x","system_audio":true})",
         R"({"error":"no microphone x: list_sources gives them"})" "\n"},

        {"stop", "{}", R"({"ok":{"client":"MCP","op":"stop","recording_id":null}})" "\n"},
        {"stop", R"({"recording_id":"  \t "})", R"({"ok":{"client":"MCP","op":"stop","recording_id":null}})" "\n"},
        {"stop", R"({"recording_id":" 2026-01-02 10.00.00 "})",
         R"({"ok":{"client":"MCP","op":"stop","recording_id":"2026-01-02 10.00.00"}})" "\n"},
        {"stop", R"({"recording_id":5})", R"({"ok":{"client":"MCP","op":"stop","recording_id":null}})" "\n"},
        {"cancel", R"({"recording_id":"x"})", R"({"ok":{"client":"MCP","op":"cancel","recording_id":"x"}})" "\n"},
        {"cancel", "{}", R"({"ok":{"client":"MCP","op":"cancel","recording_id":null}})" "\n"},

        {"pause", "{}", R"({"error":"no request pause"})" "\n"},
        {"Status", "{}", R"({"error":"no request Status"})" "\n"},
        {"", "{}", R"({"error":"no request "})" "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.request(c.op, c.args, c.extra), c.answer) << c.op << " " << c.args << c.extra;

    // Without "op", and with one that isn't text.
    EXPECT_EQ(raw_exchange(w.port, R"({"token":")" + w.token + "\"}\n"), R"({"error":"no request "})" "\n");
    EXPECT_EQ(raw_exchange(w.port, R"({"op":["status"],"token":")" + w.token + "\"}\n"),
              R"({"error":"no request "})" "\n");
}

TEST(ControlChannel, WithRecordingTurnedOffOnlyStatusIsServed) {
    Window w;
    StandInDrainer drainer;
    core::Settings off;
    off.allow_mcp_recording = false;
    appdata::save_settings(off);
    const std::string refused = "{\"error\":\"" + std::string(recording_off_text) + "\"}\n";
    // Checks the wording itself, because the loop below compares the answers with this same
    // constant and would accept any text in it.
    EXPECT_NE(refused.find("top \xe2\x80\xba \xe2\x80\x9cLet Claude or Codex record the screen\xe2\x80\x9d."),
              std::string::npos);
    // The countdown of 11, the unknown pause and the empty name would each get an error of their
    // own, so the same refusal for all of them shows that the setting is checked first.
    for (std::string_view op : {"start", "stop", "cancel", "sources", "pause", ""})
        EXPECT_EQ(w.request(op, R"({"countdown_secs":11})"), refused) << op;
    EXPECT_EQ(drainer.seen(), 0);
    EXPECT_EQ(w.request("status"), R"({"ok":{"client":"MCP","op":"status","recording_allowed":false}})" "\n");

    // The file is read anew for every request.
    appdata::save_settings(core::Settings{});
    EXPECT_EQ(w.request("stop"), R"({"ok":{"client":"MCP","op":"stop","recording_id":null}})" "\n");
}

TEST(ControlChannel, TheWindowsRefusalsAndSilenceComeBackAsErrors) {
    Window w;
    // Takes the three ways a request can end in the window: refused with a text, answered with an
    // empty value, or let go without a word.
    StandInDrainer drainer([](RemoteRequest& request) {
        if (std::holds_alternative<RemoteOp::Stop>(request.op.value))
            request.reply.send(std::unexpected(std::string("no recording is running")));
        else if (std::holds_alternative<RemoteOp::Start>(request.op.value))
            request.reply.send(base::json::Value());
        else
            Reply dropped = std::move(request.reply);  // a cancel is dropped without answer
    });
    EXPECT_EQ(w.request("stop"), R"({"error":"no recording is running"})" "\n");
    EXPECT_EQ(w.request("start"), R"({"ok":null})" "\n");
    // A reply destroyed unsent gives the client the same text as a wait that runs out, so the
    // client can't tell the two apart.
    EXPECT_EQ(w.request("cancel"), R"({"error":"Vesperlark didn't answer in time."})" "\n");
}

TEST(ControlChannel, AStatusTheWindowNeverAnswersTimesOut) {
    Window w;
    StandInDrainer drainer([](RemoteRequest&) {});  // kept, never answered
    EXPECT_EQ(w.request("status"), R"({"error":"Vesperlark didn't answer in time."})" "\n");
    // The end of the wait doesn't take the request back: the window's side still holds it, with
    // its reply, and may use that later.
    EXPECT_EQ(drainer.kept(), 1u);
    drainer.answer_kept(base::json::Value("late"));  // an answer after the wait goes nowhere
}

}  // namespace
}  // namespace vesperlark::shell
