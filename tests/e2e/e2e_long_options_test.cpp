// The long options end to end: --installed, --outdated, --status, --word,
// --categories, --json, --index and --help, run on the sample index with a few
// lines added and a package database holding older, equal and newer versions;
// and which port an installed package is, by origin.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "runner.h"

namespace {

using fixture::command;
using fixture::counts;
namespace fs = std::filesystem;

// Ports a substring search mistakes for vim, libxml2 and a maintainer: the
// sample's neighbours from real indexes.
constexpr const char* added_lines =
    "gvim-9.1.0707|/usr/ports/editors/gvim|/usr/local|Improved version of the vi editor (gtk3 "
    "flavor)|/usr/ports/editors/gvim/pkg-descr|adamw@FreeBSD.org|editors|pkgconf-2.3.0,1|gtk3-"
    "3.24.43 libxml2-2.11.8|https://www.vim.org/|||\n"
    "vimbamin-3.0.15|/usr/ports/mail/vimbadmin|/usr/local|Virtual mailbox administration|/usr/"
    "ports/mail/vimbadmin/pkg-descr|matthew@FreeBSD.org|mail www||php83-8.3.12|https://"
    "www.vimbadmin.net/|||\n"
    "libxml++-2.6-2.42.3|/usr/ports/textproc/libxml++26|/usr/local|XML API for C++ (2.6 series)|/"
    "usr/ports/textproc/libxml++26/pkg-descr|gnome@FreeBSD.org|textproc gnome|pkgconf-2.3.0,1|"
    "glibmm-2.66.7,1 libxml2-2.11.8|https://libxmlplusplus.github.io/libxmlplusplus/|||\n"
    "gnome-xml-tools-1.0|/usr/ports/textproc/gnome-xml-tools|/usr/local|Tools on libxml++|/usr/"
    "ports/textproc/gnome-xml-tools/pkg-descr|gnome@FreeBSD.org|textproc gnome|libxml++-2.6-"
    "2.42.3|libxml++-2.6-2.42.3|https://www.gnome.org/|||\n";

// Every counts(...) in the suites built on versions_system passes this as the entries figure, and
// the --status --json case spells it as 362. Adding or removing a line in added_lines means
// changing both, or every -r case fails on its last line.
constexpr std::uint64_t index_lines = 362; // the sample's 358 and the four above

// The sample index and added lines, with a database in which some ports are
// older than the index (by version, revision or epoch), some equal, some
// newer, and one has no port in the index at all; each installed from its
// real origin.
class versions_system {
    // One row of the package database. Name and version make the package's full name, so zsh and
    // 5.9_4 give zsh-5.9_4. Origin is the category/port that --status prints and that ties the
    // package to its index entry.
    struct package {
        const char* name;
        const char* version;
        const char* origin;
    };

public:
    // Builds the tree in the temporary directory. Both subdirectories come first, since write_file
    // and make_package_db write into them. Then the index, then the database, and open_to_all
    // last, so that it reaches every file already written.
    versions_system() {
        std::filesystem::create_directory(dir_ / "ports");
        std::filesystem::create_directory(dir_ / "pkg");
        // The added lines are appended to the sample's text as is. The sample must therefore end
        // with a newline, or the gvim line would run on into the sample's last entry and the index
        // would hold one line fewer than index_lines says.
        fixture::write_file(dir_ / "ports" / "INDEX-15",
                            fixture::read_source_file("tests/data/INDEX-sample") + added_lines);
        // Collects one package_insert per row, so that make_package_db builds the whole database
        // in a single call holding all thirteen packages.
        std::string inserts;
        // The trailing comments give the index's side. zsh 5.9_4 against 5.9_5 differs only in the
        // revision after the underscore. lsof 4.99.3_1,7 against 4.99.3_1,8 differs only in the
        // epoch after the comma. liblz4 1.9.4 against 1.10.0 compares 9 with 10 as numbers, not as
        // text. py311-urllib3 2.2.3 is older than 1.26.20,1 because its epoch, none, is below 1.
        for (const auto& [name, version, origin] : std::vector<package>{
                 {"zsh", "5.9_4", "shells/zsh"},                                // older: 5.9_5
                 {"vim", "9.1.0707", "editors/vim"},                            // equal
                 {"tmux", "3.5", "sysutils/tmux"},                              // newer: 3.4_1
                 {"nginx", "1.24.0_14,3", "www/nginx"},                         // older: 1.26.2_5,3
                 {"git", "2.47.0", "devel/git"},                                // newer: 2.46.2
                 {"sudo", "1.9.15p5_3", "security/sudo"},                       // older revision
                 {"openssh-portable", "9.8.p1,1", "security/openssh-portable"}, // older revision
                 {"lsof", "4.99.3_1,7", "sysutils/lsof"},                       // older epoch
                 {"liblz4", "1.9.4,1", "archivers/liblz4"},                     // older: 9 < 10
                 {"py311-urllib3", "2.2.3", "www/py-urllib3"},                  // older by epoch
                 {"curl", "8.10.1", "www/curl"},                                // equal
                 {"bash", "5.2.37", "shells/bash"},                             // equal
                 {"portaudit", "0.7.2", "ports-mgmt/portaudit"},                // not in the index
             }) {
            inserts += fixture::package_insert(name, version, origin);
        }
        // Each package gets its real origin, so the index entry at that origin decides its
        // standing. portaudit's origin, ports-mgmt/portaudit, has no index line, which makes it
        // the one package marked '?'.
        fixture::make_package_db(dir_ / "pkg" / "local.sqlite", inserts);
        fixture::open_to_all(dir_.path());
    }
    // The ports tree is the fixture's, which has no MOVED: a tree's MOVED
    // would follow portaudit, which the real one has removed.
    [[nodiscard]] fixture::run_setup setup() const {
        // Each call returns a new run_setup naming the two directories. A caller may change its
        // copy, as the index test does with stdin_file, without touching later runs.
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg";
        return setup;
    }
    [[nodiscard]] std::filesystem::path index() const { return dir_ / "ports" / "INDEX-15"; }

private:
    // Owns the whole tree. Every test keeps its versions_system alive across all its runs, since
    // the directory and its files last only as long as this member.
    fixture::temp_dir dir_;
};

// One case of long_option_test: the arguments given after the program and the exact standard
// output expected. PrintTo is the hook gtest calls to print a parameter, so a failure names the
// case by its label instead of dumping the struct.
struct option_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    friend void PrintTo(const option_case& c, std::ostream* os) { *os << c.label; }
};

// Shared by the installed_and_outdated, words_and_categories and status suites. Each supplies its
// option_case values, and all of them run the one prints_what_the_option_selects body.
class long_option_test : public testing::TestWithParam<option_case> {};

