#include "installed/db_read.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "installed/db_files.h"
#include "installed/readonly_vfs.h"
#include "platform/ascii.h"

namespace {

struct connection_closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

struct statement_finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// The longest text SQLite may make in a read, and the most text the rows may
// hold together: names, origins and versions are short, and a view that
// makes huge values is given up before they fill memory.
constexpr int longest_value = 64 * 1024;
constexpr std::size_t most_text = std::size_t{16} << 20;

// SQLite maps none of the database file: a mapping costs a page fault for
// every few pages the read touches and counts them all as the search's
// memory, where a file read as it stands is read a window of pages at a
// time instead.
constexpr const char* map_the_file = "PRAGMA mmap_size = 0";

// SQLite's instructions between two looks at the clock.
constexpr int progress_step = 1000;

// The pause between two attempts while a writer is at work.
constexpr auto writer_pause = std::chrono::milliseconds(1);

// A file: URI naming the same file, for opening with query parameters. An
// absolute path gets an empty authority, so that one starting with "//"
// stays a path.
std::string file_uri(std::string_view path, std::string_view parameters) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || is_ascii_unprintable(c)) {
            uri += '%';
            uri += hex[byte >> 4U];
            uri += hex[byte & 0x0FU];
        } else {
            uri += c;
        }
    }
    uri += '?';
    uri += parameters;
    return uri;
}

// One attempt's outcome: the table, or why not and whether a writer at work
// is the reason (worth trying again within the wait).
struct attempt {
    table_read read;
    bool writer_at_work = false;

    static attempt failed(std::string reason, bool writer_at_work) {
        attempt result;
        result.read.failure = std::move(reason);
        result.writer_at_work = writer_at_work;
        return result;
    }
};

// Stops a statement once its time is up or its work too much.
struct progress_guard {
    const read_bounds* bounds;
    read_bounds::time_point deadline;
    long steps = 0;
    bool stopped = false;
};

int check_progress(void* context) {
    auto& guard = *static_cast<progress_guard*>(context);
    guard.steps += progress_step;
    guard.stopped = guard.steps > most_read_steps || guard.bounds->now() >= guard.deadline;
    return guard.stopped ? 1 : 0; // non-zero interrupts the statement
}

// Why SQLite failed, in words for what happened, and whether a writer at
// work is why. code is what the call returned: a step returns only the
// primary code, which the connection's last error tells more of.
attempt sqlite_failure(sqlite3* db, int code, const progress_guard& guard) {
    if (guard.stopped) {
        return attempt::failed("reading the packages table took too long", false);
    }
    if (const int extended = sqlite3_extended_errcode(db); (extended & 0xFF) == (code & 0xFF)) {
        code = extended;
    }
    switch (code) {
    case SQLITE_READONLY_ROLLBACK:
        return attempt::failed(
            "an interrupted write left a journal that only a writer can roll back", false);
    case SQLITE_READONLY_RECOVERY:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_CANTLOCK:
        return attempt::failed("the write-ahead log's index is being rebuilt by a writer", true);
    case SQLITE_READONLY_DBMOVED:
        return attempt::failed("the database was replaced while being read", true);
    default:
        break;
    }
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return attempt::failed("database is locked", true);
    case SQLITE_PROTOCOL:
        return attempt::failed("a writer kept the write-ahead log's locks changing", true);
    case SQLITE_READONLY:
        return attempt::failed("the database can't be read without writing to it", false);
    case SQLITE_CANTOPEN:
        // A -wal or -shm seen a moment ago and gone now: a writer closed
        // the database in between.
        if (sqlite3_system_errno(db) == ENOENT) {
            return attempt::failed(std::strerror(ENOENT), true);
        }
        if (sqlite3_system_errno(db) != 0) {
            return attempt::failed(std::strerror(sqlite3_system_errno(db)), false);
        }
        break;
    default:
        break;
    }
    return attempt::failed(sqlite3_errmsg(db), false);
}

// The column as text up to its first NUL, absent when NULL.
std::optional<std::string_view> text_column(sqlite3_stmt* query, int column) {
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, column))) {
        return std::string_view(text);
    }
    return std::nullopt;
}

// Prepares the query; a table from before origins were kept is read without
// them.
int prepare(sqlite3* db, statement& query, bool& has_origins) {
    sqlite3_stmt* raw = nullptr;
    has_origins = true;
    int code =
        sqlite3_prepare_v2(db, "SELECT name, origin, version FROM packages", -1, &raw, nullptr);
    if (code == SQLITE_ERROR) {
        code =
            sqlite3_prepare_v2(db, "SELECT name, NULL, version FROM packages", -1, &raw, nullptr);
        has_origins = false;
    }
    query.reset(raw);
    return code;
}

