/*
 * Reads, writes, copies and replaces whole files through POSIX calls, and judges whether a folder
 * is out of other users' reach. System failures carry the errno number in their text, put there by
 * os_error_text; plain_error_text finds that number again and swaps the system's words for plainer
 * ones. Atomic writes go to a temporary file, normally named by unique_sibling, which is flushed
 * and renamed over the target before sync_path flushes the folder. Descriptors are held in Fd, so
 * early returns close them.
 */
#include "base/file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"

namespace base {
namespace {

Error os_error(int code) { return Error::plain(os_error_text(code)); }

// One write may take fewer bytes than offered, so the loop goes on from where it stopped: if 60 of
// 100 bytes are taken, the next call offers the other 40. A call interrupted by a signal is
// repeated. Empty data succeeds without a call.
Result<void> write_all(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

std::string os_error_text(int code) {
    char buf[256];
    // This form of strerror_r returns the text, which may lie outside buf, so the returned pointer
    // is used and not the buffer.
    const char* text = strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, code);
}

namespace {

// An empty result means there is no plainer wording, and the caller then keeps the system's.
std::string_view plain_words(int code) {
    switch (code) {
        case ENOENT: return "it isn't there";
        case EACCES:
        case EPERM: return "permission was refused";
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is used up";
        case EROFS: return "the disk can only be read";
        case EISDIR: return "it is a folder, not a file";
        case ENOTDIR: return "part of its path is a file, not a folder";
        case EEXIST: return "something of that name is there already";
        case ENOTEMPTY: return "the folder isn't empty";
        case EFBIG: return "the file is too large";
        case EIO: return "the disk couldn't be read or written";
        case EMFILE:
        case ENFILE: return "too many files are open";
        case ENAMETOOLONG: return "the name is too long";
        case ETIMEDOUT: return "it took too long to answer";
        case ECONNREFUSED: return "nothing answered";
        default: return {};
    }
}

}  // namespace

// Copies the message piece by piece, dropping each error number and rewording what stands before
// it where possible. "Can't save: No space left on device (os error 28)" splits into the words
// before the mark and the code 28; the system's text for 28 ends those words, so the result is
// "Can't save: the disk is full". A message without a number comes back unchanged.
std::string plain_error_text(std::string_view message) {
    constexpr std::string_view mark = " (os error ";
    std::string out;
    size_t from = 0;
    while (true) {
        size_t at = message.find(mark, from);
        if (at == std::string_view::npos) break;
        size_t digits = at + mark.size();
        size_t end = digits;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
        // Without digits and a closing bracket this is ordinary text. It is copied up to and
        // including the mark, and the search resumes behind it, so the loop always advances.
        if (end == digits || end >= message.size() || message[end] != ')') {
            out.append(message.substr(from, digits - from));
            from = digits;
            continue;
        }
        // atoi needs a terminated string, which a piece of a string_view isn't, hence the copy.
        const int code = std::atoi(std::string(message.substr(digits, end - digits)).c_str());
        // The system's own words for the code come just before its number.
        char buf[256];
        const std::string_view system = strerror_r(code, buf, sizeof buf);
        std::string_view before = message.substr(from, at - from);
        const std::string_view plain = plain_words(code);
        // The words are swapped only if they are exactly the system's for this code. Otherwise the
        // text before the number stays as it is, and only the number goes.
        if (!plain.empty() && before.ends_with(system)) {
            out.append(before.substr(0, before.size() - system.size()));
            out.append(plain);
        } else {
            out.append(before);
        }
        from = end + 1;
    }
    out.append(message.substr(from));
    return out;
}

namespace {

// Reads to the end, failing with EFBIG past `limit` bytes.
Result<std::string> read_to_end(int fd, const struct stat& st, size_t limit) {
    std::string out;
    // The size only spares reallocations. It may be zero or out of date, so the loop reads until
    // the end whatever it says.
    if (st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        // Subtracting avoids the overflow that adding could cause with the largest limit, and
        // can't wrap because out never exceeds the limit. With a limit of 100000, a first read of
        // 65536 leaves 34464, so a further 40000 bytes fail.
        if (static_cast<size_t>(n) > limit - out.size()) return std::unexpected(os_error(EFBIG));
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A file of exactly `limit` bytes passes. Folders are told apart first so that they get the
// system's own error.
Result<void> check_regular(const struct stat& st, size_t limit) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
    if (static_cast<uint64_t>(st.st_size) > limit) return std::unexpected(os_error(EFBIG));
    return {};
}

// The longest name the folder's file system takes.
size_t name_max(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder. If the
    // system gives no figure, NAME_MAX serves.
    const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

}  // namespace

// Sets no size limit and refuses only folders, so a pipe or device is read until it ends;
// read_regular_file is the stricter one.
Result<std::string> read_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(os_error(errno));
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(errno));
    // Opening a folder for reading succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return read_to_end(f.fd, st, std::numeric_limits<size_t>::max());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
    // Told apart before opening, as opening a FIFO waits for a writer and opening a device may
    // do something; then again on what was opened, in case the entry changed in between.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    TRYV(check_regular(st, limit));
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place since the check,
    // and O_NOCTTY keeps a terminal from becoming the process's controlling one.
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(os_error(errno));
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(errno));
    TRYV(check_regular(st, limit));
    // The limit is passed on because the file may grow after its size was checked.
    return read_to_end(f.fd, st, limit);
}

namespace {

// A folder writable by its group is as private as an owner-only one when the group is the
// user's own, as a umask of 002 leaves the user's folders on systems with a group per user:
// nobody else has it as primary group or is listed in it.
bool group_is_only(gid_t gid, uid_t me) {
    std::vector<char> buffer(16384);
    passwd own{};
    passwd* own_found = nullptr;
    if (::getpwuid_r(me, &own, buffer.data(), buffer.size(), &own_found) != 0 || !own_found) return false;
    // The strings of `own` lie in the buffer that the group lookup is about to reuse, so the name
    // is copied out first.
    const std::string my_name = own.pw_name;
    const gid_t my_group = own.pw_gid;

    group entry{};
    group* found = nullptr;
    int error;
    // ERANGE means that the buffer is too small for the group's member list. It doubles from 16
    // KiB and stops growing at 16 MiB; a lookup still failing then counts as not private.
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return false;
    bool listed = false;
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (my_name != *member) return false;
        listed = true;
    }
    // An empty member list proves nothing by itself: the group must at least be the user's primary
    // one.
    if (!listed && my_group != gid) return false;

