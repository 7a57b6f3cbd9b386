// Recording on a headless GNOME session on Wayland: the screen-cast portal's dialog answered as
// a person would, the picture and the pointer from its PipeWire stream.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "capture/worker.hpp"
#include "core/cursor.hpp"
#include "platform/screen_capture.hpp"
#include "platform/screen_cast.hpp"
#include "platform/tests/wayland_session.hpp"

using namespace vesperlark::capture;
namespace core = vesperlark::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kind_name(CaptureEvent::Kind kind) {
    switch (kind) {
        case CaptureEvent::Kind::FirstFrame: return "FirstFrame";
        case CaptureEvent::Kind::Stopped: return "Stopped";
        case CaptureEvent::Kind::Failed: return "Failed";
        case CaptureEvent::Kind::ChoosingScreen: return "ChoosingScreen";
        case CaptureEvent::Kind::ScreenChosen: return "ScreenChosen";
        case CaptureEvent::Kind::MicrophoneStopped: return "MicrophoneStopped";
    }
    return "?";
}

// The next event; the limit only keeps a broken session from hanging the run.
std::optional<CaptureEvent> next_event(const CaptureHandle& handle, std::chrono::seconds limit = 300s) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (auto event = poll_capture_event(handle)) return event;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Events until one of `kind` (returned), collecting the others' kinds.
std::optional<CaptureEvent> until_kind(const CaptureHandle& handle, CaptureEvent::Kind kind,
                                       std::vector<CaptureEvent>* seen = nullptr) {
    while (auto event = next_event(handle)) {
        if (event->kind == kind) return event;
        if (event->kind == CaptureEvent::Kind::Failed) {
            ADD_FAILURE() << "waiting for " << kind_name(kind) << ": Failed: " << event->error;
            return std::nullopt;
        }
        if (seen) seen->push_back(*event);
    }
    ADD_FAILURE() << "no " << kind_name(kind);
    return std::nullopt;
}

CaptureOptions quiet_options() {
    CaptureOptions options;
    options.fps = 30;
    options.microphone = false;
    return options;
}

// The average colour of the middle of the picture at `secs`, as 8-bit RGB: read as Y'CbCr and
// turned back with the BT.709 limited-range matrix the file is tagged with.
std::array<int, 3> colour_at(const fs::path& movie, double secs) {
    auto out = base::run({.program = "ffmpeg",
                          .arguments = {"-v", "error", "-ss", std::to_string(secs), "-i", movie.string(), "-frames:v",
                                        "1", "-vf", "crop=256:256,scale=1:1:flags=area", "-pix_fmt", "yuv444p", "-f",
                                        "rawvideo", "-"}});
    if (!out || out->output.size() < 3) {
        ADD_FAILURE() << "no frame at " << secs << " s of " << movie;
        return {-1, -1, -1};
    }
    const auto* p = reinterpret_cast<const unsigned char*>(out->output.data());
    const double y = (p[0] - 16) * 255.0 / 219, cb = (p[1] - 128) * 255.0 / 224, cr = (p[2] - 128) * 255.0 / 224;
    auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clamp(y + 1.5748 * cr), clamp(y - 0.1873 * cb - 0.4681 * cr), clamp(y + 1.8556 * cb)};
}

std::vector<double> frame_times(const fs::path& movie) {
    std::string out = desktop::run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                               "packet=pts_time", "-of", "csv=p=0", movie.string()});
    std::vector<double> times;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) times.push_back(std::atof(out.substr(at, end - at).c_str()));
        at = end + 1;
    }
    std::sort(times.begin(), times.end());
    return times;
}

double video_secs(const fs::path& movie) {
    return std::atof(desktop::run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                              "format=duration", "-of", "default=nw=1:nk=1", movie.string()})
                         .c_str());
}

