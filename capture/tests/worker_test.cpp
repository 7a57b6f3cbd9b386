#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <thread>

#include "base/file.hpp"
#include "capture/encoding.hpp"
#include "capture/worker.hpp"
#include "core/cursor.hpp"
#include "platform/tests/desktop.hpp"

using namespace vesperlark::capture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The HEVC library keeps some of its frame encoders' buffers to the end of the process; that is
// not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// How long a wait for something that must come may last. A test under the sanitizers on a
// machine whose cores and memory are all taken has been seen to need minutes for a start or a
// stop; a wait that ends with its event costs nothing more.
constexpr std::chrono::milliseconds patience = 5min;

// Waits for the next event, up to `limit`.
std::optional<CaptureEvent> wait_event(const CaptureHandle& handle, std::chrono::milliseconds limit = patience) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (auto event = poll_capture_event(handle)) return event;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

std::string describe(const std::optional<CaptureEvent>& e) {
    if (!e) return "no event";
    switch (e->kind) {
        case CaptureEvent::Kind::FirstFrame: return "FirstFrame";
        case CaptureEvent::Kind::Stopped: return "Stopped";
        case CaptureEvent::Kind::Failed: return "Failed: " + e->error;
        case CaptureEvent::Kind::MicrophoneStopped: return "MicrophoneStopped";
        case CaptureEvent::Kind::ChoosingScreen: return "ChoosingScreen";
        case CaptureEvent::Kind::ScreenChosen: return "ScreenChosen";
    }
    return "?";
}

std::string probe(const fs::path& file, const std::string& entries, const std::string& stream = "") {
    std::vector<std::string> args = {"-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1"};
    if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
    args.push_back(file.string());
    return desktop::run("ffprobe", args);
}

double probe_number(const fs::path& file, const std::string& entries, const std::string& stream = "") {
    std::string out = probe(file, entries, stream);
    return out.empty() ? -1 : std::atof(out.c_str());
}

// What a listener hears of the sound track: its length and how much of it is silent
// (silencedetect, stretches of at least 20 ms under -40 dB).
struct Heard {
    double sound_secs = 0;
    double video_secs = 0;
    double silent_secs = 0;
    std::vector<std::pair<double, double>> silences;  // start and length, for the message
    double silent_share() const { return sound_secs > 0 ? silent_secs / sound_secs : 1; }
};

// Where the picture ends as a player shows it: the end of its latest frame. (The stream's own
// duration adds up its frames, which falls short of this where frames were dropped.)
double picture_end(const fs::path& movie) {
    std::string out = desktop::run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                               "packet=pts_time,duration_time", "-of", "csv=p=0", movie.string()});
    double end = -1;
    for (size_t at = 0; at < out.size();) {
        size_t line = out.find('\n', at);
        if (line == std::string::npos) line = out.size();
        std::string row = out.substr(at, line - at);
        size_t comma = row.find(',');
        if (comma != std::string::npos)
            end = std::max(end, std::atof(row.c_str()) + std::atof(row.c_str() + comma + 1));
        at = line + 1;
    }
    return end;
}

Heard listen(const fs::path& movie) {
    Heard heard{.sound_secs = probe_number(movie, "stream=duration", "a"), .video_secs = picture_end(movie)};
    auto detected = base::run({.program = "ffmpeg",
                               .arguments = {"-v", "info", "-nostats", "-i", movie.string(), "-map", "0:a", "-af",
                                             "silencedetect=noise=-40dB:duration=0.02", "-f", "null", "-"}});
    if (!detected) {
        ADD_FAILURE() << detected.error().message;
        return heard;
    }
    const std::string& log = detected->errors;
    // The start of a silence not yet ended, or none (below zero).
    double open = -1;
    for (size_t at = 0; (at = log.find("silence_", at)) != std::string::npos; ++at) {
        if (log.compare(at, 15, "silence_start: ") == 0) open = std::max(0.0, std::atof(log.c_str() + at + 15));
        else if (log.compare(at, 18, "silence_duration: ") == 0) {
            heard.silent_secs += std::atof(log.c_str() + at + 18);
            heard.silences.emplace_back(open, std::atof(log.c_str() + at + 18));
            open = -1;
        }
    }
    if (open >= 0) {  // silent to the end
        heard.silent_secs += std::max(0.0, heard.sound_secs - open);
        heard.silences.emplace_back(open, heard.sound_secs - open);
    }
    return heard;
}