    // Primary membership isn't recorded in the group's list, so every account is looked through
    // for another user with this group.
    bool alone = true;
    ::setpwent();
    while (passwd* other = ::getpwent())
        if (other->pw_gid == gid && other->pw_uid != me) alone = false;
    ::endpwent();
    return alone;
}

// Others may change entries of the folder: write access for them, unless the folder is sticky
// (as /tmp is), where nobody moves away what isn't theirs.
bool others_can_change(const struct stat& st, uid_t me, bool sticky_allowed) {
    if (sticky_allowed && (st.st_mode & S_ISVTX)) return false;
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && !group_is_only(st.st_gid, me);
}

}  // namespace

// The reasons are worded to follow the folder's name, as in "is a symbolic link". The folder
// itself must belong to the effective user, and even the sticky bit doesn't excuse write access
// for others there, since they could still add entries.
Result<void> check_private_folder(const std::filesystem::path& folder) {
    const uid_t me = ::geteuid();
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISLNK(st.st_mode)) return fail("is a symbolic link");
    // The entry may have changed since lstat, so links are refused again on opening, and the
    // checks below look at the opened folder rather than at its name.
    Fd f{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) return errno == ENOTDIR ? fail("isn't a folder") : std::unexpected(os_error(errno));
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail("isn't a folder");
    if (st.st_uid != me) return fail("belongs to another user");
    if (others_can_change(st, me, false)) return fail("can be changed by other users");

    // Whoever may rename a folder above ours may put another folder in its place.
    std::error_code ec;
    // Resolves links above the folder, so that the walk passes through its real parents. For
    // /home/user/data it checks /home/user, /home and then /.
    std::filesystem::path above = std::filesystem::canonical(std::filesystem::absolute(folder, ec).parent_path(), ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    for (std::filesystem::path p = above;; p = p.parent_path()) {
        struct stat up{};
        if (::stat(p.c_str(), &up) != 0) return std::unexpected(os_error(errno));
        // Root's folders are accepted, as / and /home usually belong to root.
        bool owner_ok = up.st_uid == me || up.st_uid == 0;
        if (!owner_ok || others_can_change(up, me, true))
            return fail("lies in " + p.string() + ", which other users can change");
        // Tested after the checks, so the root folder is examined too before the walk ends.
        if (p == p.root_path() || p.parent_path() == p) break;
    }
    return {};
}

// Empties and rewrites the file in place, so a reader or a crash in between can meet a partial
// file. Use write_file_atomic where that matters.
Result<void> write_file(const std::filesystem::path& path, std::string_view data) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (f.fd < 0) return std::unexpected(os_error(errno));
    return write_all(f.fd, data);
}

