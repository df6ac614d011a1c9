// MOVED end to end: --moved's entries, the moves that follow them and their
// loops, and --status following through MOVED an installed package whose
// origin the index lacks; on ports_tree (e2e_fixtures.h) and on a system
// whose MOVED moves ports twice, removes them and goes round.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "fixtures.h"
#include "runner.h"

namespace {

using e2e::port_line;
using e2e::ports_tree;
using e2e::search_case;
using e2e::search_option_test;
using e2e::tree_lines;
using fixture::command;
using fixture::counts;
namespace fs = std::filesystem;

// --- --moved on ports_tree: rows of search_option_test (search_test.cpp) ---

const std::string huge_origin = "misc/" + std::string(std::size_t{1} << 20, 'z');

// MOVED's entries whose old origin holds the term, after the results and
// before the counts, which leave them out; lines short of their fields
// passed over, a NUL ending its line, the last line without a newline.
INSTANTIATE_TEST_SUITE_P(
    moved, search_option_test,
    testing::Values(
        search_case{"a_removed_port",
                    {"--moved", "-r", "python27"},
                    "lang/python27 removed on 2020-12-31: Has expired: Upstream support ended\n" +
                        counts(0, 0, tree_lines)},
        search_case{"after_the_results",
                    {"--moved", "-r", "zsh"},
                    "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                    "shells/zsh-devel moved to shells/zsh on 2021-03-14: Merged back into "
                    "shells/zsh\n" +
                        counts(1, 1, tree_lines)},
        search_case{"by_the_old_origin_only", {"--moved", "python-requests"}, ""},
        search_case{"no_reason",
                    {"--moved", "requests2"},
                    "www/py-requests2 moved to www/py-requests on 2019-04-05\n"},
        search_case{"the_last_line_without_a_newline",
                    {"--moved", "tmux-devel"},
                    "sysutils/tmux-devel moved to sysutils/tmux on 2024-02-20: Obsolete, use "
                    "sysutils/tmux\n"},
        search_case{"a_huge_line", {"--moved", "zzzzzzzzzz"}, huge_origin + " removed: huge\n"},
        search_case{"whole_words_by_the_path",
                    {"--moved", "--word", "-p", "zsh-devel"},
                    "shells/zsh-devel moved to shells/zsh on 2021-03-14: Merged back into "
                    "shells/zsh\n"},
        search_case{"excluded_terms_too",
                    {"--moved", "--exclude", "devel", "zsh"},
                    "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"},
        search_case{"expressions",
                    {"--moved", "--regex", "^(lang|editors)/"},
                    "lang/python27 removed on 2020-12-31: Has expired: Upstream support ended\n"
                    "editors/vim-lite moved to editors/vim@tiny on 2022-09-25: Became a flavor "
                    "of editors/vim\n"},
        search_case{"as_json",
                    {"--moved", "--json", "-r", "python27"},
                    R"({"moved_from":"lang/python27","moved_to":null,"date":"2020-12-31",)"
                    R"("reason":"Has expired: Upstream support ended","then":[]})"
                    "\n"
                    R"({"results":0,"matches":0,"entries":11})"
                    "\n"}));

// Deleting MOVED from the fixture tree shows that a missing file does not stop the search: bash is
// still found by name, and the exit status stays 0.
TEST(moved, a_missing_file_is_said_once_and_the_search_goes_on) {
    const ports_tree tree;
    fs::remove(tree.path() / "MOVED");
    // The same search works without MOVED, so the ordinary result line is the only thing expected
    // on standard output.
    RUN_OR_SKIP(got, tree.setup(), command({"--moved", "bash"}));
    EXPECT_EQ(got.out, "- bash-5.2.37 (/usr/ports/shells/bash)\n");
    // The error names the full path of MOVED and gives the system's text for a missing file, as
    // one line with the program's prefix. Only this line is expected, so it is never printed
    // twice.
    EXPECT_EQ(got.err,
              "vandrel: " + (tree.path() / "MOVED").string() + ": No such file or directory\n");
    EXPECT_EQ(got.status, 0);
}

// A MOVED that is no regular file (/dev/zero) is never read: it would not end.
TEST(moved, a_file_that_is_no_regular_file_is_not_read) {
    // Each test builds its own ports_tree, so removing or replacing MOVED here does not affect any
    // other test.
    const ports_tree tree;
    fs::remove(tree.path() / "MOVED");
    // The name MOVED now resolves to a character device, so any check must follow the link to see
    // that its target is not a regular file.
    fs::create_symlink("/dev/zero", tree.path() / "MOVED");
    RUN_OR_SKIP(got, tree.setup(), command({"--moved", "bash"}));
    EXPECT_EQ(got.out, "- bash-5.2.37 (/usr/ports/shells/bash)\n");
    // The error text differs from the missing-file case, so the two failures stay distinguishable.
    // The bash result before it shows that the search still ran.
    EXPECT_EQ(got.err, "vandrel: " + (tree.path() / "MOVED").string() + ": not a regular file\n");
    EXPECT_EQ(got.status, 0);
}

// --- installed packages that MOVED moved on, and --moved's chains ---

// MOVED with a port moved twice (misc/foo, its older entry back to it out of
// date order), moved once (misc/qux), removed (lang/python27), moved then
// removed (misc/old), moved to an origin nobody knows (misc/gone) and two
// moves that go round on one day (misc/loop); an index with the ports where
// two of them went, and a package from each old origin.
class moved_system {
public:
    // Each moved_case run gets a fresh copy of this tree, so tests that delete or replace MOVED
    // never leak into one another.
    moved_system() {
        std::filesystem::create_directory(dir_ / "ports");
        std::filesystem::create_directory(dir_ / "pkg");
        // The index holds three ports, which gives the 3 in the counts lines. foo-1.2 stands at
        // misc/baz, the end of misc/foo's chain of moves, so following that chain finds a newer
        // version.
        fixture::write_file(dir_ / "ports/INDEX-15", port_line("qux-2.0", "devel/qux") +
                                                         port_line("foo-1.2", "misc/baz") +
                                                         port_line("zsh-5.9", "shells/zsh"));
        // Fields are separated by bars, and the first line starts with # as a header. An empty
        // second field means a removal and an empty last field means no reason; misc/old's entry
        // shows the second, since its output line ends at the date. The last entry, baz to foo, is
        // dated 2009, before the moves it leads into.
        fixture::write_file(dir_ / "ports/MOVED",
                            "# Port|Moved to|Date|Why\n"
                            "misc/foo|misc/bar|2010-01-01|Renamed\n"
                            "misc/qux|devel/qux|2011-03-04|Moved to devel\n"
                            "misc/bar|misc/baz|2012-05-01|Moved to a new category\n"
                            "lang/python27||2020-12-31|Has expired: Upstream support ended\n"
                            "misc/old|misc/new|2015-01-01|\n"
                            "misc/new||2016-02-02|Broken\n"
                            "misc/gone|misc/nowhere|2015-01-01|Renamed\n"
                            "misc/loop|misc/pool|2018-01-01|Renamed\n"
                            "misc/pool|misc/loop|2018-01-01|Renamed back\n"
                            "misc/baz|misc/foo|2009-01-01|Out of order\n");
        // There are seven packages, one for each old origin plus zsh, whose origin the index
        // holds. That gives the 7 results and 7 matches in the full --status table.
        fixture::make_package_db(
            dir_ / "pkg/local.sqlite",
            fixture::package_insert("foo", "1.0", "misc/foo") +
                fixture::package_insert("qux", "2.0", "misc/qux") +
                fixture::package_insert("python27", "2.7.18", "lang/python27") +
                fixture::package_insert("old", "1.0", "misc/old") +
                fixture::package_insert("gone", "1.0", "misc/gone") +
                fixture::package_insert("loop", "1.0", "misc/loop") +
                fixture::package_insert("zsh", "5.9", "shells/zsh"));
        fixture::open_to_all(dir_.path());
    }
    // The result points the run at the two subdirectories built by the constructor. Tests call it
    // once for each command they run.
    [[nodiscard]] fixture::run_setup setup() const {
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg";
        return setup;
    }
    // Tests use this path to delete or replace MOVED and to build the exact error line they
    // expect, which starts with this path.
    [[nodiscard]] std::filesystem::path moved() const { return dir_ / "ports/MOVED"; }

private:
    // Every file the constructor writes is placed under this directory.
    fixture::temp_dir dir_;
};

// One row of moved_run_test. Because loops defaults to false, rows that leave it out expect empty
// standard error.
struct moved_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    bool loops = false; // standard error says misc/loop's moves go round
    // Test failures print only the label, not the argument lists or the long expected output.
    friend void PrintTo(const moved_case& c, std::ostream* os) { *os << c.label; }
};

