// Every file read at start or on a timer, with a FIFO in its place: each reader ends at once as
// when the file is missing, rather than waiting for a writer that never comes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "app/shell/loopback.hpp"
#include "app/shell/tests/test_support.hpp"
#include "appdata/settings_store.hpp"
#include "shellworks/handoff.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/notice.hpp"

namespace vesperlark::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FifoReaders, EveryReaderEndsAtOnceOnAFifo) {
    testing::TempHome home;
    fs::path config = home.home.config;

    struct Case {
        const char* what;
        fs::path path;
        std::function<bool()> read_as_missing;  // true when the reader gave what a missing file gives
    } cases[] = {
        {"services.json", config / "quorvane" / "services.json",
         [&] {
             shellworks::KitSettings defaults;
             auto read = shellworks::read_services_settings(defaults, config / "quorvane" / "services.json", {});
             return read.kit.gateway_url == defaults.gateway_url && read.problems.size() == 1 &&
                    read.problems[0].starts_with("Couldn't read ");
         }},
        {"settings.json", home.data / "settings.json",
         [] { return appdata::load_settings().allow_mcp_recording == core::Settings{}.allow_mcp_recording; }},
        {"the open hand-over", config / "quorvane" / "handoff" / "vesperlark-open.json",
         [] { return !shellworks::take_handoff("vesperlark", "open").has_value(); }},
        {"dismissed-notices.json", home.data_home / "quorvane" / "dismissed-notices.json",
         [] { return shellworks::dismissed_notice_ids().empty(); }},
        {"instance.port", home.data / "instance.port", [&] { return !read_port_file(home.data).has_value(); }},
        {"instance.token", home.data / "instance.token", [&] { return !read_token_file(home.data).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.path.parent_path());
        ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        auto reading = std::async(std::launch::async, c.read_as_missing);
        // A reader that waits for a writer is released by one, so that the test fails rather than hangs.
        if (reading.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the reader waited on the FIFO";
            int unblock = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            reading.wait();
            if (unblock >= 0) ::close(unblock);
            continue;
        }
        EXPECT_TRUE(reading.get());
        fs::remove(c.path);
    }
}

}  // namespace
}  // namespace vesperlark::shell
