// What the window says as a take is saved, for what the capture reports about it: the driver on
// the headless page, with the capture's events sent by the test as the capture worker sends
// them. (A desktop that draws the pointer in gives no stream to record here; what the capture
// reports for it is all the window knows of it.)

#include <gtest/gtest.h>

#include "app/recording/session.hpp"
#include "app/recording/tests/support.hpp"
#include "appdata/settings_store.hpp"
#include "ui/runtime.hpp"

using namespace vesperlark::recording;
using namespace recording_test;
namespace capture = vesperlark::capture;

namespace {

struct DriverProps {
    std::shared_ptr<SessionContext> context;
    bool operator==(const DriverProps& o) const { return context == o.context; }
};

ui::Element DriverRoot(const DriverProps& props) {
    ui::use_task([context = props.context] { return RecordingSession(*context); });
    return ui::el("div")("window");
}

struct Notices {
    Home home;
    base::ChannelPtr<capture::CaptureCommand> commands = base::make_channel<capture::CaptureCommand>();
    base::ChannelPtr<capture::CaptureEvent> events = base::make_channel<capture::CaptureEvent>();
    base::ChannelPtr<CompactionMessage> compaction = base::make_channel<CompactionMessage>();
    base::ChannelPtr<AreaMessage> areas = base::make_channel<AreaMessage>();
    RecorderSignals view = make_signals();
    std::unique_ptr<ui::Headless> page;
    int takes = 0;

    Notices() {
        // Not a Wayland session: the clicks' sentence stays out of these.
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        auto context = std::make_shared<SessionContext>(SessionContext{
            .view = view,
            .capture = {base::Sender<capture::CaptureCommand>(commands), events},
            .compaction_sender = base::Sender<CompactionMessage>(compaction),
            .compaction = compaction,
            .areas = areas,
            .world = std::make_shared<Surroundings>()});
        page = std::make_unique<ui::Headless>(ui::component(DriverRoot, DriverProps{context}));
        page->settle();
    }

    // A take of an assistant's that the capture ends with `info`'s flags; the stop notice the
    // window shows then, and who the assistant is told stopped it.
    std::pair<std::string, std::string> take(bool pointer_drawn, bool sharing_ended) {
        fs::path folder = home.library / ("take " + std::to_string(++takes));
        fs::create_directories(folder);
        EXPECT_TRUE(base::write_file(folder / "events.json", R"({"cursor":[],"clicks":[]})"));
        view.stop_notice.set(std::nullopt);
        view.remote.update([&](RemoteStatus& s) { s.current = RemoteRecording{.recording_id = folder.filename().string(), .folder = folder}; });
        view.recorder.set(Recording{Clock::now()});
        events->send(capture::CaptureEvent::stopped(capture::StopInfo{.folder = folder,
                                                                      .duration_secs = 2,
                                                                      .width = 1920,
                                                                      .height = 1080,
                                                                      .frames = 60,
                                                                      .sharing_ended = sharing_ended,
                                                                      .pointer_drawn = pointer_drawn}));
        EXPECT_TRUE(run_until(*page, [&] { return std::holds_alternative<Idle>(view.recorder.peek()); }));
        std::string stopped_by;
        if (const auto& last = view.remote.peek().last_recording; last && last->outcome)
            if (const std::string* by = last->outcome->string_at("stopped_by")) stopped_by = *by;
        return {view.stop_notice.peek().value_or(""), stopped_by};
    }
};

bool says(const std::string& notice, std::string_view sentence) { return notice.find(sentence) != std::string::npos; }

}  // namespace

TEST(TakeNotices, ThePointerDrawnInIsSaidOnceAndAScreenNoLongerSharedEveryTime) {
    Notices n;
    struct Case {
        bool pointer_drawn, sharing_ended;
        bool says_pointer, says_sharing;
        std::string_view stopped_by;
    };
    const Case cases[] = {
        {false, false, false, false, "the client"},
        // Said at the first such take, and remembered past this window.
        {true, false, true, false, "the client"},
        {true, false, false, false, "the client"},
        {false, true, false, true, stopped_by_sharing},
        {true, true, false, true, stopped_by_sharing},
    };
    for (const Case& c : cases) {
        auto [notice, stopped_by] = n.take(c.pointer_drawn, c.sharing_ended);
        EXPECT_EQ(says(notice, pointer_drawn_text), c.says_pointer) << notice;
        EXPECT_EQ(says(notice, sharing_ended_text), c.says_sharing) << notice;
        EXPECT_EQ(stopped_by, c.stopped_by);
    }
    EXPECT_TRUE(vesperlark::appdata::load_settings().pointer_drawn_told);
}