std::ostream& operator<<(std::ostream& out, const Heard& h) {
    out << "sound " << h.sound_secs << " s, video " << h.video_secs << " s, silent " << h.silent_secs << " s";
    for (const auto& [start, length] : h.silences) out << (&start == &h.silences.front().first ? ": " : ", ") << length << " s at " << start;
    return out;
}

// A running painter of the screen, ended with the test.
struct Painter {
    base::Process process;
    explicit Painter(const std::string& mode) {
        auto p = base::Process::spawn({.program = PAINTER, .arguments = {"--fps", "60", "--mode", mode}});
        if (p) process = std::move(*p);
        else ADD_FAILURE() << p.error().message;
    }
    ~Painter() { desktop::stop_process(process); }
};

CaptureOptions display_options(uint32_t fps = 60, bool microphone = true) {
    return {.source = CaptureTarget::display(), .fps = fps, .microphone = microphone};
}

// Nothing more comes from the worker: it handles one command after another, so a start it
// refuses at once, sent now, gives the next event.
void expect_nothing_more(const CaptureHandle& handle) {
    desktop::TempDir elsewhere;
    send_start_request(handle, elsewhere.path, {.source = CaptureTarget::window(1), .microphone = false});
    auto next = wait_event(handle);
    ASSERT_TRUE(next.has_value()) << "the worker never answered";
    EXPECT_EQ(next->kind, CaptureEvent::Kind::Failed) << describe(next);
    EXPECT_EQ(next->error, "Recording a window or an area of the screen is only on macOS for now.");
}

// Records for a while and returns the stop's event.
std::optional<CaptureEvent> record(const CaptureHandle& handle, const fs::path& folder, CaptureOptions options,
                                   std::chrono::milliseconds length) {
    send_start_request(handle, folder, std::move(options));
    auto first = wait_event(handle);
    if (!first || first->kind != CaptureEvent::Kind::FirstFrame) {
        ADD_FAILURE() << "expected FirstFrame, got " << describe(first);
        return first;
    }
    std::this_thread::sleep_for(length);
    send_stop_request(handle);
    return wait_event(handle);
}

}  // namespace

