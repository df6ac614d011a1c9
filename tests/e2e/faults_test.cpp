// Hostile inputs and failures, end to end: whatever the index, the package
// database, the term or standard output does, the run ends with the right
// status, never crashes or hangs, and creates or changes no file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "e2e_fixtures.h"
#include "fixtures.h"
#include "lock_holder.h"
#include "runner.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using e2e::expect_run;
using e2e::is_root;
using e2e::leave_in_wal;
using e2e::sample_rollback_db;
using e2e::snapshot;
using fixture::command;
using fixture::counts;

// Runs the search program end to end against hostile or broken inputs and checks its standard
// output, error text, exit status, signal, timing and peak memory. The inputs are odd index
// contents, FIFOs, unreadable files, damaged, locked or half-written SQLite package databases,
// extreme search terms and failing standard output. Each test builds a throwaway sample system
// from the fixtures, often snapshots a folder before the run, and compares the snapshot afterwards
// to show that no file was created or changed. Expected results come from helpers written here: a
// field splitter for the index format, a FIFO writer thread, and SQLite writers that are killed
// mid-write. Parameterised suites print each case's label through PrintTo, so gtest names failures
// by case.
const std::string zsh_not_installed =
    "- zsh-5.9_5 (/usr/ports/shells/zsh, Version: n/a [bapt@FreeBSD.org, /usr/local])\n";

// The fields of a line as the index format defines them: cut at every "|",
// each in its place, up to the first NUL; an empty field is absent. Written
// here independently of the program.
std::vector<std::optional<std::string>> fields_of(std::string line) {
    // find returns npos when the line holds no NUL, and substr(0, npos) keeps the whole line, so
    // only a NUL actually present shortens it.
    line = line.substr(0, line.find('\0'));
    std::vector<std::optional<std::string>> fields;
    std::string field;
    // The appended "|" acts as a sentinel that flushes the last field. For example "a||b" gives a,
    // absent, b, and an empty line gives one absent field, so a line always has at least one slot.
    for (const char c : line + "|") {
        if (c == '|') {
            // An empty field is stored as nullopt, so callers test presence with the optional
            // rather than comparing against an empty string.
            fields.push_back(field.empty() ? std::nullopt : std::optional(field));
            field.clear();
        } else {
            field += c;
        }
    }
    return fields;
}

// Where a program is on PATH; absent when it isn't there.
[[maybe_unused]] std::optional<std::string> find_on_path(const std::string& program) {
    // getenv may return null when PATH is unset; the fallback list then keeps the lookup working.
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The bound is <= so that a trailing segment is still tried. For "/a:/b", at=0 gives end=2 and
    // "/a/prog", then at=3 gives end=5 and "/b/prog", then at=6 ends the loop. An empty segment
    // yields "/prog".
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, end - at) + "/" + program;
        // X_OK asks whether the file is executable for the real user, so a file that is present
        // but not executable is passed over.
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// --- the index ---

struct index_case {
    // Shown by PrintTo as the case name, so a failing instantiation says which content broke.
    const char* label;
    // Written verbatim as the sample system's INDEX-15, including NULs and stray bytes.
    std::string content;
    std::vector<std::string> args;
    // The exact standard output expected, including the counts line where the arguments produce
    // one.
    std::string out;
    friend void PrintTo(const index_case& c, std::ostream* os) { *os << c.label; }
};

class hostile_index_test : public testing::TestWithParam<index_case> {};

TEST_P(hostile_index_test, is_read_to_its_end) {
    const index_case& c = GetParam();
    const fixture::sample_system system;
    // This replaces the sample index with the case's bytes. The rest of the sample system stays as
    // fixture::sample_system built it.
    fixture::write_file(system.ports() / "INDEX-15", c.content);
    fs::remove(system.pkg() / "local.sqlite"); // so that not even SQLite's own files may appear
    // The snapshot is taken after the database is removed, so the comparison at the end catches
    // any file the run creates there as well as any change to the index.
    const std::string before = snapshot(system.dir().path());
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(snapshot(system.dir().path()), before);
}

// This builds "zsh-1|f0|f1|…|f9998", one name plus 9999 more fields. Only the second field, f0,
// should appear in the output.
std::string ten_thousand_fields() {
    std::string line = "zsh-1";
    for (int i = 0; i < 9999; ++i) {
        line += "|f" + std::to_string(i);
    }
    return line + "\n";
}

// Notes on the expected counts. Three bare newlines are three entries with no results. The line of
// separators is still an entry, so there are two. Under CRLF the carriage return stays inside the
// last field. After a NUL the rest of its line is dropped, so "sh|x" vanishes, and a line holding
// only a NUL still counts. An unterminated last line is still an entry.
INSTANTIATE_TEST_SUITE_P(
    contents, hostile_index_test,
    testing::Values(index_case{"zero_bytes", "", {"-ar", ""}, counts(0, 0, 0)},
                    index_case{"only_newlines", "\n\n\n", {"-ar", ""}, counts(0, 0, 3)},
                    index_case{"a_line_of_100000_separators",
                               std::string(100000, '|') + "\nzsh-1|p\n",
                               {"-ar", "zsh"},
                               "- zsh-1 (p)\n" + counts(1, 1, 2)},
                    index_case{"crlf_line_ends",
                               "zsh-5.9|/usr/ports/shells/zsh\r\nbash-5|p\r\n",
                               {"-rf", "zsh"},
                               "- zsh-5.9 (/usr/ports/shells/zsh\r, Version: n/a [n/a, n/a])\n" +
                                   counts(1, 1, 2)},
                    index_case{"nul_bytes",
                               "zsh-5.9|/usr/ports/shells/z\0sh|x\nbash-5|p\n\0\n"s,
                               {"-r", "sh"},
                               "- zsh-5.9 (/usr/ports/shells/z)\n- bash-5 (p)\n" + counts(2, 2, 3)},
                    index_case{"byte_ff", "\xffzsh-1|\xff\n", {"zsh"}, "- \xffzsh-1 (\xff)\n"},
                    index_case{"ten_thousand_fields",
                               ten_thousand_fields(),
                               {"-r", "zsh"},
                               "- zsh-1 (f0)\n" + counts(1, 1, 1)},
                    index_case{"no_final_newline",
                               "a-1|p\nzsh-2|q",
                               {"-r", "zsh"},
                               "- zsh-2 (q)\n" + counts(1, 1, 2)}));

