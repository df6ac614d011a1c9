// What more than one file of end-to-end tests uses: a run's expected
// outputs, index lines, JSON Lines, looks at a package database's folder,
// and two fixture systems with the parametrized tests that search them (each
// defined in one file and given rows by others, by feature).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "runner.h"

namespace e2e {

// --- what a run prints ---

struct expected_run {
    std::string out;
    std::string err;
    int status;
};

// Both outputs and the exit status as expected, and no signal.
void expect_run(const fixture::run_result& got, const expected_run& want);

// --- index lines and JSON Lines ---

// An index line for a port at origin (category/port), with its build, run
// and extract dependency lists, none unless given.
std::string port_line(const std::string& name_version, const std::string& origin,
                      const std::string& build = "", const std::string& run = "",
                      const std::string& extract = "");

// Each line of the output parsed on its own.
std::vector<nlohmann::json> json_lines(const std::string& out);

// --- the package database ---

bool is_root();

// Names, sizes and contents of the files below a folder, to show nothing changed.
std::string snapshot(const std::filesystem::path& dir);

// Commits sql to a WAL database and leaves it in the -wal, beside its -shm,
// as a writer that ends without a checkpoint does.
void leave_in_wal(const std::filesystem::path& db, const std::string& sql);

// The sample database in rollback-journal mode.
void sample_rollback_db(const std::filesystem::path& db);

// --- a small ports tree, for the options that widen and narrow a search ---

inline constexpr std::uint64_t tree_lines = 11; // the lines of the tree's index

// A ports tree: the index, pkg-descr files for all but tmux and the local
// port, and a MOVED file; no package database.
class ports_tree {
public:
    ports_tree();
    // INDEXDIR is the tree; with_tree, so is PORTSDIR.
    [[nodiscard]] fixture::run_setup setup(bool with_tree = true) const {
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg"; // absent: no packages
        if (with_tree) {
            setup.environment.emplace_back("PORTSDIR", (dir_ / "ports").string());
        }
        return setup;
    }
    [[nodiscard]] std::filesystem::path path() const { return dir_ / "ports"; }

private:
    fixture::temp_dir dir_;
};

struct search_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    friend void PrintTo(const search_case& c, std::ostream* os) { *os << c.label; }
};

// Its test is in search_test.cpp; moved_test.cpp gives it --moved's rows.
class search_option_test : public testing::TestWithParam<search_case> {};

// --- the sample with installed packages at older, equal and newer versions ---

inline constexpr std::uint64_t index_lines = 362; // the sample's 358 and the four added

// The sample index and added lines, with a database in which some ports are
// older than the index (by version, revision or epoch), some equal, some
// newer, and one has no port in the index at all; each installed from its
// real origin.
class versions_system {
public:
    versions_system();
    // The ports tree is the fixture's, which has no MOVED: a tree's MOVED
    // would follow portaudit, which the real one has removed.
    [[nodiscard]] fixture::run_setup setup() const {
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg";
        return setup;
    }
    [[nodiscard]] std::filesystem::path index() const { return dir_ / "ports" / "INDEX-15"; }

private:
    fixture::temp_dir dir_;
};

struct option_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    friend void PrintTo(const option_case& c, std::ostream* os) { *os << c.label; }
};

// Its test is in installed_test.cpp; search_test.cpp gives it the rows of
// --word and --categories.
class long_option_test : public testing::TestWithParam<option_case> {};

} // namespace e2e