core::EventLog read_events(const fs::path& folder) {
    auto text = base::read_file(folder / "events.json");
    if (!text) {
        ADD_FAILURE() << "events.json: " << text.error().message;
        return {};
    }
    auto log = base::json::from_json<core::EventLog>(*text);
    if (!log) {
        ADD_FAILURE() << "events.json: " << log.error().message;
        return {};
    }
    return *log;
}

// A microphone on PipeWire's PulseAudio server: a source of its own made the default input,
// which hears what is played into a silent output (the output's clock drives it, as a sound
// card's drives a real microphone), and a player that plays a 440 Hz tone into it for a second,
// then a second of silence, over and over.
class PulseMicrophone {
public:
    PulseMicrophone() {
        desktop::run("pactl", {"load-module", "module-null-sink", "sink_name=voice"});
        desktop::run("pactl", {"load-module", "module-remap-source", "master=voice.monitor", "source_name=microphone"});
        desktop::run("pactl", {"set-default-source", "microphone"});
        auto player = base::Process::spawn({.program = "pacat",
                                            .arguments = {"--playback", "--device=voice", "--format=s16le",
                                                          "--rate=48000", "--channels=2", "--latency-msec=50"},
                                            .input = base::Stdio::Pipe,
                                            .output = base::Stdio::Null,
                                            .errors = base::Stdio::Inherit});
        if (!player) {
            ADD_FAILURE() << "pacat: " << player.error().message;
            return;
        }
        player_ = std::move(*player);
        feeder_ = std::jthread([this](std::stop_token stop) { feed(stop); });
    }
    ~PulseMicrophone() {
        feeder_.request_stop();
        if (feeder_.joinable()) feeder_.join();
        player_.close_input();
        desktop::stop_process(player_);
    }
    // Seconds of the pattern the player has taken so far (it plays them as its output's clock
    // asks, a little behind).
    double fed() const { return double(made_.load()) / kRate; }

private:
    static constexpr int kRate = 48000;
    void feed(std::stop_token stop) {
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<int16_t> block;
        int64_t made = 0;
        while (!stop.stop_requested()) {
            block.clear();
            for (int i = 0; i < kRate / 100; ++i, ++made) {
                const int16_t v = (made / kRate) % 2 == 0
                                      ? int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(made) / kRate)))
                                      : int16_t(0);
                block.push_back(v);
                block.push_back(v);
            }
            // The player takes it as fast as it plays: the write waits for that.
            const auto* bytes = reinterpret_cast<const char*>(block.data());
            size_t left = block.size() * 2;
            while (left > 0) {
                ssize_t n = ::write(player_.input_fd(), bytes, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                bytes += n;
                left -= size_t(n);
            }
            made_ = made;
        }
    }
    base::Process player_;
    std::atomic<int64_t> made_{0};
    std::jthread feeder_;
};

// The silences a listener hears in the sound track (silencedetect: under -40 dB for 0.3 s or
// more), as (start, end) in seconds, and the track's length.
struct Silences {
    std::vector<std::pair<double, double>> spans;
    double sound_secs = 0;
};

Silences silences_heard(const fs::path& movie) {
    Silences heard;
    heard.sound_secs = std::atof(desktop::run("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                          "stream=duration", "-of", "default=nw=1:nk=1",
                                                          movie.string()})
                                     .c_str());
    auto detected = base::run({.program = "ffmpeg",
                               .arguments = {"-v", "info", "-nostats", "-i", movie.string(), "-map", "0:a", "-af",
                                             "silencedetect=noise=-40dB:duration=0.3", "-f", "null", "-"}});
    if (!detected) {
        ADD_FAILURE() << detected.error().message;
        return heard;
    }
    const std::string& log = detected->errors;
    // A silence begun and not yet ended, and where it began (GCC 12 takes an optional<double>
    // here for one read uninitialised).
    bool open = false;
    double opened_at = 0;
    for (size_t at = 0; (at = log.find("silence_", at)) != std::string::npos; ++at) {
        if (log.compare(at, 15, "silence_start: ") == 0) {
            open = true;
            opened_at = std::atof(log.c_str() + at + 15);
        } else if (log.compare(at, 13, "silence_end: ") == 0 && open) {
            heard.spans.emplace_back(opened_at, std::atof(log.c_str() + at + 13));
            open = false;
        }
    }
    if (open) heard.spans.emplace_back(opened_at, heard.sound_secs);
    return heard;
}

class WaylandRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_FAIL() << "the headless GNOME session didn't come up";
        folder = takes.path / "take";
        fs::create_directories(folder);
    }

    // Starts a recording and answers the dialog with Share; returns the restore token.
    std::string start_and_share(const CaptureHandle& handle) {
        send_start_request(handle, folder, quiet_options());
        auto choosing = next_event(handle);
        EXPECT_TRUE(choosing && choosing->kind == CaptureEvent::Kind::ChoosingScreen)
            << (choosing ? kind_name(choosing->kind) : "no event");
        EXPECT_TRUE(person.done("answer share"));
        auto chosen = until_kind(handle, CaptureEvent::Kind::ScreenChosen);
        return chosen ? chosen->token : "";
    }

    desktop::WaylandSession session;
    desktop::Person person;
    desktop::TempDir takes;
    fs::path folder;
};

TEST_F(WaylandRecording, TheWindowOnScreenAndThePointerComeBackFromTheStream) {
    ASSERT_TRUE(person.done("window 40 180 90"));
    ASSERT_TRUE(person.done("pointer 100 100"));
    auto handle = spawn_capture_worker();
    const auto asked = Clock::now();
    std::string token = start_and_share(handle);
    EXPECT_FALSE(token.empty());
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    const auto first_seen = Clock::now();
    // Two readers of one screen, each with a connection of its own to the stream.
    desktop::PointerWatch watch(token);

    // Positions on the 1920 × 1080 monitor, each with when it was asked and answered.
    struct Move {
        double x, y;
        Clock::time_point sent, done;
    };
    std::vector<Move> moves = {{480, 270, {}, {}}, {1440, 810, {}, {}}, {960, 540, {}, {}}, {1919, 0, {}, {}}};
    for (auto& m : moves) {
        m.sent = Clock::now();
        ASSERT_TRUE(person.done("pointer " + std::to_string(m.x) + " " + std::to_string(m.y)));
        // The next move only once the stream has carried this one.
        ASSERT_TRUE(watch.wait_for(int32_t(m.x), int32_t(m.y))) << m.x << ", " << m.y;
        m.done = Clock::now();
    }
    send_stop_request(handle);
    auto stopped = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->info->width, 1920u);
    EXPECT_EQ(stopped->info->height, 1080u);

    auto colour = colour_at(folder / "screen.mov", 0.2);
    EXPECT_NEAR(colour[0], 40, 8);
    EXPECT_NEAR(colour[1], 180, 8);
    EXPECT_NEAR(colour[2], 90, 8);

    core::EventLog log = read_events(folder);
    EXPECT_TRUE(log.clicks.empty()) << "Wayland shows an ordinary program no clicks";
    ASSERT_FALSE(log.cursor.empty());
    auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (const auto& m : moves) {
        const double fx = m.x / 1920, fy = m.y / 1080;
        auto found = std::find_if(log.cursor.begin(), log.cursor.end(), [&](const core::CursorSample& s) {
            return std::abs(s.x - fx) < 0.01 && std::abs(s.y - fy) < 0.01;
        });
        ASSERT_NE(found, log.cursor.end()) << "no pointer near " << fx << ", " << fy;
        // The first frame came after the start was asked and before its event was seen.
        EXPECT_GE(found->t, secs(m.sent - first_seen) - 0.01) << fx << ", " << fy;
        EXPECT_LE(found->t, secs(m.done - asked) + 0.01) << fx << ", " << fy;
    }
    for (size_t i = 1; i < log.cursor.size(); ++i) EXPECT_GE(log.cursor[i].t, log.cursor[i - 1].t);
}