TEST(hostile_index, random_bytes_are_counted_line_by_line) {
    // A fixed seed makes the megabyte, and with it the expected entry count, the same on every
    // run.
    std::mt19937 random(42); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFFU);
    }
    // One entry per newline, plus one when the last byte isn't a newline, which matches the
    // unterminated last line in no_final_newline.
    const auto lines =
        std::count(bytes.begin(), bytes.end(), '\n') + (bytes.back() != '\n' ? 1 : 0);
    const fixture::sample_system system;
    fixture::write_file(system.ports() / "INDEX-15", bytes);
    // A term of four control bytes should hardly ever match. Only the trailing counts line is
    // checked, so whatever lines the random index produces before it don't matter.
    RUN_OR_SKIP(got, system.setup(), command({"-nfar", "\x01\x02\x03\x04"}));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    // Only the end of the output is compared, because the random lines before it can't be
    // predicted.
    EXPECT_TRUE(got.out.ends_with(" / Entries: " + std::to_string(lines) + "\n\n")) << got.out;
}

TEST(hostile_index, a_64_mib_line_costs_about_its_size_in_memory) {
    const fixture::sample_system system;
    // 64 << 20 is 67,108,864 bytes of 'a', written as one line before a small real entry.
    const std::size_t line = std::size_t{64} << 20;
    fixture::write_file(system.ports() / "INDEX-15", std::string(line, 'a') + "\nxyz-1|p\n");
    RUN_OR_SKIP(got, system.setup(), command({"-r", "xyz"}));
    EXPECT_EQ(got.out, "- xyz-1 (p)\n" + counts(1, 1, 2));
    EXPECT_EQ(got.status, 0);
#if !defined(VANDREL_SANITIZED) // shadow memory, and a realloc that always copies
    // peak_kib is in KiB, and 64 * 1024 KiB is 64 MiB. Holding the line once must exceed this
    // bound, while a second full copy would pass the upper bound of twice that.
    EXPECT_GT(got.peak_kib, 64 * 1024);
    EXPECT_LT(got.peak_kib, 2 * 64 * 1024) << "peak resident memory in KiB";
#endif
}

// The same as JSON: the line's fields are written out a chunk at a time, not
// built into a copy of the line. A long comment of two-byte characters,
// quotes and a byte that isn't UTF-8 (which the library escapes in chunks)
// and a long list of dependencies (an array of many short strings).
TEST(hostile_index, a_64_mib_line_as_json_costs_about_its_size_in_memory) {
    const fixture::sample_system system;
    // The piece is 12 bytes: a two-byte UTF-8 character, two quotes that JSON must escape, a byte
    // that isn't UTF-8, and spaces.
    constexpr std::string_view piece = "caf\xc3\xa9 \"q\" \xff ";
    // 40 MiB / 12 bytes gives 3,495,253 pieces, about 40 MiB of comment.
    constexpr std::size_t pieces = (std::size_t{40} << 20) / piece.size();
    // Each "dep-1.0_1 " is 10 bytes, so 24 MiB / 10 gives 2,516,582 dependency words.
    constexpr std::size_t words = (std::size_t{24} << 20) / 10;
    const auto repeated = [](std::string_view text, std::size_t times) {
        std::string all;
        // Reserving up front keeps each built string at its final size, with no growth by
        // reallocation.
        all.reserve(text.size() * times);
        for (std::size_t i = 0; i < times; ++i) {
            all += text;
        }
        return all;
    };
    // Nothing large is held by this process while a command runs: the runner
    // forks it, and its size counts in the command's peak until the exec.
    fixture::write_file(system.ports() / "INDEX-15",
                        "big-1|/usr/ports/misc/big|/usr/local|" + repeated(piece, pieces) +
                            "|d|m|misc||" + repeated("dep-1.0_1 ", words) + "|w|||\nxyz-1|p\n");
#if !defined(VANDREL_SANITIZED) // shadow memory, and a realloc that always copies
    // The peak of a non-JSON run over the same line serves as the baseline, so the JSON run's
    // bound below is relative rather than absolute.
    long long_blocks_peak_kib = 0;
    {
        // The inner scope frees this run's captured output before the JSON run. The runner forks
        // this process, and whatever it still holds would count in the next command's peak.
        RUN_OR_SKIP(long_blocks, system.setup(), command({"-n", "-f", "big"}));
        EXPECT_EQ(long_blocks.status, 0);
        long_blocks_peak_kib = long_blocks.peak_kib;
    }
#endif
    RUN_OR_SKIP(got, system.setup(), command({"--json", "big"}));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
#if !defined(VANDREL_SANITIZED)
    // Within 8 MiB of the long blocks' peak, which also hold the line and
    // print it: a copy of the comment, escaped or not, would be 40 MiB more.
    EXPECT_GT(got.peak_kib, 64 * 1024);
    // 8L * 1024 KiB is 8 MiB of headroom. A second copy of the 40 MiB comment would exceed it
    // whether or not it was escaped.
    EXPECT_LT(got.peak_kib, long_blocks_peak_kib + 8L * 1024) << "peak resident memory in KiB";
#endif
    // The JSON must be a single line. ASSERT stops here, because parsing several documents would
    // throw instead of failing cleanly.
    ASSERT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << got.out.substr(0, 200);
    const nlohmann::json port = nlohmann::json::parse(got.out);
    // Parsing turns the escaped quotes back into plain quotes, and the non-UTF-8 byte comes back
    // as U+FFFD (EF BF BD). EXPECT_TRUE with == keeps gtest from printing both 40 MiB strings.
    EXPECT_TRUE(port["comment"] == repeated("caf\xc3\xa9 \"q\" \xef\xbf\xbd ", pieces))
        << "(not shown: 40 MiB)";
    // Each space-separated word becomes one array element. The trailing space must not add an
    // empty element, so the last element is the word itself.
    EXPECT_EQ(port["run_depends"].size(), words);
    EXPECT_EQ(port["run_depends"].back(), "dep-1.0_1");
}

