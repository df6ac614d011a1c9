// What a search finds and prints, end to end: the fields each option
// searches, whole words, expressions and exclusions, -f, -n and -r, results
// as JSON, the help, the version and the usage, command lines in error, and
// the index found by --index, by the ports and pkg variables and at the
// default paths (those cases in a private mount namespace, on Linux only).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "fixtures.h"
#include "index_lines.h"
#include "runner.h"

namespace {

using e2e::expect_run;
using e2e::expected_run;
using e2e::index_lines;
using e2e::json_lines;
using e2e::long_option_test;
using e2e::option_case;
using e2e::ports_tree;
using e2e::search_case;
using e2e::search_option_test;
using e2e::tree_lines;
using e2e::versions_system;
using fixture::command;
using fixture::counts;
using fixture::expected_help;
using fixture::expected_version_line;
using fixture::vandrel_binary;
namespace fs = std::filesystem;

// --- what a run does, by its options and operands ---

struct cli_case {
    // Printed by PrintTo in failure messages and returned as the test name by each instantiation's
    // name generator, so it must be unique within its suite and use only letters, digits and
    // underscores.
    const char* label;
    // The arguments after the program name, handed to command(); an empty list runs the program
    // with no arguments at all.
    std::vector<std::string> args;
    // Expected standard output, standard error and exit status, in that order, as the rows' braces
    // give them: {help, "", 0} is the help text, an empty standard error and status 0.
    expected_run want;
    // Lets a failing case print its label instead of the bytes of its strings and vector.
    friend void PrintTo(const cli_case& c, std::ostream* os) { *os << c.label; }
};

// Carries no state; it exists so that TEST_P and INSTANTIATE_TEST_SUITE_P have a parameter type to
// bind to.
class command_line_test : public testing::TestWithParam<cli_case> {};

TEST_P(command_line_test, chooses_version_help_or_search) {
    // The parameter is held by reference; the rows live for the whole run, so no copy is needed.
    const cli_case& c = GetParam();
    // Each case builds its own sample system, so no case sees files or a database left by another.
    const fixture::sample_system system;
    // The macro declares got from running the case's arguments under the system's setup;
    // expect_run then checks all three parts at once.
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    expect_run(got, c.want);
}

// Built once from VANDREL_BINARY, the program name command() uses, and copied into the rows below.
// Both strings must stay defined above the instantiations that name them.
const std::string help = expected_help(VANDREL_BINARY);
// The single line -v prints; rows that expect the version compare standard output to it as a
// whole.
const std::string version = expected_version_line();

// Precedence, row by row: -v wins over -h and over any number of operands, even inside "-hv". -h,
// no arguments and two operands all give the help. An option after the term is a second operand,
// so "zsh -n" is help, while "--" ends the options and makes "-n" the term. -r appends a counts
// line framed by blank lines, with 358 entries for the sample index in every row. An uppercase
// term still finds lowercase names. -f adds the installed version or n/a. "+" marks an installed
// port and "-" one that is not.
INSTANTIATE_TEST_SUITE_P(
    precedence, command_line_test,
    testing::Values(
        cli_case{"no_arguments", {}, {help, "", 0}},
        cli_case{"version_alone", {"-v"}, {version, "", 0}},
        cli_case{"version_with_one_operand", {"-v", "zsh"}, {version, "", 0}},
        cli_case{"version_with_two_operands", {"-v", "zsh", "bash"}, {version, "", 0}},
        cli_case{"version_beats_help", {"-hv", "zsh"}, {version, "", 0}},
        cli_case{"help_with_one_operand", {"-h", "zsh"}, {help, "", 0}},
        cli_case{"two_operands", {"zsh", "bash"}, {help, "", 0}},
        cli_case{"option_after_the_term_is_an_operand", {"zsh", "-n"}, {help, "", 0}},
        cli_case{"double_hyphen_then_a_term_that_looks_like_an_option",
                 {"--", "-n"},
                 {"- emacs-nox-29.4_2,3 (/usr/ports/editors/emacs)\n"
                  "- py311-numpy-1.26.4_1,1 (/usr/ports/math/py-numpy)\n"
                  "- py311-netaddr-1.3.0 (/usr/ports/net/py-netaddr)\n"
                  "- p5-Net-SSLeay-1.94 (/usr/ports/security/p5-Net-SSLeay)\n"
                  "- rubygem-nokogiri-1.16.7 (/usr/ports/textproc/rubygem-nokogiri)\n"
                  "- npm-node20-10.8.3 (/usr/ports/www/npm-node20)\n",
                  "", 0}},
        cli_case{"counts_with_no_match",
                 {"-r", "no-such-port"},
                 {"\nResults: 0 / Matches: 0 / Entries: 358\n\n", "", 0}},
        cli_case{"short_results_show_both_markers",
                 {"zsh"},
                 {"- oh-my-zsh-g20240822 (/usr/ports/shells/oh-my-zsh)\n"
                  "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                  "+ zsh-autosuggestions-0.7.1 (/usr/ports/shells/zsh-autosuggestions)\n"
                  "- zsh-completions-0.35.0 (/usr/ports/shells/zsh-completions)\n"
                  "- zsh-syntax-highlighting-0.8.0,1 (/usr/ports/shells/zsh-syntax-highlighting)\n",
                  "", 0}},
        cli_case{"short_results_with_f_and_counts",
                 {"-rf", "ZSH-"},
                 {"- oh-my-zsh-g20240822 (/usr/ports/shells/oh-my-zsh, Version: n/a "
                  "[sergey@akhmatov.ru, /usr/local])\n"
                  "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_4 [bapt@FreeBSD.org, "
                  "/usr/local])\n"
                  "+ zsh-autosuggestions-0.7.1 (/usr/ports/shells/zsh-autosuggestions, Version: "
                  "0.7.1 [lcook@FreeBSD.org, /usr/local])\n"
                  "- zsh-completions-0.35.0 (/usr/ports/shells/zsh-completions, Version: n/a "
                  "[lcook@FreeBSD.org, /usr/local])\n"
                  "- zsh-syntax-highlighting-0.8.0,1 (/usr/ports/shells/zsh-syntax-highlighting, "
                  "Version: n/a [garga@FreeBSD.org, /usr/local])\n"
                  "\nResults: 5 / Matches: 5 / Entries: 358\n\n",
                  "", 0}},
        cli_case{"long_blocks_in_a_row",
                 {"-n", "nginx"},
                 {"\nnginx-1.26.2_5,3 (joneum@FreeBSD.org)\n"
                  "=====================================\n"
                  "\nRobust and small WWW server\n\n"
                  "        Port name: nginx\n"
                  "     Port version: 1.26.2_5,3\n"
                  "Installed version: 1.24.0_14,3\n"
                  "             Port: www\n"
                  "        Port path: /usr/ports/www/nginx\n"
                  "     Install path: /usr/local\n"
                  "\n"
                  "\nnginx-devel-1.27.1_5 (osa@FreeBSD.org)\n"
                  "======================================\n"
                  "\nRobust and small WWW server\n\n"
                  "        Port name: nginx-devel\n"
                  "     Port version: 1.27.1_5\n"
                  "Installed version: Not installed\n"
                  "             Port: www\n"
                  "        Port path: /usr/ports/www/nginx-devel\n"
                  "     Install path: /usr/local\n"
                  "\n",
                  "", 0}},
        cli_case{"long_block_with_f",
                 {"-nf", "git-lite"},
                 {"\ngit-lite-2.46.2 (garga@FreeBSD.org)\n"
                  "===================================\n"
                  "\nDistributed source code management tool (lite flavor)\n\n"
                  "        Port name: git-lite\n"
                  "     Port version: 2.46.2\n"
                  "Installed version: Not installed\n"
                  "             Port: devel\n"
                  "        Port path: /usr/ports/devel/git\n"
                  "     Install path: /usr/local\n"
                  "     Dependencies: gmake-4.4.1\n"
                  "   R-Dependencies: curl-8.10.1 expat-2.6.3 pcre2-10.44\n"
                  "\n",
                  "", 0}},
        cli_case{"all_fields_count_every_field_match",
                 {"-ar", "bapt@"},
                 {"+ zstd-1.5.6 (/usr/ports/archivers/zstd)\n"
                  "+ indexinfo-0.3.1 (/usr/ports/devel/indexinfo)\n"
                  "+ pkgconf-2.3.0,1 (/usr/ports/devel/pkgconf)\n"
                  "- mg-20240709 (/usr/ports/editors/mg)\n"
                  "- neomutt-20240425_1 (/usr/ports/mail/neomutt)\n"
                  "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                  "- i3-4.23_1 (/usr/ports/x11-wm/i3)\n"
                  "\nResults: 7 / Matches: 7 / Entries: 358\n\n",
                  "", 0}}),
    [](const testing::TestParamInfo<cli_case>& info) { return std::string(info.param.label); });

// An option not in the list, a long one that is ambiguous or given an
// argument it doesn't take, or --index without its file, counts as -h, and
// getopt_long says what was wrong. Its words are libc's own, and differ
// between glibc and the BSDs: the complaint expected is what this system's
// getopt_long prints for the program's own options.
class unknown_option_test : public testing::TestWithParam<cli_case> {};

// Its rows give only the standard output and status. The expected standard error is computed here
// from this system's getopt_long, and the rows' own err is ignored.
TEST_P(unknown_option_test, counts_as_help_with_libcs_complaint) {
    const cli_case& c = GetParam();
    // Asks this system's getopt_long what it prints for these arguments, against the program's
    // option list, so the test holds under glibc and the BSDs alike.
    const std::string complaint = fixture::getopt_complaints(c.args);
    // Without this check, a case that getopt_long accepts would expect an empty standard error,
    // and the row would pass without testing any complaint.
    ASSERT_NE(complaint, "") << "getopt_long found nothing wrong";
    const fixture::sample_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    // Rebuilds the expectation with the computed complaint in place of the row's empty err, while
    // keeping its output and status.
    expect_run(got, {c.want.out, complaint, c.want.status});
}

// "-xv" still prints the version: the unknown letter doesn't stop -v from winning. "--in" is
// ambiguous because both --installed and --index begin with it. --json takes no argument, so
// "--json=yes" is refused. A bare --index has no file to take.
INSTANTIATE_TEST_SUITE_P(
    complaints, unknown_option_test,
    testing::Values(
        cli_case{"unknown_letter", {"-x", "zsh"}, {help, "", 0}},
        cli_case{"unknown_letter_with_version", {"-xv", "zsh"}, {version, "", 0}},
        cli_case{"unknown_long_option", {"--bogus", "zsh"}, {help, "", 0}},
        cli_case{"ambiguous_long_option", {"--in", "zsh"}, {help, "", 0}},
        cli_case{"argument_to_a_long_option_without_one", {"--json=yes", "zsh"}, {help, "", 0}},
        cli_case{"index_without_its_file", {"--index"}, {help, "", 0}}),
    [](const testing::TestParamInfo<cli_case>& info) { return std::string(info.param.label); });

// --- the help with the long options ---

// --help adds the long options to the help text; an unknown long option, or
// --index without its file, is handled like an unknown letter.
TEST(help_option, lists_the_long_options_and_unknown_ones_bring_the_help) {
    // A versions system serves here, where the rows above use the sample system; the help text
    // doesn't depend on which one is used.
    const versions_system system;
    // This local copy shadows the namespace-scope help and has the same value; the long-option
    // block is appended to it below.
    const std::string help = fixture::expected_help(VANDREL_BINARY);
    RUN_OR_SKIP(got, system.setup(), command({"--help"}));
    // Compared byte for byte: the short help first, then the heading, the dashed rule, a blank
    // line, one tab-indented line per long option in this order, and a closing blank line.
    EXPECT_EQ(got.out, help +
                           "Long options:\n"
                           "----------\n"
                           "\n"
                           "\t--categories   - Search in name and categories\n"
                           "\t--www          - Search in name and web site\n"
                           "\t--pkg-descr    - Search in name and the long description "
                           "(pkg-descr)\n"
                           "\t--word         - Match whole words only\n"
                           "\t--regex        - Read the term as an extended regular expression\n"
                           "\t--exclude TERM - Leave out ports that match TERM too (repeatable)\n"
                           "\t--installed    - Show only installed ports\n"
                           "\t--outdated     - Show only installed ports older than the index\n"
                           "\t--missing      - Show only ports not installed\n"
                           "\t--depends      - Show what the found ports need, in install order\n"
                           "\t--run-depends  - Show what the found ports need to run, in install "
                           "order\n"
                           "\t--graph        - Draw the found ports and their dependencies "
                           "(graphviz DOT)\n"
                           "\t--status       - Show installed packages against the index (<, =, "
                           ">, ?)\n"
                           "\t--moved        - Show ports moved or removed from the tree (MOVED)\n"
                           "\t--json         - Show results as JSON, one object per line\n"
                           "\t--index FILE   - Read the index from FILE (- for standard input)\n"
                           "\t--help         - Print this help text with the long options\n"
                           "\t--version      - Print version number\n"
                           "\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);

    // Plain -h must stop at the short help, so the long-option block appears only with --help.
    RUN_OR_SKIP(short_help, system.setup(), command({"-h"}));
    EXPECT_EQ(short_help.out, help);

    // After the term, --index is a second operand: help, and no complaint.
    // Otherwise the complaint is this system's getopt_long's own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus", "zsh"}, std::vector<std::string>{"zsh", "--index"},
          std::vector<std::string>{"--index"}}) {
        // Each bad command line must print the short help with status 0. Its standard error must
        // be exactly what getopt_long prints for that list.
        RUN_OR_SKIP(bad, system.setup(), command(args));
        // Printing the argument vector as the failure label shows which of the three command lines
        // failed.
        const std::string label = testing::PrintToString(args);
        EXPECT_EQ(bad.out, help) << label;
        EXPECT_EQ(bad.err, fixture::getopt_complaints(args)) << label;
        EXPECT_EQ(bad.status, 0) << label;
    }
    // Pins the prediction used in the loop for "zsh --index" to empty. Without it, a predicted
    // complaint would be taken as correct, and the rule that an option after the term is an
    // operand would go unchecked.
    EXPECT_EQ(fixture::getopt_complaints({"zsh", "--index"}), "");
    // Guards the other way: the complaint for --bogus must name the option, so a helper returning
    // something generic or empty can't pass the loop.
    EXPECT_NE(fixture::getopt_complaints({"--bogus", "zsh"}).find("bogus"), std::string::npos);

