#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixtures.h"
#include "installed/db_read.h"
#include "installed/package_db.h"
#include "installed/readonly_vfs.h"
#include "installed/windowed_reads.h"
#include "lock_holder.h"

using namespace std::string_literals;
using namespace std::string_view_literals;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The columns a search reads, in the journal mode given, with rows added by
// the SQL after it.
void make_db(const fs::path& db, std::string_view journal_mode, const std::string& rows) {
    fixture::run_sql(db, "PRAGMA journal_mode = " + std::string(journal_mode) +
                             "; CREATE TABLE packages (name TEXT, origin TEXT, version TEXT);" +
                             rows);
}

// Commits without the checkpoint that the last connection to a WAL database
// makes as it closes: the commit stays in the -wal, beside the -shm, as a
// writer that was killed leaves it.
void commit_leaving_wal(const fs::path& db, const std::string& sql) {
    const fixture::connection writer = fixture::open_for_writing(db);
    sqlite3_db_config(writer.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    fixture::exec(writer.get(), sql);
}

// The version of the package called name in the table read, or why not.
std::string version_of(const table_read& read, std::string_view name) {
    if (!read.packages) {
        return "failed: " + read.failure;
    }
    const installed_package* package = read.packages->find_name(name);
    return package != nullptr ? std::string(package->version) : "(not installed)";
}

// A clock the test moves by hand, and a pause that moves it instead of
// sleeping: with a step, every reading moves it on by that much too.
struct manual_clock {
    read_bounds::time_point now{std::chrono::hours(1)};
    std::chrono::steady_clock::duration step{};
    std::chrono::microseconds paused{};
    read_bounds bounds(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
        read_bounds result;
        result.wait = wait;
        result.now = [this] {
            const read_bounds::time_point reading = now;
            now += step;
            return reading;
        };
        result.pause = [this](std::chrono::microseconds span) {
            paused += span;
            now += span;
        };
        return result;
    }
};

bool become_nobody() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

// What a forked child wrote, and how it ended.
struct child_outcome {
    std::string output;
    int status = 0;
    [[nodiscard]] bool ended_well() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    [[nodiscard]] std::string how() const {
        if (WIFSIGNALED(status)) {
            return WTERMSIG(status) == SIGALRM
                       ? "stuck until the alarm"
                       : "killed by signal " + std::to_string(WTERMSIG(status));
        }
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
};

// The longest a child may take before its alarm ends it: a read that blocks
// fails the test instead of hanging the suite.
constexpr unsigned child_seconds = 10;

// Runs body in a forked child, as nobody when asked, and collects what it
// returns.
child_outcome run_in_child(const std::function<std::string()>& body, bool as_nobody = false) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        alarm(child_seconds);
        if (as_nobody && !become_nobody()) {
            _exit(2);
        }
        std::string text;
        try {
            text = body();
        } catch (...) {
            _exit(3);
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                _exit(4);
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    child_outcome outcome;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    waitpid(child, &outcome.status, 0);
    return outcome;
}

// Everything stat says of each file in a folder, the folder included, by name.
using folder_listing = std::map<std::string, std::string>;

folder_listing list_folder(const fs::path& folder) {
    const auto describe = [](const fs::path& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return "unreadable"s;
        }
        return "type/mode " + std::to_string(status.st_mode) + ", owner " +
               std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + ", size " +
               std::to_string(status.st_size) + ", modified " +
               std::to_string(status.st_mtim.tv_sec) + "." +
               std::to_string(status.st_mtim.tv_nsec) + ", changed " +
               std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    };
    folder_listing listing{{".", describe(folder)}};
    for (const auto& entry : fs::directory_iterator(folder)) {
        listing[entry.path().filename().string()] = describe(entry.path());
    }
    return listing;
}

// --- reading the table ---

// Names are found byte for byte, however the table's columns are declared:
// the table is read whole and compared here, not by SQLite's collation or
// affinity. The first row of a name stands for it; a NULL version, a NULL
// name and a name stored as a blob are no package.
TEST(read_installed_packages, names_match_byte_for_byte_whatever_the_column_declares) {
    const std::string rows =
        "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9_4'), ('ZSH', 'x/zsh', '1.0_1'),"
        " ('o''neil', 'misc/oneil', '1.0,1'), ('caf' || char(233), 'misc/cafe', '2.0_1'),"
        " ('twice', 'a/first', '1_1'), ('twice', 'a/second', '2_2'),"
        " ('nothing', 'a/nothing', NULL), ('empty', 'a/empty', ''), (NULL, 'a/null', '3_3'),"
        " ('nul', 'a/nul', 'a' || char(0) || 'b'), (x'6e756d', 'a/num', '4_4'),"
        " ('null-first', 'a/nf', NULL), ('null-first', 'a/nf2', '5_5');";
    const std::vector<std::pair<std::string_view, std::string>> lookups = {
        {"zsh", "5.9_4"},
        {"ZSH", "1.0_1"},
        {"Zsh", "(not installed)"},
        {"zsh ", "(not installed)"},
        {"zsh-5.9_4", "(not installed)"},
        {"o'neil", "1.0,1"},
        {"x' OR '1'='1", "(not installed)"},
        {"caf\u00e9", "2.0_1"},
        {"CAF\u00c9", "(not installed)"},
        {"twice", "1_1"},
        {"nothing", "(not installed)"},
        {"empty", ""},
        {"", "(not installed)"},
        {"nul", "a"},
        {"num", "(not installed)"},
        {"null-first", "5_5"},
    };
    const std::vector<std::pair<const char*, const char*>> declarations = {
        {"plain", "name TEXT, origin TEXT, version TEXT"},
        {"NOCASE", "name TEXT COLLATE NOCASE, origin TEXT COLLATE NOCASE, version TEXT"},
        {"NUMERIC", "name NUMERIC, origin NUMERIC, version NUMERIC"},
    };
    for (const auto& [label, columns] : declarations) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        fixture::run_sql(db, "PRAGMA journal_mode = DELETE; CREATE TABLE packages (" +
                                 std::string(columns) + ");" + rows);
        const std::string before = fixture::read_file(db);
        const table_read read = read_installed_packages(db.string(), {});
        for (const auto& [name, version] : lookups) {
            EXPECT_EQ(version_of(read, name), version) << label << ": " << name;
        }
        EXPECT_EQ(fixture::read_file(db), before) << label;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1)
            << label << ": no journal or other file was left beside it";
    }
}

