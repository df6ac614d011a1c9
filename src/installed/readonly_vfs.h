// An SQLite VFS that can only read: it opens a database and its journals
// read-only and never creates or deletes a file. A connection through it can
// read what exists but never leave a -wal, -journal or other file behind,
// whatever its user may write.
//
// Installing it also changes three of SQLite's system calls for the whole
// process, which only ever reads databases:
//   - open: every file is opened without blocking and kept only if it is a
//     regular file or a folder, so that a FIFO or device put where a
//     database, -wal, -journal or -shm should be can't hang or feed a read;
//   - fchown and fchmod: do nothing. SQLite running as root gives every
//     -wal, -shm and -journal it opens its database's owner, and an empty one
//     its database's mode, which would change their change times, and a
//     reader has no business changing owners or modes.
// A database opened immutable, which can't change while it is read, is read
// a window of pages at a time (windowed_reads.h).
//
// When it is the first use of SQLite in the process, it also has each
// connection's page cache start empty rather than with a bulk of pages.
//
// SQLite sleeps through the VFS when it retries inside one step (a WAL
// reader retries about a hundred times, sleeping up to ten seconds in all,
// where no progress handler runs); a vfs_sleep_bound ends those sleeps at a
// deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Installs the VFS, once in the process: registers it with SQLite, hooks
// the system calls above and sets the page cache as above. Returns its name
// for sqlite3_open_v2, the same on every call; nullptr when SQLite has no
// default VFS to build on. Called when a database is first read, so that a
// run that reads none changes nothing of SQLite's.
const char* install_readonly_vfs();

// The database's path as SQLite resolves it (absolute, symbolic links
// followed): the -wal, -shm and -journal SQLite uses are this path with their
// suffix. Absent when it can't be resolved.
std::optional<std::string> resolved_db_path(const std::string& path);

// While one is alive, SQLite's sleeps through the read-only VFS go through
// pause, and none lasts past the deadline on the clock now: once it has
// passed, a sleep returns at once and SQLite's retries run out in no time.
// One at a time.
class vfs_sleep_bound {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using clock = std::function<time_point()>;
    using pause_function = std::function<void(std::chrono::microseconds)>;
    vfs_sleep_bound(time_point deadline, clock now, pause_function pause);
    ~vfs_sleep_bound();
    vfs_sleep_bound(const vfs_sleep_bound&) = delete;
    vfs_sleep_bound& operator=(const vfs_sleep_bound&) = delete;
    vfs_sleep_bound(vfs_sleep_bound&&) = delete;
    vfs_sleep_bound& operator=(vfs_sleep_bound&&) = delete;

    // SQLite's sleep of so many microseconds, as bounded: how long it slept.
    [[nodiscard]] int sleep(int microseconds) const;

private:
    time_point deadline_;
    clock now_;
    pause_function pause_;
};