// Standard output as given, nothing on standard error, status 0.
TEST_P(long_option_test, prints_what_the_option_selects) {
    const option_case& c = GetParam();
    // A fresh tree per case, so no case sees files or database rows left behind by another.
    const versions_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    // An empty standard error is required as well as the right output, so a warning printed
    // alongside a correct listing still fails the case.
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// The seven packages the index holds newer versions of, each shown with the index's version. They
// come in index order, by port directory (archivers before www), not by package name. Reused by
// the --outdated case, and the same seven appear among --installed's lines.
const std::string outdated_lines =
    "+ liblz4-1.10.0,1 (/usr/ports/archivers/liblz4)\n"
    "+ openssh-portable-9.8.p1_1,1 (/usr/ports/security/openssh-portable)\n"
    "+ sudo-1.9.15p5_4 (/usr/ports/security/sudo)\n"
    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"
    "+ lsof-4.99.3_1,8 (/usr/ports/sysutils/lsof)\n"
    "+ nginx-1.26.2_5,3 (/usr/ports/www/nginx)\n"
    "+ py311-urllib3-1.26.20,1 (/usr/ports/www/py-urllib3)\n";

// Installed and outdated ports: what is printed and what Results and Matches
// count; Entries still counts every line.
INSTANTIATE_TEST_SUITE_P(
    installed_and_outdated, long_option_test,
    testing::Values(
        option_case{"installed_lists_every_installed_port",
                    {"--installed", "-r", ""},
                    "+ liblz4-1.10.0,1 (/usr/ports/archivers/liblz4)\n"
                    "+ git-2.46.2 (/usr/ports/devel/git)\n"
                    "+ vim-9.1.0707 (/usr/ports/editors/vim)\n"
                    "+ openssh-portable-9.8.p1_1,1 (/usr/ports/security/openssh-portable)\n"
                    "+ sudo-1.9.15p5_4 (/usr/ports/security/sudo)\n"
                    "+ bash-5.2.37 (/usr/ports/shells/bash)\n"
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n"
                    "+ lsof-4.99.3_1,8 (/usr/ports/sysutils/lsof)\n"
                    "+ tmux-3.4_1 (/usr/ports/sysutils/tmux)\n"
                    "+ curl-8.10.1 (/usr/ports/www/curl)\n"
                    "+ nginx-1.26.2_5,3 (/usr/ports/www/nginx)\n"
                    "+ py311-urllib3-1.26.20,1 (/usr/ports/www/py-urllib3)\n" +
                        counts(12, 12, index_lines)},
        option_case{"outdated_lists_the_older_only",
                    {"--outdated", "-r", ""},
                    outdated_lines + counts(7, 7, index_lines)},
        option_case{"installed_with_a_term",
                    {"--installed", "-r", "zsh"},
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n" + counts(1, 1, index_lines)},
        option_case{"matches_count_only_the_ports_shown",
                    {"--outdated", "-a", "-r", "zsh"},
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh)\n" + counts(1, 2, index_lines)},
        option_case{"outdated_shows_the_installed_version_with_f",
                    {"--outdated", "-f", "zsh"},
                    "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_4 [bapt@FreeBSD.org, "
                    "/usr/local])\n"},
        option_case{"equal_and_newer_are_not_outdated",
                    {"--outdated", "-r", "vim"},
                    counts(0, 0, index_lines)},
        option_case{"both_filters_together", {"--outdated", "--installed", "tmux"}, ""}));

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

// --- installed packages against the index ---

// Every installed package whose name and version hold the term, by origin
// then name, the columns padded to the widest; a package whose origin the
// index lacks is marked "?".
INSTANTIATE_TEST_SUITE_P(
    status, long_option_test,
    testing::Values(
        option_case{"status_shows_every_installed_package",
                    {"--status", ""},
                    "< archivers/liblz4          liblz4-1.9.4,1            (index has 1.10.0,1)\n"
                    "> devel/git                 git-2.47.0                (index has 2.46.2)\n"
                    "= editors/vim               vim-9.1.0707              (index has 9.1.0707)\n"
                    "? ports-mgmt/portaudit      portaudit-0.7.2           (not in the index)\n"
                    "< security/openssh-portable openssh-portable-9.8.p1,1 (index has "
                    "9.8.p1_1,1)\n"
                    "< security/sudo             sudo-1.9.15p5_3           (index has "
                    "1.9.15p5_4)\n"
                    "= shells/bash               bash-5.2.37               (index has 5.2.37)\n"
                    "< shells/zsh                zsh-5.9_4                 (index has 5.9_5)\n"
                    "< sysutils/lsof             lsof-4.99.3_1,7           (index has "
                    "4.99.3_1,8)\n"
                    "> sysutils/tmux             tmux-3.5                  (index has 3.4_1)\n"
                    "= www/curl                  curl-8.10.1               (index has 8.10.1)\n"
                    "< www/nginx                 nginx-1.24.0_14,3         (index has "
                    "1.26.2_5,3)\n"
                    "< www/py-urllib3            py311-urllib3-2.2.3       (index has "
                    "1.26.20,1)\n"},
        option_case{"status_counts_the_lines_against_every_index_line",
                    {"--status", "-r", "sh"},
                    "< security/openssh-portable openssh-portable-9.8.p1,1 (index has "
                    "9.8.p1_1,1)\n"
                    "= shells/bash               bash-5.2.37               (index has 5.2.37)\n"
                    "< shells/zsh                zsh-5.9_4                 (index has 5.9_5)\n" +
                        counts(3, 3, index_lines)},
        option_case{"status_ignores_case",
                    {"--status", "NGINX"},
                    "< www/nginx nginx-1.24.0_14,3 (index has 1.26.2_5,3)\n"},
        option_case{"status_holds_the_term_in_the_version_too",
                    {"--status", "-r", "9.1.07"},
                    "= editors/vim vim-9.1.0707 (index has 9.1.0707)\n" +
                        counts(1, 1, index_lines)},
        option_case{"status_word_not_by_part",
                    {"--status", "--word", "-r", "ssh"},
                    counts(0, 0, index_lines)},
        option_case{"status_word_by_the_whole_name",
                    {"--status", "--word", "openssh-portable"},
                    "< security/openssh-portable openssh-portable-9.8.p1,1 (index has "
                    "9.8.p1_1,1)\n"},
        option_case{"status_word_by_name_and_version",
                    {"--status", "--word", "-r", "TMUX-3.5"},
                    "> sysutils/tmux tmux-3.5 (index has 3.4_1)\n" + counts(1, 1, index_lines)},
        option_case{"status_of_a_package_the_index_lacks",
                    {"--status", "portaudit"},
                    "? ports-mgmt/portaudit portaudit-0.7.2 (not in the index)\n"},
        option_case{"status_outdated_only_where_the_index_is_newer",
                    {"--status", "--outdated", "sh"},
                    "< security/openssh-portable openssh-portable-9.8.p1,1 (index has "
                    "9.8.p1_1,1)\n"
                    "< shells/zsh                zsh-5.9_4                 (index has 5.9_5)\n"},
        option_case{"status_installed_all_of_them",
                    {"--status", "--installed", "sh"},
                    "< security/openssh-portable openssh-portable-9.8.p1,1 (index has "
                    "9.8.p1_1,1)\n"
                    "= shells/bash               bash-5.2.37               (index has 5.2.37)\n"
                    "< shells/zsh                zsh-5.9_4                 (index has 5.9_5)\n"}));

// Each line begins with its mark and a space, so that a line-oriented filter
// (grep '^?') picks the packages of one standing.
TEST(status, lines_start_with_their_mark) {
    // Runs --status with an empty term, so every installed package is printed and each of the four
    // marks appears at least once.
    const versions_system system;
    RUN_OR_SKIP(got, system.setup(), command({"--status", ""}));
    ASSERT_EQ(got.status, 0) << got.err;
    // Maps each mark to the origins printed after it. std::map keeps the marks in byte order, and
    // each vector keeps the order the lines came in, so the expectation checks the order within a
    // group too.
    std::map<char, std::vector<std::string>> by_mark;
    // Steps at to the character after each newline, so each line of the newline-terminated output
    // is taken once and the loop stops at its end.
    for (std::size_t at = 0; at < got.out.size(); at = got.out.find('\n', at) + 1) {
        const std::string line = got.out.substr(at, got.out.find('\n', at) - at);
        // A line needs at least the mark and the space after it before the checks below can index
        // into it.
        ASSERT_GE(line.size(), 2U);
        EXPECT_EQ(line[1], ' ') << line;
        // The origin runs from column 2 to the next space. The padding after the origin column
        // leaves a space there, so "< archivers/liblz4          liblz4-1.9.4,1" yields
        // archivers/liblz4.
        by_mark[line[0]].push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // The same thirteen packages as the full --status case, grouped as seven '<', three '=', two
    // '>' and one '?'. Within '<' they stay in origin order, security/openssh-portable before
    // security/sudo.
    EXPECT_EQ(by_mark, (std::map<char, std::vector<std::string>>{
                           {'<',
                            {"archivers/liblz4", "security/openssh-portable", "security/sudo",
                             "shells/zsh", "sysutils/lsof", "www/nginx", "www/py-urllib3"}},
                           {'=', {"editors/vim", "shells/bash", "www/curl"}},
                           {'>', {"devel/git", "sysutils/tmux"}},
                           {'?', {"ports-mgmt/portaudit"}}}));
}

// --- which port an installed package is: by origin ---

// An index line for a port at origin (category/port).
std::string port_line(const std::string& name_version, const std::string& origin) {
    // Fills only the fields the tests read. The path is /usr/ports/ plus the origin, and the
    // categories field is the origin's part before '/', so lang/ruby22 gives lang. The two
    // dependency fields are empty, www is fixed, and three empty fields close the line.
    const std::string path = "/usr/ports/" + origin;
    return name_version + "|" + path + "|/usr/local|A port|" + path + "/pkg-descr|" +
           "ports@FreeBSD.org|" + origin.substr(0, origin.find('/')) +
           "|||https://example.org/|||\n";
}

// Ports that share a name at different origins (ruby, xorg-server), flavors
// that share an origin (py311-foo, py312-foo), and a port installed under a
// name it no longer has (oldname, now newname); the database is pkg's, with
// origins, or one of old without an origin column. The filters and --status
// go by origin; the short line's mark and -f's version stay by name, so the
// renamed port is selected as installed yet marked "-".
struct origin_case {
    // One origin_test case. with_origins picks the shape of the database; args and out are as in
    // option_case, and label both prints the case and names the generated test.
    const char* label;
    // True builds the database through package_insert, with each package's origin. False builds a
    // packages table of name and version only, where nothing but names can match a package to an
    // entry.
    bool with_origins;
    std::vector<std::string> args;
    std::string out;
    friend void PrintTo(const origin_case& c, std::ostream* os) { *os << c.label; }
};

class origin_test : public testing::TestWithParam<origin_case> {};

TEST_P(origin_test, decides_which_port_is_installed) {
    const origin_case& c = GetParam();
    // The whole tree lives in this temp_dir, which must outlast the run below.
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    // Seven entries, so the -r summary counts 7 entries. Two ruby ports and two xorg-server ports
    // share a name at different origins, and py311-foo and py312-foo share devel/py-foo.
    fixture::write_file(
        dir / "ports/INDEX-15",
        port_line("ruby-2.2.10", "lang/ruby22") + port_line("ruby-2.3.8", "lang/ruby23") +
            port_line("xorg-server-1.14.7", "x11/xserver14") +
            port_line("xorg-server-1.17.4", "x11/xserver17") +
            port_line("py311-foo-1.0", "devel/py-foo") +
            port_line("py312-foo-1.0", "devel/py-foo") + port_line("newname-2.0", "misc/newname"));
    const fs::path db = dir / "pkg/local.sqlite";
    if (c.with_origins) {
        // ruby is recorded at lang/ruby22, so it is ruby22's package only, and 2.2.9 is older than
        // 2.2.10. oldname's origin misc/newname makes it newname's package though the names
        // differ. xorg-server 1.14.7_1 is newer than xserver14's 1.14.7.
        fixture::make_package_db(
            db, fixture::package_insert("ruby", "2.2.9", "lang/ruby22") +
                    fixture::package_insert("xorg-server", "1.14.7_1", "x11/xserver14") +
                    fixture::package_insert("py311-foo", "1.0", "devel/py-foo") +
                    fixture::package_insert("oldname", "1.0", "misc/newname"));
    } else {
        // Without an origin column, every entry with the package's name counts. ruby 2.2.9 is
        // older than both 2.2.10 and 2.3.8. xorg-server 1.14.7_1 is older than 1.17.4 only. That
        // gives the three lines without_origins_names_decide expects.
        fixture::run_sql(db, "CREATE TABLE packages (name TEXT, version TEXT);"
                             "INSERT INTO packages VALUES ('ruby', '2.2.9'), "
                             "('xorg-server', '1.14.7_1'), ('py311-foo', '1.0'), "
                             "('oldname', '1.0');");
    }
    // open_to_all runs after both the index and the database exist, as in versions_system.
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    RUN_OR_SKIP(got, setup, command(c.args));
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// The last argument names each generated test by its label instead of by a number. gtest accepts
// only letters, digits and underscores in such names, so every label must keep to them.
INSTANTIATE_TEST_SUITE_P(
    origins, origin_test,
    testing::Values(
        origin_case{"outdated_only_at_the_installed_origin",
                    true,
                    {"--outdated", "-r", ""},
                    "+ ruby-2.2.10 (/usr/ports/lang/ruby22)\n"
                    "+ newname-2.0 (/usr/ports/misc/newname)\n" +
                        counts(2, 2, 7)},
        origin_case{"installed_flavor_by_name_renamed_by_origin",
                    true,
                    {"--installed", ""},
                    "+ ruby-2.2.10 (/usr/ports/lang/ruby22)\n"
                    "+ xorg-server-1.14.7 (/usr/ports/x11/xserver14)\n"
                    "+ py311-foo-1.0 (/usr/ports/devel/py-foo)\n"
                    "+ newname-2.0 (/usr/ports/misc/newname)\n"},
        origin_case{"status_newer_than_its_own_origin",
                    true,
                    {"--status", ""},
                    "= devel/py-foo  py311-foo-1.0        (index has 1.0)\n"
                    "< lang/ruby22   ruby-2.2.9           (index has 2.2.10)\n"
                    "< misc/newname  oldname-1.0          (index has 2.0)\n"
                    "> x11/xserver14 xorg-server-1.14.7_1 (index has 1.14.7)\n"},
        origin_case{"the_short_mark_goes_by_origin",
                    true,
                    {""},
                    "+ ruby-2.2.10 (/usr/ports/lang/ruby22)\n"
                    "- ruby-2.3.8 (/usr/ports/lang/ruby23)\n"
                    "+ xorg-server-1.14.7 (/usr/ports/x11/xserver14)\n"
                    "- xorg-server-1.17.4 (/usr/ports/x11/xserver17)\n"
                    "+ py311-foo-1.0 (/usr/ports/devel/py-foo)\n"
                    "- py312-foo-1.0 (/usr/ports/devel/py-foo)\n"
                    "+ newname-2.0 (/usr/ports/misc/newname)\n"},
        origin_case{"the_installed_version_of_a_renamed_package",
                    true,
                    {"-f", "newname"},
                    "+ newname-2.0 (/usr/ports/misc/newname, Version: 1.0 [ports@FreeBSD.org, "
                    "/usr/local])\n"},
        origin_case{"json_at_the_installed_origin_only",
                    true,
                    {"--json", "--word", "-p", "lang/ruby23"},
                    R"({"name":"ruby","version":"2.3.8","full_name":"ruby-2.3.8",)"
                    R"("path":"/usr/ports/lang/ruby23","origin":"lang/ruby23",)"
                    R"("prefix":"/usr/local","comment":"A port",)"
                    R"("description_file":"/usr/ports/lang/ruby23/pkg-descr",)"
                    R"("maintainer":"ports@FreeBSD.org","categories":["lang"],)"
                    R"("build_depends":[],"run_depends":[],"www":"https://example.org/",)"
                    R"("installed_version":null,"outdated":false,"status":null})"
                    "\n"},
        origin_case{"json_of_a_renamed_port",
                    true,
                    {"--json", "newname"},
                    R"({"name":"newname","version":"2.0","full_name":"newname-2.0",)"
                    R"("path":"/usr/ports/misc/newname","origin":"misc/newname",)"
                    R"("prefix":"/usr/local","comment":"A port",)"
                    R"("description_file":"/usr/ports/misc/newname/pkg-descr",)"
                    R"("maintainer":"ports@FreeBSD.org","categories":["misc"],)"
                    R"("build_depends":[],"run_depends":[],"www":"https://example.org/",)"
                    R"("installed_version":"1.0","outdated":true,"status":"<"})"
                    "\n"},
        origin_case{"without_origins_names_decide",
                    false,
                    {"--outdated", ""},
                    "+ ruby-2.2.10 (/usr/ports/lang/ruby22)\n"
                    "+ ruby-2.3.8 (/usr/ports/lang/ruby23)\n"
                    "+ xorg-server-1.17.4 (/usr/ports/x11/xserver17)\n"}),
    [](const testing::TestParamInfo<origin_case>& info) { return std::string(info.param.label); });

// --- JSON Lines ---

// Each line of the output parsed on its own.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    // Each element is one parsed line. nlohmann::json::parse throws on text that isn't JSON, and
    // gtest reports an exception escaping a test as that test's failure.
    std::vector<nlohmann::json> lines;
    std::size_t begin = 0;
    while (begin < out.size()) {
        // end is the newline closing this line, and the substring below leaves it out.
        const std::size_t end = out.find('\n', begin);
        EXPECT_NE(end, std::string::npos) << "a last line without its newline";
        lines.push_back(nlohmann::json::parse(out.substr(begin, end - begin)));
        // Resumes past the newline. Output ending in its newline leaves begin equal to out.size(),
        // which ends the loop.
        begin = end + 1;
    }
    return lines;
}

// The ports tree's make index sorts "/" before every other byte: net/bar
// comes before net-im/foo. foo at mail/foo waits for net-im/foo, foo's own
// origin, past net/bar, and so is not foo's package, from a file or a pipe.
TEST(one_answer, an_index_sorted_as_make_index_sorts_it) {
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    // Written in make index's order. In plain byte order '-' (0x2D) comes before '/' (0x2F), so
    // net-im/foo would come before net/bar. Here it comes after it, and the expected output holds
    // only if the package is still matched to net-im/foo past net/bar.
    fixture::write_file(dir / "ports/INDEX-15", port_line("foo-2.0", "mail/foo") +
                                                    port_line("bar-1.0", "net/bar") +
                                                    port_line("foo-1.0", "net-im/foo"));
    // Only the package from net-im/foo is installed. foo-2.0 at mail/foo, though newer and sharing
    // the name, must therefore print '-'.
    fixture::make_package_db(dir / "pkg/local.sqlite",
                             fixture::package_insert("foo", "1.0", "net-im/foo"));
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    RUN_OR_SKIP(got, setup, command({"foo"}));
    EXPECT_EQ(got.out, "- foo-2.0 (/usr/ports/mail/foo)\n+ foo-1.0 (/usr/ports/net-im/foo)\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// --status: the flavours of one port in name order whatever the table's
// order, origins shown as pkg stored them; columns lined up to 40
// characters, a longer origin breaking the line up for itself alone.
TEST(status, sorts_within_an_origin_and_lines_up_to_forty_characters) {
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    // misc/ plus 45 letters is 50 characters, over the 40 at which the columns stop widening.
    const std::string long_origin = "misc/" + std::string(45, 'l');
    fixture::write_file(dir / "ports/INDEX-15", port_line("py311-foo-1.0", "devel/py-foo") +
                                                    port_line("py312-foo-1.1", "devel/py-foo") +
                                                    port_line("long-1.0", long_origin));
    // Rows go in with py312 first and the long port between, so name order in the output can't
    // come from the table's row order. The stored origins carry @py311 and @py312 and are printed
    // with them.
    fixture::make_package_db(dir / "pkg/local.sqlite",
                             fixture::package_insert("py312-foo", "1.1", "devel/py-foo@py312") +
                                 fixture::package_insert("long", "0.9", long_origin) +
                                 fixture::package_insert("py311-foo", "1.0", "devel/py-foo@py311"));
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    RUN_OR_SKIP(got, setup, command({"--status", ""}));
    // The origin column is padded to 18, the length of devel/py-foo@py311, and the name column to
    // 13, the length of py311-foo-1.0. The 50-character origin is printed unpadded. long-0.9, at 8
    // characters, gets 5 spaces of padding plus the separator, 6 in all.
    EXPECT_EQ(got.out, "= devel/py-foo@py311 py311-foo-1.0 (index has 1.0)\n"
                       "= devel/py-foo@py312 py312-foo-1.1 (index has 1.1)\n"
                       "< " +
                           long_origin + " long-0.9      (index has 1.0)\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// --- one answer for an entry, in every form ---

// An entry of the index below and the version of the package it stands
// for, with origins and without.
struct marked_port {
    // The name-version written into the index line through port_line, with origin. The two version
    // fields below are what every output form must agree on under each database.
    const char* full_name;
    const char* origin;
    const char* by_origin; // the installed version, nullptr for none
    const char* by_name;   // the same from a database without origins
};

// Sorted by port directory, as make index writes it: one name at two
// branches (ruby), a package renamed since it was built (python2, its
// origin stored with a trailing slash), flavours (py311-foo, stored with
// @py311), a port that moved (moved, still at its old origin), a row with a
// NULL version, and a port nothing was installed from.
const std::vector<marked_port> marked_ports = {
    {"py311-foo-1.0", "devel/py-foo", "1.0", "1.0"},
    {"py312-foo-1.0", "devel/py-foo", nullptr, nullptr},
    {"python-2.7.11", "lang/python27", "2.7.10", nullptr},
    {"ruby-2.2.4", "lang/ruby22", nullptr, "2.3.0"},
    {"ruby-2.3.1", "lang/ruby23", "2.3.0", "2.3.0"},
    {"moved-1.0", "misc/moved", "0.9", "0.9"},
    {"nullver-1.0", "misc/nullver", nullptr, nullptr},
    {"zsh-5.9", "shells/zsh", nullptr, nullptr},
};

// Parameters are (with_origins, from_pipe). Combine of two Bool generators gives four runs.
class one_answer_test : public testing::TestWithParam<std::tuple<bool, bool>> {};

// The mark, -f's version, -n's "Installed version", --installed and JSON's
// installed_version give one answer for every entry, from the index as a
// file and as a pipe alike.
TEST_P(one_answer_test, every_form_marks_an_entry_alike) {
    const bool with_origins = std::get<0>(GetParam());
    const bool from_pipe = std::get<1>(GetParam());
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    std::string index;
    for (const marked_port& port : marked_ports) {
        index += port_line(port.full_name, port.origin);
    }
    fixture::write_file(dir / "ports/INDEX-15", index);
    // Row by row against marked_ports. ruby at lang/ruby23 marks ruby-2.3.1 by origin, but both
    // ruby entries by name. python2's origin lang/python27/, trailing slash and all, marks
    // python-2.7.11, which the name python2 can't. py311-foo's @py311 origin marks py311-foo only.
    // nullver's NULL version leaves it unmarked both ways.
    fixture::run_sql(dir / "pkg/local.sqlite",
                     with_origins
                         ? "CREATE TABLE packages (name TEXT, origin TEXT, version TEXT);"
                           "INSERT INTO packages VALUES ('ruby', 'lang/ruby23', '2.3.0'),"
                           "('python2', 'lang/python27/', '2.7.10'),"
                           "('py311-foo', 'devel/py-foo@py311', '1.0'),"
                           "('moved', 'old/moved', '0.9'), ('nullver', 'misc/nullver', NULL);"
                         : "CREATE TABLE packages (name TEXT, version TEXT);"
                           "INSERT INTO packages VALUES ('ruby', '2.3.0'), ('python2', '2.7.10'),"
                           "('py311-foo', '1.0'), ('moved', '0.9'), ('nullver', NULL);");
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    // Runs the program with args, either against the index file under ports or with the same index
    // sent through a pipe, so every form below is checked both ways.
    const auto run = [&](std::vector<std::string> args) {
        if (!from_pipe) {
            return fixture::run_command(setup, command(args));
        }
        // A copy, so that only the piped run swaps the program for /bin/sh.
        fixture::run_setup piped = setup;
        piped.program = "/bin/sh";
        // With sh -c, the argument after the script becomes $0 (the program) and the next one $1
        // (the index path). shift drops $1, so "$@" is exactly args, and cat feeds the index to
        // --index -.
        std::vector<std::string> line = {"sh", "-c",
                                         R"(index=$1; shift; cat "$index" | "$0" --index - "$@")",
                                         VANDREL_BINARY, (dir / "ports/INDEX-15").string()};
        line.insert(line.end(), args.begin(), args.end());
        return fixture::run_command(piped, line);
    };
    // Expected outputs, built from marked_ports in index order: the short lines, the -f lines, the
    // -n "Installed version" lines, the --installed subset, and JSON's installed_version values.
    std::string shorts;
    std::string details;
    std::string blocks;
    std::string installed;
    std::vector<nlohmann::json> versions;
    for (const marked_port& port : marked_ports) {
        // The expected version of one entry differs by database shape. ruby-2.2.4, for one, is
        // unmarked by origin but shows 2.3.0 by name.
        const char* version = with_origins ? port.by_origin : port.by_name;
        const std::string path = "/usr/ports/" + std::string(port.origin);
        const std::string line =
            (version != nullptr ? "+ " : "- ") + std::string(port.full_name) + " (" + path;
        shorts += line + ")\n";
        // An unmarked entry shows n/a where the installed version would go.
        details += line + ", Version: " + (version != nullptr ? version : "n/a") +
                   " [ports@FreeBSD.org, /usr/local])\n";
        blocks += std::string("Installed version: ") +
                  (version != nullptr ? version : "Not installed") + "\n";
        // --installed keeps just the marked entries' short lines, in the same order.
        installed += version != nullptr ? line + ")\n" : "";
        // A JSON null, not a string, for an unmarked entry, since installed_version is null there.
        versions.emplace_back(version != nullptr ? nlohmann::json(version) : nlohmann::json());
    }
    // Only this first run's skipped flag is checked, and a skip stops the case before any
    // expectation.
    const fixture::run_result plain = run({""});
    if (plain.skipped) {
        GTEST_SKIP() << plain.err;
    }
    EXPECT_EQ(plain.out, shorts);
    EXPECT_EQ(run({"-f", ""}).out, details);
    std::string block_lines;
    const std::string long_out = run({"-n", ""}).out;
    // Collects every "Installed version: " line of -n's output, with its newline. Starting the
    // next search at at + 1 moves past the match just taken.
    for (std::size_t at = long_out.find("Installed version: "); at != std::string::npos;
         at = long_out.find("Installed version: ", at + 1)) {
        block_lines += long_out.substr(at, long_out.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(block_lines, blocks);
    EXPECT_EQ(run({"--installed", ""}).out, installed);
    std::vector<nlohmann::json> json_versions;
    // One object per entry, in index order, so the list lines up with versions element by element.
    for (const nlohmann::json& object : json_lines(run({"--json", ""}).out)) {
        json_versions.push_back(object["installed_version"]);
    }
    EXPECT_EQ(json_versions, versions);
    // --status, from the packages' side, compares each package with the
    // entry that stands for it (by origin, each package here has one).
    if (with_origins) {
        std::multiset<std::pair<std::string, std::string>> marked;
        for (const marked_port& port : marked_ports) {
            if (port.by_origin != nullptr) {
                const std::string_view full = port.full_name;
                // Pairs the installed version with the entry's own version, the text after the
                // full name's last '-'. ruby-2.3.1 gives (2.3.0, 2.3.1), and py311-foo-1.0 gives
                // (1.0, 1.0). A multiset compares the pairs regardless of order and keeps
                // duplicates.
                marked.emplace(port.by_origin, full.substr(full.rfind('-') + 1));
            }
        }
        std::multiset<std::pair<std::string, std::string>> compared;
        for (const nlohmann::json& object : json_lines(run({"--status", "--json", ""}).out)) {
            // Packages that stand for no entry have a null index_version and are left out, just as
            // marked holds only entries with an installed version.
            if (!object["index_version"].is_null()) {
                compared.emplace(object["installed_version"], object["index_version"]);
            }
        }
        EXPECT_EQ(compared, marked);
    }
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
}

// Names the runs by_origin_from_a_file, without_origins_from_a_pipe and so on, from the two
// booleans.
INSTANTIATE_TEST_SUITE_P(databases_and_indexes, one_answer_test,
                         testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<one_answer_test::ParamType>& info) {
                             return std::string(std::get<0>(info.param) ? "by_origin"
                                                                        : "without_origins") +
                                    (std::get<1>(info.param) ? "_from_a_pipe" : "_from_a_file");
                         });

// Every field of a port, parsed back from its line, and the counts object
// that -r adds.
TEST(json, holds_every_field_of_the_port_and_the_counts) {
    const versions_system system;
    // zsh is installed at 5.9_4 against the index's 5.9_5, so its object carries
    // installed_version, outdated true and status '<'.
    RUN_OR_SKIP(got, system.setup(), command({"--json", "-r", "--word", "zsh"}));
    ASSERT_EQ(got.err, "");
    ASSERT_EQ(got.status, 0);
    const std::vector<nlohmann::json> lines = json_lines(got.out);
    // The port's object and the counts object that -r adds, and nothing else.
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
    EXPECT_EQ(zsh["installed_version"], "5.9_4");
    EXPECT_EQ(zsh["outdated"], true);
    EXPECT_EQ(zsh["status"], "<");
    // Exactly the sixteen members checked above, so an added member fails here even when every
    // checked value is right.
    EXPECT_EQ(zsh.size(), 16U) << zsh.dump();
    // A parsed object ignores member order, so the raw text is searched instead. The raw string
    // ends in the closing brace and a newline, which shows that status is the last member and that
    // it ends the line.
    EXPECT_TRUE(got.out.find(R"(,"outdated":true,"status":"<"}
)") != std::string::npos)
        << "status is the last member: " << got.out;
    // results 1, matches 1 and entries 362, the same figures the -r summary lines give in the
    // plain form.
    EXPECT_EQ(lines[1], nlohmann::json({{"results", 1}, {"matches", 1}, {"entries", index_lines}}));
}

// --status --json: one object per package, in the order of the lines, and
// the counts object that -r adds.
TEST(json, status_gives_one_object_per_package) {
    const versions_system system;
    // po matches portaudit and openssh-portable only. portaudit comes first because ports-mgmt
    // sorts before security. Its index_version is null and its status '?'.
    RUN_OR_SKIP(got, system.setup(), command({"--status", "--json", "-r", "po"}));
    EXPECT_EQ(got.out,
              R"({"name":"portaudit","installed_version":"0.7.2","origin":"ports-mgmt/portaudit",)"
              R"("index_version":null,"status":"?"})"
              "\n"
              R"({"name":"openssh-portable","installed_version":"9.8.p1,1",)"
              R"("origin":"security/openssh-portable","index_version":"9.8.p1_1,1","status":"<"})"
              "\n"
              R"({"results":2,"matches":2,"entries":362})"
              "\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// A port that isn't installed has a null installed version; one at the
// index's version, or a newer one, isn't outdated. Filters apply as to the
// other forms.
TEST(json, shows_installed_state_and_follows_the_filters) {
    const versions_system system;
    // vim and vim-tiny share editors/vim, so a whole-path search finds both, but only the package
    // named vim is installed.
    RUN_OR_SKIP(got, system.setup(), command({"--json", "--word", "-p", "editors/vim"}));
    const std::vector<nlohmann::json> lines = json_lines(got.out);
    ASSERT_EQ(lines.size(), 2U) << got.out;
    EXPECT_EQ(lines[0]["full_name"], "vim-9.1.0707");
    EXPECT_EQ(lines[0]["installed_version"], "9.1.0707");
    EXPECT_EQ(lines[0]["outdated"], false);
    EXPECT_EQ(lines[0]["status"], "=");
    // A flavor of the same origin whose name isn't installed.
    EXPECT_EQ(lines[1]["full_name"], "vim-tiny-9.1.0707");
    EXPECT_TRUE(lines[1]["installed_version"].is_null());
    EXPECT_EQ(lines[1]["outdated"], false);
    EXPECT_TRUE(lines[1]["status"].is_null());

    // tmux 3.5 is newer than the index's 3.4_1: status '>', yet outdated false.
    RUN_OR_SKIP(newer, system.setup(), command({"--json", "--word", "tmux"}));
    ASSERT_EQ(json_lines(newer.out).size(), 1U) << newer.out;
    EXPECT_EQ(json_lines(newer.out)[0]["status"], ">");
    EXPECT_EQ(json_lines(newer.out)[0]["outdated"], false);

    // With an empty term and --outdated, every object is outdated, and the names follow the same
    // index order as outdated_lines.
    RUN_OR_SKIP(outdated, system.setup(), command({"--json", "--outdated", ""}));
    std::vector<std::string> names;
    for (const nlohmann::json& line : json_lines(outdated.out)) {
        names.push_back(line["name"]);
        EXPECT_EQ(line["outdated"], true) << line.dump();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"liblz4", "openssh-portable", "sudo", "zsh", "lsof",
                                               "nginx", "py311-urllib3"}));
}

// Fields an index line leaves empty are null, or empty lists; bytes that
// aren't UTF-8 become U+FFFD and the line stays valid JSON, while valid UTF-8
// and characters JSON must escape come through.
TEST(json, writes_absent_fields_and_odd_bytes_as_valid_json) {
    const fixture::temp_dir dir;
    // Fields: name-version, path, an empty prefix, and a comment holding a lone 0xff byte, quotes,
    // a tab and a backslash. The description file and maintainer are empty, and categories is
    // misc. The line stops there, so the dependency fields and www are absent.
    const std::string line = "caf\xc3\xa9-1.0|/usr/ports/misc/caf\xc3\xa9||Bad \xff byte, "
                             "\"quoted\"\ttab\\|||misc\n";
    fixture::write_file(dir / "INDEX", line);
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir.path();
    // No local.sqlite in pkg, so nothing is installed and installed_version must be null.
    setup.pkg = dir.path(); // no database: nothing is installed
    // --index reads the file by its path, whatever the ports directory would point to.
    RUN_OR_SKIP(got, setup, command({"--json", "--index", (dir / "INDEX").string(), "caf"}));
    ASSERT_EQ(got.status, 0) << got.err;
    const std::vector<nlohmann::json> lines = json_lines(got.out);
    ASSERT_EQ(lines.size(), 1U) << got.out;
    const nlohmann::json& port = lines[0];
    EXPECT_EQ(port["name"], "caf\xc3\xa9");
    EXPECT_EQ(port["origin"], "misc/caf\xc3\xa9");
    // The 0xff byte comes back as \xef\xbf\xbd, U+FFFD in UTF-8. The quotes, tab and backslash
    // come back unchanged after the round trip through JSON escapes.
    EXPECT_EQ(port["comment"], "Bad \xef\xbf\xbd byte, \"quoted\"\ttab\\");
    // An empty field gives null, not an empty string.
    EXPECT_TRUE(port["prefix"].is_null());
    EXPECT_TRUE(port["maintainer"].is_null());
    EXPECT_EQ(port["categories"], nlohmann::json::array({"misc"}));
    // An absent dependency field gives an empty array, not null.
    EXPECT_EQ(port["build_depends"], nlohmann::json::array());
    EXPECT_TRUE(port["www"].is_null());
    EXPECT_TRUE(port["installed_version"].is_null());
}

// --- the index by path, and --help ---

// --index wins over INDEXDIR and INDEXFILE; "-" reads standard input; a
// missing file is reported like a missing index.
TEST(index_option, names_the_index_whatever_the_environment_says) {
    const versions_system system;
    const fixture::temp_dir dir;
    // Four fields only, with zsh at 9.9, so any run that prints zsh-9.9 read this file and not the
    // sample.
    fixture::write_file(dir / "other", "zsh-9.9|/usr/ports/shells/zsh|/usr/local|Newer Z shell\n");
    fixture::open_to_all(dir.path());
    const std::string other = (dir / "other").string();
    // The separate argument, the = form and the abbreviation --ind. getopt_long accepts an
    // unambiguous prefix of a long option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--index", other, "-r", "zsh"},
          std::vector<std::string>{"--index=" + other, "-r", "zsh"},
          std::vector<std::string>{"--ind", other, "-r", "zsh"}}) {
        RUN_OR_SKIP(got, system.setup(), command(args));
        // counts(1, 1, 1): the other file has one entry, so entries is 1, not index_lines.
        EXPECT_EQ(got.out, "+ zsh-9.9 (/usr/ports/shells/zsh)\n" + counts(1, 1, 1)) << args[0];
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }

    // A copy of the setup with standard input from the other file. --index - reads it, and zsh-9.9
    // against the installed 5.9_4 passes --outdated.
    fixture::run_setup from_stdin = system.setup();
    from_stdin.stdin_file = dir / "other";
    RUN_OR_SKIP(piped, from_stdin, command({"--index", "-", "--outdated", "zsh"}));
    EXPECT_EQ(piped.out, "+ zsh-9.9 (/usr/ports/shells/zsh)\n");
    EXPECT_EQ(piped.status, 0);

    // A missing file gives empty output, "Could not open" with the path on standard error, and
    // status 1.
    RUN_OR_SKIP(missing, system.setup(),
                command({"--index", (dir / "none").string(), "-r", "zsh"}));
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Could not open " + (dir / "none").string() + "\n");
    EXPECT_EQ(missing.status, 1);

    // An empty name in either spelling is refused with its own message and status 1, not reported
    // as a missing file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--index", "", "zsh"},
                                                 std::vector<std::string>{"--index=", "zsh"}}) {
        RUN_OR_SKIP(empty, system.setup(), command(args));
        EXPECT_EQ(empty.out, "");
        EXPECT_EQ(empty.err, "vandrel: --index: the file name is empty\n");
        EXPECT_EQ(empty.status, 1);
    }
}

// --help adds the long options to the help text; an unknown long option, or
// --index without its file, is handled like an unknown letter.
TEST(help_option, lists_the_long_options_and_unknown_ones_bring_the_help) {
    const versions_system system;
    // The base help text. -h prints it alone, and --help prints it followed by the long options.
    const std::string help = fixture::expected_help(VANDREL_BINARY);
    RUN_OR_SKIP(got, system.setup(), command({"--help"}));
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

    RUN_OR_SKIP(short_help, system.setup(), command({"-h"}));
    EXPECT_EQ(short_help.out, help);

    // After the term, --index is a second operand: help, and no complaint.
    // Otherwise the complaint is this system's getopt_long's own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus", "zsh"}, std::vector<std::string>{"zsh", "--index"},
          std::vector<std::string>{"--index"}}) {
        RUN_OR_SKIP(bad, system.setup(), command(args));
        const std::string label = testing::PrintToString(args);
        EXPECT_EQ(bad.out, help) << label;
        EXPECT_EQ(bad.err, fixture::getopt_complaints(args)) << label;
        EXPECT_EQ(bad.status, 0) << label;
    }
    // Pins getopt_complaints itself: no complaint when --index follows the term, and one naming
    // bogus for --bogus.
    EXPECT_EQ(fixture::getopt_complaints({"zsh", "--index"}), "");
    EXPECT_NE(fixture::getopt_complaints({"--bogus", "zsh"}).find("bogus"), std::string::npos);

    // --vers abbreviates --version, and the extra operands don't change the version line.
    RUN_OR_SKIP(version, system.setup(), command({"--vers", "zsh", "bash"}));
    EXPECT_EQ(version.out, fixture::expected_version_line());
}

// --- installed packages that MOVED moved on, and --moved's chains ---

// MOVED with a port moved twice (misc/foo, its older entry back to it out of
// date order), moved once (misc/qux), removed (lang/python27), moved then
// removed (misc/old), moved to an origin nobody knows (misc/gone) and two
// moves that go round on one day (misc/loop); an index with the ports where
// two of them went, and a package from each old origin.
class moved_system {
public:
    // Each package sits at an old origin, except zsh, so --status must follow MOVED to find where,
    // if anywhere, the index holds it.
    moved_system() {
        std::filesystem::create_directory(dir_ / "ports");
        std::filesystem::create_directory(dir_ / "pkg");
        fixture::write_file(dir_ / "ports/INDEX-15", port_line("qux-2.0", "devel/qux") +
                                                         port_line("foo-1.2", "misc/baz") +
                                                         port_line("zsh-5.9", "shells/zsh"));
        // Lines are from|to|date|reason, an empty "to" meaning removal. misc/foo goes to misc/bar
        // and then to misc/baz, where the index has foo-1.2. misc/old goes to misc/new, which is
        // then removed. misc/loop goes to misc/pool and back on one day. misc/baz to misc/foo,
        // dated 2009, is not followed after the 2012 move into misc/baz, as the misc/foo cases
        // show.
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
        // One package from each old origin, plus zsh at a current one, so the status lines cover
        // every kind of chain.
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
    // As in versions_system: a new run_setup per call, naming the two directories.
    [[nodiscard]] fixture::run_setup setup() const {
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg";
        return setup;
    }
    // The MOVED path, used to remove or replace the file and to build the expected error text.
    [[nodiscard]] std::filesystem::path moved() const { return dir_ / "ports/MOVED"; }

private:
    fixture::temp_dir dir_;
};

struct moved_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    // True for cases whose output walks misc/loop's chain; such a run must add exactly one error
    // line.
    bool loops = false; // standard error says misc/loop's moves go round
    friend void PrintTo(const moved_case& c, std::ostream* os) { *os << c.label; }
};

// Run by moved_chains, the only suite instantiated on it.
class moved_run_test : public testing::TestWithParam<moved_case> {};

// Standard output as given, status 0, and on standard error the one line
// of misc/loop's loop where the output shows it.
TEST_P(moved_run_test, prints_where_the_port_went) {
    const moved_case& c = GetParam();
    // A fresh tree per case, since two tests below remove or replace MOVED.
    const moved_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    // The error line names the MOVED file by its full path and misc/loop as the start of the loop.
    EXPECT_EQ(got.err, c.loops ? "vandrel: " + system.moved().string() +
                                     ": misc/loop: its moves go round in a loop\n"
                               : "");
    EXPECT_EQ(got.status, 0);
}

// misc/foo's chain as JSON: the first move at the top and later ones in then. Shared by the
// --status and --moved JSON cases.
const std::string foo_moves =
    R"({"moved_from":"misc/foo","moved_to":"misc/bar","date":"2010-01-01","reason":"Renamed",)"
    R"("then":[{"moved_from":"misc/bar","moved_to":"misc/baz","date":"2012-05-01",)"
    R"("reason":"Moved to a new category"}]})";

// Only packages whose last origin is in the index get "index has" and a "pkg set -o old:new" hint:
// foo ends at misc/baz with 1.2, and qux at devel/qux with 2.0. gone, old and python27 keep '?'.
// The summary's 3 entries are the index's three lines.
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
    const moved_system system;
    // With MOVED gone, --status alone prints the plain lines and says nothing on standard error.
    std::filesystem::remove(system.moved());
    RUN_OR_SKIP(got, system.setup(), command({"--status", "o"}));
    EXPECT_EQ(got.out, "? lang/python27 python27-2.7.18 (not in the index)\n"
                       "< misc/foo      foo-1.0         (index has 1.2)\n"
                       "? misc/gone     gone-1.0        (not in the index)\n"
                       "? misc/loop     loop-1.0        (not in the index)\n"
                       "? misc/old      old-1.0         (not in the index)\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    // --moved reports the missing file once on standard error, yet the status stays 0 and --status
    // still prints its line.
    RUN_OR_SKIP(both, system.setup(), command({"--status", "--moved", "gone"}));
    EXPECT_EQ(both.out, "? misc/gone gone-1.0 (not in the index)\n");
    EXPECT_EQ(both.err, "vandrel: " + system.moved().string() + ": No such file or directory\n");
    EXPECT_EQ(both.status, 0);
}

// A MOVED that can't be read is said once, by --status and --moved together
// too (it is read once), and --status goes on without it.
TEST(moved_chains, an_unreadable_file_is_said_once) {
    const moved_system system;
    std::filesystem::remove(system.moved());
    // /dev/zero is a character device, so the message is "not a regular file", once per run, for
    // --status alone and with --moved.
    std::filesystem::create_symlink("/dev/zero", system.moved());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "gone"},
          std::vector<std::string>{"--status", "--moved", "gone"}}) {
        // Each spelling gets its own run, and both must print the same line and the same single
        // error.
        RUN_OR_SKIP(got, system.setup(), command(args));
        EXPECT_EQ(got.out, "? misc/gone gone-1.0 (not in the index)\n");
        EXPECT_EQ(got.err, "vandrel: " + system.moved().string() + ": not a regular file\n");
        EXPECT_EQ(got.status, 0);
    }
}

} // namespace