// Packages are found by origin too, in the order the table holds them, as
// pkg compares origins: a trailing slash and a flavour left out. A table
// from before origins were kept is still read, by name.
TEST(read_installed_packages, finds_packages_by_origin_in_table_order) {
    const fixture::temp_dir dir;
    const fs::path db = dir / "local.sqlite";
    make_db(db, "WAL",
            "INSERT INTO packages VALUES ('py311-foo', 'devel/py-foo@py311', '1.0'),"
            " ('zsh', 'shells/zsh/', '5.9'), ('py312-foo', 'devel/py-foo', '1.1'),"
            " ('py310-foo', 'devel/py-foo@py310', '0.9'), ('stray', NULL, '1');");
    const table_read read = read_installed_packages(db.string(), {});
    ASSERT_TRUE(read.packages) << read.failure;
    const installed_packages& table = *read.packages;
    EXPECT_TRUE(table.has_origins());
    const auto names_at = [&table](std::string_view origin) {
        std::vector<std::string> names;
        for (const installed_package* package : table.at_origin(origin)) {
            names.emplace_back(package->name);
        }
        return names;
    };
    EXPECT_EQ(names_at("devel/py-foo"),
              (std::vector<std::string>{"py311-foo", "py312-foo", "py310-foo"}));
    EXPECT_EQ(names_at("devel/py-foo@py312"), names_at("devel/py-foo"));
    EXPECT_EQ(names_at("shells/zsh"), std::vector<std::string>{"zsh"});
    EXPECT_EQ(names_at("shells/zsh//"), std::vector<std::string>{"zsh"});
    EXPECT_TRUE(names_at("devel/py").empty());
    EXPECT_TRUE(names_at("shells/zsh ").empty());
    ASSERT_NE(table.find_name("stray"), nullptr);
    EXPECT_EQ(table.find_name("stray")->origin, std::nullopt);
    EXPECT_EQ(table.find_name("zsh")->origin, "shells/zsh/") << "kept as pkg stored it";
    EXPECT_EQ(table.all().size(), 5U);

    const fs::path old_db = dir / "old.sqlite";
    fixture::run_sql(old_db, "CREATE TABLE packages (name TEXT, version TEXT);"
                             "INSERT INTO packages VALUES ('zsh', '5.8'), ('bash', '5.2');");
    const table_read old = read_installed_packages(old_db.string(), {});
    ASSERT_TRUE(old.packages) << old.failure;
    EXPECT_FALSE(old.packages->has_origins());
    EXPECT_TRUE(old.packages->at_origin("shells/zsh").empty());
    EXPECT_EQ(version_of(old, "zsh"), "5.8");
    EXPECT_EQ(version_of(old, "bash"), "5.2");
}