// Parameterized over moved_case. Every row runs the single prints_where_the_port_went body.
class moved_run_test : public testing::TestWithParam<moved_case> {};

// Standard output as given, status 0, and on standard error the one line
// of misc/loop's loop where the output shows it.
TEST_P(moved_run_test, prints_where_the_port_went) {
    const moved_case& c = GetParam();
    // The system is built inside the body, so each row starts from the full MOVED and package set.
    const moved_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    // Standard error is compared exactly: either the single loop line naming misc/loop, or
    // nothing. A second copy of the loop message would fail the row.
    EXPECT_EQ(got.err, c.loops ? "vandrel: " + system.moved().string() +
                                     ": misc/loop: its moves go round in a loop\n"
                               : "");
    EXPECT_EQ(got.status, 0);
}

// misc/foo's chain as one JSON object: the first move at the top level and the later steps in
// "then". Both the --moved JSON row and the --status JSON row expect it unchanged.
const std::string foo_moves =
    R"({"moved_from":"misc/foo","moved_to":"misc/bar","date":"2010-01-01","reason":"Renamed",)"
    R"("then":[{"moved_from":"misc/bar","moved_to":"misc/baz","date":"2012-05-01",)"
    R"("reason":"Moved to a new category"}]})";

// Example from the full table: foo-1.0's origin misc/foo is not in the index, so the chain is
// followed to misc/bar, then to misc/baz, where the index has 1.2. Since 1.0 is older, the line
// gets "<" and a pkg set -o hint to the final origin. qux follows one move to an equal version and
// gets "=". old ends in a removal and gets "?". Each row's label becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    moved_chains, moved_run_test,
    testing::Values(
        moved_case{"status_follows_every_package_the_index_lacks",
                   {"--status", "-r", ""},
                   "? lang/python27 python27-2.7.18 (removed on 2020-12-31: Has expired: Upstream "
                   "support ended)\n"
                   "< misc/foo      foo-1.0         (index has 1.2; moved to misc/bar on "
                   "2010-01-01, then to misc/baz on 2012-05-01; pkg set -o misc/foo:misc/baz)\n"
                   "? misc/gone     gone-1.0        (not in the index; moved to misc/nowhere on "
                   "2015-01-01)\n"
                   "? misc/loop     loop-1.0        (not in the index; moved to misc/pool on "
                   "2018-01-01, then to misc/loop on 2018-01-01)\n"
                   "? misc/old      old-1.0         (moved to misc/new on 2015-01-01, then removed "
                   "on 2016-02-02: Broken)\n"
                   "= misc/qux      qux-2.0         (index has 2.0; moved to devel/qux on "
                   "2011-03-04; pkg set -o misc/qux:devel/qux)\n"
                   "= shells/zsh    zsh-5.9         (index has 5.9)\n" +
                       counts(7, 7, 3),
                   true},
        moved_case{"status_outdated_after_following",
                   {"--status", "--outdated", ""},
                   "< misc/foo foo-1.0 (index has 1.2; moved to misc/bar on 2010-01-01, then to "
                   "misc/baz on 2012-05-01; pkg set -o misc/foo:misc/baz)\n"},
        moved_case{"status_json_gains_the_moves",
                   {"--status", "--json", "--regex", "^(foo|loop|python27)-"},
                   R"({"name":"python27","installed_version":"2.7.18",)"
                   R"("origin":"lang/python27","index_version":null,"status":"?",)"
                   R"("moved":{"moved_from":"lang/python27","moved_to":null,)"
                   R"("date":"2020-12-31","reason":"Has expired: Upstream support ended",)"
                   R"("then":[]}})"
                   "\n"
                   R"({"name":"foo","installed_version":"1.0","origin":"misc/foo",)"
                   R"("index_version":"1.2","status":"<","moved":)" +
                       foo_moves + "}\n" +
                       R"({"name":"loop","installed_version":"1.0","origin":"misc/loop",)"
                       R"("index_version":null,"status":"?","moved":{"moved_from":"misc/loop",)"
                       R"("moved_to":"misc/pool","date":"2018-01-01","reason":"Renamed",)"
                       R"("then":[{"moved_from":"misc/pool","moved_to":"misc/loop",)"
                       R"("date":"2018-01-01","reason":"Renamed back"}]}})"
                       "\n",
                   true},
        moved_case{"status_of_a_port_the_index_holds_is_as_it_was",
                   {"--status", "--json", "zsh"},
                   R"({"name":"zsh","installed_version":"5.9","origin":"shells/zsh",)"
                   R"("index_version":"5.9","status":"="})"
                   "\n"},
        moved_case{"moved_prints_every_step",
                   {"--moved", "--word", "-p", "misc/foo"},
                   "misc/foo moved to misc/bar on 2010-01-01: Renamed\n"
                   "  misc/bar moved to misc/baz on 2012-05-01: Moved to a new category\n"},
        moved_case{"moved_ends_at_a_removal",
                   {"--moved", "misc/old"},
                   "misc/old moved to misc/new on 2015-01-01\n"
                   "  misc/new removed on 2016-02-02: Broken\n"},
        moved_case{"moved_away_and_back_is_no_loop",
                   {"--moved", "--word", "-p", "misc/baz"},
                   "+ foo-1.2 (/usr/ports/misc/baz)\n"
                   "misc/baz moved to misc/foo on 2009-01-01: Out of order\n"
                   "  misc/foo moved to misc/bar on 2010-01-01: Renamed\n"
                   "  misc/bar moved to misc/baz on 2012-05-01: Moved to a new category\n"},
        moved_case{"moved_in_a_loop_says_so_once",
                   {"--moved", "-r", "--regex", "misc/(loop|pool)"},
                   "misc/loop moved to misc/pool on 2018-01-01: Renamed\n"
                   "  misc/pool moved to misc/loop on 2018-01-01: Renamed back\n"
                   "misc/pool moved to misc/loop on 2018-01-01: Renamed back\n" +
                       counts(0, 0, 3),
                   true},
        moved_case{
            "moved_as_json", {"--moved", "--json", "--word", "-p", "misc/foo"}, foo_moves + "\n"},
        moved_case{"moved_as_json_the_last_move_then_nothing",
                   {"--moved", "--json", "python27"},
                   R"({"moved_from":"lang/python27","moved_to":null,"date":"2020-12-31",)"
                   R"("reason":"Has expired: Upstream support ended","then":[]})"
                   "\n"},
        moved_case{"status_and_moved_say_a_loop_once",
                   {"--status", "--moved", "loop"},
                   "? misc/loop loop-1.0 (not in the index; moved to misc/pool on 2018-01-01, "
                   "then to misc/loop on 2018-01-01)\n"
                   "misc/loop moved to misc/pool on 2018-01-01: Renamed\n"
                   "  misc/pool moved to misc/loop on 2018-01-01: Renamed back\n",
                   true}),
    [](const testing::TestParamInfo<moved_case>& info) { return std::string(info.param.label); });

