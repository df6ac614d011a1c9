// An SQLite database's files seen from outside SQLite: how the database is
// journalled, which companion files (-wal, -shm, -journal) lie beside it,
// what other processes' locks on them say, and a reader's shared lock of our
// own. Nothing here writes, creates or blocks: every file is opened
// read-only, without blocking, and only read when it is a regular file.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <sys/types.h>

#include "platform/file_descriptor.h"

// How the database's header says it is journalled.
enum class journal_mode {
    unknown,  // no readable SQLite header: empty, or not a database
    rollback, // a -journal while a transaction writes
    wal,      // a write-ahead log (-wal) and its index (-shm)
};

// Whether a file is there, what it is, and what changes with its content.
struct file_stamp {
    bool exists = false;
    bool regular = false; // a regular file, not a FIFO, device or folder
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::time_t modified_s = 0;
    long modified_ns = 0;
    bool operator==(const file_stamp&) const = default;
};

// The database and its companions at one moment.
struct db_files {
    // The database's path with symbolic links resolved, as SQLite resolves
    // it: its companions are this path with their suffix.
    std::string resolved_path;
    file_stamp database;
    int database_error = 0; // errno of a database that is there but can't be opened
    journal_mode journal = journal_mode::unknown;
    // Header bytes 24-27: the change counter every rollback-mode commit and
    // every checkpoint moves.
    std::array<unsigned char, 4> change_counter{};
    file_stamp wal;
    file_stamp wal_index; // -shm
    file_stamp rollback_journal;

    // Whether the database file and the presence of its -wal are the same
    // in both: nothing was written into the file between the two looks.
    [[nodiscard]] bool same_database(const db_files& later) const;
};

// Looks at the database at path and its companions.
db_files inspect_db_files(const std::string& path);

// A reader's shared lock on the database file, taken as SQLite's readers
// take it (through the pending byte, so that a writer about to commit goes
// first) on a descriptor of our own. While it is held no writer can change
// the file: a rollback-mode commit and the checkpoint a WAL database's last
// connection makes as it closes both need the exclusive lock. The lock ends
// when the descriptor closes, and also when SQLite closes its own
// descriptor of the file, or any other descriptor of it is closed (POSIX
// locks belong to the process): while it is held, nothing else here may
// open the database file.
class db_reader_lock {
public:
    // Tries once, without waiting; held() says whether it was got.
    explicit db_reader_lock(const std::string& resolved_path);
    [[nodiscard]] bool held() const { return held_; }

    // Whether the -journal beside the database holds a write that was never
    // finished: it has content, its header isn't zeroed, and no process
    // holds the reserved lock of a writer at work. Only a writer can roll it
    // back; until then the database file may hold changes that were never
    // committed. Asked with the lock held, as SQLite asks.
    [[nodiscard]] bool sees_hot_journal(const db_files& files) const;

private:
    file_descriptor fd_;
    bool held_ = false;
};

// Whether some process has the database open in WAL mode: it holds the lock
// on the -shm that every connection holds while the database is open.
bool wal_in_use(const db_files& files);

// Whether the -wal could hold a commit: it is longer than its header and the
// header is valid (its magic number, format and checksum). A -wal that
// can't is what a writer's recovery would read as holding nothing.
bool wal_may_hold_commits(const db_files& files);