TEST(CaptureWorker, TenSecondsOfTheDisplayTheMicrophoneAndThePointer) {
    desktop::XServer x(1920, 1080);
    desktop::SoundServer sound;  // a sine source, which hands its sound over in bursts
    desktop::TempDir take;
    desktop::XServer::move_pointer(960, 540);
    CaptureHandle handle = spawn_capture_worker();
    const auto sent_start = std::chrono::steady_clock::now();
    send_start_request(handle, take.path, display_options());
    auto first = wait_event(handle);
    ASSERT_TRUE(first && first->kind == CaptureEvent::Kind::FirstFrame) << describe(first);
    const auto began = std::chrono::steady_clock::now();

    struct Press {
        int x, y, button;
    } presses[] = {{480, 270, 1}, {1440, 810, 3}, {96, 1000, 1}};
    std::this_thread::sleep_for(1s);
    for (const auto& p : presses) {
        for (int step = 0; step <= 10; ++step)
            desktop::XServer::move_pointer(960 + (p.x - 960) * step / 10, 540 + (p.y - 540) * step / 10);
        desktop::XServer::click(p.button, 100);
        std::this_thread::sleep_for(1500ms);
    }
    std::this_thread::sleep_until(began + 10s);
    const auto sent_stop = std::chrono::steady_clock::now();
    send_stop_request(handle);
    auto stopped = wait_event(handle);
    const auto got_stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    const StopInfo& info = *stopped->info;
    EXPECT_EQ(info.folder, take.path);
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    // From the first frame to the stop's start: within what this test saw of the two, however
    // busy the machine.
    auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(info.duration_secs, secs(sent_stop - began));
    EXPECT_LE(info.duration_secs, secs(got_stopped - sent_start));
    EXPECT_EQ(info.trim_start_secs, 0.0);
    EXPECT_EQ(info.trim_end_secs, info.duration_secs);
    EXPECT_FALSE(info.sound_offset_secs.has_value());
    EXPECT_FALSE(info.compact);

    fs::path movie = take.path / "screen.mov";
    EXPECT_EQ(probe(movie, "stream=codec_name,width,height", "v"), "h264\n1920\n1080\n");
    EXPECT_EQ(probe(movie, "stream=r_frame_rate", "v"), "60/1\n");
    EXPECT_EQ(probe(movie, "stream=codec_name,channels", "a"), "aac\n2\n");
    // Frames are stamped from their capture time, so the picture lasts at least as long as its
    // frames at 60 a second (longer where a busy machine missed some, which the benchmark
    // counts), and it runs from the first frame to about the stop.
    const double frames = std::stod(desktop::run("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v",
                                                             "-show_entries", "stream=nb_read_packets", "-of",
                                                             "csv=p=0", movie.string()}));
    Heard heard = listen(movie);
    EXPECT_GE(heard.video_secs + 0.001, frames / 60.0) << heard;
    EXPECT_GT(heard.video_secs, info.duration_secs - 1.0) << heard;
    EXPECT_LE(heard.video_secs, secs(got_stopped - sent_start)) << heard;
    // The tone is heard the whole way through, and the sound ends with the picture.
    EXPECT_LT(heard.silent_share(), 0.02) << heard;
    EXPECT_NEAR(heard.sound_secs, heard.video_secs, 1.0 / 60 + 1024.0 / 48000) << heard;

    auto text = base::read_file(take.path / "events.json");
    ASSERT_TRUE(text.has_value());
    auto log = vesperlark::core::parse_events(*text);
    ASSERT_TRUE(log.has_value()) << log.error().message;
    ASSERT_EQ(log->clicks.size(), 3u) << *text;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(log->clicks[i].x, presses[i].x / 1920.0, 0.001);
        EXPECT_NEAR(log->clicks[i].y, presses[i].y / 1080.0, 0.001);
        EXPECT_EQ(log->clicks[i].button,
                  presses[i].button == 1 ? vesperlark::core::Button::Left : vesperlark::core::Button::Right);
        EXPECT_GT(log->clicks[i].t, 0.9);
        EXPECT_LT(log->clicks[i].t, info.duration_secs);
        if (i) {
            EXPECT_GT(log->clicks[i].t, log->clicks[i - 1].t);
        }
    }
    ASSERT_FALSE(log->cursor.empty());
    EXPECT_EQ(log->cursor.front().t, 0.0);
    EXPECT_NEAR(log->cursor.front().x, 0.5, 0.001);
    EXPECT_NEAR(log->cursor.back().x, 96 / 1920.0, 0.001);
    for (size_t i = 1; i < log->cursor.size(); ++i) EXPECT_GE(log->cursor[i].t, log->cursor[i - 1].t);

    // Idle again: a later stop does nothing.
    send_stop_request(handle);
    expect_nothing_more(handle);
}