TEST_F(WaylandRecording, ASecondRecordingAsksNoDialog) {
    auto handle = spawn_capture_worker();
    std::string token = start_and_share(handle);
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    send_stop_request(handle);
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::Stopped));

    folder = takes.path / "second";
    fs::create_directories(folder);
    CaptureOptions options = quiet_options();
    options.screen_token = token;
    send_start_request(handle, folder, options);
    std::vector<CaptureEvent> before;
    // Nobody answers a dialog now: the frames come all the same.
    auto first = until_kind(handle, CaptureEvent::Kind::FirstFrame, &before);
    ASSERT_TRUE(first);
    for (const auto& e : before) EXPECT_NE(e.kind, CaptureEvent::Kind::ChoosingScreen);
    EXPECT_EQ(person.ask("tree").find("Share"), std::string::npos) << "a dialog is open";
    send_stop_request(handle);
    auto stopped = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(fs::is_regular_file(folder / "screen.mov"));
}

TEST_F(WaylandRecording, ACancelledDialogEndsTheStartAndLeavesNothing) {
    auto handle = spawn_capture_worker();
    send_start_request(handle, folder, quiet_options());
    auto choosing = next_event(handle);
    ASSERT_TRUE(choosing && choosing->kind == CaptureEvent::Kind::ChoosingScreen);
    ASSERT_TRUE(person.done("answer cancel"));
    auto failed = next_event(handle);
    ASSERT_TRUE(failed && failed->kind == CaptureEvent::Kind::Failed) << (failed ? kind_name(failed->kind) : "none");
    EXPECT_EQ(failed->error, platform::screen_choice_cancelled_text);
    EXPECT_TRUE(failed->never_started);
    EXPECT_FALSE(failed->info);
    EXPECT_TRUE(fs::is_empty(folder));
    ASSERT_TRUE(person.done("dialog-gone"));

    // The portal is still there for the next start.
    send_start_request(handle, folder, quiet_options());
    ASSERT_TRUE(next_event(handle)->kind == CaptureEvent::Kind::ChoosingScreen);
    ASSERT_TRUE(person.done("answer share"));
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    send_stop_request(handle);
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::Stopped));
}

TEST_F(WaylandRecording, AStillScreenGivesAStillStretchOfItsLength) {
    ASSERT_TRUE(person.done("window 200 40 40"));
    auto handle = spawn_capture_worker();
    start_and_share(handle);
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    // Nothing on the screen changes for ten seconds: the stream sends next to no frames.
    std::this_thread::sleep_for(10s);
    send_stop_request(handle);
    auto stopped = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    const double length = stopped->info->duration_secs;
    EXPECT_GE(length, 10.0);
    fs::path movie = folder / "screen.mov";
    EXPECT_NEAR(video_secs(movie), length, 0.25);
    auto times = frame_times(movie);
    ASSERT_GE(times.size(), 2u);
    EXPECT_NEAR(times.back(), length, 0.25);
    // The still picture is held at the asked rate, not left out: no stretch without frames.
    // (A busy machine may hold the capture back a moment; a screen left out would leave seconds.)
    for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 2.0) << "at " << times[i - 1];
    EXPECT_GE(double(times.size()), length * 30 / 10) << "the still picture isn't held at the asked rate";
    auto colour = colour_at(movie, length / 2);
    EXPECT_NEAR(colour[0], 200, 8);
    EXPECT_NEAR(colour[1], 40, 8);
}