// Names a hidden file in the target's own folder, so that a rename between them stays on one file
// system. The process id separates processes and the counter separates calls within one. Nothing
// is created here.
std::filesystem::path unique_sibling(const std::filesystem::path& path, std::string_view tag, std::string_view suffix) {
    static std::atomic<uint64_t> counter{0};
    auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const std::string unique =
        fmt::format(".{}-{}-{:x}-{}{}", tag, ::getpid(), thread & 0xffffff, counter.fetch_add(1), suffix);
    // The unique part stays whole; the target's name gives way, back to a character's start.
    const std::filesystem::path folder = path.parent_path();
    const size_t room = name_max(folder);
    std::string stem = path.filename().string();
    // One byte is for the leading dot. With room for 255 and a unique part of 30, the stem keeps
    // 224: 1 + 224 + 30 = 255.
    const size_t keep = room > unique.size() + 1 ? room - unique.size() - 1 : 0;
    if (stem.size() > keep) {
        // UTF-8 continuation bytes start with the bits 10, and the cut moves back past them. If
        // byte 5 is the second half of a character begun at byte 4, a cut at 5 becomes 4 and the
        // whole character goes.
        size_t cut = keep;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80) --cut;
        stem.resize(cut);
    }
    return folder / ("." + stem + unique);
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return std::unexpected(os_error(errno));
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    // Opening the source itself for writing would empty it.
    struct stat target{};
    // Compares device and inode, not names, so a hard or symbolic link to the source is caught as
    // well.
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino)
        return std::unexpected(os_error(EINVAL));
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777)};
    if (out.fd < 0) return std::unexpected(os_error(errno));
    // The kernel copies without the bytes passing through us where it can; a plain read and
    // write loop serves where it can't (another file system, a pipe).
    bool kernel = true;
    while (true) {
        if (kernel) {
            // Null offsets make the kernel use and advance the descriptors' own positions, so if
            // it gives up midway, the read and write loop carries on at the right place.
            ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, size_t(1) << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // These codes can mean that this pair of files can't be copied this way, so the plain
            // loop is tried. Any other code is a real failure.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return std::unexpected(os_error(errno));
            kernel = false;
        }
        char buf[65536];
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        TRYV(write_all(out.fd, std::string_view(buf, static_cast<size_t>(n))));
    }
    // The umask may have removed bits when the target was created, and an existing target kept its
    // old mode, so the source's bits are set explicitly.
    if (::fchmod(out.fd, st.st_mode & 0777) != 0) return std::unexpected(os_error(errno));
    // Closed by hand because some file systems report a failed write only on close, and Fd ignores
    // that result. Giving up ownership first prevents a second close.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

namespace {

// The order matters: the data is flushed before the rename, so that a crash can't leave the
// target's name on a file whose content never reached the disk. Until the rename, the old file
// stays untouched.
Result<void> replace_atomically(const std::filesystem::path& path, std::string_view data, bool is_private,
                                const std::filesystem::path& temp) {
    {
        // O_EXCL refuses an existing entry instead of writing into it. A private file has mode
        // 0600 from its creation, so it is at no moment readable by others.
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, is_private ? 0600 : 0666)};
        // Nothing is unlinked here: after a failed O_EXCL the entry may belong to someone else.
        if (f.fd < 0) return std::unexpected(os_error(errno));
        auto written = write_all(f.fd, data);
        if (written && ::fsync(f.fd) != 0) written = std::unexpected(os_error(errno));
        // Keep the target's permission bits when it exists (settings files edited by hand).
        struct stat st{};
        if (written && !is_private && ::stat(path.c_str(), &st) == 0) ::fchmod(f.fd, st.st_mode & 07777);
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error(code));
    }
    // The rename itself is only durable once the folder's entries are.
    const std::filesystem::path folder = path.parent_path();
    // An error from here comes after the rename, so the new content is already in place although
    // the call reports failure.
    return sync_path(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace

// Opens for reading only, which suits files and folders alike, since a folder can't be opened for
// writing.
Result<void> sync_path(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(os_error(errno));
    // Some file systems can't flush a folder; their entries are as durable as they get.
    if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) return std::unexpected(os_error(errno));
    return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data) {
    return replace_atomically(path, data, false, unique_sibling(path));
}

// The temporary path must not exist yet and must lie on the target's file system, or the open or
// the rename fails.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               const std::filesystem::path& temp) {
    return replace_atomically(path, data, false, temp);
}

// Doesn't take over an existing target's permission bits, so replacing a more widely readable file
// narrows it to its owner.
Result<void> write_private_file_atomic(const std::filesystem::path& path, std::string_view data) {
    return replace_atomically(path, data, true, unique_sibling(path));
}

}  // namespace base