TEST(CaptureWorker, EverySoundIsKeptWhateverSizeOfBuffersTheSourceHandsOver) {
    desktop::XServer x(640, 480);
    struct Case {
        desktop::SoundInput input;
        const char* name;
    } cases[] = {
        {desktop::SoundInput::PipeBursts, "a pipe source fed a fifth of a second at once"},
        {desktop::SoundInput::Sine, "module-sine-source"},
        {desktop::SoundInput::PipeSteady, "a pipe source fed every 10 ms"},
    };
    for (const Case& c : cases) {
        desktop::SoundServer sound(c.input, 48000);
        desktop::TempDir take;
        CaptureHandle handle = spawn_capture_worker();
        auto stopped = record(handle, take.path, display_options(30, true), 6s);
        ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << c.name << ": " << describe(stopped);
        Heard heard = listen(take.path / "screen.mov");
        EXPECT_LT(heard.silent_share(), 0.02) << c.name << ": " << heard;
        // The sound ends with the picture (which a busy machine may have cut short).
        EXPECT_NEAR(heard.sound_secs, heard.video_secs, 1.0 / 30 + 1024.0 / 48000) << c.name << ": " << heard;
        EXPECT_GT(heard.sound_secs, 2.0) << c.name << ": " << heard;
    }
}

// Where each stretch of sound begins after a silence (silencedetect's silence ends), and where
// the track falls silent for good (none when it never does).
struct Sounds {
    std::vector<double> starts;
    std::optional<double> silent_from;
};

Sounds sounds_heard(const fs::path& movie) {
    Sounds sounds;
    const double length = probe_number(movie, "stream=duration", "a");
    std::optional<double> open;
    auto detected = base::run({.program = "ffmpeg",
                               .arguments = {"-v", "info", "-nostats", "-i", movie.string(), "-map", "0:a", "-af",
                                             "silencedetect=noise=-40dB:duration=0.1", "-f", "null", "-"}});
    if (!detected) {
        ADD_FAILURE() << detected.error().message;
        return sounds;
    }
    const std::string& log = detected->errors;
    for (size_t at = 0; (at = log.find("silence_", at)) != std::string::npos; ++at) {
        if (log.compare(at, 15, "silence_start: ") == 0) open = std::atof(log.c_str() + at + 15);
        else if (log.compare(at, 13, "silence_end: ") == 0) {
            double end = std::atof(log.c_str() + at + 13);
            // A silence that lasts to the end of the track is told as ending there.
            if (end < length - 0.05) sounds.starts.push_back(end);
            else sounds.silent_from = open;
            open.reset();
        }
    }
    if (open) sounds.silent_from = open;
    return sounds;
}

// Waits for an event of one kind, up to `limit`; any other is a failure.
std::optional<CaptureEvent> wait_for(const CaptureHandle& handle, CaptureEvent::Kind kind,
                                     std::chrono::milliseconds limit = patience) {
    auto event = wait_event(handle, limit);
    if (!event || event->kind != kind) {
        ADD_FAILURE() << "got " << describe(event);
        return std::nullopt;
    }
    return event;
}

TEST(CaptureWorker, AMicrophoneThatGoesAwayLeavesSilenceAndIsSaidOnce) {
    desktop::XServer x(640, 480);
    desktop::SoundServer sound(desktop::SoundInput::PipeSteady, 48000);
    // The speakers' monitor plays a tone: had the stream moved there, the take would hear it.
    sound.play_into_the_output();
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(30, true));
    ASSERT_TRUE(wait_for(handle, CaptureEvent::Kind::FirstFrame));
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const auto unplugged = std::chrono::steady_clock::now();
    sound.unplug_the_microphone();
    auto stopped_mic = wait_for(handle, CaptureEvent::Kind::MicrophoneStopped);
    ASSERT_TRUE(stopped_mic);
    const auto told = std::chrono::steady_clock::now();
    auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(stopped_mic->secs, secs(unplugged - began) - 0.01);
    EXPECT_LE(stopped_mic->secs, secs(told - began) + 0.5);
    // The picture goes on.
    std::this_thread::sleep_for(2s);
    send_stop_request(handle);
    auto stopped = wait_for(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->info->microphone_stopped_secs, stopped_mic->secs);

    fs::path movie = take.path / "screen.mov";
    Heard heard = listen(movie);
    // Lengths agree within a frame and a packet of sound.
    EXPECT_NEAR(heard.sound_secs, heard.video_secs, 1.0 / 30 + 1024.0 / 48000) << heard;
    EXPECT_GT(heard.video_secs, stopped_mic->secs + 1.5) << heard;
    // The tone until about where the microphone went, then silence to the end.
    Sounds sounds = sounds_heard(movie);
    ASSERT_TRUE(sounds.silent_from.has_value()) << heard;
    EXPECT_NEAR(*sounds.silent_from, stopped_mic->secs, 0.3) << heard;
    EXPECT_NEAR(heard.silent_secs, heard.sound_secs - *sounds.silent_from, 0.1) << heard;
    // Once: nothing more comes.
    expect_nothing_more(handle);
}