// The person stops sharing the screen from the desktop while frames flow: the recording ends by
// itself there, as a stop would, and its take is whole.
TEST_F(WaylandRecording, StoppingTheSharingEndsTheTakeThereAndKeepsIt) {
    ASSERT_TRUE(person.done("window 40 90 200"));
    auto handle = spawn_capture_worker();
    const auto asked = Clock::now();
    std::string token = start_and_share(handle);
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    ASSERT_TRUE(person.done("stop-sharing"));
    // No stop is sent.
    auto stopped = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    const auto seen = Clock::now();
    EXPECT_TRUE(stopped->info->sharing_ended);
    EXPECT_FALSE(stopped->info->pointer_drawn);
    // The take lasts until the sharing ended, which was before its event was seen.
    const double length = stopped->info->duration_secs;
    EXPECT_GT(length, 0.0);
    EXPECT_LE(length, std::chrono::duration<double>(seen - asked).count());
    fs::path movie = folder / "screen.mov";
    EXPECT_NEAR(video_secs(movie), length, 0.25);
    auto times = frame_times(movie);
    ASSERT_FALSE(times.empty());
    EXPECT_LE(times.back(), length + 0.05);
    auto colour = colour_at(movie, std::max(0.0, times.back() - 0.05));
    EXPECT_NEAR(colour[0], 40, 8);
    EXPECT_NEAR(colour[1], 90, 8);
    EXPECT_NEAR(colour[2], 200, 8);
    EXPECT_TRUE(fs::is_regular_file(folder / "events.json"));

    // The portal gives the next recording a screen again, still without asking.
    folder = takes.path / "next";
    fs::create_directories(folder);
    CaptureOptions options = quiet_options();
    options.screen_token = token;
    send_start_request(handle, folder, options);
    std::vector<CaptureEvent> before;
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame, &before));
    for (const auto& e : before) EXPECT_NE(e.kind, CaptureEvent::Kind::ChoosingScreen);
    send_stop_request(handle);
    auto next = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->info->sharing_ended);
}

// The microphone through PipeWire's PulseAudio server, as on Debian's desktop: the take sounds
// as the microphone did, its seconds of tone and of silence where they were, as long as its
// picture.
TEST(WaylandSound, TheMicrophoneThroughPipeWiresPulseServerIsHeardAsItSounded) {
    desktop::WaylandSession session{true};
    ASSERT_TRUE(session.ready());
    desktop::Person person;
    desktop::TempDir takes;
    PulseMicrophone microphone;
    ASSERT_TRUE(person.done("window 30 30 30"));
    const fs::path folder = takes.path / "take";
    fs::create_directories(folder);
    auto handle = spawn_capture_worker();
    CaptureOptions options = quiet_options();
    options.microphone = true;
    send_start_request(handle, folder, options);
    ASSERT_TRUE(person.done("answer share"));
    ASSERT_TRUE(until_kind(handle, CaptureEvent::Kind::FirstFrame));
    // Seven seconds more of the microphone's pattern: at least two whole silences inside.
    const double from = microphone.fed();
    auto until = Clock::now() + 300s;
    while (microphone.fed() < from + 7 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    send_stop_request(handle);
    auto stopped = until_kind(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);

    const fs::path movie = folder / "screen.mov";
    Silences heard = silences_heard(movie);
    EXPECT_NEAR(heard.sound_secs, video_secs(movie), 0.1);
    EXPECT_GT(heard.sound_secs, 6.0);
    // The silences within the take (one at either end may be cut short by it) last a second
    // each, and begin two seconds apart, as the microphone's did.
    std::vector<std::pair<double, double>> inside;
    for (const auto& [start, end] : heard.spans)
        if (start > 0.05 && end < heard.sound_secs - 0.05) inside.emplace_back(start, end);
    ASSERT_GE(inside.size(), 2u) << "silences heard: " << heard.spans.size();
    for (size_t i = 0; i < inside.size(); ++i) {
        EXPECT_NEAR(inside[i].second - inside[i].first, 1.0, 0.1) << "silence at " << inside[i].first;
        if (i > 0) {
            EXPECT_NEAR(inside[i].first - inside[i - 1].first, 2.0, 0.1) << "silence at " << inside[i].first;
        }
    }
    // Nothing but those: the tone sounds between them.
    double silent = 0;
    for (const auto& [start, end] : heard.spans) silent += end - start;
    EXPECT_NEAR(silent / heard.sound_secs, 0.5, 0.2);
}

}  // namespace