// Reads every row through an open connection.
attempt read_rows(sqlite3* db, progress_guard& guard) {
    // One pass over the table: a few pages of cache, reused, serve it as
    // well as the default 2 MiB, which would only cost page faults to fill.
    sqlite3_exec(db, "PRAGMA cache_size = 4", nullptr, nullptr, nullptr);
    sqlite3_exec(db, map_the_file, nullptr, nullptr, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, longest_value);
    sqlite3_progress_handler(db, progress_step, check_progress, &guard);
    statement query;
    bool has_origins = false;
    if (const int code = prepare(db, query, has_origins); code != SQLITE_OK) {
        return sqlite_failure(db, code, guard);
    }
    attempt result;
    installed_packages& table = result.read.packages.emplace(has_origins);
    std::size_t rows = 0;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(query.get())) == SQLITE_ROW) {
        if (++rows > most_packages || table.text_size() > most_text) {
            return attempt::failed("more in the packages table than any system has packages",
                                   false);
        }
        // Only a text name can equal the text of an index line's name.
        const std::optional<std::string_view> version = text_column(query.get(), 2);
        if (sqlite3_column_type(query.get(), 0) != SQLITE_TEXT || !version) {
            continue;
        }
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(query.get(), 0));
        table.add({name != nullptr ? name : "", name != nullptr ? length : 0},
                  has_origins ? text_column(query.get(), 1) : std::nullopt, *version);
    }
    if (stepped != SQLITE_DONE) {
        return sqlite_failure(db, stepped, guard);
    }
    return result;
}

// Opens the database through the read-only VFS with the URI's parameters
// and reads the table.
attempt read_through_sqlite(const std::string& resolved_path, std::string_view parameters,
                            const read_bounds& bounds) {
    const char* vfs = install_readonly_vfs();
    if (vfs == nullptr) {
        return attempt::failed("SQLite can't read without writing here", false);
    }
    const std::string uri = file_uri(resolved_path, parameters);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, vfs);
    const connection db(raw); // closed even when the open failed
    progress_guard guard{&bounds, bounds.now() + bounds.run};
    if (opened != SQLITE_OK) {
        return raw != nullptr ? sqlite_failure(raw, opened, guard)
                              : attempt::failed("out of memory", false);
    }
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
        return read_rows(db.get(), guard);
    } catch (const std::bad_alloc&) {
        // The table, not the search, is what didn't fit.
        return attempt::failed("out of memory reading the packages table", false);
    }
}

// Whether the database file alone holds the last commit: a rollback-mode
// database (or one with no header yet), and a WAL database whose -wal is
// missing, or could hold no commit and isn't in use by a writer (one that
// was killed leaves it so: its recovery would find nothing in it). Read so,
// the file is read as it stands, under a reader's lock of our own.
bool file_alone_holds_the_data(const db_files& files) {
    if (files.journal != journal_mode::wal || !files.wal.exists) {
        return true;
    }
    return !wal_may_hold_commits(files) && (!files.wal_index.exists || !wal_in_use(files));
}

attempt read_once(const std::string& path, const read_bounds& bounds) {
    const db_files files = inspect_db_files(path);
    if (!files.database.exists) {
        attempt result;
        result.read.missing = true;
        result.read.packages.emplace();
        return result;
    }
    if (files.database_error != 0) {
        return attempt::failed(std::strerror(files.database_error), false);
    }
    if (!files.database.regular) {
        return attempt::failed("not a regular file", false);
    }
    for (const auto& [stamp, suffix] :
         {std::pair{&files.wal, "-wal"}, std::pair{&files.wal_index, "-shm"},
          std::pair{&files.rollback_journal, "-journal"}}) {
        if (stamp->exists && !stamp->regular) {
            return attempt::failed(files.resolved_path + suffix + " is not a regular file", false);
        }
    }
    if (!file_alone_holds_the_data(files)) {
        // SQLite reads the -wal through its index, the -shm, which only a
        // writer makes: a writer opening the database has made the one and
        // not yet the other.
        if (!files.wal_index.exists) {
            return attempt::failed(files.resolved_path + "-wal without its -shm, which only a "
                                                         "writer can make",
                                   true);
        }
        // readonly_shm: the -shm is read, never written or created.
        return read_through_sqlite(files.resolved_path, "readonly_shm=1", bounds);
    }
    const db_reader_lock lock(files.resolved_path);
    if (!lock.held()) {
        return attempt::failed("database is locked", true);
    }
    if (lock.sees_hot_journal(files)) {
        return attempt::failed(
            "an interrupted write left a journal that only a writer can roll back", false);
    }
    attempt result = read_through_sqlite(files.resolved_path, "immutable=1", bounds);
    // Nothing can write the file while the lock is held, but a writer may
    // have between the first look and the lock: the file must be as it was
    // first seen. (Looking closes a descriptor of the file, which ends the
    // lock; the read is over by then.)
    if (result.read.packages && !files.same_database(inspect_db_files(path))) {
        return attempt::failed("changed while being read", true);
    }
    return result;
}

void sleep_for(std::chrono::microseconds span) {
    std::this_thread::sleep_for(span);
}

} // namespace

table_read read_installed_packages(const std::string& path, const read_bounds& bounds) {
    const auto deadline = bounds.now() + bounds.wait;
    const auto pause = bounds.pause ? bounds.pause : sleep_for;
    // SQLite's own sleeps end at the deadline too.
    const vfs_sleep_bound sleeps(deadline, bounds.now, pause);
    // The attempts are bounded by the wait itself, whatever the clock says.
    const auto most_attempts = bounds.wait / writer_pause + 1;
    for (long tried = 1;; ++tried) {
        attempt result = read_once(path, bounds);
        if (result.read.packages || !result.writer_at_work || tried >= most_attempts ||
            bounds.now() >= deadline) {
            return std::move(result.read);
        }
        pause(writer_pause);
    }
}
