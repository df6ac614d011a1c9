/*
 * Opens files for reading only after checking what is there: open_looked_at stats the path (or
 * takes the caller's lstat result), refuses what admits rejects, opens with close-on-exec,
 * non-blocking and no controlling terminal, then fstats the descriptor and refuses it unless it
 * matches in type, device and inode and is still admitted. open_admitted, open_regular_file and
 * open_seen_regular_file all go through it; the last two turn the refusal of a file found but not
 * regular into not_a_regular_file. The retrying reads repeat a call only while it fails with
 * EINTR.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int system_open(const char* path, int flags, int mode) {
    return ::open(path, flags, mode);
}

bool is_regular(const struct stat& status, const char* /*path*/) {
    return S_ISREG(status.st_mode);
}

// open_admitted, with what was found in status: zeroed when nothing was.
// With seen, path is taken as seen describes it rather than looked at.
int open_looked_at(const char* path, int flags, int mode, file_admission admits, open_call call,
                   struct stat& status, const struct stat* seen = nullptr) {
    if (seen != nullptr) {
        status = *seen;
    }
    // With seen given, no stat is made: looked is true and status already holds the caller's
    // description.
    const bool looked = seen != nullptr || ::stat(path, &status) == 0;
    if (!looked) {
        status = {};
        // A failed stat ends the open with stat's errno unless it is ENOENT, which goes on to the
        // open, so a flags value with O_CREAT can still make the file.
        if (errno != ENOENT) {
            return -1;
        }
        // Nothing there: opened as asked, and checked once open, should
        // something have come in its place meanwhile.
    } else if (!admits(status, path)) {
        errno = ENXIO;
        return -1;
    }
    file_descriptor fd(call(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    if (fd.get() < 0) {
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        return -1;
    }
    // When nothing was there at the look, any file opened counts as the same; admits still checks
    // it. A regular file swapped for a FIFO between stat and open differs in type or inode and
    // gives ENXIO.
    const bool same = !looked || ((opened.st_mode & S_IFMT) == (status.st_mode & S_IFMT) &&
                                  opened.st_dev == status.st_dev && opened.st_ino == status.st_ino);
    // Set before the check, so on refusal the caller sees what was opened; open_regular_file reads
    // its st_mode to choose not_a_regular_file.
    status = opened;
    if (!same || !admits(opened, path)) {
        errno = ENXIO;
        return -1;
    }
    return fd.release();
}

} // namespace

int open_admitted(const char* path, int flags, int mode, file_admission admits, open_call call) {
    struct stat status {};
    return open_looked_at(path, flags, mode, admits, call, status);
}

file_descriptor open_regular_file(const char* path, struct stat& status, int& error) {
    file_descriptor fd(open_looked_at(path, O_RDONLY, 0, is_regular, system_open, status));
    error = 0;
    if (fd.get() < 0) {
        // A zero st_mode means the look itself failed, so errno is reported; a regular mode with a
        // failed open also reports errno.
        error = status.st_mode != 0 && !S_ISREG(status.st_mode) ? not_a_regular_file : errno;
    }
    return fd;
}

file_descriptor open_seen_regular_file(const char* path, const struct stat& seen,
                                       struct stat& status, int& error) {
    // O_NOFOLLOW makes the open fail on a symbolic link put at path after the caller's lstat.
    file_descriptor fd(
        open_looked_at(path, O_RDONLY | O_NOFOLLOW, 0, is_regular, system_open, status, &seen));
    error = 0;
    if (fd.get() < 0) {
        error = status.st_mode != 0 && !S_ISREG(status.st_mode) ? not_a_regular_file : errno;
    }
    return fd;
}

file_descriptor open_regular_file(const char* path) {
    struct stat status {};
    int error = 0;
    return open_regular_file(path, status, error);
}

std::string open_error_text(int error) {
    if (error == not_a_regular_file) {
        return "not a regular file";
    }
    return std::strerror(error);
}

ssize_t read_retrying(int fd, void* buffer, std::size_t size, const read_call& call) {
    for (;;) {
        const ssize_t got = call(fd, buffer, size);
        // Any result of zero or more, or an error other than EINTR, is returned as it is.
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

ssize_t pread_retrying(int fd, void* buffer, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}
