#pragma once
// Whole-file reading and writing with the operating system's error texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// The operating system's text for errno `code` ("No such file or directory").
std::string os_error_text(int code);

// The message as a person reads it: each operating-system error in it ("No such file or
// directory (os error 2)") becomes the plain words of what went wrong ("it isn't there"), and
// an error without such words loses its number. For the texts the window shows.
std::string plain_error_text(std::string_view message);

Result<std::string> read_file(const std::filesystem::path& path);

// Reads a regular file (links followed) of at most `limit` bytes. Anything else at the path
// (a FIFO, a device, a socket) is neither opened for reading nor waited for: it fails with
// "Not a regular file" (a folder with the system's "Is a directory"), and a larger file with
// "File too large". For files that others may put where we look, such as a shared folder.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit);

// Whether `folder` may hold what only this user may read or replace (tokens, locks, a port),
// judged as OpenSSH judges its own folders: the folder itself, opened without following a
// link and checked on that descriptor, is a folder owned by this user and not writable by
// group or others; each folder above it (after resolving links there) is owned by this user or
// by root and not writable by group or others, unless it is sticky (as /tmp is), where nobody
// can move our folder away. A group that is the user's alone (nobody else has it as primary
// group or is listed in it, as with a group per user and a umask of 002) counts as the user. Fails with a phrase that follows the folder's name in a sentence:
// "belongs to another user", "can be changed by other users", "is a symbolic link", "isn't a
// folder", "lies in /x, which other users can change", or the system's error.
Result<void> check_private_folder(const std::filesystem::path& folder);

// Replaces the file's content in place (created when missing).
Result<void> write_file(const std::filesystem::path& path, std::string_view data);

// Writes a unique sibling temporary file, flushes it to disk, renames it over the target and
// flushes the folder, so that a reader sees either the old or the new content, never a part of
// it, and once this returns the new content survives a power cut.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data);
// The same through a temporary file of the caller's choosing, which must be unique to this
// write; it is created anew (never shared) and removed when the write fails.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               const std::filesystem::path& temp);

// The same for a file only this user may read or write (tokens, lock companions): the new
// content is created 0600 whatever the old file's mode was, and a symbolic link at the target
// is replaced, never followed.
Result<void> write_private_file_atomic(const std::filesystem::path& path, std::string_view data);

// Flushes a file's content, or a folder's entries, to the disk: what is named by a record
// written next (a recording, an imported copy, a staged export) must be durable first.
Result<void> sync_path(const std::filesystem::path& path);

// Copies a file's bytes to `to`, replacing what is there; the copy gets the source's
// permission bits. Fails with the operating system's error of the step that failed.
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A name for a sibling temporary file, unique across processes and threads, ending in
// `suffix`. It fits wherever the target's name fits: the copy of the target's name in it is
// shortened (never inside a character) to leave room for the unique part.
std::filesystem::path unique_sibling(const std::filesystem::path& path, std::string_view tag = "tmp",
                                     std::string_view suffix = {});

}  // namespace base