// A file read as it stands is read many pages at a time. A table spread over
// many such windows, its pages out of order after deletes and inserts, and
// its last window short, reads the same rows as SQLite reads them itself.
TEST(read_installed_packages, a_table_many_windows_long_reads_every_row) {
    for (const char* journal : {"DELETE", "WAL"}) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        const std::string row =
            "SELECT 'p' || i, 'misc/p' || i, '1.' || i, printf('%.*c', 700 + i % 900, 'x') FROM n";
        std::string sql = "PRAGMA journal_mode = ";
        sql += journal;
        sql += "; CREATE TABLE packages (name TEXT, origin TEXT, version TEXT, desc TEXT);"
               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 3000)"
               " INSERT INTO packages ";
        sql += row;
        sql += "; DELETE FROM packages WHERE rowid % 3 = 0; WITH RECURSIVE n(i) AS (SELECT 3001"
               " UNION ALL SELECT i + 1 FROM n LIMIT 1500) INSERT INTO packages ";
        sql += row;
        fixture::run_sql(db, sql);
        ASSERT_GT(fs::file_size(db), std::uintmax_t{8} * read_window_bytes) << journal;
        ASSERT_FALSE(fs::exists(dir / "local.sqlite-wal")) << journal;
        const table_read read = read_installed_packages(db.string(), {});
        ASSERT_TRUE(read.packages) << journal << ": " << read.failure;
        EXPECT_EQ(read.packages->all().size(), 3500U) << journal;
        for (int i = 1; i <= 4500; ++i) {
            const std::string name = "p" + std::to_string(i);
            EXPECT_EQ(version_of(read, name),
                      i <= 3000 && i % 3 == 0 ? "(not installed)" : "1." + std::to_string(i))
                << journal << ": " << name;
        }
    }
}