    // "--vers" is an unambiguous prefix of --version, since no other long option begins with it.
    // Like -v, it beats the two operands that would otherwise bring the help.
    RUN_OR_SKIP(version, system.setup(), command({"--vers", "zsh", "bash"}));
    EXPECT_EQ(version.out, fixture::expected_version_line());
}

// --- how the program was invoked ---

TEST(invocation, usage_shows_a_relative_name_as_typed) {
    // The help is expected to show argv[0] exactly as typed, so the program is started through a
    // symlink named x inside a temporary directory.
    const fixture::sample_system system;
    const fixture::temp_dir bin;
    // A symlink, so the same binary runs under a name the help must repeat. The name is not
    // resolved back to the real path.
    std::filesystem::create_symlink(vandrel_binary(), bin / "x");
    fixture::run_setup setup = system.setup();
    // The run starts inside the temporary directory, so "./x" resolves to the symlink.
    setup.cwd = bin.path();
    // Passed without command(): the list's first element is the name the program is started by, so
    // the relative name reaches it unchanged.
    RUN_OR_SKIP(got, setup, {"./x"});
    // The expected help is built for "./x", so the test fails if the program prints a resolved or
    // absolute name instead.
    expect_run(got, {expected_help("./x"), "", 0});
}

// The same check with an absolute path: the name in the usage must be that full path, unchanged.
TEST(invocation, usage_shows_a_full_path_as_typed) {
    const fixture::sample_system system;
    // With -h the program prints the help without reading any index.
    RUN_OR_SKIP(got, system.setup(), {vandrel_binary(), "-h"});
    expect_run(got, {expected_help(vandrel_binary()), "", 0});
}