// Writes to a FIFO from a thread of its own once a reader has opened it: the
// thread waits in a blocking open, which returns when the reader comes. When
// the run ends without opening the FIFO, finish() opens it itself to let the
// thread go, which then writes nothing.
class fifo_writer {
public:
    // The write callback is moved into the thread and called with an open descriptor only when a
    // reader actually opened the FIFO.
    fifo_writer(fs::path fifo, std::function<void(int fd)> write)
        : fifo_(std::move(fifo)), thread_([this, write = std::move(write)] {
              int fd = -1;
              // A blocking write-only open on a FIFO waits until a reader opens it. An EINTR
              // retries, and any other error falls through with fd < 0.
              while ((fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
              }
              {
                  // The mutex orders this check against finish(). Either opened_ is set before
                  // finish() reads it, or this thread sees finishing_ and leaves, so write never
                  // starts after finish() has decided that no reader came.
                  const std::lock_guard<std::mutex> lock(mutex_);
                  // An open that failed, or one that only succeeded because finish() opened the
                  // FIFO to free this thread, ends the thread without writing.
                  if (fd < 0 || finishing_) {
                      if (fd >= 0) {
                          close(fd);
                      }
                      return;
                  }
                  opened_ = true;
              }
              // The write runs outside the lock, so a slow or blocked write never holds up
              // finish() from taking the mutex.
              write(fd);
              close(fd);
          }) {}
    // A std::thread destroyed while still joinable calls std::terminate, so a test that never
    // called finish() still has its writer released and joined here.
    ~fifo_writer() {
        if (thread_.joinable()) {
            finish();
        }
    }
    // The thread captures this, so a copy would leave it pointing at the wrong object.
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    // After the run: lets the writer go if no reader came, waits for it, and
    // tells whether a reader opened the FIFO. A reader that opens it and
    // reads something can't end before the writer has written, so a run that
    // read the FIFO is always told apart from one that never opened it.
    bool finish() {
        bool opened = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
            opened = opened_;
        }
        if (!opened) {
            // The writer is in its open, or past it and bound to see
            // finishing_: this open lets it go, without waiting for it, and
            // the read ends when it closes without writing.
            const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // A non-blocking read-only open returns at once even with no writer present.
                // Clearing O_NONBLOCK then lets the read below block until the freed writer closes
                // its end.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                char byte = 0;
                // The writer, freed by this open, sees finishing_ and closes without writing, so
                // the read returns 0 (end of file) and doesn't hang.
                while (read(fd, &byte, 1) < 0 && errno == EINTR) {
                }
                close(fd);
            }
        }
        // Joined only after the writer was freed above or finished its own write, so this join
        // can't wait forever on a blocked open.
        thread_.join();
        return opened;
    }

private:
    fs::path fifo_;
    // Guards finishing_ and opened_, which the writer thread and finish() both read and set.
    std::mutex mutex_;
    bool finishing_ = false; // finish() has begun: the writer must not write
    bool opened_ = false;    // the writer's open returned before finish()
    std::thread thread_;     // last: it starts once the rest exists
};

TEST(hostile_index, a_fifo_is_read_like_a_file) {
    const fixture::sample_system system;
    // A run against the regular index file gives the output that the FIFO run must reproduce
    // exactly.
    const fixture::run_result from_file =
        fixture::run_command(system.setup(), command({"-r", "zsh"}));
    if (from_file.skipped) {
        GTEST_SKIP() << from_file.err;
    }
    const fs::path fifo = system.ports() / "INDEX-15";
    // The regular index is removed so that a FIFO can take its path.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string index = fixture::read_source_file("tests/data/INDEX-sample");
    // The writer sends the whole sample in a single write once the search opens the FIFO. A short
    // write fails the expectation.
    fifo_writer writer(fifo, [&index](int fd) {
        EXPECT_EQ(write(fd, index.data(), index.size()), static_cast<ssize_t>(index.size()));
    });
    const fixture::run_result from_fifo =
        fixture::run_command(system.setup(), command({"-r", "zsh"}));
    // finish() is called after the run so it reports whether the search opened the FIFO. A run
    // that never opened it would otherwise leave the writer blocked.
    EXPECT_TRUE(writer.finish()) << "the search never opened its index";
    EXPECT_EQ(from_fifo.out, from_file.out);
    EXPECT_EQ(from_fifo.err, "");
    EXPECT_EQ(from_fifo.status, 0);
}

// Reading a process's own memory file at offset 0 fails (EIO): a real read
// error part-way through the scan, which must not pass for the end of the file.
TEST(hostile_index, a_read_error_fails_the_run_without_counts) {
    if (!fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "needs a process memory file at /proc/self/mem (Linux)";
    }
    const fixture::sample_system system;
    fs::remove(system.ports() / "INDEX-15");
    // Through the link, the program opens its own memory file under the index's name. That file
    // opens fine but fails on the first read.
    fs::create_symlink("/proc/self/mem", system.ports() / "INDEX-15");
    RUN_OR_SKIP(got, system.setup(), command({"-r", "zsh"}));
    EXPECT_EQ(got.out, "");
    // The message names the index path the program was given, not the link target, and is followed
    // by the system's text for EIO.
    EXPECT_EQ(got.err, "Could not read " + system.index().string() + ": Input/output error\n");
    EXPECT_EQ(got.status, 1);
}

TEST(hostile_index, a_file_the_user_cannot_read_is_not_opened) {
    // Root can read a file with no permission bits at all, so the run drops to nobody to make the
    // open actually fail.
    if (!is_root()) {
        GTEST_SKIP() << "needs real root to run the search as nobody";
    }
    const fixture::sample_system system;
    // With every permission bit cleared, the open fails before any byte is read, so nothing is
    // printed.
    fs::permissions(system.ports() / "INDEX-15", fs::perms::none);
    fixture::run_setup setup = system.setup();
    setup.user = "nobody";
    RUN_OR_SKIP(got, setup, command({"-r", "zsh"}));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Could not open " + system.index().string() + "\n");
    EXPECT_EQ(got.status, 1);
}

TEST(index, a_directory_is_reported_like_a_missing_index) {
    const fixture::sample_system system;
    std::filesystem::remove(system.ports() / "INDEX-15");
    // A directory at the index path gets the same message and status as an index that isn't there.
    std::filesystem::create_directory(system.ports() / "INDEX-15");
    RUN_OR_SKIP(got, system.setup(), command({"-r", "zsh"}));
    expect_run(got, {"", "Could not open " + system.index().string() + "\n", 1});
}