TEST(CaptureWorker, ABacklogHandedOverFasterThanRealTimeIsPlacedByTime) {
    desktop::XServer x(640, 480);
    desktop::SoundServer sound(desktop::SoundInput::PipeClicksStalled, 48000);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(30, true));
    ASSERT_TRUE(wait_for(handle, CaptureEvent::Kind::FirstFrame));
    // Until the backlog has caught up, and two more clicks after it.
    ASSERT_TRUE(base::testing::eventually([&] { return sound.caught_up(); }, patience));
    std::this_thread::sleep_for(2500ms);
    send_stop_request(handle);
    auto stopped = wait_for(handle, CaptureEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->info->microphone_stopped_secs.has_value());

    fs::path movie = take.path / "screen.mov";
    Heard heard = listen(movie);
    EXPECT_NEAR(heard.sound_secs, heard.video_secs, 1.0 / 30 + 1024.0 / 48000) << heard;
    Sounds sounds = sounds_heard(movie);
    ASSERT_GE(sounds.starts.size(), 8u) << heard;
    for (size_t i = 1; i < sounds.starts.size(); ++i)
        EXPECT_NEAR(sounds.starts[i] - sounds.starts[i - 1], 1.0, 1.0 / 30) << "click " << i << ", " << heard;
}

TEST(CaptureWorker, FramesTheComputerWasTooBusyForAreCounted) {
    desktop::XServer x(3840, 2160);
    Painter painter("noise");
    // One core for the whole of the recorder: a 4K picture at 60 a second can't keep up.
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    auto stopped = record(handle, take.path, display_options(60, false), 3s);
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    const StopInfo& info = *stopped->info;
    // Every tick of the take's length is a frame it has room for (and those the capture still
    // took while the stop was under way).
    EXPECT_GE(double(info.frames), info.duration_secs * 60 - 1);
    EXPECT_GE(double(info.frames), picture_end(take.path / "screen.mov") * 60 - 1);
    EXPECT_GT(info.frames_dropped * 100, info.frames);
    const double packets = std::stod(desktop::run(
        "ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v", "-show_entries", "stream=nb_read_packets",
                    "-of", "csv=p=0", (take.path / "screen.mov").string()}));
    EXPECT_EQ(uint64_t(packets), info.frames - info.frames_dropped);
}

TEST(CaptureWorker, StopBeforeTheFirstFrame) {
    desktop::XServer x(640, 480);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    // At one frame a second the first frame comes a second after the start.
    send_start_request(handle, take.path, display_options(1, false));
    send_stop_request(handle);
    auto event = wait_event(handle);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(event->error, "The recording never started (no frame arrived)");
    EXPECT_TRUE(event->never_started);
    EXPECT_FALSE(event->info.has_value());
    EXPECT_FALSE(wait_event(handle, 1500ms).has_value());  // and no FirstFrame after it
    EXPECT_TRUE(fs::is_empty(take.path)) << "what the recording made is gone";
}

