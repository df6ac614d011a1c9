#include "installed/readonly_vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "installed/windowed_reads.h"
#include "platform/file_descriptor.h"
#include "platform/regular_file.h"

namespace {

sqlite3_vfs* base_of(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The database, its rollback journal and its write-ahead log are opened
// read-only and only if they exist. Temporary files, which have no name and
// live in the temporary folder, are left as SQLite asks. The name is spelt
// const char*, sqlite3_filename's definition, which SQLite before 3.41 lacks.
int open_readonly(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    constexpr int named_files = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL |
                                SQLITE_OPEN_SUPER_JOURNAL;
    if (name != nullptr && (flags & named_files) != 0) {
        flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                   SQLITE_OPEN_DELETEONCLOSE);
        flags |= SQLITE_OPEN_READONLY;
    }
    return windowed_open(base_of(vfs), name, file, flags, out_flags);
}

int refuse_delete(sqlite3_vfs* /*vfs*/, const char* /*name*/, int /*sync_dir*/) {
    return SQLITE_IOERR_DELETE;
}

int access_through_base(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    sqlite3_vfs* base = base_of(vfs);
    return base->xAccess(base, name, flags, result);
}

int full_pathname_through_base(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    sqlite3_vfs* base = base_of(vfs);
    return base->xFullPathname(base, name, size, out);
}

const vfs_sleep_bound* active_bound = nullptr; // the bound in force, if any

int bounded_sleep(sqlite3_vfs* vfs, int microseconds) {
    if (active_bound != nullptr) {
        return active_bound->sleep(microseconds);
    }
    sqlite3_vfs* base = base_of(vfs);
    return base->xSleep(base, microseconds);
}

open_call unix_open = nullptr; // the system call the hook stands in for

// What a reader opens: a regular file or a folder (SQLite opens folders
// only to sync them), or /dev/null, which SQLite opens to fill descriptors 0
// to 2 when they are closed rather than give one to a database.
bool readable_kind(const struct stat& status, const char* path) {
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ||
           (S_ISCHR(status.st_mode) && std::strcmp(path, "/dev/null") == 0);
}

// open(2) as SQLite calls it, made safe for a reader: without blocking, and
// refusing, before it is opened, anything readable_kind doesn't take (ENXIO,
// what opening a FIFO without a reader says).
int open_readable(const char* path, int flags, int mode) {
    file_descriptor fd(open_admitted(path, flags, mode, readable_kind, unix_open));
    if (fd.get() < 0) {
        return -1;
    }
    const int file_flags = ::fcntl(fd.get(), F_GETFL);
    if (file_flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, file_flags & ~O_NONBLOCK);
    }
    return fd.release();
}

int keep_owner(int /*fd*/, uid_t /*owner*/, gid_t /*group*/) {
    return 0;
}

int keep_mode(int /*fd*/, mode_t /*mode*/) {
    return 0;
}

// Puts the hooks in place of the unix VFS's system calls; false when this
// SQLite has no such calls to replace.
bool hook_system_calls(sqlite3_vfs* base) {
    if (base->iVersion < 3 || base->xGetSystemCall == nullptr || base->xSetSystemCall == nullptr) {
        return false;
    }
    unix_open = reinterpret_cast<open_call>(base->xGetSystemCall(base, "open"));
    if (unix_open == nullptr) {
        return false;
    }
    return base->xSetSystemCall(
               base, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_readable)) == SQLITE_OK &&
           base->xSetSystemCall(base, "fchown",
                                reinterpret_cast<sqlite3_syscall_ptr>(keep_owner)) == SQLITE_OK &&
           base->xSetSystemCall(base, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(keep_mode)) ==
               SQLITE_OK;
}

const char* register_readonly_vfs() {
    // Before SQLite initialises (finding a VFS does that): each connection's
    // page cache starts empty and grows a page at a time, instead of with a
    // bulk of 20 pages that a read of a few pages of cache only pays page
    // faults to fill. Refused, and harmless, when SQLite is already running.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr || !hook_system_calls(base)) {
        return nullptr;
    }
    // Everything else is the default VFS's own: its files, locks and
    // shared memory work as they always do.
    static sqlite3_vfs vfs = *base;
    vfs.pNext = nullptr;
    vfs.zName = "vandrel-readonly";
    vfs.pAppData = base;
    vfs.szOsFile = windowed_file_size(base);
    vfs.xOpen = open_readonly;
    vfs.xDelete = refuse_delete;
    vfs.xAccess = access_through_base;
    vfs.xFullPathname = full_pathname_through_base;
    vfs.xSleep = bounded_sleep;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

} // namespace

vfs_sleep_bound::vfs_sleep_bound(time_point deadline, clock now, pause_function pause)
    : deadline_(deadline), now_(std::move(now)), pause_(std::move(pause)) {
    active_bound = this;
}

vfs_sleep_bound::~vfs_sleep_bound() {
    active_bound = nullptr;
}

int vfs_sleep_bound::sleep(int microseconds) const {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now_());
    if (left.count() <= 0 || microseconds <= 0) {
        return 0;
    }
    const auto slept = std::min(std::chrono::microseconds(microseconds), left);
    pause_(slept);
    return static_cast<int>(slept.count());
}

const char* install_readonly_vfs() {
    static const char* const name = register_readonly_vfs();
    return name;
}

std::optional<std::string> resolved_db_path(const std::string& path) {
    const char* const name = install_readonly_vfs();
    if (name == nullptr) {
        return std::nullopt;
    }
    sqlite3_vfs* vfs = sqlite3_vfs_find(name);
    std::vector<char> out(static_cast<std::size_t>(vfs->mxPathname) + 1);
    const int resolved =
        vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(out.size()), out.data());
    // The low byte: SQLITE_OK_SYMLINK, resolved through a link, is success too.
    if ((resolved & 0xFF) != SQLITE_OK) {
        return std::nullopt;
    }
    return std::string(out.data());
}