// Without MOVED, --status prints what it printed before MOVED was read, and
// says nothing of it: a tree may have none. --moved says so, once, with it.
TEST(moved_chains, status_without_moved_is_as_it_was) {
    // Removing MOVED from this system shows how --status behaves when the file is absent.
    const moved_system system;
    std::filesystem::remove(system.moved());
    // The term "o" matches five of the seven package names; qux and zsh have no o. Each line gives
    // only the plain index state, and with no -r there is no counts line.
    RUN_OR_SKIP(got, system.setup(), command({"--status", "o"}));
    EXPECT_EQ(got.out, "? lang/python27 python27-2.7.18 (not in the index)\n"
                       "< misc/foo      foo-1.0         (index has 1.2)\n"
                       "? misc/gone     gone-1.0        (not in the index)\n"
                       "? misc/loop     loop-1.0        (not in the index)\n"
                       "? misc/old      old-1.0         (not in the index)\n");
    // --status alone is expected to be silent about the missing file.
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    // A second run on the same system adds --moved. With both options the missing file is
    // reported, but only once.
    RUN_OR_SKIP(both, system.setup(), command({"--status", "--moved", "gone"}));
    // Only gone's package matches, and its line carries no move details because MOVED cannot be
    // read.
    EXPECT_EQ(both.out, "? misc/gone gone-1.0 (not in the index)\n");
    EXPECT_EQ(both.err, "vandrel: " + system.moved().string() + ": No such file or directory\n");
    EXPECT_EQ(both.status, 0);
}

// A MOVED that can't be read is said once, by --status and --moved together
// too (it is read once), and --status goes on without it.
TEST(moved_chains, an_unreadable_file_is_said_once) {
    // The MOVED symlink to /dev/zero stays in place for both runs in the loop below.
    const moved_system system;
    std::filesystem::remove(system.moved());
    std::filesystem::create_symlink("/dev/zero", system.moved());
    // The loop runs the same search twice, once with --status alone and once with --moved added.
    // Each run must print exactly one error line and still give gone's status line without move
    // details.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "gone"},
          std::vector<std::string>{"--status", "--moved", "gone"}}) {
        RUN_OR_SKIP(got, system.setup(), command(args));
        EXPECT_EQ(got.out, "? misc/gone gone-1.0 (not in the index)\n");
        // The error text is the same with and without --moved, so adding --moved does not produce
        // a second message.
        EXPECT_EQ(got.err, "vandrel: " + system.moved().string() + ": not a regular file\n");
        EXPECT_EQ(got.status, 0);
    }
}

} // namespace
