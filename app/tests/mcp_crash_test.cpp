// `vesperlark mcp` killed half way through its work (kill -9, as a crash ends it): what it left
// is never listed as a take, and the next start sweeps it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/store/library.hpp"
#include "base/process.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;
using namespace std::chrono_literals;

namespace {

std::optional<fs::path> staging_folder(const fs::path& library) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library, ec))
        if (entry.path().filename().string().starts_with(".importing-")) return entry.path();
    return std::nullopt;
}

}  // namespace

TEST(McpCrash, AnImportKilledMidCopyLeavesNoTakeAndTheNextStartSweepsIt) {
    Library lib;
    // A real video with a long tail: ffmpeg reads its header, and the copy takes a while.
    fs::path source = lib.root() / "long import.mov";
    fs::copy_file(Library::recording(), source);
    {
        std::ofstream tail(source, std::ios::app | std::ios::binary);
        std::string block(1 << 20, 'v');
        for (int i = 0; i < 400; ++i) tail.write(block.data(), std::streamsize(block.size()));
    }
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"import_video",)"
                                R"("arguments":{"file":")" + source.string() + R"("}}})" "\n";
    auto server = base::Process::spawn({.program = VESPERLARK_BIN,
                                        .arguments = {"mcp"},
                                        .input = base::Stdio::Pipe,
                                        .output = base::Stdio::Pipe,
                                        .errors = base::Stdio::Null});
    ASSERT_TRUE(server) << server.error().message;
    ASSERT_EQ(::write(server->input_fd(), request.data(), request.size()), ssize_t(request.size()));

    // The state: the import is being put together. Stopped there, then killed.
    std::optional<fs::path> staging;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!(staging = staging_folder(lib.folder())) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    if (!staging) {
        server->kill(SIGKILL);
        FAIL() << "the import was never staged";
    }
    server->kill(SIGSTOP);
    const bool taken_in = fs::exists(lib.take("long import"));
    server->kill(SIGKILL);
    (void)server->wait();
    ASSERT_FALSE(taken_in) << "the import finished before it could be stopped";

    EXPECT_TRUE(store::scan_takes().empty());
    EXPECT_EQ(call("list_takes", "{}"), R"({"library":")" + lib.folder().string() + R"(","takes":[]})");
    // The next start of the program sweeps the half-made import.
    auto next = base::run({.program = VESPERLARK_BIN, .arguments = {"mcp"}, .input = ""});
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(*staging));
}
