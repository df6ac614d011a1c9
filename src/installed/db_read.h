// Reading the package manager's packages table through SQLite, once, without
// writing: no file is created, changed or deleted, no owner, mode or time of
// any file moves, no lock outlives the read, and nothing opened can block.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "installed/installed_packages.h"

// What one read may cost, and the seams through which a test stands in for
// the clock and for sleeping.
struct read_bounds {
    using time_point = std::chrono::steady_clock::time_point;
    // How long writers at work are waited for: a lock held, a WAL database
    // being opened or closed (its -wal for a moment without its -shm), files
    // that change under the read, and SQLite's own retries and sleeps inside
    // a step. Past it the read fails with the reason of its last attempt.
    std::chrono::milliseconds wait{100};
    // How long one attempt's statement may run: a read that most_read_steps
    // doesn't end (a disk that takes its time) ends here.
    std::chrono::milliseconds run{100};
    std::function<time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::microseconds)> pause;
};

// More rows than any system has packages: more than a release's whole
// package set (some 36,000 packages, flavours included), where real systems
// install a few thousand. A table or view past it is given up before it
// fills memory or outlasts the search.
constexpr std::size_t most_packages = 50'000;

// The most work a read may take, in steps of SQLite's virtual machine: a
// table's rows cost about five steps each, so this reads most_packages rows
// with room to spare, while a view that computes its rows, or never makes
// one, is given up after about as much work as the largest table, whatever
// the clock says.
constexpr long most_read_steps = 10L * static_cast<long>(most_packages);

// The outcome of a read. A missing database file is no failure: it reads as
// a table without packages, with missing set.
struct table_read {
    std::optional<installed_packages> packages; // absent when the read failed
    bool missing = false;
    std::string failure; // why the read failed, for a message
};

// Every installed package's name, origin and version, read in one
// transaction: one committed state of the database, never a write in
// progress. A row without a text name or with a NULL version is no
// installed package and is left out.
table_read read_installed_packages(const std::string& path, const read_bounds& bounds);