// A database that isn't there is no trouble: nothing is installed, nothing
// is reported, and nothing is created. A search that needs it hears why.
TEST(read_installed_packages, a_missing_database_is_an_empty_table_and_is_not_created) {
    const fixture::temp_dir dir;
    const fs::path db = dir / "local.sqlite";
    const table_read read = read_installed_packages(db.string(), {});
    EXPECT_TRUE(read.missing);
    ASSERT_TRUE(read.packages);
    EXPECT_TRUE(read.packages->all().empty());
    EXPECT_EQ(read.failure, "");

    int reports = 0;
    package_db database(db.string(), {}, [&reports](const std::string&) { ++reports; });
    ASSERT_NE(database.packages(), nullptr);
    EXPECT_EQ(reports, 0);
    std::string reason;
    EXPECT_FALSE(database.require(reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every database that can't be read gives no table and a reason, reported
// once however often the table is asked for. The clock moves on at every
// reading, so a view that never ends runs out of time at once.
std::string verdict_on_unusable(const fs::path& db) {
    manual_clock clock;
    clock.step = 1ms;
    const table_read read = read_installed_packages(db.string(), clock.bounds());
    std::string verdict = read.packages          ? "read a table"
                          : read.failure.empty() ? "failed without a reason"
                                                 : "failed with a reason";
    std::vector<std::string> reasons;
    package_db database(db.string(), clock.bounds(),
                        [&reasons](const std::string& reason) { reasons.push_back(reason); });
    int tables = 0;
    for (int asked = 0; asked < 6; ++asked) {
        tables += database.packages() != nullptr ? 1 : 0;
    }
    std::string reason;
    const bool required = database.require(reason);
    verdict +=
        "; tables " + std::to_string(tables) + "; reported " + std::to_string(reasons.size()) +
        (reasons.size() == 1 && reasons[0].empty() ? " without a reason" : "") + "; require " +
        (required         ? "passed"
         : reason.empty() ? "failed without a reason"
                          : "gave a reason");
    return verdict + "\n" + read.failure + " / " + (reasons.empty() ? "" : reasons[0]);
}

// A rollback-journal database whose writer died part way through a
// transaction it had spilled to the file: only a writer can roll it back.
void make_hot_journal(const fs::path& db) {
    const fixture::temp_dir work;
    const fs::path live = work / "live.sqlite";
    make_db(live, "DELETE", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9');");
    fixture::run_sql(live, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 300) INSERT INTO packages SELECT 'p' || i, 'misc/p', "
                           "hex(randomblob(300)) FROM n;");
    const fixture::connection writer = fixture::open_for_writing(live);
    fixture::exec(writer.get(), "PRAGMA cache_size = 2; BEGIN; UPDATE packages SET version = "
                                "hex(randomblob(310));");
    fs::copy_file(live, db);
    fs::copy_file(work / "live.sqlite-journal", db.string() + "-journal");
}

TEST(read_installed_packages, an_unusable_database_is_not_installed_and_reported_once) {
    struct unusable {
        const char* label;
        std::function<void(const fs::path&)> make;
        const char* reason = nullptr; // where it is stable
        bool as_nobody = false;
    };
    const std::vector<unusable> cases = {
        {"text", [](const fs::path& db) { fixture::write_file(db, "not an SQLite database\n"); },
         "file is not a database"},
        {"zero bytes", [](const fs::path& db) { fixture::write_file(db, ""); },
         "no such table: packages"},
        {"no packages table",
         [](const fs::path& db) {
             fixture::run_sql(db, "CREATE TABLE other (name TEXT, version TEXT);");
         },
         "no such table: packages"},
        {"no version column",
         [](const fs::path& db) {
             fixture::run_sql(db, "CREATE TABLE packages (name TEXT, origin TEXT);"
                                  "INSERT INTO packages VALUES ('zsh', 'shells/zsh');");
         }},
        {"a directory", [](const fs::path& db) { fs::create_directory(db); }, "not a regular file"},
        {"a FIFO",
         [](const fs::path& db) {
             if (mkfifo(db.c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo");
             }
         },
         "not a regular file"},
        {"a view that never ends",
         [](const fs::path& db) {
             fixture::run_sql(db, "CREATE VIEW packages AS WITH RECURSIVE n(i) AS (SELECT 1 "
                                  "UNION ALL SELECT i + 1 FROM n) SELECT 'p' AS name, "
                                  "'1' AS version FROM n WHERE i = 0;");
         },
         "reading the packages table took too long"},
        {"a view of endless rows",
         [](const fs::path& db) {
             fixture::run_sql(db, "CREATE VIEW packages AS WITH RECURSIVE n(i) AS (SELECT 1 "
                                  "UNION ALL SELECT i + 1 FROM n) SELECT 'p' || i AS name, "
                                  "'1' AS version FROM n;");
         }},
        {"a hot journal", make_hot_journal,
         "an interrupted write left a journal that only a writer can roll back"},
        {"mode 0600, read by another user",
         [](const fs::path& db) {
             make_db(db, "DELETE", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9');");
             fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
         },
         "Permission denied", true},
    };
    const std::string expected =
        "failed with a reason; tables 0; reported 1; require gave a reason";
    for (const unusable& c : cases) {
        if (c.as_nobody && geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to become nobody\n", c.label);
            continue;
        }
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        fixture::open_to_all(dir.path());
        c.make(db);
        const folder_listing before = list_folder(dir.path());
        // In a child: a read that blocks ends there, and nobody is a child's to become.
        const child_outcome outcome =
            run_in_child([&db] { return verdict_on_unusable(db); }, c.as_nobody);
        ASSERT_TRUE(outcome.ended_well()) << c.label << ": " << outcome.how();
        const std::size_t end = outcome.output.find('\n');
        EXPECT_EQ(outcome.output.substr(0, end), expected)
            << c.label << ": " << outcome.output.substr(end + 1);
        if (c.reason != nullptr) {
            EXPECT_EQ(outcome.output.substr(end + 1), c.reason + " / "s + c.reason) << c.label;
        }
        EXPECT_EQ(list_folder(dir.path()), before) << c.label;
    }
}

// The work a read may take and the rows it may keep end it whatever the
// clock says (here it stands still): a table of most_packages rows is read
// whole, one row more is given up, and so is a view that makes rows without
// end, by the work its rows cost.
TEST(read_installed_packages,
     the_largest_table_is_read_and_more_given_up_with_the_clock_standing_still) {
    const auto rows = [](std::size_t count) {
        return "CREATE TABLE packages (name TEXT, origin TEXT, version TEXT, comment TEXT);"
               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT " +
               std::to_string(count) +
               ") INSERT INTO packages SELECT 'p' || i, 'misc/p' || i, '1.' || i,"
               " 'a port among many' FROM n;";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {rows(most_packages), "read " + std::to_string(most_packages) + " packages"},
        {rows(most_packages + 1), "more in the packages table than any system has packages"},
        {"CREATE VIEW packages AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
         " SELECT 'p' || i AS name, 'misc/p' AS origin, '1' AS version FROM n;",
         "reading the packages table took too long"},
    };
    for (const auto& [sql, verdict] : cases) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        fixture::run_sql(db, sql);
        const child_outcome outcome = run_in_child([&db] {
            manual_clock clock;
            const table_read read = read_installed_packages(db.string(), clock.bounds());
            return read.packages
                       ? "read " + std::to_string(read.packages->all().size()) + " packages"
                       : read.failure;
        });
        ASSERT_TRUE(outcome.ended_well()) << verdict << ": " << outcome.how();
        EXPECT_EQ(outcome.output, verdict);
    }
}

// A FIFO where a -wal, -journal or -shm would be is never opened so as to
// block: the read fails at once, naming it, and nothing is created beside
// the database.
TEST(read_installed_packages, a_fifo_beside_the_database_never_blocks_a_read) {
    for (const char* mode : {"WAL", "DELETE"}) {
        for (const char* companion : {"-wal", "-shm", "-journal"}) {
            const std::string label = std::string(mode) + ", " + companion;
            const fixture::temp_dir dir;
            const fs::path db = dir / "local.sqlite";
            make_db(db, mode, "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9');");
            const std::string fifo = db.string() + companion;
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << label;
            const folder_listing before = list_folder(dir.path());
            const child_outcome outcome =
                run_in_child([&db] { return read_installed_packages(db.string(), {}).failure; });
            ASSERT_TRUE(outcome.ended_well()) << label << ": " << outcome.how();
            EXPECT_EQ(outcome.output, fifo + " is not a regular file") << label;
            EXPECT_EQ(list_folder(dir.path()), before) << label;
        }
    }
}

// The VFS's own open, taken by itself: a FIFO without a writer is refused at
// once rather than waited on, and a regular file opens as usual.
TEST(readonly_vfs, opens_nothing_that_can_block) {
    ASSERT_NE(install_readonly_vfs(), nullptr);
    const fixture::temp_dir dir;
    const fs::path fifo = dir / "fifo";
    const fs::path file = dir / "file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fixture::write_file(file, "x");
    const child_outcome outcome = run_in_child([&] {
        sqlite3_vfs* unix_vfs = sqlite3_vfs_find(nullptr);
        using open_call = int (*)(const char*, int, int);
        const auto hooked = reinterpret_cast<open_call>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
        const int at_fifo = hooked(fifo.c_str(), O_RDONLY | O_CLOEXEC, 0);
        const int fifo_error = errno;
        const int at_file = hooked(file.c_str(), O_RDONLY | O_CLOEXEC, 0);
        const int flags = at_file >= 0 ? fcntl(at_file, F_GETFL) : 0;
        return std::to_string(at_fifo) + " " + std::strerror(fifo_error) + ", file " +
               (at_file >= 0 ? "opened" : "refused") +
               ((flags & O_NONBLOCK) != 0 ? " without blocking" : "");
    });
    ASSERT_TRUE(outcome.ended_well()) << outcome.how();
    EXPECT_EQ(outcome.output, "-1 "s + std::strerror(ENXIO) + ", file opened");
}

// SQLite keeps a database off descriptors 0 to 2 by opening /dev/null in
// their place. A process started with them closed reads the database all
// the same.
TEST(read_installed_packages, reads_with_the_standard_descriptors_closed) {
    const fixture::temp_dir dir;
    const fs::path db = dir / "local.sqlite";
    make_db(db, "DELETE", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9');");
    const child_outcome outcome = run_in_child([&db] {
        const int keep = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        const table_read read = read_installed_packages(db.string(), {});
        dup2(keep, STDERR_FILENO);
        return version_of(read, "zsh");
    });
    ASSERT_TRUE(outcome.ended_well()) << outcome.how();
    EXPECT_EQ(outcome.output, "5.9");
}

// --- one state a run ---

// The table is read once, at the first question, and every later answer of
// the run comes from that read: a commit after it, however it is made,
// shows only to the next run's read.
TEST(package_db, answers_a_whole_run_from_one_read) {
    struct writer_case {
        const char* label;
        const char* journal_mode;
        std::function<void(const fs::path&, const std::string&)> commit;
    };
    const std::vector<writer_case> cases = {
        {"rollback journal", "DELETE", fixture::run_sql},
        {"WAL, checkpointed on close", "WAL", fixture::run_sql},
        {"WAL, left in the -wal", "WAL", commit_leaving_wal},
    };
    for (const writer_case& c : cases) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        make_db(db, c.journal_mode, "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '1');");
        package_db run(db.string(), {});
        const installed_packages* first = run.packages();
        ASSERT_NE(first, nullptr) << c.label;
        c.commit(db, "UPDATE packages SET version = '2';");
        EXPECT_EQ(run.packages(), first) << c.label;
        std::string reason;
        EXPECT_TRUE(run.require(reason)) << c.label << ": " << reason;
        EXPECT_EQ(run.packages()->find_name("zsh")->version, "1") << c.label;
        package_db next_run(db.string(), {});
        ASSERT_NE(next_run.packages(), nullptr) << c.label;
        EXPECT_EQ(next_run.packages()->find_name("zsh")->version, "2") << c.label;
    }
}

// --- writers at work, and writers that died ---

// A WAL database whose writer was killed after a commit it never
// checkpointed, its -wal then left whole, cut or overwritten: read as a
// writer's recovery would (the commit where the -wal still holds it whole,
// the file's own state where the -wal can hold no commit), at once, as root
// and as an ordinary user.
TEST(package_db_writers, a_killed_writers_wal_is_read_as_recovery_would) {
    struct leftover {
        const char* label;
        std::function<void(const fs::path& wal)> spoil;
        const char* expected;
    };
    const auto overwrite = [](const fs::path& wal, const std::string& bytes) {
        std::string whole = fixture::read_file(wal);
        whole.replace(0, std::min(bytes.size(), whole.size()), bytes);
        fixture::write_file(wal, whole);
    };
    const std::vector<leftover> cases = {
        {"the -wal whole", [](const fs::path&) {}, "2"},
        {"cut to its header", [](const fs::path& wal) { fs::resize_file(wal, 32); }, "1"},
        {"shorter than a header", [](const fs::path& wal) { fs::resize_file(wal, 20); }, "1"},
        {"garbage", [&](const fs::path& wal) { overwrite(wal, std::string(4096, '\x5a')); }, "1"},
        {"zeros", [&](const fs::path& wal) { overwrite(wal, std::string(4096, '\0')); }, "1"},
        {"its frame spoilt",
         [&](const fs::path& wal) {
             std::string whole = fixture::read_file(wal);
             whole[32 + 24 + 100] = static_cast<char>(~whole[32 + 24 + 100]);
             fixture::write_file(wal, whole);
         },
         "1"},
    };
    for (const leftover& c : cases) {
        for (const bool as_nobody : {false, true}) {
            if (as_nobody && geteuid() != 0) {
                continue;
            }
            const fixture::temp_dir dir;
            const fs::path db = dir / "local.sqlite";
            make_db(db, "WAL", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '1');");
            const pid_t writer = fork();
            if (writer == 0) {
                sqlite3* raw = nullptr;
                sqlite3_open(db.c_str(), &raw);
                sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                sqlite3_exec(raw, "UPDATE packages SET version = '2';", nullptr, nullptr, nullptr);
                raise(SIGKILL);
            }
            int status = 0;
            waitpid(writer, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << c.label;
            ASSERT_TRUE(fs::exists(db.string() + "-shm")) << c.label;
            c.spoil(db.string() + "-wal");
            fixture::open_to_all(dir.path());
            const folder_listing before = list_folder(dir.path());
            const child_outcome outcome = run_in_child(
                [&db] {
                    // The clock moves only when the read sleeps: a read that
                    // waits shows as time paused.
                    manual_clock clock;
                    const table_read read = read_installed_packages(db.string(), clock.bounds());
                    return version_of(read, "zsh") + ", paused " +
                           std::to_string(clock.paused.count()) + " us";
                },
                as_nobody);
            ASSERT_TRUE(outcome.ended_well()) << c.label << ": " << outcome.how();
            EXPECT_EQ(outcome.output, c.expected + ", paused 0 us"s)
                << c.label << (as_nobody ? ", as nobody" : "");
            EXPECT_EQ(list_folder(dir.path()), before) << c.label;
        }
    }
}

// A writer that holds every lock of the write-ahead log's index (as one
// recovering it does) makes SQLite retry inside one step, sleeping through
// the VFS about a hundred times. Those sleeps go through the read's pause
// and end at its deadline: the read fails within the wait, on the read's
// clock, and the reason says what held it.
TEST(package_db_writers, sqlite_s_own_retries_end_at_the_deadline) {
    const fixture::temp_dir dir;
    const fs::path db = dir / "local.sqlite";
    make_db(db, "WAL", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '1');");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(ready[0]);
        close(release[1]);
        alarm(child_seconds * 3);
        sqlite3* raw = nullptr;
        sqlite3_open(db.c_str(), &raw);
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(raw, "UPDATE packages SET version = '2';", nullptr, nullptr, nullptr);
        // Every lock byte of the -shm but the one open connections share.
        const int shm = ::open((db.string() + "-shm").c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 120;
        lock.l_len = 8;
        const char done = shm >= 0 && fcntl(shm, F_SETLK, &lock) == 0 ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1) {
            _exit(1);
        }
        char go = 0;
        _exit(read(release[0], &go, 1) < 0 ? 1 : 0);
    }
    close(ready[1]);
    close(release[0]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, 'y');
    const child_outcome outcome = run_in_child([&db] {
        manual_clock clock;
        const auto start = std::chrono::steady_clock::now();
        const table_read read = read_installed_packages(db.string(), clock.bounds(100ms));
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
        return version_of(read, "zsh") + (clock.paused >= 100ms ? ", paused the wait" : "") +
               (clock.paused <= 110ms ? ", and no more" : "") + (quick ? ", at once" : "");
    });
    close(release[1]);
    close(ready[0]);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(outcome.ended_well()) << outcome.how();
    EXPECT_TRUE(outcome.output.starts_with("failed: ")) << outcome.output;
    EXPECT_TRUE(outcome.output.ends_with(", paused the wait, and no more, at once"))
        << outcome.output;
}

// A writer that holds the database locked is waited for, up to the wait and
// no longer: on the read's clock, the read pauses between tries until the
// wait has passed, then says the database is locked.
TEST(package_db_writers, a_locked_database_is_waited_for_up_to_the_wait) {
    const fixture::temp_dir dir;
    const fs::path db = dir / "local.sqlite";
    make_db(db, "DELETE", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '5.9');");
    fixture::lock_holder holder(db);
    ASSERT_TRUE(holder.locked());
    for (const auto wait : {0ms, 100ms, 5000ms}) {
        manual_clock clock;
        const table_read read = read_installed_packages(db.string(), clock.bounds(wait));
        EXPECT_EQ(version_of(read, "zsh"), "failed: database is locked") << wait.count();
        EXPECT_GE(clock.paused, wait) << wait.count();
        EXPECT_LE(clock.paused, wait + 1ms) << wait.count();
    }
    holder.release();
    manual_clock clock;
    EXPECT_EQ(version_of(read_installed_packages(db.string(), clock.bounds()), "zsh"), "5.9");
}

// A package manager committing again and again, in another process, each
// commit its own open, transaction and close: in WAL mode, as pkg does it,
// the -wal is made for a moment without its -shm as the writer opens; in
// rollback mode the commits come back to back. Every read beside it gives a
// committed version and none fails. (The reads wait as long as a search that
// needs the database does, so that a loaded machine can't fail them.)
TEST(package_db_writers, reads_beside_a_storm_of_commits_see_committed_versions) {
    for (const char* mode : {"WAL", "DELETE"}) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        make_db(db, mode, "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '0');");
        int stop[2];
        int started[2];
        ASSERT_EQ(pipe(stop), 0);
        ASSERT_EQ(pipe(started), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(stop[1]);
            close(started[0]);
            alarm(child_seconds * 6);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            char byte = 0;
            for (int version = 1; read(stop[0], &byte, 1) < 0; ++version) {
                sqlite3* raw = nullptr;
                sqlite3_open(db.c_str(), &raw);
                sqlite3_busy_timeout(raw, 5000);
                const std::string update =
                    "UPDATE packages SET version = '" + std::to_string(version) + "';";
                const bool committed =
                    sqlite3_exec(raw, update.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
                sqlite3_close(raw);
                if (!committed) {
                    _exit(2);
                }
                if (version == 1 && write(started[1], "s", 1) != 1) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        close(stop[0]);
        close(started[1]);
        char byte = 0;
        ASSERT_EQ(read(started[0], &byte, 1), 1) << mode;
        std::set<std::string> seen;
        std::vector<std::string> wrong;
        read_bounds bounds;
        bounds.wait = 5000ms;
        bounds.run = 1000ms;
        int highest = 0;
        for (int reads = 0; reads < 300; ++reads) {
            const std::string version =
                version_of(read_installed_packages(db.string(), bounds), "zsh");
            int number = -1;
            std::from_chars(version.data(), version.data() + version.size(), number);
            if (std::to_string(number) != version || number < highest) {
                wrong.push_back(version);
                continue;
            }
            highest = number;
            seen.insert(version);
        }
        close(stop[1]);
        close(started[0]);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << ": writer " << status;
        EXPECT_TRUE(wrong.empty()) << mode << ": " << testing::PrintToString(wrong);
        EXPECT_GE(seen.size(), 2U) << mode << ": the reads didn't follow the commits";
    }
}

// The database found through a symbolic link is read with the -wal beside
// the file the link leads to, where SQLite keeps it: a commit that is only
// in that -wal is seen.
TEST(package_db_writers, a_symlinked_database_is_read_with_the_wal_beside_its_target) {
    const fixture::temp_dir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "pkg");
    const fs::path target = dir / "real" / "packages.sqlite";
    const fs::path db = dir / "pkg" / "local.sqlite";
    make_db(target, "WAL", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '1');");
    commit_leaving_wal(target, "UPDATE packages SET version = '2';");
    ASSERT_GT(fs::file_size(target.string() + "-wal"), 0U);
    fs::create_symlink(fs::path("..") / "real" / "packages.sqlite", db);
    const folder_listing before = list_folder(dir / "real");
    EXPECT_EQ(version_of(read_installed_packages(db.string(), {}), "zsh"), "2");
    EXPECT_EQ(list_folder(dir / "real"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pkg"), {}), 1)
        << "nothing was made beside the link";
}

// Root reading a WAL database whose -wal and -shm belong to another user
// changes nothing of any file in the folder: not its owner, its mode, its
// size or its times. SQLite as root would give the files the database's
// owner, and a -wal of no bytes the database's mode.
TEST(package_db_writers, root_reading_changes_no_owner_mode_or_time) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: only root can give files to nobody and take them back";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct wal_case {
        const char* label;
        const char* before_close;
        const char* expected;
    };
    const std::vector<wal_case> cases = {
        {"commits in the -wal", "UPDATE packages SET version = '2';", "2"},
        {"a -wal emptied by a truncating checkpoint",
         "UPDATE packages SET version = '2'; PRAGMA wal_checkpoint(TRUNCATE);", "2"},
    };
    for (const wal_case& c : cases) {
        const fixture::temp_dir dir;
        const fs::path db = dir / "local.sqlite";
        make_db(db, "WAL", "INSERT INTO packages VALUES ('zsh', 'shells/zsh', '1');");
        commit_leaving_wal(db, c.before_close);
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string companion = db.string() + suffix;
            ASSERT_TRUE(fs::exists(companion)) << c.label << suffix;
            ASSERT_EQ(chown(companion.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(chmod(companion.c_str(), 0640), 0);
        }
        const folder_listing before = list_folder(dir.path());
        package_db database(db.string(), {});
        std::string reason;
        EXPECT_TRUE(database.require(reason)) << c.label << ": " << reason;
        EXPECT_EQ(database.packages()->find_name("zsh")->version, c.expected) << c.label;
        const folder_listing after = list_folder(dir.path());
        for (const auto& [name, status] : before) {
            EXPECT_EQ(after.count(name) == 1 ? after.at(name) : "gone", status)
                << c.label << ": " << name;
        }
        EXPECT_EQ(after.size(), before.size()) << c.label;
    }
}

// As an ordinary user, in a folder that user can't write, a WAL database is
// read as it stands; the folder's name must survive the URI that asks for
// that. A commit shows to the next read.
TEST(package_db_writers, an_ordinary_user_reads_a_wal_database_it_cannot_write_beside) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become nobody";
    }
    const fixture::temp_dir dir;
    const fs::path folder = dir / "pkg?a=1%20#b";
    fs::create_directory(folder);
    const fs::path db = folder / "local.sqlite";
    fixture::make_package_db(db, fixture::package_insert("zsh", "5.9_4"));
    fixture::open_to_all(dir.path());
    const auto read_as_nobody = [&db] {
        return run_in_child(
            [&db] { return version_of(read_installed_packages(db.string(), {}), "zsh"); }, true);
    };
    const child_outcome first = read_as_nobody();
    ASSERT_TRUE(first.ended_well()) << first.how();
    EXPECT_EQ(first.output, "5.9_4");
    // The writer's close moves the change into the main file.
    fixture::run_sql(db, "UPDATE packages SET version = '5.9_5' WHERE name = 'zsh';");
    const child_outcome second = read_as_nobody();
    ASSERT_TRUE(second.ended_well()) << second.how();
    EXPECT_EQ(second.output, "5.9_5");
    EXPECT_FALSE(fs::exists(folder / "local.sqlite-shm"));
    EXPECT_FALSE(fs::exists(folder / "local.sqlite-wal"));
}

} // namespace