// --- the package database ---

void rollback_journal_db(const fs::path& db, const std::string& sql) {
    fixture::run_sql(db, "PRAGMA journal_mode = DELETE;" + sql);
}

// A writer that dies part-way through a transaction, after its cache has
// spilled changed pages into the database file, leaves a hot journal: the
// file then holds data that was never committed, and only rolling the
// journal back (which needs writing) gives the committed state.
void crash_a_writer_mid_transaction(const fs::path& db) {
    // The child performs the write and dies, while the parent only waits. The child never returns,
    // so it can't go on to run the rest of the test binary.
    const pid_t writer = fork();
    if (writer == 0) {
        sqlite3* raw = nullptr;
        if (sqlite3_open(db.c_str(), &raw) == SQLITE_OK) {
            // A cache of 10 pages is far smaller than 400 blobs of 2000 bytes, about 800 KB.
            // SQLite must therefore spill changed pages, including the zsh update, into the
            // database file before any commit, keeping the journal needed to undo them.
            sqlite3_exec(raw,
                         "PRAGMA cache_size = 10; BEGIN;"
                         "UPDATE packages SET version = 'UNCOMMITTED' WHERE name = 'zsh';"
                         "CREATE TABLE filler (x);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 400) INSERT INTO filler SELECT randomblob(2000) FROM n;",
                         nullptr, nullptr, nullptr);
        }
        // SIGKILL gives SQLite no chance to roll back or remove the journal, so the journal is
        // left hot. An open that failed also ends here.
        raise(SIGKILL);
    }
    // The parent waits for the kill, so the journal and the spilled pages are on disk before the
    // case goes on.
    waitpid(writer, nullptr, 0);
}

// What the database file says of zsh when read as it stands, journal ignored.
std::string version_in_the_file_alone(const fs::path& db) {
    sqlite3* raw = nullptr;
    // With immutable=1, SQLite treats the file as unchangeable: it takes no locks and doesn't look
    // for a hot journal. The query therefore sees exactly the bytes the killed writer left.
    const std::string uri = "file:" + db.string() + "?immutable=1";
    sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const fixture::connection reader(raw);
    sqlite3_stmt* statement = nullptr;
    std::string version;
    // Any failure to prepare or step leaves version empty, which fails the caller's check against
    // "UNCOMMITTED".
    if (sqlite3_prepare_v2(reader.get(), "SELECT version FROM packages WHERE name = 'zsh'", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // A NULL version would give a null pointer here. The packages table in the sample holds
        // text versions.
        version = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // Finalizing a null statement, left null when prepare failed, is a no-op in SQLite.
    sqlite3_finalize(statement);
    return version;
}

// The seed makes the bytes repeatable, so a case that depends on their content behaves the same on
// every run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFFU);
    }
    return bytes;
}

// Whatever a trouble case leaves running beside the search (a writer's lock),
// ended when the case is done.
using keeper = std::shared_ptr<void>;

struct trouble_case {
    // Names the case in gtest output, with "_plain" or "_outdated" added by the name generator.
    const char* label;
    // Creates the trouble at the database path and returns whatever must stay alive through the
    // run. An empty keeper means nothing does.
    keeper (*make)(const fs::path& db);
    const char* reason = nullptr; // the reason given, where it is stable; "@" is the database
    // Empty means the search runs as the test's own user. A name needs root, and the case is
    // skipped without it.
    const char* user = "";        // who searches
    bool locked = false;          // a writer holds the database all through the run
    friend void PrintTo(const trouble_case& c, std::ostream* os) { *os << c.label; }
};

class troubled_database_test
    : public testing::TestWithParam<std::tuple<trouble_case, const char*>> {};

// A database that is there but can't be read: the plain search shows every
// port as not installed, says why on one line and succeeds; --outdated,
// which can't go on without the database, prints nothing and fails with the
// reason. Either way no file in the folder is created or changed, nothing
// hangs, and only --outdated waits for a writer.
TEST_P(troubled_database_test, is_reported_on_one_line_and_changes_nothing) {
    // Each parameter pairs a trouble case with either "" for the plain search or "--outdated",
    // which needs the database.
    const auto& [c, option] = GetParam();
    // Only cases that switch user need root. All the others run for anyone.
    if (*c.user != '\0' && !is_root()) {
        GTEST_SKIP() << "needs real root to run the search as " << c.user;
    }
    const bool required = *option != '\0';
    const fixture::sample_system system;
    const fs::path db = system.pkg() / "local.sqlite";
    // The sample database is removed so that make starts from an empty path.
    fs::remove(db);
    // kept lives until the test ends. For the locked case, that keeps the writer's lock held all
    // through the run, and it is released when kept is destroyed.
    const keeper kept = c.make(db);
    // Stops only if make raised a fatal failure. Its EXPECT checks are non-fatal and let the case
    // go on.
    if (HasFatalFailure()) {
        return;
    }
    // The snapshot is taken after the trouble is in place, so only changes made by the search
    // itself show up.
    const std::string before = snapshot(system.pkg());
    fixture::run_setup setup = system.setup();
    setup.user = c.user;
    // Thirty seconds is well above the lock wait and the time limit the cases expect, so a run
    // that hangs shows as timed_out instead of stalling the suite.
    setup.timeout = std::chrono::seconds(30);
    std::vector<std::string> args = {"-f", "zsh-5"};
    if (required) {
        // The option goes in front of "-f zsh-5" only for the required variant.
        args.insert(args.begin(), option);
    }
    const auto start = std::chrono::steady_clock::now();
    RUN_OR_SKIP(got, setup, command(args));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string prefix = "vandrel: " + db.string() + ": ";
    const std::string suffix = required ? "\n" : "; installed ports are not marked\n";
    EXPECT_EQ(got.out, required ? "" : zsh_not_installed);
    // The error must be one line: it starts with the database path, ends with the variant's
    // suffix, holds a non-empty reason between them, and its only newline is the last character.
    EXPECT_TRUE(got.err.starts_with(prefix) && got.err.ends_with(suffix) &&
                got.err.size() > prefix.size() + suffix.size() &&
                got.err.find('\n') == got.err.size() - 1)
        << got.err;
    if (required) {
        // Under --outdated the database is required, so the plain search's note that installed
        // ports aren't marked must not appear.
        EXPECT_EQ(got.err.find("installed ports are not marked"), std::string::npos) << got.err;
    }
    if (c.reason != nullptr) {
        std::string reason = c.reason;
        // A leading "@" stands for the database path. For example "@-wal is not a regular file"
        // becomes "<db>-wal is not a regular file".
        if (reason.starts_with('@')) {
            reason.replace(0, 1, db.string());
        }
        EXPECT_EQ(got.err, prefix + reason + suffix);
    }
    EXPECT_EQ(got.status, required ? 1 : 0);
    EXPECT_EQ(got.signal, 0);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(snapshot(system.pkg()), before);
    // With a writer holding the lock, --outdated must have waited at least 4.5 s before giving up,
    // while the plain search must finish in under 4 s.
    if (c.locked && required) {
        EXPECT_GE(took, std::chrono::milliseconds(4500)) << "gave up before the lock wait";
    } else if (c.locked) {
        EXPECT_LT(took, std::chrono::seconds(4)) << "the plain search waited for the writer";
    }
}

