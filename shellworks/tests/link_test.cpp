/*
 * Checks which texts count as a web link and how such a link reaches a desktop handler. The table
 * test calls is_safe_link alone; the others run in a temporary folder whose bin directory can hold
 * shell scripts posing as xdg-open and gio. The scripts write what they received to the file named
 * by LINK_RECORD, and the test reads that file to learn which one ran and with what. PATH is
 * narrowed to that bin directory before a link is opened, so no real handler of the machine is
 * started.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.hpp"
#include "shellworks/link.hpp"

// White space around a link is trimmed, Unicode spaces included, while the same characters inside
// it refuse the link. The row with a NUL gives its length, 24, as 20 characters of address, the
// NUL and three more: a view built without a length would end at the NUL and look like a good
// link.
TEST(SafeLink, WhichTextsPass) {
    struct Case {
        std::string_view text;
        bool safe;
    } cases[] = {
        {"https://example.com/page", true},
        {"HTTPS://Example.com/Page", true},
        {"HtTp://example.com", true},
        {"http://", true},
        {"http:/", false},
        {"https:/", false},
        {"  https://example.com/  ", true},
        {"\t\nhttps://example.com/\u3000", true},
        {"https://example.com/?a=1&b=%20c#frag", true},
        {"https://example.com/{x}\\y~!@$*()", true},
        {"https://exämple.com/ü", true},
        {"https://example.com/a b", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\u00a0b", false},
        {"https://example.com/a\u2028b", false},
        {"https://example.com/a\u3000b", false},
        {"https://example.com/a\u0085b", false},
        {"https://example.com/a\"b", false},
        {"https://example.com/a'b", false},
        {"https://example.com/a`b", false},
        {"https://example.com/a|b", false},
        {"https://example.com/a^b", false},
        {"https://example.com/a<b", false},
        {"https://example.com/a>b", false},
        {"file:///etc/passwd", false},
        {"mailto:someone@example.com", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"--help https://x", false},
        {"", false},
        {"http", false},
        {std::string_view("https://example.com/\0--x", 24), false},
        {"https://example.com/\xff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shellworks::is_safe_link(c.text), c.safe) << c.text;
}

namespace {

// A folder on PATH with stand-in handlers that record the arguments they were given.
class LinkHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a string it may change.
        std::string templ = (std::filesystem::temp_directory_path() / "vl-link-XXXXXX").string();
        dir = ::mkdtemp(templ.data());
        ::setenv("LINK_RECORD", (dir / "record").c_str(), 1);
        // The value is copied because a later setenv may invalidate the pointer getenv returned; a
        // null pointer must not reach std::string.
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The script runs with the narrowed PATH too, so it uses shell built-ins and names mv by its
    // full path.
    void stand_in(const std::string& name) {
        std::filesystem::path script = dir / "bin" / name;
        std::filesystem::create_directories(script.parent_path());
        // One argument a line, then an end mark, written whole by one rename.
        ASSERT_TRUE(base::write_file(script, "#!/bin/sh\n{ echo \"" + name +
                                                 "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } "
                                                 "> \"$LINK_RECORD.tmp\" && /bin/mv \"$LINK_RECORD.tmp\" \"$LINK_RECORD\"\n"));
        ::chmod(script.c_str(), 0755);
    }
    void only_stand_ins_on_path() { ::setenv("PATH", (dir / "bin").c_str(), 1); }

    // Polls because open_link may return before the handler has written: 400 rounds of 25 ms give
    // about ten seconds. The empty text after that fails the caller's comparison.
    std::string wait_for_record() {
        for (int i = 0; i < 400; ++i) {
            if (auto text = base::read_file(dir / "record")) return *text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    std::filesystem::path dir;
    std::string saved_path;
};

}  // namespace

// Both handlers exist, so the first recorded line shows that xdg-open is preferred. The $(id) and
// the semicolon arrive unchanged, which they would not if a shell had read the link.
TEST_F(LinkHandlers, OpeningHandsTheTrimmedLinkToXdgOpenAsOneArgument) {
    stand_in("xdg-open");
    stand_in("gio");
    only_stand_ins_on_path();
    EXPECT_FALSE(shellworks::open_link("javascript:alert(1)"));
    EXPECT_FALSE(shellworks::open_link("https://example.com/a b"));
    EXPECT_TRUE(shellworks::open_link("  HTTPS://Example.com/a?x=1&y=$(id);z  \n"));
    EXPECT_EQ(wait_for_record(), "xdg-open\nHTTPS://Example.com/a?x=1&y=$(id);z\nend\n");
}

TEST_F(LinkHandlers, WithoutXdgOpenGioOpensIt) {
    stand_in("gio");
    only_stand_ins_on_path();
    EXPECT_TRUE(shellworks::open_link("http://127.0.0.1:9/x"));
    EXPECT_EQ(wait_for_record(), "gio\nopen\nhttp://127.0.0.1:9/x\nend\n");
}

TEST_F(LinkHandlers, WithoutAnyHandlerNothingHappensAndNothingFails) {
    only_stand_ins_on_path();
    // Nothing to start: it returns at once, quietly.
    shellworks::run_url_handler("https://example.com/");
    EXPECT_FALSE(std::filesystem::exists(dir / "record"));
}

TEST_F(LinkHandlers, TheHandlerWritesNothingIntoOurStandardOutput) {
    std::filesystem::path script = dir / "bin" / "xdg-open";
    std::filesystem::create_directories(script.parent_path());
    // With nothing on standard input, read fails at once and leaves line empty, hence the expected
    // "in:". The test reads the record without polling, so it relies on run_url_handler returning
    // after the script has finished.
    ASSERT_TRUE(base::write_file(script, "#!/bin/sh\necho noise\nread line; echo \"in:$line\" > \"$LINK_RECORD\"\n"));
    ::chmod(script.c_str(), 0755);
    only_stand_ins_on_path();
    testing::internal::CaptureStdout();
    shellworks::run_url_handler("https://example.com/");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Its standard input is empty.
    EXPECT_EQ(base::read_file(dir / "record").value_or(""), "in:\n");
}