TEST(CaptureWorker, OnlyAWholeDisplayIsRecorded) {
    desktop::XServer x(640, 480);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    for (auto target : {CaptureTarget::window(7), CaptureTarget::area_of({10, 10, 200, 100})}) {
        send_start_request(handle, take.path, {.source = target});
        auto event = wait_event(handle);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->kind, CaptureEvent::Kind::Failed);
        EXPECT_EQ(event->error, "Recording a window or an area of the screen is only on macOS for now.");
    }
    EXPECT_TRUE(fs::is_empty(take.path));
    // The worker is ready for the next start.
    auto stopped = record(handle, take.path, display_options(30, false), 500ms);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->kind, CaptureEvent::Kind::Stopped) << describe(stopped);
}

TEST(CaptureWorker, ASecondStartWhileRecordingAndAStopWhileIdleAreIgnored) {
    desktop::XServer x(640, 480);
    desktop::TempDir take;
    desktop::TempDir other;
    CaptureHandle handle = spawn_capture_worker();
    send_stop_request_trimmed(handle);
    send_start_request(handle, take.path, display_options(30, false));
    send_start_request(handle, other.path, display_options(30, false));
    auto first = wait_event(handle);
    ASSERT_TRUE(first && first->kind == CaptureEvent::Kind::FirstFrame) << describe(first);
    std::this_thread::sleep_for(300ms);
    send_stop_request(handle);
    auto stopped = wait_event(handle);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    expect_nothing_more(handle);
    EXPECT_TRUE(fs::exists(take.path / "screen.mov"));
    EXPECT_TRUE(fs::is_empty(other.path));
}

TEST(CaptureWorker, ZeroFramesASecondRecordsOne) {
    desktop::XServer x(640, 480);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    auto stopped = record(handle, take.path, display_options(0, false), 2500ms);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    fs::path movie = take.path / "screen.mov";
    EXPECT_EQ(probe(movie, "stream=r_frame_rate", "v"), "1/1\n");
    std::string frames = desktop::run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v",
                                                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                  movie.string()});
    EXPECT_GE(std::stoi(frames), 2);
    EXPECT_LE(std::stoi(frames), 4);
}

TEST(CaptureWorker, AnOddDisplayUnderThePointerIsEncodedEven) {
    desktop::XServer x(2561, 721);
    desktop::run("xrandr", {"--setmonitor", "left", "1280/320x721/180+0+0", "screen"});
    desktop::run("xrandr", {"--setmonitor", "right", "1281/320x721/180+1280+0", "none"});
    desktop::XServer::move_pointer(1500, 300);  // on the right-hand display
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(30, false));
    auto first = wait_event(handle);
    ASSERT_TRUE(first && first->kind == CaptureEvent::Kind::FirstFrame) << describe(first);
    // Moving to the other display later changes nothing of what is recorded.
    desktop::XServer::move_pointer(200, 300);
    std::this_thread::sleep_for(300ms);
    desktop::XServer::move_pointer(2560, 720);
    std::this_thread::sleep_for(300ms);
    send_stop_request(handle);
    auto stopped = wait_event(handle);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    EXPECT_EQ(stopped->info->width, 1280u);
    EXPECT_EQ(stopped->info->height, 720u);
    EXPECT_EQ(probe(take.path / "screen.mov", "stream=width,height", "v"), "1280\n720\n");
    EXPECT_EQ(probe(take.path / "screen.mov", "stream=codec_type"), "video\n");  // no microphone asked
    auto log = vesperlark::core::load_events(take.path / "events.json");
    ASSERT_GE(log.cursor.size(), 3u);
    EXPECT_FLOAT_EQ(log.cursor.front().x, float(220.0 / 1281));  // 1500 on the display from 1280
    EXPECT_LT(log.cursor[1].x, 0.0f);                             // on the other display
    EXPECT_FLOAT_EQ(log.cursor.back().x, float(1280.0 / 1281));   // the last pixel, by the real width
    EXPECT_FLOAT_EQ(log.cursor.back().y, float(720.0 / 721));
}