// Every trouble runs twice, once as a plain search and once with --outdated. The name generator
// below turns labels and options into test names.
INSTANTIATE_TEST_SUITE_P(databases, troubled_database_test,
                         testing::
                             Combine(testing::
                                         Values(trouble_case{"zero_bytes",
                                                             [](const fs::path& db) {
                                                                 // SQLite opens an empty file as an empty database,
                                                                 // so the failure is the missing table rather than a
                                                                 // bad header.
                                                                 fixture::write_file(db, "");
                                                                 return keeper();
                                                             },
                                                             "no such table: packages"},
                                                trouble_case{"random_bytes",
                                                             [](const fs::path& db) {
                                                                 // 64 KiB of seeded random bytes, with no valid
                                                                 // header.
                                                                 fixture::write_file(
                                                                     db, random_bytes(65536, 7));
                                                                 return keeper();
                                                             },
                                                             "file is not a database"},
                                                trouble_case{"sqlite_header_then_garbage",
                                                             [](const fs::path& db) {
                                                                 // The 16-byte header string is correct, so the file
                                                                 // is recognised as SQLite, but the 8192 bytes after
                                                                 // it are not a valid page layout.
                                                                 fixture::write_file(
                                                                     db,
                                                                     "SQLite format 3\0"s +
                                                                         std::string(8192, 'x'));
                                                                 return keeper();
                                                             },
                                                             "file is not a database"},
                                                trouble_case{
                                                    "a_truncated_copy",
                                                    [](const fs::path& db) {
                                                        std::string inserts =
                                                            fixture::read_source_file(
                                                                "tests/data/installed.sql");
                                                        // 400 filler rows make the database span many pages,
                                                        // so cutting it in half removes pages the schema
                                                        // still refers to.
                                                        for (int i = 0; i < 400; ++i) {
                                                            inserts += fixture::package_insert(
                                                                "filler" + std::to_string(i),
                                                                "1.0");
                                                        }
                                                        fixture::make_package_db(db, inserts);
                                                        // One file to cut in half.
                                                        fixture::run_sql(
                                                            db, "PRAGMA journal_mode = DELETE;");
                                                        const std::string whole =
                                                            fixture::read_file(db);
                                                        fixture::write_file(
                                                            db, whole.substr(0, whole.size() / 2));
                                                        return keeper();
                                                    },
                                                    "database disk image is malformed"},
                                                trouble_case{"no_packages_table",
                                                             [](const fs::path& db) {
                                                                 rollback_journal_db(
                                                                     db, "CREATE TABLE pkgs (name "
                                                                         "TEXT, version TEXT);");
                                                                 return keeper();
                                                             },
                                                             "no such table: packages"},
                                                trouble_case{"packages_without_version",
                                                             [](const fs::path& db) {
                                                                 rollback_journal_db(
                                                                     db, "CREATE TABLE packages "
                                                                         "(name TEXT, origin TEXT);"
                                                                         "INSERT INTO packages "
                                                                         "VALUES ('zsh', 'x');");
                                                                 return keeper();
                                                             },
                                                             "no such column: version"},
                                                trouble_case{"a_directory",
                                                             [](const fs::path& db) {
                                                                 // A directory at the database path must be refused
                                                                 // with a reason rather than opened.
                                                                 fs::create_directory(db);
                                                                 return keeper();
                                                             },
                                                             "not a regular file"},
                                                trouble_case{"a_fifo",
                                                             [](const fs::path& db) {
                                                                 // A FIFO at the database path is also refused as not
                                                                 // a regular file. Opening it could block until a
                                                                 // writer came.
                                                                 EXPECT_EQ(mkfifo(db.c_str(), 0644),
                                                                           0);
                                                                 return keeper();
                                                             },
                                                             "not a regular file"},
                                                trouble_case{
                                                    "a_view_that_never_ends",
                                                    [](const fs::path& db) {
                                                        // Not a row, ever: only the clock stops
                                                        // it.
                                                        rollback_journal_db(
                                                            db,
                                                            "CREATE VIEW packages AS WITH "
                                                            "RECURSIVE n(i) AS (SELECT 1 "
                                                            "UNION ALL SELECT i + 1 FROM n) "
                                                            "SELECT 'zsh' AS name, "
                                                            "'1' AS version FROM n WHERE i = 0;");
                                                        return keeper();
                                                    },
                                                    "reading the packages table took too long"},
                                                trouble_case{
                                                    "a_view_of_endless_rows",
                                                    [](const fs::path& db) {
                                                        // The rows are named zsh1, zsh2 and so on without
                                                        // end. No stable reason is given, so only the
                                                        // one-line shape of the error is checked.
                                                        rollback_journal_db(
                                                            db, "CREATE VIEW packages AS WITH "
                                                                "RECURSIVE n(i) AS (SELECT 1 "
                                                                "UNION ALL SELECT i + 1 FROM n) "
                                                                "SELECT 'zsh' || i AS name, "
                                                                "'1' AS version FROM n;");
                                                        return keeper();
                                                    }},
                                                trouble_case{"a_wal_without_its_shm",
                                                             [](const fs::path& db) {
                                                                 // The database gets zsh at 5.9_4, and leave_in_wal
                                                                 // then leaves a newer version pending in the -wal.
                                                                 fixture::make_package_db(
                                                                     db, fixture::package_insert(
                                                                             "zsh", "5.9_4"));
                                                                 leave_in_wal(db,
                                                                              "UPDATE packages SET "
                                                                              "version = '5.9_9';");
                                                                 // With the -shm gone, only a writer can rebuild the
                                                                 // index of the -wal.
                                                                 fs::remove(db.string() + "-shm");
                                                                 return keeper();
                                                             },
                                                             "@-wal without its -shm, which "
                                                             "only a writer can make"},
                                                trouble_case{"a_fifo_at_the_wal",
                                                             [](const fs::path& db) {
                                                                 fixture::make_package_db(
                                                                     db, fixture::read_source_file(
                                                                             "tests/data/"
                                                                             "installed.sql"));
                                                                 // The database itself is sound. The trouble is only
                                                                 // the FIFO where its -wal would be.
                                                                 EXPECT_EQ(
                                                                     mkfifo((db.string() + "-wal")
                                                                                .c_str(),
                                                                            0644),
                                                                     0);
                                                                 return keeper();
                                                             },
                                                             "@-wal is not a regular file"},
                                                trouble_case{"a_fifo_at_the_shm",
                                                             [](const fs::path& db) {
                                                                 fixture::make_package_db(
                                                                     db, fixture::read_source_file(
                                                                             "tests/data/"
                                                                             "installed.sql"));
                                                                 leave_in_wal(db,
                                                                              "UPDATE packages SET "
                                                                              "version = '5.9_9';");
                                                                 // The -shm left by leave_in_wal is replaced by a
                                                                 // FIFO of the same name.
                                                                 fs::remove(db.string() + "-shm");
                                                                 EXPECT_EQ(
                                                                     mkfifo((db.string() + "-shm")
                                                                                .c_str(),
                                                                            0644),
                                                                     0);
                                                                 return keeper();
                                                             },
                                                             "@-shm is not a regular file"},
                                                trouble_case{
                                                    "a_fifo_at_the_journal",
                                                    [](const fs::path& db) {
                                                        sample_rollback_db(db);
                                                        // A FIFO at the rollback journal's path, next to a
                                                        // sound database.
                                                        EXPECT_EQ(
                                                            mkfifo(
                                                                (db.string() + "-journal").c_str(),
                                                                0644),
                                                            0);
                                                        return keeper();
                                                    },
                                                    "@-journal is not a regular file"},
                                                trouble_case{"mode_0600_read_by_another_user",
                                                             [](const fs::path& db) {
                                                                 sample_rollback_db(db);
                                                                 // Mode 0600 denies everyone but the owner, so the
                                                                 // search running as nobody gets the system's
                                                                 // permission error.
                                                                 fs::permissions(
                                                                     db,
                                                                     fs::perms::owner_read |
                                                                         fs::perms::owner_write);
                                                                 return keeper();
                                                             },
                                                             "Permission denied", "nobody"},
                                                trouble_case{"locked_by_a_writer",
                                                             [](const fs::path& db) {
                                                                 sample_rollback_db(db);
                                                                 auto holder = std::make_shared<
                                                                     fixture::lock_holder>(db);
                                                                 // The holder must have the lock before the run
                                                                 // starts, or the timing checks would prove nothing.
                                                                 EXPECT_TRUE(holder->locked());
                                                                 return keeper(holder);
                                                             },
                                                             "database is locked", "", true},
                                                trouble_case{"a_hot_journal",
                                                             [](const fs::path& db) {
                                                                 sample_rollback_db(db);
                                                                 // This leaves a hot journal, and an uncommitted
                                                                 // version in the file itself.
                                                                 crash_a_writer_mid_transaction(db);
                                                                 EXPECT_TRUE(fs::exists(
                                                                     db.string() + "-journal"));
                                                                 // Confirms that the spilled page really reached the
                                                                 // file, so a reader that ignored the journal would
                                                                 // see "UNCOMMITTED" rather than the committed
                                                                 // version.
                                                                 EXPECT_EQ(
                                                                     version_in_the_file_alone(db),
                                                                     "UNCOMMITTED")
                                                                     << "the writer's change "
                                                                        "should have reached the "
                                                                        "file";
                                                                 fixture::open_to_all(
                                                                     db.parent_path());
                                                                 return keeper();
                                                             },
                                                             "an interrupted write left a "
                                                             "journal that only a writer can "
                                                             "roll back"},
                                                trouble_case{
                                                    "a_hot_journal_read_by_another_user",
                                                    [](const fs::path& db) {
                                                        sample_rollback_db(db);
                                                        // The same hot journal, but searched by nobody, who
                                                        // can read it but can't write the rollback.
                                                        crash_a_writer_mid_transaction(db);
                                                        EXPECT_TRUE(
                                                            fs::exists(db.string() + "-journal"));
                                                        fixture::open_to_all(db.parent_path());
                                                        return keeper();
                                                    },
                                                    "an interrupted write left a journal that "
                                                    "only a writer can roll back",
                                                    "nobody"}),
                                     testing::Values("", "--outdated")),
                         [](const testing::TestParamInfo<troubled_database_test::ParamType>& info) {
                             // Gives each case a name from its label plus "_plain" or "_outdated",
                             // for example "a_fifo_plain".
                             return std::string(std::get<0>(info.param).label) +
                                    (*std::get<1>(info.param) == '\0' ? "_plain" : "_outdated");
                         });