// --- index lines with empty fields ---

// Every field keeps its place, as real lines with empty fields need: a web
// site is never taken for a dependency list, and an empty field shows its
// fallback text.
class empty_fields_test : public testing::TestWithParam<cli_case> {};

// The sample system's index is replaced by seven lines, each leaving different fields empty, so
// every row counts Entries: 7.
TEST_P(empty_fields_test, keep_every_field_in_its_place) {
    namespace lines = fixture::index_lines;
    const fixture::sample_system system;
    // The replacement index is built in memory first, then written in one piece.
    std::string index;
    for (const std::string_view line :
         {lines::no_build_depends, lines::no_run_depends, lines::no_depends, lines::no_comment,
          lines::no_name, lines::empty_run, lines::short_line}) {
        // Each line gets its own newline, so the seven stay separate entries and the last one is
        // complete.
        index += std::string(line) + "\n";
    }
    // Written under the sample system's ports directory as INDEX-15, the name the sample system's
    // release leads the program to, before the run starts.
    fixture::write_file(system.ports() / "INDEX-15", index);
    // GetParam is read twice here: once for the arguments and once for the expected run.
    RUN_OR_SKIP(got, system.setup(), command(GetParam().args));
    expect_run(got, GetParam().want);
}

// Row by row: a dependency search for "https" finds nothing, so no web site was read as a
// dependency. The line with no name never matches. An empty term with -a matches every present
// field of six entries, 27 field matches in all. A port with run but no build dependencies is
// still found by -D. Blocks with empty fields print their fallback text instead. With -f, a
// missing maintainer prints n/a.
INSTANTIATE_TEST_SUITE_P(
    real_lines, empty_fields_test,
    testing::Values(cli_case{"a_dependency_search_finds_no_web_site",
                             {"-D", "-r", "https"},
                             {"\nResults: 0 / Matches: 0 / Entries: 7\n\n", "", 0}},
                    cli_case{"a_line_without_a_name_never_matches",
                             {"-Dr", "cabextract"},
                             {"- cabextract-1.11_1 (/usr/ports/archivers/cabextract)\n"
                              "\nResults: 1 / Matches: 1 / Entries: 7\n\n",
                              "", 0}},
                    cli_case{"all_fields_count_only_present_ones",
                             {"-ar", ""},
                             {"- sa-utils-0.10_2 (/usr/ports/mail/sa-utils)\n"
                              "- liblzo2-2.10_1 (/usr/ports/archivers/liblzo2)\n"
                              "- cabextract-1.11_1 (/usr/ports/archivers/cabextract)\n"
                              "- xkbset-0.8_1 (/usr/ports/x11/xkbset)\n"
                              "- gnupg-2.4.5_2 (/usr/ports/security/gnupg)\n"
                              "- mg-20240709 (/usr/ports/editors/mg)\n"
                              "\nResults: 6 / Matches: 27 / Entries: 7\n\n",
                              "", 0}},
                    cli_case{"run_dependencies_of_a_port_without_build_dependencies",
                             {"-Dr", "spamassassin"},
                             {"- sa-utils-0.10_2 (/usr/ports/mail/sa-utils)\n"
                              "\nResults: 1 / Matches: 1 / Entries: 7\n\n",
                              "", 0}},
                    cli_case{"a_block_without_dependencies",
                             {"-n", "-f", "cabextract"},
                             {"\ncabextract-1.11_1 (ports@FreeBSD.org)\n"
                              "=====================================\n"
                              "\nProgram to extract Microsoft cabinet (.CAB) files\n\n"
                              "        Port name: cabextract\n"
                              "     Port version: 1.11_1\n"
                              "Installed version: Not installed\n"
                              "             Port: archivers\n"
                              "        Port path: /usr/ports/archivers/cabextract\n"
                              "     Install path: /usr/local\n"
                              "     Dependencies: No dependencies avaiable\n"
                              "   R-Dependencies: No r-dependencies avaiable\n"
                              "\n",
                              "", 0}},
                    cli_case{"a_block_with_a_run_of_empty_fields",
                             {"-nf", "gnupg"},
                             {"\ngnupg-2.4.5_2 (ports@FreeBSD.org)\n"
                              "=================================\n"
                              "\nNo description avaiable\n\n"
                              "        Port name: gnupg\n"
                              "     Port version: 2.4.5_2\n"
                              "Installed version: Not installed\n"
                              "             Port: security\n"
                              "        Port path: /usr/ports/security/gnupg\n"
                              "     Install path: No install path avaiable\n"
                              "     Dependencies: pkgconf-2.3.0,1\n"
                              "   R-Dependencies: libgcrypt-1.11.0 libksba-1.6.7\n"
                              "\n",
                              "", 0}},
                    cli_case{
                        "short_lines_with_f",
                        {"-f", "-d", "e"},
                        {"- sa-utils-0.10_2 (/usr/ports/mail/sa-utils, Version: n/a "
                         "[ports@FreeBSD.org, /usr/local])\n"
                         "- liblzo2-2.10_1 (/usr/ports/archivers/liblzo2, Version: n/a "
                         "[ports@FreeBSD.org, /usr/local])\n"
                         "- cabextract-1.11_1 (/usr/ports/archivers/cabextract, Version: n/a "
                         "[ports@FreeBSD.org, /usr/local])\n"
                         "- xkbset-0.8_1 (/usr/ports/x11/xkbset, Version: n/a "
                         "[ports@FreeBSD.org, /usr/local])\n"
                         "- mg-20240709 (/usr/ports/editors/mg, Version: n/a [n/a, /usr/local])\n",
                         "", 0}}),
    [](const testing::TestParamInfo<cli_case>& info) { return std::string(info.param.label); });

// --- the options that widen and narrow a search, on ports_tree (e2e_fixtures.h) ---

// search_option_test's rows of --moved are in moved_test.cpp.

