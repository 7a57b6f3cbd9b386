/*
 * Runs the file functions against real files and compares contents, permission bits, folder
 * entries and exact error texts; short tests of Unicode text, digests and tokens stand among them.
 * Most of the file tests build a folder named after the process id and clear it first, so that
 * leftovers of an earlier run can't upset the entry counts. Several tests count those entries to
 * find temporaries left behind. Cases that need a mount or a second owner are skipped without
 * root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "base/tests/support/small_tmpfs.hpp"

namespace fs = std::filesystem;

// Checks one replacement in quiet first, then many at once: four threads replace the target while
// a fifth keeps reading it.
TEST(File, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    fs::path dir = fs::path(testing::TempDir()) / ("atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path target = dir / "project.json";
    ASSERT_TRUE(base::write_file_atomic(target, "first"));
    ::chmod(target.c_str(), 0600);
    // The second write must take over the 0600 set just before, although the content goes into a
    // new file that replaces the old one.
    ASSERT_TRUE(base::write_file_atomic(target, "second"));
    EXPECT_EQ(*base::read_file(target), "second");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // One entry is the target itself; a temporary left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Readers beside many writers only ever see one whole text.
    std::atomic<bool> stop{false};
    // Counted in the reader's thread and checked after the join, since the test goes on to its end
    // either way.
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            auto t = base::read_file(target);
            // The two texts differ in letter and length, so a cut or mixed one equals neither:
            // 1000 times 'b' would be half of the second. "second" stays valid until the first
            // writer is through.
            if (t && *t != std::string(1000, 'a') && *t != std::string(2000, 'b') && *t != "second") ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            // Odd threads write the short text and even ones the long, 400 replacements in all.
            for (int k = 0; k < 100; ++k)
                (void)base::write_file_atomic(target, i % 2 ? std::string(1000, 'a') : std::string(2000, 'b'));
        });
    for (auto& w : writers) w.join();
    // Set after the writers are joined, so the reader watches all the replacements; without it the
    // reader's loop would not end.
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The private form differs from write_file_atomic in the mode: it sets owner read and write
// whatever the old file had, where the other keeps the old mode.
TEST(File, PrivateAtomicWriteIsOwnerOnlyAndReplacesALink) {
    fs::path dir = fs::path(testing::TempDir()) / ("private-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path target = dir / "instance.token";
    fs::path elsewhere = dir / "elsewhere";
    ASSERT_TRUE(base::write_file(elsewhere, "keep"));
    ::chmod(elsewhere.c_str(), 0644);
    // A write that followed this link would put the secret into a file that everybody can read,
    // and would destroy its content.
    fs::create_symlink(elsewhere, target);

    ASSERT_TRUE(base::write_private_file_atomic(target, "secret"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(*base::read_file(target), "secret");
    // The link was replaced, not followed, so the file it pointed to still has its text.
    EXPECT_EQ(*base::read_file(elsewhere), "keep");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // An existing open file keeps no say over the new one's mode.
    ::chmod(target.c_str(), 0666);
    // The old file is open to all with 0666 now, and the new one must still come out as 0600.
    ASSERT_TRUE(base::write_private_file_atomic(target, "again"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The token and the file called elsewhere; no temporary beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A temporary sibling fits wherever its target does: a name of up to 255 bytes gets a
// temporary of at most 255 bytes, unique among all temporaries of that target, that can be
// written and renamed over it.
TEST(File, TemporarySiblingsFitWheneverTheTargetDoes) {
    fs::path dir = fs::path(testing::TempDir()) / ("siblings-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Characters of two and four bytes. A long name has to be shortened to make room for the
    // temporary's own parts, and a cut at any byte could split one of these.
    const std::string umlaut = "\xc3\xbc", clef = "\xf0\x9d\x84\x9e";
    // The names are at or near the limit of 255 bytes: 255, 254 (250 and ".mp4"), 251 (an 'x' and
    // 125 umlauts) and 252 (63 clefs). The leading 'x' puts the umlauts at odd offsets, so a cut
    // at an even length would fall inside one.
    struct Case {
        std::string name;
        std::string suffix;
    } cases[] = {
        {"project.json", ""},
        {std::string(255, 'a'), ""},
        {std::string(250, 'b') + ".mp4", ".mp4"},
        {std::string(1, 'x') + [&] { std::string s; while (s.size() < 250) s += umlaut; return s; }(), ".srt"},
        {[&] { std::string s; while (s.size() + 4 <= 255) s += clef; return s; }(), ".vtt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        ASSERT_LE(c.name.size(), 255u);
        const fs::path target = dir / c.name;
        std::set<std::string> seen;
        // Several temporaries for one target, since a single one could not show that the names
        // differ.
        for (int i = 0; i < 3; ++i) {
            const fs::path temporary = base::unique_sibling(target, "exporting", c.suffix);
            const std::string name = temporary.filename().string();
            EXPECT_EQ(temporary.parent_path(), dir);
            EXPECT_LE(name.size(), 255u);
            // The leading dot marks a temporary; the test of the full disk below finds leftovers
            // by it.
            EXPECT_TRUE(name.starts_with(".")) << name;
            EXPECT_TRUE(name.ends_with(c.suffix)) << name;
            EXPECT_TRUE(base::is_valid_utf8(name)) << name;
            EXPECT_TRUE(seen.insert(name).second) << name;
            // Writing through the temporary proves that the file system accepts the name and that
            // it can be renamed over the target.
            ASSERT_TRUE(base::write_file_atomic(target, "whole", temporary)) << name;
        }
        EXPECT_EQ(*base::read_file(target), "whole");
        fs::remove(target);
    }
    // The targets were removed one by one, so whatever is still here is a temporary that wasn't
    // renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

// Uses a file system of its own, 256 KiB large, so that running out of space harms nothing else.
// The new text must fail before the old file is touched.
TEST(File, AtomicWriteOnAFullDiskKeepsTheOldFileWhole) {
    test_support::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    fs::path target = disk.path() / "events.json";
    const std::string old(20000, 'o');
    ASSERT_TRUE(base::write_file_atomic(target, old));
    disk.fill();
    // The old file already holds its 20000 bytes; these 100000 need blocks that the filled disk no
    // longer has.
    auto written = base::write_file_atomic(target, std::string(100000, 'n'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "No space left on device (os error 28)");
    EXPECT_EQ(*base::read_file(target), old);
    // A failed write must also clear away its temporary, which would otherwise go on taking space
    // on a full disk.
    for (const auto& entry : fs::directory_iterator(disk.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A folder is synced as well as a file because on Linux a new or renamed entry is part of the
// folder, not of the file it names.
TEST(File, SyncReachesFilesAndFolders) {
    fs::path dir = fs::path(testing::TempDir()) / ("sync-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(base::write_file(dir / "screen.mov", "x"));
    EXPECT_TRUE(base::sync_path(dir / "screen.mov"));
    EXPECT_TRUE(base::sync_path(dir));
    auto missing = base::sync_path(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// The folder that holds tokens, locks and a port is judged on its own descriptor and on every
// folder above it. Rows that need a second owner run only as root.
TEST(File, PrivateFolderCheck) {
    fs::path root = fs::path(testing::TempDir()) / ("private-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    const bool as_root = ::geteuid() == 0;
    // The mode is set by a separate chmod because the umask would take bits away at creation:
    // under 022, 0777 would become 0755. Returns the path, so that the table can make the folder
    // and name it in one expression.
    auto folder = [&](const std::string& name, mode_t mode) {
        fs::path p = root / name;
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
        return p;
    };
    // The table builds its folders while it is initialised. An entry such as folder("sticky",
    // 01777) / "x" creates the parent and merely names x, which is made below.
    struct Case {
        std::string what;
        fs::path folder;
        std::string refusal;  // empty: accepted
        bool needs_root = false;
    } cases[] = {
        {"private to the user", folder("own", 0700), ""},
        {"readable by all but writable only by the user", folder("readable", 0755), ""},
        {"writable by a group another user is in", folder("group", 0770), "can be changed by other users", true},
        {"writable by others", folder("others", 0703), "can be changed by other users"},
        {"inside a sticky shared folder", folder("sticky", 01777) / "x", ""},
        {"inside a folder others can change", folder("open", 0777) / "x", "lies in " + (root / "open").string() + ", which other users can change"},
        {"a link to a private folder", root / "link", "is a symbolic link"},
        {"a file", root / "file", "isn't a folder"},
        {"owned by another user", folder("theirs", 0700), "belongs to another user", true},
        {"inside a folder another user owns", folder("their-parent", 0755) / "x", "lies in " + (root / "their-parent").string() + ", which other users can change", true},
    };
    // Each x gets 0700, so it would pass by itself and the verdict depends on its parent. In a
    // sticky folder others can't rename or remove x; in the open one they can.
    fs::create_directories(root / "sticky" / "x");
    ::chmod((root / "sticky" / "x").c_str(), 0700);
    fs::create_directories(root / "open" / "x");
    ::chmod((root / "open" / "x").c_str(), 0700);
    fs::create_directory_symlink(root / "own", root / "link");
    ASSERT_TRUE(base::write_file(root / "file", ""));
    // Another owner or group can be given by root alone. Without it these folders stay the user's
    // own, and the rows marked needs_root would expect the wrong answer.
    if (as_root) {
        // nogroup, the primary group of nobody.
        ASSERT_EQ(::chown((root / "group").c_str(), 0, 65534), 0);
        ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
        // Here the parent changes hands and x stays with the user, so the refusal has to name the
        // parent.
        fs::create_directories(root / "their-parent" / "x");
        ::chmod((root / "their-parent" / "x").c_str(), 0700);
        ASSERT_EQ(::chown((root / "their-parent").c_str(), 65534, 65534), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !as_root) continue;
        auto checked = base::check_private_folder(c.folder);
        // The text after << is evaluated on failure alone, so error() isn't called on a successful
        // result.
        if (c.refusal.empty()) EXPECT_TRUE(checked) << checked.error().message;
        else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.refusal);
        }
    }
    // A folder that doesn't exist is refused too, not taken as harmless.
    EXPECT_FALSE(base::check_private_folder(root / "missing"));
    fs::remove_all(root);
}

// Files read at start or on a timer: whatever sits at the path, the read ends at once.
TEST(File, RegularFileReadsNeverWait) {
    fs::path root = fs::path(testing::TempDir()) / ("regular-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Nobody writes to this FIFO, so an ordinary open for reading would wait for good. A fault
    // would show as a test that hangs.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(base::write_file(root / "small", "12345"));
    // One byte more than the 4096 that the reads below allow.
    ASSERT_TRUE(base::write_file(root / "large", std::string(4097, 'x')));
    fs::create_symlink(root / "small", root / "link");
    fs::create_symlink(root / "fifo", root / "link-to-fifo");
    fs::create_directories(root / "folder");
    // Links are followed, and what they lead to is judged: one to a file is read, one to a FIFO
    // refused. /dev/zero opens at once but has no end, so a read up to the end would not return.
    struct Case {
        fs::path path;
        std::optional<std::string> text;  // none: refused
        std::string refusal;
    } cases[] = {
        {root / "small", "12345", ""},
        {root / "link", "12345", ""},
        {root / "fifo", std::nullopt, "Not a regular file"},
        {root / "link-to-fifo", std::nullopt, "Not a regular file"},
        {"/dev/zero", std::nullopt, "Not a regular file"},
        {root / "large", std::nullopt, base::os_error_text(EFBIG)},
        {root / "folder", std::nullopt, base::os_error_text(EISDIR)},
        {root / "missing", std::nullopt, base::os_error_text(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto got = base::read_regular_file(c.path, 4096);
        if (c.text) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.text);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.refusal);
        }
    }
    fs::remove_all(root);
}

// The message joins the system's text and its number, the form that plain_error_text takes apart
// in a later test.
TEST(File, ErrorsCarryTheSystemText) {
    auto r = base::read_file("/nonexistent/file");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
    auto w = base::write_file_atomic("/nonexistent/dir/file", "x");
    ASSERT_FALSE(w.has_value());
}

// Covers what a byte-wise version would miss: spaces outside ASCII (U+3000, U+00A0, U+2003),
// accented letters, digits of other scripts, and a capital form longer than the small one, where ß
// becomes SS.
TEST(Unicode, TrimAndCase) {
    EXPECT_EQ(base::trim("\u3000 \t hello world\u00a0\n"), "hello world");
    EXPECT_EQ(base::trim(" \u2003 "), "");
    EXPECT_EQ(base::to_lower("ÀÉÎ STRASSE"), "àéî strasse");
    EXPECT_EQ(base::to_upper("straße"), "STRASSE");
    EXPECT_TRUE(base::is_alphabetic(U'é'));
    EXPECT_TRUE(base::is_numeric(U'٣'));
    EXPECT_FALSE(base::is_numeric(U'x'));
    // Characters are counted, not bytes: é takes two, so the text has six bytes.
    EXPECT_EQ(base::count_chars("héllo"), 5u);
    // 0xFF occurs nowhere in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are split
    // because a 'b' right after \xff would be read as another hex digit.
    EXPECT_EQ(base::sanitize_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Crypto, DigestAndTokens) {
    EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string a = base::random_token(16), b = base::random_token(16);
    // Two characters for each unit asked for, so 16 gives 32.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(base::equal_secrets(a, a));
    EXPECT_FALSE(base::equal_secrets(a, b));
    // Texts of 32 and 31 characters: a difference in length must give false, not a read past the
    // shorter one.
    EXPECT_FALSE(base::equal_secrets(a, a.substr(1)));
}

TEST(File, CopyGivesTheSameBytesAndPermissions) {
    std::string pattern = (fs::temp_directory_path() / "vesperlark-copy-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    std::string content = base::random_token(300000);
    ASSERT_TRUE(base::write_file(dir / "source", content));
    ::chmod((dir / "source").c_str(), 0640);
    // Longer than the source, so a copy that didn't cut the target would leave the old tail
    // behind.
    ASSERT_TRUE(base::write_file(dir / "target", "something longer that was there before " + content));

    ASSERT_TRUE(base::copy_file(dir / "source", dir / "target"));
    EXPECT_EQ(*base::read_file(dir / "target"), content);
    // The target existed with a mode of its own and must now have the source's 0640.
    EXPECT_EQ(fs::status(dir / "target").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    struct Case {
        fs::path from, to;
        std::string error;
    };
    // The last row copies a file onto itself. That has to be refused before the target is emptied,
    // as source and target are the same file; the read after the loop confirms that it kept its
    // content.
    const Case failures[] = {
        {dir / "missing", dir / "copy", "No such file or directory (os error 2)"},
        {dir, dir / "copy", "Is a directory (os error 21)"},
        {dir / "source", dir / "no/such/folder", "No such file or directory (os error 2)"},
        {dir / "source", dir / "source", "Invalid argument (os error 22)"},
    };
    for (const auto& c : failures) {
        auto copied = base::copy_file(c.from, c.to);
        ASSERT_FALSE(copied.has_value()) << c.from << " -> " << c.to;
        EXPECT_EQ(copied.error().message, c.error);
    }
    EXPECT_EQ(*base::read_file(dir / "source"), content);
    fs::remove_all(dir);
}

// A known system text together with its "(os error N)" gives way to plain words, while the text
// around it stays. An ending without a number, such as "(os error x)", isn't taken for a code and
// is left alone.
TEST(File, ErrorsAsAPersonReadsThem) {
    struct Case {
        std::string message, plain;
    } cases[] = {
        {"No such file or directory (os error 2)", "it isn't there"},
        {"Can't open this take's project: No such file or directory (os error 2)",
         "Can't open this take's project: it isn't there"},
        {"Making the take's folder: Not a directory (os error 20)",
         "Making the take's folder: part of its path is a file, not a folder"},
        {"Copying the video: No space left on device (os error 28)", "Copying the video: the disk is full"},
        {"Permission denied (os error 13)", "permission was refused"},
        // A code without plain words keeps the system's, without its number.
        {"Saving: Bad address (os error 14)", "Saving: Bad address"},
        // Two in one message, and text after them.
        {"a: File exists (os error 17); b: Is a directory (os error 21).",
         "a: something of that name is there already; b: it is a folder, not a file."},
        // Nothing to change.
        {"The recording wasn't saved.", "The recording wasn't saved."},
        {"odd (os error x)", "odd (os error x)"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(base::plain_error_text(c.message), c.plain) << c.message;
    // Feeds in the text made by os_error_text itself, so the two functions can't drift apart
    // unnoticed.
    EXPECT_EQ(base::plain_error_text(base::os_error_text(ENOENT)), "it isn't there");
}