TEST(CaptureWorker, AMicrophoneAskedForButMissingGivesNoSoundTrack) {
    desktop::XServer x(640, 480);
    desktop::SoundServer sound(false);  // only the output's monitor
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    auto stopped = record(handle, take.path, display_options(30, true), 500ms);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    EXPECT_EQ(probe(take.path / "screen.mov", "stream=codec_type"), "video\n");
}

TEST(CaptureWorker, AMicrophoneAt44100RecordsAt44100) {
    desktop::XServer x(640, 480);
    desktop::SoundServer sound(true, 44100);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    auto stopped = record(handle, take.path, display_options(30, true), 1s);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    EXPECT_EQ(probe(take.path / "screen.mov", "stream=codec_name,sample_rate", "a"), "aac\n44100\n");
}

TEST(CaptureWorker, HevcWhenAsked) {
    desktop::XServer x(640, 480);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    CaptureOptions options = display_options(30, false);
    options.hevc = true;
    auto stopped = record(handle, take.path, options, 500ms);
    ASSERT_TRUE(stopped && stopped->kind == CaptureEvent::Kind::Stopped) << describe(stopped);
    EXPECT_EQ(probe(take.path / "screen.mov", "stream=codec_name", "v"), "hevc\n");
}

TEST(CaptureWorker, AStartThatFailsAtTheCaptureLeavesNothingRunning) {
    desktop::XServer x(640, 480, 16);  // a 16-bit screen can't be read as BGRA
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(60, false));
    auto event = wait_event(handle);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(event->error, "The X display's pixel format isn't 32-bit BGRA");
    expect_nothing_more(handle);
    EXPECT_TRUE(fs::is_empty(take.path));
    send_stop_request(handle);  // nothing runs, so nothing comes
    expect_nothing_more(handle);
}

TEST(CaptureWorker, AStartWithoutADisplayFailsAndLeavesNoMarkOfARecording) {
    setenv("DISPLAY", ":9999", 1);
    desktop::TempDir take;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(60, false));
    auto event = wait_event(handle);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(event->error, "Can't read the monitor's size");
    // No ".recording" is left to make the folder look like a recording that was cut off.
    EXPECT_TRUE(fs::is_empty(take.path));
}

// Frames of the file's picture that decode.
size_t decodable_frames(const fs::path& movie) {
    auto decoded = base::run({.program = "ffmpeg",
                              .arguments = {"-v", "error", "-i", movie.string(), "-map", "0:v", "-f", "framemd5", "-"}});
    if (!decoded) return 0;
    size_t frames = 0;
    for (size_t at = 0; (at = decoded->output.find("\n0,", at)) != std::string::npos; ++at) ++frames;
    return frames;
}

// The take a recording that ended on its own left: a file that plays and its pointer trail.
void expect_kept_take(const CaptureEvent& event, const fs::path& folder, size_t at_least_frames) {
    ASSERT_TRUE(event.info.has_value()) << "no take was kept";
    EXPECT_EQ(event.info->folder, folder);
    EXPECT_GT(event.info->duration_secs, 0.5);
    EXPECT_FALSE(event.never_started);
    EXPECT_GE(decodable_frames(folder / "screen.mov"), at_least_frames);
    auto text = base::read_file(folder / "events.json");
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(vesperlark::core::parse_events(*text).has_value()) << *text;
}

