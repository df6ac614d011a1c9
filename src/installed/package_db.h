// The package manager's database as a run sees it: read once, at the first
// question, in one read transaction, and every answer of the run from that
// one committed state, as pkg answers from one read. A commit after it shows
// in the next run. It is only ever read (see db_read.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "installed/db_read.h"
#include "matching/search_options.h"

// Called once, with the reason, when the database couldn't be read.
using db_trouble_report = std::function<void(const std::string& reason)>;

class package_db {
public:
    // Nothing is read until the first question.
    package_db(std::string path, read_bounds bounds, db_trouble_report report = nullptr);

    // The packages table; nullptr when the database can't be read (not a
    // database, no packages table, permission, a hot journal, locked past
    // the wait, a FIFO), which is reported once. A database that doesn't
    // exist is no trouble: nothing is installed.
    const installed_packages* packages();

    // Reads the database now, for a search that can't go on without it:
    // false when it can't be read, a missing file included, with reason set
    // to why. Nothing is reported.
    bool require(std::string& reason);

    // The database's file.
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    void read();

    std::string path_;
    read_bounds bounds_;
    db_trouble_report report_;
    bool read_ = false;
    table_read table_;
    bool reported_ = false;
};

// Whether a search can't answer without the database: those that show only
// installed ports, or their standing.
bool needs_database(const search_options& options);

// The database a search reads (PKG_DBDIR's, or pkg's own), bounded as the
// options need it: a plain search waits a commit's moment for a writer at
// work; a search that needs the database waits as long as pkg's own
// readers do. Trouble is said once on standard error:
// "PATH: REASON; installed ports are not marked".
package_db database_for(const search_options& options);

// For a search that needs the database, reads it now: false after
// "PATH: REASON" on standard error when it can't be read. true for any
// other search, which reads it at its first question.
bool ready_for(package_db& database, const search_options& options);