// Standard output as given, nothing on standard error, status 0.
TEST_P(search_option_test, prints_what_the_options_select) {
    // The suite's fixture and case type are declared in e2e_fixtures.h. This is its only test, and
    // every row in this file and in moved_test.cpp runs through it.
    const search_case& c = GetParam();
    // A fresh ports tree for each row, so rows that differ only in their options read the same
    // files.
    const ports_tree tree;
    // The run uses the tree's default setup; rows choose behaviour by their arguments alone.
    RUN_OR_SKIP(got, tree.setup(), command(c.args));
    // Only the output comes from the row. The checks below require silence on standard error and
    // status 0, so no row can expect a warning.
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// Exclusions by each way of matching; what they drop counts in Entries only.
INSTANTIATE_TEST_SUITE_P(
    exclude, search_option_test,
    testing::Values(search_case{"php_without_pecl",
                                {"-r", "--exclude", "pecl", "php"},
                                "- php83-8.3.12 (/usr/ports/lang/php83)\n" +
                                    counts(1, 1, tree_lines)},
                    search_case{"repeated_and_in_any_searched_field",
                                {"-r", "-d", "--exclude=py39", "--exclude", "EXTENSION", "e"},
                                "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                                "- bash-5.2.37 (/usr/ports/shells/bash)\n"
                                "- py311-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                                "- vim-9.1.0707 (/usr/ports/editors/vim)\n"
                                "- neovim-0.10.1 (/usr/ports/editors/neovim)\n"
                                "- php83-8.3.12 (/usr/ports/lang/php83)\n"
                                "- gitlab-ce-17.3.4 (/usr/ports/www/gitlab)\n"
                                "- tmux-3.4_1 (/usr/ports/sysutils/tmux)\n" +
                                    counts(8, 11, tree_lines)},
                    search_case{"not_in_a_field_left_unsearched",
                                {"--exclude", "access", "pecl"},
                                "- php83-pecl-redis-6.0.2 (/usr/ports/databases/pecl-redis)\n"},
                    search_case{"whole_words_only_with_word",
                                {"--word", "--exclude", "vi", "-d", "vim"},
                                "- neovim-0.10.1 (/usr/ports/editors/neovim)\n"},
                    search_case{"by_substring_without_word",
                                {"-r", "--exclude", "vi", "-d", "vim"},
                                counts(0, 0, tree_lines)}));

// An empty excluded term would leave nothing: refused, like an empty
// --index.
TEST(exclude, an_empty_term_is_refused) {
    const ports_tree tree;
    // The empty string follows --exclude as its own argument and is taken as the option's
    // argument, so "zsh" stays the term.
    RUN_OR_SKIP(got, tree.setup(), command({"-r", "--exclude", "", "zsh"}));
    // The refusal comes before any result is printed: standard output stays empty, not even the
    // counts that -r would add.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "vandrel: --exclude: the term is empty\n");
    EXPECT_EQ(got.status, 1);
}

// The web site: the whole address or, with --word, its host.
INSTANTIATE_TEST_SUITE_P(
    web_site, search_option_test,
    testing::Values(search_case{"www_finds_a_host",
                                {"--www", "github"},
                                "- py311-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                                "- py39-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                                "- tmux-3.4_1 (/usr/ports/sysutils/tmux)\n"},
                    search_case{"www_word_takes_the_host",
                                {"--www", "--word", "gitlab.com"},
                                "- gitlab-ce-17.3.4 (/usr/ports/www/gitlab)\n"},
                    search_case{"www_word_without_www",
                                {"--www", "--word", "-r", "vim.org"},
                                "- vim-9.1.0707 (/usr/ports/editors/vim)\n" +
                                    counts(1, 1, tree_lines)},
                    search_case{"not_searched_without_www", {"-a", "github"}, ""}));

// The long description, read under PORTSDIR where the index names
// /usr/ports: tmux's file is missing and the local port's is outside the
// tree, so neither is found by it.
INSTANTIATE_TEST_SUITE_P(
    pkg_descr, search_option_test,
    testing::Values(
        search_case{"finds_what_only_the_description_holds",
                    {"--pkg-descr", "-r", "korn"},
                    "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                    "- bash-5.2.37 (/usr/ports/shells/bash)\n" +
                        counts(2, 2, tree_lines)},
        search_case{"counts_it_only_where_the_line_holds_the_term_nowhere",
                    {"--pkg-descr", "-r", "vim"},
                    "- vim-9.1.0707 (/usr/ports/editors/vim)\n"
                    "- neovim-0.10.1 (/usr/ports/editors/neovim)\n" +
                        counts(2, 2, tree_lines)},
        search_case{"flavours_share_a_file",
                    {"--pkg-descr", "--word", "elegant"},
                    "- py311-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                    "- py39-requests-2.32.3 (/usr/ports/www/py-requests)\n"},
        search_case{"words_at_the_ends_of_its_lines",
                    {"--pkg-descr", "--word", "-r", "enhancements"},
                    "- zsh-5.9_5 (/usr/ports/shells/zsh)\n" + counts(1, 1, tree_lines)},
        search_case{"excluded_by_what_it_holds", {"--pkg-descr", "--exclude", "korn", "shell"}, ""},
        search_case{"dollar_at_the_end_of_its_text",
                    {"--pkg-descr", "--regex", "-r", "(enhancements|library)\\.$"},
                    "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                    "- py311-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                    "- py39-requests-2.32.3 (/usr/ports/www/py-requests)\n" +
                        counts(3, 3, tree_lines)},
        search_case{"dollar_at_no_line_end_within_it",
                    {"--pkg-descr", "--regex", "-r", "the$"},
                    counts(0, 0, tree_lines)},
        search_case{"not_searched_without_the_option", {"-a", "korn"}, ""},
        search_case{"json_gains_nothing",
                    {"--pkg-descr", "--json", "Talk to Redis"},
                    R"({"name":"php83-pecl-redis","version":"6.0.2",)"
                    R"("full_name":"php83-pecl-redis-6.0.2",)"
                    R"("path":"/usr/ports/databases/pecl-redis",)"
                    R"("origin":"databases/pecl-redis","prefix":"/usr/local",)"
                    R"("comment":"Extension to access Redis",)"
                    R"("description_file":"/usr/ports/databases/pecl-redis/pkg-descr",)"
                    R"("maintainer":"daniel@FreeBSD.org","categories":["databases"],)"
                    R"("build_depends":[],"run_depends":["php83-8.3.12"],)"
                    R"("www":"https://pecl.php.net/package/redis",)"
                    R"("installed_version":null,"outdated":false,"status":null})"
                    "\n"}));

// Without a ports tree the search goes on without descriptions, and says so
// once; with the tree, a name search reads nothing and says nothing.
TEST(pkg_descr, without_a_tree_says_so_once) {
    // Standard error is checked twice below: once where the descriptions are needed and once where
    // the names alone decide.
    const ports_tree tree;
    const fixture::temp_dir empty;
    // Setup for a ports tree run. PORTSDIR is then pointed at an empty directory, so no pkg-descr
    // file exists under it.
    fixture::run_setup setup = tree.setup(false);
    // Pointing PORTSDIR at an empty directory leaves the index as the only source, so matches can
    // come only from the index line itself.
    setup.environment.emplace_back("PORTSDIR", empty.path().string());
    RUN_OR_SKIP(got, setup, command({"--pkg-descr", "-r", "sh"}));
    // Both shells match "sh" by name, so the results stand even though no description could be
    // searched. The counts run over every line of the tree's index.
    EXPECT_EQ(got.out, "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                       "- bash-5.2.37 (/usr/ports/shells/bash)\n" +
                           counts(2, 2, tree_lines));
    // The warning names the directory that was tried, the PORTSDIR value, and appears once, not
    // once per port.
    EXPECT_EQ(got.err, "vandrel: no pkg-descr file could be read under " + empty.path().string() +
                           "; descriptions not searched\n");
    EXPECT_EQ(got.status, 0);

    // The empty term matches every name, so no description is ever needed. Even with the same
    // empty PORTSDIR, no file is tried and nothing is reported.
    RUN_OR_SKIP(name_decides, setup, command({"--pkg-descr", "-r", ""}));
    EXPECT_EQ(name_decides.err, "");
    EXPECT_EQ(name_decides.status, 0);
}

// An index names any file it likes (one from a pipe, say); only what lies
// in the ports tree is read for it.
TEST(pkg_descr, nothing_outside_the_tree_is_read) {
    // Three index entries each name a description outside the tree by a different route. The
    // search term occurs only in that outside file.
    const ports_tree tree;
    const fixture::temp_dir outside;
    // The outside file holds text that no file in the tree contains, so any result for "root:"
    // could only come from reading it.
    fixture::write_file(outside / "passwd", "root:*:0:0:Charlie &:/root:/bin/sh\n");
    // Opened to all users, so the file is refused for where it lies, not because of its
    // permissions.
    fixture::open_to_all(outside.path());
    fs::create_directories(tree.path() / "misc" / "leak");
    // A pkg-descr inside the tree that is a symlink to the outside file. It tests the target the
    // path resolves to, not just the path as written.
    fs::create_symlink(outside / "passwd", tree.path() / "misc" / "leak" / "pkg-descr");
    // Pipe-separated index lines whose fifth field is the description file. The first names the
    // outside file directly, the second reaches it by climbing out of /usr/ports with "..", and
    // the third uses the symlink inside the tree.
    const std::string lines[] = {"passwd-1|/usr/ports/misc/x|/usr/local|c|" +
                                     (outside / "passwd").string() + "|m@x.org|misc|||w|||\n",
                                 "climb-1|/usr/ports/misc/x|/usr/local|c|/usr/ports/../../" +
                                     (outside / "passwd").string() + "|m@x.org|misc|||w|||\n",
                                 "leak-1|/usr/ports/misc/leak|/usr/local|c|/usr/ports/misc/leak/"
                                 "pkg-descr|m@x.org|misc|||w|||\n"};
    // These three entries replace the tree's index entirely, so no other description can be read
    // and trigger the warning's absence.
    fixture::write_file(tree.path() / "INDEX-15", lines[0] + lines[1] + lines[2]);
    RUN_OR_SKIP(got, tree.setup(), command({"--pkg-descr", "--regex", "root:"}));
    // No entry matches: none of the three routes let the outside file be read.
    EXPECT_EQ(got.out, "");
    // Since none of the three files could be read, the whole search reports the tree as if it held
    // no descriptions at all.
    EXPECT_EQ(got.err, "vandrel: no pkg-descr file could be read under " + tree.path().string() +
                           "; descriptions not searched\n");
    EXPECT_EQ(got.status, 0);
}

// Extended regular expressions in each searched field, and in excluded
// terms; anchors hold at a field's ends.
INSTANTIATE_TEST_SUITE_P(
    regex, search_option_test,
    testing::Values(search_case{"flavours_by_an_anchored_class",
                                {"--regex", "-r", "^py3[0-9]+-"},
                                "- py311-requests-2.32.3 (/usr/ports/www/py-requests)\n"
                                "- py39-requests-2.32.3 (/usr/ports/www/py-requests)\n" +
                                    counts(2, 2, tree_lines)},
                    search_case{"alternation_in_either_case",
                                {"--regex", "^(VIM|neovim)-"},
                                "- vim-9.1.0707 (/usr/ports/editors/vim)\n"
                                "- neovim-0.10.1 (/usr/ports/editors/neovim)\n"},
                    search_case{"a_plain_word_as_a_substring",
                                {"--regex", "vim"},
                                "- vim-9.1.0707 (/usr/ports/editors/vim)\n"
                                "- neovim-0.10.1 (/usr/ports/editors/neovim)\n"},
                    search_case{"whole_words_with_word",
                                {"--regex", "--word", "-d", "n?vim"},
                                "- vim-9.1.0707 (/usr/ports/editors/vim)\n"
                                "- neovim-0.10.1 (/usr/ports/editors/neovim)\n"},
                    search_case{"each_field_anchored_on_its_own",
                                {"--regex", "-p", "-r", "shells/[a-z]+sh$"},
                                "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                                "- bash-5.2.37 (/usr/ports/shells/bash)\n" +
                                    counts(2, 2, tree_lines)},
                    search_case{"excluded_by_an_expression",
                                {"--regex", "--exclude", "^py[0-9]+-", "--www", "github"},
                                "- tmux-3.4_1 (/usr/ports/sysutils/tmux)\n"},
                    search_case{"in_the_long_description",
                                {"--regex", "--pkg-descr", "korn +shell"},
                                "- zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                                "- bash-5.2.37 (/usr/ports/shells/bash)\n"}));

// An invalid expression, the term or an excluded one, is the engine's
// complaint and status 1, before anything is read.
TEST(regex, an_invalid_expression_searches_nothing) {
    // Each case must fail with status 1 and the regular-expression engine's message. The offset is
    // where the engine stopped: 4, the end of "(vim"; 3, the end of "[a-"; and 2, the second star
    // of "a**".
    const ports_tree tree;
    // The first element spells out the pair type, and the braced elements after it are converted
    // to that type, so the structured binding sees one type throughout.
    for (const auto& [args, err] : {
             std::pair<std::vector<std::string>, std::string>{
                 {"--regex", "(vim"},
                 "vandrel: invalid regular expression: missing closing parenthesis at offset "
                 "4\n"},
             {{"--regex", "--exclude", "[a-", "vim"},
              "vandrel: --exclude: invalid regular expression: missing terminating ] for "
              "character class at offset 3\n"},
             {{"--regex", "--index", "/nonexistent", "a**"},
              "vandrel: invalid regular expression: quantifier does not follow a repeatable "
              "item at offset 2\n"},
         }) {
        // The third case names a nonexistent index, yet its expected error is the expression's,
        // not "Could not open". So the term is compiled before the index is opened.
        RUN_OR_SKIP(got, tree.setup(), command(args));
        // Nothing may reach standard output for an invalid expression, not even a counts line.
        EXPECT_EQ(got.out, "") << testing::PrintToString(args);
        // An excluded term's message is prefixed with "--exclude:", so the user can tell which
        // expression failed.
        EXPECT_EQ(got.err, err) << testing::PrintToString(args);
        EXPECT_EQ(got.status, 1) << testing::PrintToString(args);
    }
}

// --- whole words and categories: rows of long_option_test (installed_test.cpp) ---

// Whole words, by each field's shape, and the categories field.
INSTANTIATE_TEST_SUITE_P(
    words_and_categories, long_option_test,
    testing::Values(
        option_case{"word_finds_vim_not_gvim_or_vimbamin",
                    {"--word", "vim"},
                    "+ vim-9.1.0707 (/usr/ports/editors/vim)\n"},
        option_case{"word_takes_a_full_name",
                    {"--word", "VIM-9.1.0707"},
                    "+ vim-9.1.0707 (/usr/ports/editors/vim)\n"},
        option_case{"substring_finds_the_libxmlpp_dependents_too",
                    {"-D", "libxml++"},
                    "- libxml++-2.6-2.42.3 (/usr/ports/textproc/libxml++26)\n"
                    "- gnome-xml-tools-1.0 (/usr/ports/textproc/gnome-xml-tools)\n"},
        option_case{"word_dependency_by_name_not_by_part",
                    {"-D", "--word", "-r", "libxml"},
                    counts(0, 0, index_lines)},
        option_case{"word_dependency_libxml2_passes_over_libxmlpp_only",
                    {"-D", "--word", "libxml2"},
                    "- postgresql16-server-16.4 (/usr/ports/databases/postgresql16-server)\n"
                    "- llvm18-18.1.8_2 (/usr/ports/devel/llvm18)\n"
                    "- bind918-9.18.30 (/usr/ports/dns/bind918)\n"
                    "- emacs-29.4_2,3 (/usr/ports/editors/emacs)\n"
                    "- emacs-nox-29.4_2,3 (/usr/ports/editors/emacs)\n"
                    "- libreoffice-24.2.6.2_1 (/usr/ports/editors/libreoffice)\n"
                    "- virtualbox-ose-6.1.50_2 (/usr/ports/emulators/virtualbox-ose)\n"
                    "- gnucash-5.8_1 (/usr/ports/finance/gnucash)\n"
                    "- ImageMagick7-7.1.1.38 (/usr/ports/graphics/ImageMagick7)\n"
                    "- inkscape-1.3.2_9 (/usr/ports/graphics/inkscape)\n"
                    "- php83-8.3.12 (/usr/ports/lang/php83)\n"
                    "- pidgin-2.14.13_1 (/usr/ports/net-im/pidgin)\n"
                    "- clamav-1.3.2,1 (/usr/ports/security/clamav)\n"
                    "- libxml2-2.11.8 (/usr/ports/textproc/libxml2)\n"
                    "- libxslt-1.1.37_1 (/usr/ports/textproc/libxslt)\n"
                    "- rubygem-nokogiri-1.16.7 (/usr/ports/textproc/rubygem-nokogiri)\n"
                    "- chromium-128.0.6613.137 (/usr/ports/www/chromium)\n"
                    "- squid-6.10 (/usr/ports/www/squid)\n"
                    "- openbox-3.6.1_16 (/usr/ports/x11-wm/openbox)\n"
                    "- libxkbcommon-1.7.0_1 (/usr/ports/x11/libxkbcommon)\n"
                    "- gvim-9.1.0707 (/usr/ports/editors/gvim)\n"
                    "- libxml++-2.6-2.42.3 (/usr/ports/textproc/libxml++26)\n"},
        option_case{"word_maintainer_by_the_part_before_the_at",
                    {"-m", "--word", "mat"},
                    "- xxhash-0.8.2_1 (/usr/ports/devel/xxhash)\n"
                    "- bind918-9.18.30 (/usr/ports/dns/bind918)\n"
                    "+ tmux-3.4_1 (/usr/ports/sysutils/tmux)\n"},
        option_case{"word_path_by_its_last_two_components",
                    {"-p", "--word", "shells/zsh"},
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"},
        option_case{"word_path_not_by_its_category_alone",
                    {"-p", "--word", "-r", "shells"},
                    counts(0, 0, index_lines)},
        option_case{"word_comment_without_its_punctuation",
                    {"-d", "--word", "flavor"},
                    "- git-lite-2.46.2 (/usr/ports/devel/git)\n"
                    "- emacs-nox-29.4_2,3 (/usr/ports/editors/emacs)\n"
                    "+ vim-9.1.0707 (/usr/ports/editors/vim)\n"
                    "- vim-tiny-9.1.0707 (/usr/ports/editors/vim)\n"
                    "- utf8proc-static-2.9.0 (/usr/ports/textproc/utf8proc)\n"
                    "- gvim-9.1.0707 (/usr/ports/editors/gvim)\n"},
        option_case{
            "categories_whole_with_word",
            {"--categories", "--word", "shells"},
            "- mc-4.8.31_1 (/usr/ports/misc/mc)\n"
            "+ bash-5.2.37 (/usr/ports/shells/bash)\n"
            "- bash-completion-2.14.0,2 (/usr/ports/shells/bash-completion)\n"
            "- dash-0.5.12 (/usr/ports/shells/dash)\n"
            "- fish-3.7.1 (/usr/ports/shells/fish)\n"
            "- mksh-59c (/usr/ports/shells/mksh)\n"
            "- nushell-0.97.1_1 (/usr/ports/shells/nushell)\n"
            "- oh-my-zsh-g20240822 (/usr/ports/shells/oh-my-zsh)\n"
            "- tcshrc-6.2.0 (/usr/ports/shells/tcshrc)\n"
            "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"
            "- zsh-autosuggestions-0.7.1 (/usr/ports/shells/zsh-autosuggestions)\n"
            "- zsh-completions-0.35.0 (/usr/ports/shells/zsh-completions)\n"
            "- zsh-syntax-highlighting-0.8.0,1 (/usr/ports/shells/zsh-syntax-highlighting)\n"},
        option_case{
            "categories_are_not_searched_by_a", {"-a", "-r", "ipv6"}, counts(0, 0, index_lines)},
        option_case{"categories_searched_by_their_option",
                    {"--categories", "-r", "ipv6"},
                    "- musicpd-0.23.15_4 (/usr/ports/audio/mpd)\n"
                    "- lftp-4.9.2_7 (/usr/ports/ftp/lftp)\n"
                    "- mutt-2.2.13 (/usr/ports/mail/mutt)\n"
                    "- nmap-7.95 (/usr/ports/net/nmap)\n"
                    "+ openssh-portable-9.8.p1_1,1 (/usr/ports/security/openssh-portable)\n" +
                        counts(5, 5, index_lines)},
        option_case{"word_and_installed_together",
                    {"--installed", "--categories", "--word", "shells"},
                    "+ bash-5.2.37 (/usr/ports/shells/bash)\n"
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"}));

// --- JSON Lines ---

// Every field of a port, parsed back from its line, and the counts object
// that -r adds.
TEST(json, holds_every_field_of_the_port_and_the_counts) {
    // The versions system is used here because its zsh is installed at an older version than the
    // index gives, so the installed, outdated and status fields all hold values.
    const versions_system system;
    // --word limits "zsh" to the port named zsh itself, and -r adds a counts object as the last
    // line.
    RUN_OR_SKIP(got, system.setup(), command({"--json", "-r", "--word", "zsh"}));
    ASSERT_EQ(got.err, "");
    ASSERT_EQ(got.status, 0);
    // Each line of standard output is parsed as one JSON value; a line that isn't valid JSON fails
    // here.
    const std::vector<nlohmann::json> lines = json_lines(got.out);
    // Two lines: one port object and the counts object.
    ASSERT_EQ(lines.size(), 2U) << got.out;
    const nlohmann::json& zsh = lines[0];
    EXPECT_EQ(zsh["name"], "zsh");
    EXPECT_EQ(zsh["version"], "5.9_5");
    EXPECT_EQ(zsh["full_name"], "zsh-5.9_5");
    EXPECT_EQ(zsh["path"], "/usr/ports/shells/zsh");
    EXPECT_EQ(zsh["origin"], "shells/zsh");
    EXPECT_EQ(zsh["prefix"], "/usr/local");
    EXPECT_EQ(zsh["comment"], "Z shell");
    EXPECT_EQ(zsh["description_file"], "/usr/ports/shells/zsh/pkg-descr");
    EXPECT_EQ(zsh["maintainer"], "bapt@FreeBSD.org");
    EXPECT_EQ(zsh["categories"], nlohmann::json::array({"shells"}));
    EXPECT_EQ(zsh["build_depends"],
              nlohmann::json::array({"autoconf-2.72", "gmake-4.4.1", "pkgconf-2.3.0,1"}));
    EXPECT_EQ(zsh["run_depends"], nlohmann::json::array({"libiconv-1.17_1", "pcre2-10.44"}));
    EXPECT_EQ(zsh["www"], "https://www.zsh.org/");
    // Installed at 5.9_4 while the index gives 5.9_5. The next two fields follow from that:
    // outdated is true and status is "<".
    EXPECT_EQ(zsh["installed_version"], "5.9_4");
    EXPECT_EQ(zsh["outdated"], true);
    EXPECT_EQ(zsh["status"], "<");
    // Exactly 16 members: a field added or dropped changes this count even if every value checked
    // above still matches.
    EXPECT_EQ(zsh.size(), 16U) << zsh.dump();
    // nlohmann::json's default object type keeps keys sorted, so the program's member order is
    // lost on parsing. Only the raw text can show that status comes last, right after outdated and
    // before the newline.
    EXPECT_TRUE(got.out.find(R"(,"outdated":true,"status":"<"}
)") != std::string::npos)
        << "status is the last member: " << got.out;
    // Without --json these would be the Results, Matches and Entries figures. Here one result and
    // one field match are reported, with entries equal to the line count of the index.
    EXPECT_EQ(lines[1], nlohmann::json({{"results", 1}, {"matches", 1}, {"entries", index_lines}}));
}

// Fields an index line leaves empty are null, or empty lists; bytes that
// aren't UTF-8 become U+FFFD and the line stays valid JSON, while valid UTF-8
// and characters JSON must escape come through.
TEST(json, writes_absent_fields_and_odd_bytes_as_valid_json) {
    // A bare directory with one index file, set up without any system fixture, so every field this
    // line leaves out must show up as absent in the JSON.
    const fixture::temp_dir dir;
    // The name holds a valid two-byte UTF-8 sequence. The comment holds \xff, which never appears
    // in UTF-8, plus a double quote, a tab and a trailing backslash. The backslash doesn't escape
    // the pipe after it, which still ends the field. The prefix, description, maintainer and
    // dependency fields are left empty.
    const std::string line = "caf\xc3\xa9-1.0|/usr/ports/misc/caf\xc3\xa9||Bad \xff byte, "
                             "\"quoted\"\ttab\\|||misc\n";
    // Named INDEX, which the program reaches here only through --index.
    fixture::write_file(dir / "INDEX", line);
    // Opened to all users so the program can read the directory and file.
    fixture::open_to_all(dir.path());
    // A default setup with both the ports and package directories pointed at the same bare
    // directory.
    fixture::run_setup setup;
    setup.ports = dir.path();
    setup.pkg = dir.path(); // no database: nothing is installed
    // The term "caf" matches the name's leading ASCII bytes, so the match doesn't depend on the
    // multibyte character.
    RUN_OR_SKIP(got, setup, command({"--json", "--index", (dir / "INDEX").string(), "caf"}));
    ASSERT_EQ(got.status, 0) << got.err;
    const std::vector<nlohmann::json> lines = json_lines(got.out);
    ASSERT_EQ(lines.size(), 1U) << got.out;
    const nlohmann::json& port = lines[0];
    // Valid UTF-8 passes through unchanged in the name and the origin.
    EXPECT_EQ(port["name"], "caf\xc3\xa9");
    EXPECT_EQ(port["origin"], "misc/caf\xc3\xa9");
    // \xef\xbf\xbd is the UTF-8 form of U+FFFD, standing in for the invalid byte. The quote, tab
    // and backslash come back unchanged once the JSON escapes are parsed.
    EXPECT_EQ(port["comment"], "Bad \xef\xbf\xbd byte, \"quoted\"\ttab\\");
    // An empty text field becomes null, not an empty string.
    EXPECT_TRUE(port["prefix"].is_null());
    EXPECT_TRUE(port["maintainer"].is_null());
    EXPECT_EQ(port["categories"], nlohmann::json::array({"misc"}));
    // An empty dependency field becomes an empty array, as a list always does.
    EXPECT_EQ(port["build_depends"], nlohmann::json::array());
    EXPECT_TRUE(port["www"].is_null());
    // With no package database in the directory, nothing is installed, and the installed version
    // is null.
    EXPECT_TRUE(port["installed_version"].is_null());
}

// --- the index by path, and the release ---

// --index wins over INDEXDIR and INDEXFILE; "-" reads standard input; a
// missing file is reported like a missing index.
TEST(index_option, names_the_index_whatever_the_environment_says) {
    const versions_system system;
    const fixture::temp_dir dir;
    // A one-line index holding only four fields and a version newer than the installed zsh, so
    // results taken from it can't come from the system's own index.
    fixture::write_file(dir / "other", "zsh-9.9|/usr/ports/shells/zsh|/usr/local|Newer Z shell\n");
    fixture::open_to_all(dir.path());
    // The path is kept as a string so it can serve as a separate argument, after "=", and as an
    // abbreviation.
    const std::string other = (dir / "other").string();
    // --index in three spellings: with its file as the next argument, joined by "=", and
    // abbreviated to "--ind", which no other long option shares.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--index", other, "-r", "zsh"},
          std::vector<std::string>{"--index=" + other, "-r", "zsh"},
          std::vector<std::string>{"--ind", other, "-r", "zsh"}}) {
        RUN_OR_SKIP(got, system.setup(), command(args));
        // One result, one match, one entry: only the one-line file was read. The zsh entry is
        // marked installed because the system's database has it.
        EXPECT_EQ(got.out, "+ zsh-9.9 (/usr/ports/shells/zsh)\n" + counts(1, 1, 1)) << args[0];
        // The environment's INDEXDIR and INDEXFILE point elsewhere, and no warning is printed
        // about them while --index decides.
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }

    // "-" reads the index from standard input, fed here from the same one-line file.
    fixture::run_setup from_stdin = system.setup();
    from_stdin.stdin_file = dir / "other";
    // --outdated keeps zsh because the installed version is older than the 9.9 the piped index
    // gives.
    RUN_OR_SKIP(piped, from_stdin, command({"--index", "-", "--outdated", "zsh"}));
    EXPECT_EQ(piped.out, "+ zsh-9.9 (/usr/ports/shells/zsh)\n");
    EXPECT_EQ(piped.status, 0);

    // A file that doesn't exist is reported with its own path and status 1, with nothing on
    // standard output.
    RUN_OR_SKIP(missing, system.setup(),
                command({"--index", (dir / "none").string(), "-r", "zsh"}));
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Could not open " + (dir / "none").string() + "\n");
    EXPECT_EQ(missing.status, 1);

    // An empty file name is refused, whether given as a separate argument or after "=". Both forms
    // give the same message and status 1.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--index", "", "zsh"},
                                                 std::vector<std::string>{"--index=", "zsh"}}) {
        RUN_OR_SKIP(empty, system.setup(), command(args));
        EXPECT_EQ(empty.out, "");
        EXPECT_EQ(empty.err, "vandrel: --index: the file name is empty\n");
        EXPECT_EQ(empty.status, 1);
    }
}

// One bad or unusual release per row. The program's error names the index path it derived, or says
// the release couldn't be determined.
struct release_case {
    const char* label;
    // The exact contents written to the release file. The empty string makes that file empty.
    const char* release;
    // The search option used with the term "zsh". Rows vary it to show that the error doesn't
    // depend on the option.
    const char* option;
    // The whole expected standard error.
    std::string err;
    friend void PrintTo(const release_case& c, std::ostream* os) { *os << c.label; }
};

class release_test : public testing::TestWithParam<release_case> {};

// Every row expects empty standard output, its err text and status 1.
TEST_P(release_test, fails_with_one_message_and_nothing_on_stdout) {
    const release_case& c = GetParam();
    const fixture::temp_dir dir;
    // An empty ports directory: whatever index name the release yields, it can't be opened, and
    // the error shows which name was tried.
    std::filesystem::create_directory(dir / "ports");
    // The release text is written exactly as the row gives it, including its newline or lack of
    // one.
    fixture::write_file(dir / "osrelease", c.release);
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.release = dir / "osrelease";
    // Runs the program at its default paths, so the error names /usr/ports, the program's own
    // default.
    setup.at_default_paths = true;
    // The option is passed as a separate argument in front of the term.
    RUN_OR_SKIP(got, setup, command({c.option, "zsh"}));
    expect_run(got, {"", c.err, 1});
}

// The number is the text before the first dot. "15.1-RELEASE" gives INDEX-15, and a patch level
// doesn't change it. "14.3-STABLE" gives 14. "16", with no dot, is used whole. ".1-RELEASE" gives
// an empty number, and so "INDEX-". An empty file, or one holding only a newline, gives no release
// at all.
INSTANTIATE_TEST_SUITE_P(
    releases, release_test,
    testing::Values(
        release_case{"release", "15.1-RELEASE\n", "-r", "Could not open /usr/ports/INDEX-15\n"},
        release_case{"patch_level", "15.1-RELEASE-p2\n", "-n",
                     "Could not open /usr/ports/INDEX-15\n"},
        release_case{"stable", "14.3-STABLE\n", "-r", "Could not open /usr/ports/INDEX-14\n"},
        release_case{"no_dot", "16\n", "-r", "Could not open /usr/ports/INDEX-16\n"},
        release_case{"leading_dot", ".1-RELEASE\n", "-r", "Could not open /usr/ports/INDEX-\n"},
        release_case{"empty_release", "", "-r", "Could not determine release\n"},
        release_case{"only_a_newline", "\n", "-a", "Could not determine release\n"}),
    [](const testing::TestParamInfo<release_case>& info) { return std::string(info.param.label); });

// --- the ports tree and package database elsewhere ---

// A sample system, and beside it a ports tree of its own under other/ports
// (with INDEX-15 and INDEX-custom, both holding only the zsh line), a
// package database under other/pkg that lists zsh at 5.8, and other/idx
// holding INDEX-15 with only the tmux line.
struct elsewhere_case {
    // Printed by PrintTo and used as the test name.
    const char* label;
    // Variables added to the run's environment. Each value has every '@' replaced by the other
    // folder's path before it is set.
    std::vector<std::pair<std::string, std::string>> environment; // "@" is the other folder
    // Arguments handed to command(). They never contain '@' and are passed as written.
    std::vector<std::string> args;
    // Expected standard output, compared unchanged. It can hold maintainer addresses with '@',
    // which is why with_folder isn't applied to it.
    std::string out;
    // The expected error, with its '@' replaced like the environment values. "Could not open
    // @/idx" becomes the full path.
    std::string err; // "@" is the other folder
    // The exit status the run must end with.
    int status;
    // Written as the sample system's release before each run. The default gives INDEX-15, and rows
    // that pass "" leave no release to determine.
    const char* release = "15.1-RELEASE\n";
    // Lets a failing row print its label instead of the bytes of its strings and vectors.
    friend void PrintTo(const elsewhere_case& c, std::ostream* os) { *os << c.label; }
};

// Carries no state; it only binds the suite to elsewhere_case.
class elsewhere_test : public testing::TestWithParam<elsewhere_case> {};

// Replaces every '@' with folder. With folder "/tmp/a", "@/idx" becomes "/tmp/a/idx".
std::string with_folder(std::string text, const std::string& folder) {
    // The search resumes after the inserted text, so an '@' inside the folder's own path is never
    // replaced again, and the loop ends.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, folder);
        // Moves past the inserted folder, not just past the replaced character.
        at += folder.size();
    }
    return text;
}

// Builds the other tree, index directory and database beside the sample system. It runs with the
// row's variables and checks the output, then checks that the run changed no files.
TEST_P(elsewhere_test, follows_the_ports_and_pkg_variables) {
    const elsewhere_case& c = GetParam();
    const fixture::sample_system system;
    const fixture::temp_dir other;
    // The sample index is read from the source tree, so the other tree's lines match the sample's
    // byte for byte.
    const std::string index = fixture::read_source_file("tests/data/INDEX-sample");
    // Returns the whole line, newline included, that starts with start. The search looks for "\n"
    // followed by start, so it matches only at the start of a line after the first. If start isn't
    // found, npos plus one wraps to zero and the first line is returned.
    const auto line_of = [&index](const std::string& start) {
        // The +1 skips the newline that the search matched, so the returned line begins with
        // start.
        const std::size_t at = index.find("\n" + start) + 1;
        // The length runs up to the next newline and includes it, so each file written below holds
        // one complete entry.
        return index.substr(at, index.find('\n', at) - at + 1);
    };
    std::filesystem::create_directories(other / "ports");
    std::filesystem::create_directories(other / "idx");
    std::filesystem::create_directories(other / "pkg");
    // The same zsh line under both index names, so a result can't tell INDEX-15 and INDEX-custom
    // apart. Only the errors and the release rows distinguish them.
    fixture::write_file(other / "ports/INDEX-15", line_of("zsh-5.9_5|"));
    fixture::write_file(other / "ports/INDEX-custom", line_of("zsh-5.9_5|"));
    // Holds only tmux, so a tmux result proves INDEXDIR was followed rather than PORTSDIR.
    fixture::write_file(other / "idx/INDEX-15", line_of("tmux-"));
    // A database listing zsh at 5.8. Only PKG_DBDIR leads the program to it, and the -f row then
    // shows 5.8.
    fixture::make_package_db(other / "pkg/local.sqlite", fixture::package_insert("zsh", "5.8"));
    // Written per row, so the rows that blank the release see no release.
    fixture::write_file(system.release(), c.release);
    // Opened to all users so the program can read everything under the other folder.
    fixture::open_to_all(other.path());
    // The variables are added to a setup that runs the program at its default paths.
    fixture::run_setup setup = system.setup_at_default_paths();
    // Each variable's value has every '@' replaced by the other folder's path before it is set;
    // set but empty values are kept as given.
    for (const auto& [name, value] : c.environment) {
        setup.environment.emplace_back(name, with_folder(value, other.path().string()));
    }
    // The database's bytes before the run. The run must leave the database it reads unchanged.
    const std::string before = fixture::read_file(other / "pkg/local.sqlite");
    RUN_OR_SKIP(got, setup, command(c.args));
    // The expected error gets the same folder substitution as the environment, so "@" in a message
    // becomes the real path.
    expect_run(got, {c.out, with_folder(c.err, other.path().string()), c.status});
    EXPECT_EQ(fixture::read_file(other / "pkg/local.sqlite"), before);
    // Rows point variables under /nonexistent. The program must not create that directory or
    // anything under it.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent")) << "nothing was created";
}

// The zsh line under the default database, where zsh is installed.
const std::string zsh_line_installed = "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n";
// The same line when PKG_DBDIR leads to no database, so nothing counts as installed.
const std::string zsh_line_not_installed = "- zsh-5.9_5 (/usr/ports/shells/zsh)\n";
// The -f form when the other database is read: the installed version shown is 5.8.
const std::string zsh_with_version =
    "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.8 [bapt@FreeBSD.org, /usr/local])\n";

// PORTSDIR alone gives one entry, marked installed from the default database. INDEXDIR wins over
// PORTSDIR. INDEXFILE works with no release, while without it the release is needed. Set-but-empty
// values act as unset, giving the sample's 358 entries. A PKG_DBDIR that doesn't exist leaves zsh
// not installed, without error. The failing rows name the path tried, even one 5000 characters
// long. A read error on /proc/self/mem adds the system's error text.
INSTANTIATE_TEST_SUITE_P(
    variables, elsewhere_test,
    testing::Values(
        elsewhere_case{"portsdir",
                       {{"PORTSDIR", "@/ports"}},
                       {"-r", "sh"},
                       zsh_line_installed + "\nResults: 1 / Matches: 1 / Entries: 1\n\n",
                       "",
                       0},
        elsewhere_case{"indexdir_wins_over_portsdir",
                       {{"PORTSDIR", "@/ports"}, {"INDEXDIR", "@/idx"}},
                       {"-r", "tmux"},
                       "+ tmux-3.4_1 (/usr/ports/sysutils/tmux)\n"
                       "\nResults: 1 / Matches: 1 / Entries: 1\n\n",
                       "",
                       0},
        elsewhere_case{"indexfile_needs_no_release",
                       {{"PORTSDIR", "@/ports"}, {"INDEXFILE", "INDEX-custom"}},
                       {"zsh"},
                       zsh_line_installed,
                       "",
                       0,
                       ""},
        elsewhere_case{"without_indexfile_the_release_is_needed",
                       {{"PORTSDIR", "@/ports"}},
                       {"zsh"},
                       "",
                       "Could not determine release\n",
                       1,
                       ""},
        elsewhere_case{"set_but_empty_counts_as_unset",
                       {{"PORTSDIR", ""}, {"INDEXDIR", ""}, {"INDEXFILE", ""}, {"PKG_DBDIR", ""}},
                       {"-r", "zsh-5"},
                       zsh_line_installed + "\nResults: 1 / Matches: 1 / Entries: 358\n\n",
                       "",
                       0},
        elsewhere_case{
            "pkg_dbdir", {{"PKG_DBDIR", "@/pkg"}}, {"-f", "zsh-5"}, zsh_with_version, "", 0},
        elsewhere_case{"pkg_dbdir_pointing_nowhere",
                       {{"PKG_DBDIR", "/nonexistent/pkg"}},
                       {"zsh-5"},
                       zsh_line_not_installed,
                       "",
                       0},
        elsewhere_case{"a_portsdir_that_does_not_exist",
                       {{"PORTSDIR", "/nonexistent/ports"}},
                       {"zsh"},
                       "",
                       "Could not open /nonexistent/ports/INDEX-15\n",
                       1},
        elsewhere_case{"a_directory_as_indexfile",
                       {{"INDEXDIR", "@"}, {"INDEXFILE", "idx"}},
                       {"zsh"},
                       "",
                       "Could not open @/idx\n",
                       1},
        elsewhere_case{"a_value_longer_than_path_max",
                       {{"INDEXFILE", std::string(5000, 'x')}},
                       {"zsh"},
                       "",
                       "Could not open /usr/ports/" + std::string(5000, 'x') + "\n",
                       1},
        elsewhere_case{"a_read_error_names_the_path_tried",
                       {{"INDEXDIR", "/proc/self"}, {"INDEXFILE", "mem"}},
                       {"zsh"},
                       "",
                       "Could not read /proc/self/mem: Input/output error\n",
                       1}),
    [](const testing::TestParamInfo<elsewhere_case>& info) {
        // Each row's label becomes its test name, so labels must be unique within the suite.
        return std::string(info.param.label);
    });

} // namespace
