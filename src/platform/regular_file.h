// Opening the files vandrel reads (MOVED, pkg-descr files, the release file,
// the package database and its companions; not the index, which may be a
// pipe or a FIFO the user names) so that nothing
// planted in their place can block the run, give it a controlling terminal,
// feed it without end, or be used up by being read: a FIFO, a device, a
// socket. And reading them through interrupted calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/file_descriptor.h"

// The error open_regular_file gives for a file that is there but isn't a
// regular one; negative, so never an errno value.
inline constexpr int not_a_regular_file = -1;

// Opens path for reading, close-on-exec, without blocking and without
// becoming the controlling terminal, but only if it is a regular file. The
// file is looked at first (stat(2), symbolic links followed), so that a
// FIFO or device is never opened at all, and the file opened is then
// checked to be the regular file looked at, so that one swapped in between
// is refused too. On success status describes the file opened. On failure
// the descriptor is negative and error says why: errno's value, or
// not_a_regular_file; status then describes what was found, or is zeroed
// when the look itself failed. O_NONBLOCK stays set on the descriptor, where
// a regular file ignores it.
file_descriptor open_regular_file(const char* path, struct stat& status, int& error);

// The same, for a path its caller has looked at with lstat(2) and found a
// regular file, as seen describes it: it isn't looked at again, it is
// opened without following a link (O_NOFOLLOW), and the file opened is
// checked to be the one seen.
file_descriptor open_seen_regular_file(const char* path, const struct stat& seen,
                                       struct stat& status, int& error);

// The step open_regular_file is made of, for a caller that opens as another
// asks (SQLite, through its VFS): path is looked at, opened with flags (and
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC) by open_call only if admits takes what
// was seen, and the file opened is checked to be that file. A path that
// isn't there is opened as flags say (SQLite creates its temporary files
// so). The descriptor, or -1 with errno set: ENXIO for a file not admitted.
using open_call = int (*)(const char* path, int flags, int mode);
using file_admission = bool (*)(const struct stat& status, const char* path);
int open_admitted(const char* path, int flags, int mode, file_admission admits, open_call call);

// The same, for callers that need neither the status nor the reason.
file_descriptor open_regular_file(const char* path);

// The reason for error in words, for a message: strerror(3)'s text, or
// "not a regular file".
std::string open_error_text(int error);

// What reads a descriptor: read(2), or what a test stands in for it (as
// read_bounds holds the clock a test stands in for: a std::function).
using read_call = std::function<ssize_t(int fd, void* buffer, std::size_t size)>;

// read(2) (through call) and pread(2), made again when a signal interrupts
// them: the bytes read, 0 at the end of the file, or -1 with errno set.
ssize_t read_retrying(int fd, void* buffer, std::size_t size, const read_call& call = ::read);
ssize_t pread_retrying(int fd, void* buffer, std::size_t size, off_t offset);