// A WAL writer killed after a commit it never checkpointed, its -wal then
// cut to its header, overwritten or left whole: a plain search and one
// that needs the database both read what a writer's recovery would (the
// commit where the -wal holds it whole, the file's own state where it can
// hold none), say nothing, and don't wait for a writer that will never come.
TEST(package_database, a_killed_writers_leftovers_are_read_as_recovery_would) {
    struct leftover {
        const char* label;
        void (*spoil)(const fs::path& wal);
        // The version a correct reader must report, which is the one a writer's recovery would
        // give.
        const char* version;
    };
    // Only the whole -wal still holds the killed writer's commit, 5.9_9. Each spoiled -wal holds
    // no valid frame, so the file's own 5.9_4 stands.
    const std::vector<leftover> cases = {
        {"whole", [](const fs::path&) {}, "5.9_9"},
        {"cut_to_its_header", [](const fs::path& wal) { fs::resize_file(wal, 32); }, "5.9_4"},
        {"shorter_than_a_header", [](const fs::path& wal) { fs::resize_file(wal, 20); }, "5.9_4"},
        {"garbage",
         [](const fs::path& wal) {
             // The -wal keeps its size, but every byte is replaced with seeded random data, so no
             // frame checksum can match.
             fixture::write_file(wal, random_bytes(fs::file_size(wal), 11));
         },
         "5.9_4"},
        {"zeros",
         [](const fs::path& wal) {
             // Zeros of the same size also give a header and frames that can't be valid.
             fixture::write_file(wal, std::string(fs::file_size(wal), '\0'));
         },
         "5.9_4"},
    };
    for (const leftover& c : cases) {
        // A fresh sample system per case, so one case's leftovers can't reach the next.
        const fixture::sample_system system;
        const fs::path db = system.pkg() / "local.sqlite";
        const pid_t writer = fork();
        if (writer == 0) {
            sqlite3* raw = nullptr;
            sqlite3_open(db.c_str(), &raw);
            // The writer won't checkpoint on close, so the commit stays only in the -wal, which
            // the kill then leaves behind.
            sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_exec(raw, "UPDATE packages SET version = '5.9_9' WHERE name = 'zsh';", nullptr,
                         nullptr, nullptr);
            raise(SIGKILL);
        }
        waitpid(writer, nullptr, 0);
        // The -wal must exist, which shows the sample database is in WAL mode and the commit went
        // there.
        ASSERT_TRUE(fs::exists(db.string() + "-wal")) << c.label;
        c.spoil(db.string() + "-wal");
        const std::string before = snapshot(system.pkg());
        const std::string line = "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: "s + c.version +
                                 " [bapt@FreeBSD.org, /usr/local])\n";
        // "-f" alone is the plain search, and "--installed" needs the database. Both must give the
        // same line, with "+" marking zsh as installed.
        for (const char* option : {"-f", "--installed"}) {
            RUN_OR_SKIP(got, system.setup(), command({option, "-f", "zsh-5"}));
            EXPECT_EQ(got.out, line) << c.label << " " << option;
            EXPECT_EQ(got.err, "") << c.label << " " << option;
            EXPECT_EQ(got.status, 0) << c.label << " " << option;
        }
        // The folder must be unchanged: no checkpoint into the file and no rebuilt -shm.
        EXPECT_EQ(snapshot(system.pkg()), before) << c.label;
    }
}