TEST(CaptureWorker, AFailedWriteEndsTheRecordingAtOnceAndKeepsWhatWasWritten) {
    desktop::XServer x(1280, 720);
    Painter painter("scroll");
    desktop::TempDir take;
    fs::path movie = take.path / "screen.mov";
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take.path, display_options(60, false));
    auto first = wait_event(handle);
    ASSERT_TRUE(first && first->kind == CaptureEvent::Kind::FirstFrame) << describe(first);
    // Once the first fragment is on disk (the header alone is about a kilobyte; a fragment is
    // written in one go when it is cut, a second of recording before the next), the file can't
    // grow any more: the next fragment can't be written.
    std::error_code ec;
    uintmax_t written = 0;
    auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        uintmax_t size = fs::file_size(movie, ec);
        if (!ec && size > 20'000 && size == written) break;
        written = ec ? 0 : size;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(written, 20'000u);
    // However few frames a busy machine captured in that second, they are what must stay.
    const size_t on_disk = decodable_frames(movie);
    ASSERT_GT(on_disk, 0u);
    rlimit full = old;
    full.rlim_cur = written + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // No stop is sent: the failed write ends the recording by itself.
    auto ended = wait_event(handle);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(ended->error, "Writing screen.mov: File too large");
    expect_kept_take(*ended, take.path, on_disk);
    send_stop_request(handle);  // nothing runs any more
    expect_nothing_more(handle);
}

TEST(CaptureWorker, ANearlyFullDiskEndsTheRecordingAndAFullOneRefusesTheStart) {
    desktop::SmallDisk disk(48);
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    desktop::XServer x(1280, 720);
    Painter painter("noise");
    fs::path take = disk.path / "take";
    fs::create_directory(take);
    // A megabyte and a half above the margin: a few seconds of a changing picture.
    disk.fill_until(free_space_margin + 1'500'000);
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, take, display_options(60, false));
    auto first = wait_event(handle);
    ASSERT_TRUE(first && first->kind == CaptureEvent::Kind::FirstFrame) << describe(first);
    auto ended = wait_event(handle);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(ended->error, disk_full_text);
    expect_kept_take(*ended, take, 30);
    auto left = free_space(disk.path);
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(*left, free_space_margin / 2);  // the recording ended before the disk was spent

    // Under the margin now: a start is refused before anything is written.
    fs::path next = disk.path / "next";
    fs::create_directory(next);
    send_start_request(handle, next, display_options(60, false));
    auto refused = wait_event(handle);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, CaptureEvent::Kind::Failed);
    EXPECT_EQ(refused->error,
              "There is too little free space to record: the disk holding the takes has less than 32 MB free.");
    EXPECT_TRUE(fs::is_empty(next));
}

TEST(CaptureWorker, AfterTheWorkerIsGoneRequestsAreDroppedAndNothingComes) {
    auto commands = base::make_channel<CaptureCommand>();
    commands->close();  // nobody receives any more
    CaptureHandle handle{base::Sender<CaptureCommand>(commands), base::make_channel<CaptureEvent>()};
    send_start_request(handle, "/tmp", display_options());
    send_stop_request(handle);
    send_stop_request_trimmed(handle);
    EXPECT_FALSE(poll_capture_event(handle).has_value());
    EXPECT_FALSE(poll_capture_event(CaptureHandle{}).has_value());
}

TEST(CaptureWorker, CursorPosition) {
    desktop::XServer x(800, 600);
    desktop::XServer::move_pointer(12, 34);
    EXPECT_EQ(cursor_position(), (std::pair<double, double>{12, 34}));
    setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(cursor_position().has_value());
}

TEST(Encoding, VideoBitrate) {
    struct Case {
        uint32_t w, h, fps;
        int64_t bits;
    } cases[] = {{3840, 2160, 60, 19'906'560}, {1280, 720, 60, 2'211'840}, {640, 480, 30, 2'000'000},
                 {7680, 4320, 60, 40'000'000}, {1920, 1080, 60, 4'976'640}, {1920, 1080, 1, 2'000'000}};
    for (const auto& c : cases) EXPECT_EQ(video_bitrate(c.w, c.h, c.fps), c.bits) << c.w << "x" << c.h;
}
