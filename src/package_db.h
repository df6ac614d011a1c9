// The package manager's database as a run sees it: read once, at the first
// question, in one read transaction, and every answer of the run from that
// one committed state, as pkg answers from one read. A commit after it shows
// in the next run. It is only ever read (see db_read.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "db_read.h"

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

private:
    void read();

    std::string path_;
    read_bounds bounds_;
    db_trouble_report report_;
    bool read_ = false;
    table_read table_;
    bool reported_ = false;
};