// No database at all is no trouble for a plain search: nothing is installed,
// and nothing is said. The options that show only installed packages need
// it, and fail.
TEST(missing_database, is_silent_unless_the_search_needs_it) {
    const fixture::sample_system system;
    const fs::path db = system.pkg() / "local.sqlite";
    fs::remove(db);
    RUN_OR_SKIP(plain, system.setup(), command({"-f", "zsh-5"}));
    // The plain search shows zsh as not installed and prints nothing on standard error.
    EXPECT_EQ(plain.out, zsh_not_installed);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
    // Each of these options needs the database, so each must fail, naming the missing file with
    // the system's error text.
    for (const char* option : {"--installed", "--outdated", "--status"}) {
        RUN_OR_SKIP(got, system.setup(), command({option, "-r", ""}));
        EXPECT_EQ(got.out, "") << option;
        EXPECT_EQ(got.err, "vandrel: " + db.string() + ": No such file or directory\n") << option;
        EXPECT_EQ(got.status, 1) << option;
    }
    // An empty folder shows that none of the runs made a database, journal or WAL file.
    EXPECT_TRUE(fs::is_empty(system.pkg())) << "no database was created";
}

TEST(package_database, a_missing_database_shows_every_port_as_not_installed) {
    const fixture::sample_system system;
    std::filesystem::remove(system.pkg() / "local.sqlite");
    RUN_OR_SKIP(got, system.setup(), command({"-r", "zsh-5"}));
    // With -r the counts follow the results, and 358 is the number of entries in the sample index.
    expect_run(got, {"- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                     "\nResults: 1 / Matches: 1 / Entries: 358\n\n",
                     "", 0});
    EXPECT_TRUE(std::filesystem::is_empty(system.pkg())) << "no database was created";
}

// --- the term ---

struct term_case {
    const char* label;
    std::string term;
    friend void PrintTo(const term_case& c, std::ostream* os) { *os << c.label; }
};

class hostile_term_test : public testing::TestWithParam<term_case> {};

// Every search over all fields must find exactly what the index format says.
TEST_P(hostile_term_test, finds_exactly_the_fields_that_hold_it) {
    // The expected counts are computed here from the sample index with fields_of, independently of
    // the program.
    const std::string& term = GetParam().term;
    int results = 0;
    int matches = 0;
    int entries = 0;
    const std::string index = fixture::read_source_file("tests/data/INDEX-sample");
    for (std::size_t at = 0; at < index.size();) {
        // The last line may lack its newline.
        const std::size_t end = std::min(index.find('\n', at), index.size());
        const std::vector<std::optional<std::string>> f = fields_of(index.substr(at, end - at));
        // end + 1 may step past the end, which stops the loop.
        at = end + 1;
        ++entries;
        int found = 0;
        for (const std::size_t field :
             {0, 1, 3, 5, 7, 8}) { // name, path, comment, maintainer, deps
            // A line without a name matches nothing, and the size check skips fields a short line
            // lacks. strcasestr makes the match ignore case, and an empty term matches every field
            // that is present.
            if (f[0] && field < f.size() && f[field] &&
                strcasestr(f[field]->c_str(), term.c_str()) != nullptr) {
                ++found;
            }
        }
        // matches counts matching fields, while results counts lines with at least one match. A
        // line that matches in name and path adds 2 and 1.
        matches += found;
        results += found > 0 ? 1 : 0;
    }
    const fixture::sample_system system;
    RUN_OR_SKIP(got, system.setup(), command({"-ar", term}));
    EXPECT_TRUE(got.out.ends_with(counts(results, matches, entries))) << got.out.substr(0, 200);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    terms, hostile_term_test,
    testing::Values(term_case{"as_long_as_an_argument_can_be", std::string(131071, 'z')},
                    term_case{"format_directives", "%s%n%x"}, term_case{"a_separator", "|"},
                    term_case{"a_single_quote", "'"}, term_case{"non_ascii", "\xc3\xa9\xff"},
                    term_case{"empty_over_all_fields", ""}));

// --- standard output ---

TEST(output, a_full_disk_is_a_failure) {
    const fixture::sample_system system;
    // Each of version, help and a search must fail with the write error rather than exit 0 with
    // output lost.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"-r", "zsh"}}) {
        fixture::run_setup setup = system.setup();
        // Every write to /dev/full fails with ENOSPC, so the error must come from the program's
        // own write checks.
        setup.stdout_file = "/dev/full";
        RUN_OR_SKIP(got, setup, command(args));
        expect_run(got, {"", "vandrel: write error: No space left on device\n", 1});
    }
}

// With standard output closed, the index would open in its place: the
// search refuses to start and says why.
TEST(output, closed_is_reported_as_such) {
    const fixture::sample_system system;
    fixture::run_setup setup = system.setup();
    // The runner starts the program with descriptor 1 closed, so the next file the program opened
    // would take descriptor 1.
    setup.stdout_closed = true;
    RUN_OR_SKIP(got, setup, command({"-r", "zsh"}));
    expect_run(got, {"", "vandrel: standard output is closed\n", 1});
    // The index must not have had the counts written into it.
    EXPECT_EQ(fixture::read_file(system.index()).find("Results:"), std::string::npos);
}

TEST(output, into_the_index_being_read_is_refused) {
    const fixture::sample_system system;
    const std::string before = fixture::read_file(system.index());
    for (const bool append : {true, false}) {
        fixture::run_setup setup = system.setup();
        setup.stdout_file = system.index();
        setup.stdout_append = append;
        // The run appends first and then truncates. The truncating case empties the index
        // beforehand, as a shell's ">" would.
        if (!append) { // as after the shell's truncation: an empty index
            fixture::write_file(system.index(), "");
        }
        RUN_OR_SKIP(got, setup, command({"-r", ""}));
        expect_run(
            got, {"", "vandrel: " + system.index().string() + ": input file is output file\n", 1});
        // With append the index stays as it was, and after truncation it stays empty. The program
        // must write nothing into it either way.
        EXPECT_EQ(fixture::read_file(system.index()), append ? before : "");
    }
}

// A reader that stops early must stop the run, not leave it failing writes to
// the end of a long index: the writer of the index (a FIFO here) sees its
// reader go long before it has written everything.
void expect_early_stop(bool ignore_sigpipe) {
    // The test's own writer would otherwise be killed by SIGPIPE when the search stops reading.
    // Ignored, its write fails and the loop ends.
    std::signal(SIGPIPE, SIG_IGN); // for this test's own writer
    const fixture::sample_system system;
    const fs::path fifo = system.ports() / "INDEX-15";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string sample = fixture::read_source_file("tests/data/INDEX-sample");
    constexpr int copies = 20000; // about 7 million lines
    // Atomic because the writer thread increments it while this thread reads it after the run.
    std::atomic<int> written{0};
    fifo_writer writer(fifo, [&](int fd) {
        for (int i = 0; i < copies; ++i) {
            // A short or failed write, as when the reader has gone, ends the writing early.
            if (write(fd, sample.data(), sample.size()) != static_cast<ssize_t>(sample.size())) {
                break;
            }
            ++written;
        }
    });
    fixture::run_setup setup = system.setup();
    // The runner keeps only 100 bytes of output, and the run is expected to stop there.
    setup.stdout_limit = 100;
    setup.ignore_sigpipe = ignore_sigpipe;
    // run_command is used here so that finish() runs before any skip, releasing the writer even
    // when the run itself couldn't be made.
    const fixture::run_result got = fixture::run_command(setup, command({"-n", ""}));
    const bool opened = writer.finish();
    if (got.skipped) {
        GTEST_SKIP() << got.err;
    }
    EXPECT_TRUE(opened) << "the search never opened its index";
    // Fewer copies written than planned shows the search stopped reading long before the end of
    // the index.
    EXPECT_LT(written.load(), copies);
    EXPECT_EQ(got.out.size(), 100U);
    // With SIGPIPE ignored, the write fails with EPIPE and must be reported and exit 1. Otherwise
    // the signal itself ends the run, and nothing is printed.
    if (ignore_sigpipe) {
        EXPECT_EQ(got.err, "vandrel: write error: Broken pipe\n");
        EXPECT_EQ(got.status, 1);
    } else {
        EXPECT_EQ(got.signal, SIGPIPE);
        EXPECT_EQ(got.err, "");
    }
}

TEST(output, a_reader_that_closes_early_ends_the_run_by_sigpipe) {
    expect_early_stop(false);
}

TEST(output, with_sigpipe_ignored_a_closed_reader_is_a_write_error) {
    expect_early_stop(true);
}

// --- leaks and memory errors ---

TEST(valgrind, long_blocks_for_every_entry_run_clean) {
#if defined(VANDREL_SANITIZED)
    GTEST_SKIP() << "valgrind can't run a sanitized binary";
#else
    // The test is skipped rather than failed on machines without valgrind.
    const std::optional<std::string> valgrind = find_on_path("valgrind");
    if (!valgrind) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const fixture::sample_system system;
    // A run without valgrind gives the reference output.
    RUN_OR_SKIP(plain, system.setup(), command({"-nfar", ""}));
    RUN_OR_SKIP(checked, system.setup(),
                {*valgrind, "--quiet", "--leak-check=full", "--error-exitcode=99",
                 fixture::vandrel_binary(), "-nfar", ""});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    // EXPECT_TRUE with == avoids printing both full outputs when they differ.
    EXPECT_TRUE(checked.out == plain.out) << "the output differs under valgrind";
    // The reference run must have read all 358 entries of the sample.
    EXPECT_TRUE(plain.out.ends_with(" / Entries: 358\n\n"));
#endif
}

} // namespace
