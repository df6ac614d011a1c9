// Installed state, end to end: the marks, --installed, --outdated and
// --status, which port an installed package is (by origin), one answer for
// an entry in every form and as JSON; and the package database's behaviour:
// read in each state the package manager leaves it, as root and as an
// ordinary user, without changing it, waited for while a writer holds it,
// and beside a package manager that commits all through a long search.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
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
using e2e::index_lines;
using e2e::is_root;
using e2e::json_lines;
using e2e::leave_in_wal;
using e2e::long_option_test;
using e2e::option_case;
using e2e::port_line;
using e2e::sample_rollback_db;
using e2e::snapshot;
using e2e::versions_system;
using fixture::command;
using fixture::counts;

// --- installed and outdated ports, on versions_system (e2e_fixtures.h) ---

// long_option_test's rows of --word and --categories are in search_test.cpp.

// Standard output as given, nothing on standard error, status 0.
TEST_P(long_option_test, prints_what_the_option_selects) {
    const option_case& c = GetParam();
    const versions_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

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
    const versions_system system;
    RUN_OR_SKIP(got, system.setup(), command({"--status", ""}));
    ASSERT_EQ(got.status, 0) << got.err;
    std::map<char, std::vector<std::string>> by_mark;
    for (std::size_t at = 0; at < got.out.size(); at = got.out.find('\n', at) + 1) {
        const std::string line = got.out.substr(at, got.out.find('\n', at) - at);
        ASSERT_GE(line.size(), 2U);
        EXPECT_EQ(line[1], ' ') << line;
        by_mark[line[0]].push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(by_mark, (std::map<char, std::vector<std::string>>{
                           {'<',
                            {"archivers/liblz4", "security/openssh-portable", "security/sudo",
                             "shells/zsh", "sysutils/lsof", "www/nginx", "www/py-urllib3"}},
                           {'=', {"editors/vim", "shells/bash", "www/curl"}},
                           {'>', {"devel/git", "sysutils/tmux"}},
                           {'?', {"ports-mgmt/portaudit"}}}));
}

// --status: the flavours of one port in name order whatever the table's
// order, origins shown as pkg stored them; columns lined up to 40
// characters, a longer origin breaking the line up for itself alone.
TEST(status, sorts_within_an_origin_and_lines_up_to_forty_characters) {
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    const std::string long_origin = "misc/" + std::string(45, 'l');
    fixture::write_file(dir / "ports/INDEX-15", port_line("py311-foo-1.0", "devel/py-foo") +
                                                    port_line("py312-foo-1.1", "devel/py-foo") +
                                                    port_line("long-1.0", long_origin));
    fixture::make_package_db(dir / "pkg/local.sqlite",
                             fixture::package_insert("py312-foo", "1.1", "devel/py-foo@py312") +
                                 fixture::package_insert("long", "0.9", long_origin) +
                                 fixture::package_insert("py311-foo", "1.0", "devel/py-foo@py311"));
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    RUN_OR_SKIP(got, setup, command({"--status", ""}));
    EXPECT_EQ(got.out, "= devel/py-foo@py311 py311-foo-1.0 (index has 1.0)\n"
                       "= devel/py-foo@py312 py312-foo-1.1 (index has 1.1)\n"
                       "< " +
                           long_origin + " long-0.9      (index has 1.0)\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// --- which port an installed package is: by origin ---

// Ports that share a name at different origins (ruby, xorg-server), flavors
// that share an origin (py311-foo, py312-foo), and a port installed under a
// name it no longer has (oldname, now newname); the database is pkg's, with
// origins, or one of old without an origin column. The filters and --status
// go by origin; the short line's mark and -f's version stay by name, so the
// renamed port is selected as installed yet marked "-".
struct origin_case {
    const char* label;
    bool with_origins;
    std::vector<std::string> args;
    std::string out;
    friend void PrintTo(const origin_case& c, std::ostream* os) { *os << c.label; }
};

class origin_test : public testing::TestWithParam<origin_case> {};

TEST_P(origin_test, decides_which_port_is_installed) {
    const origin_case& c = GetParam();
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    fixture::write_file(
        dir / "ports/INDEX-15",
        port_line("ruby-2.2.10", "lang/ruby22") + port_line("ruby-2.3.8", "lang/ruby23") +
            port_line("xorg-server-1.14.7", "x11/xserver14") +
            port_line("xorg-server-1.17.4", "x11/xserver17") +
            port_line("py311-foo-1.0", "devel/py-foo") +
            port_line("py312-foo-1.0", "devel/py-foo") + port_line("newname-2.0", "misc/newname"));
    const fs::path db = dir / "pkg/local.sqlite";
    if (c.with_origins) {
        fixture::make_package_db(
            db, fixture::package_insert("ruby", "2.2.9", "lang/ruby22") +
                    fixture::package_insert("xorg-server", "1.14.7_1", "x11/xserver14") +
                    fixture::package_insert("py311-foo", "1.0", "devel/py-foo") +
                    fixture::package_insert("oldname", "1.0", "misc/newname"));
    } else {
        fixture::run_sql(db, "CREATE TABLE packages (name TEXT, version TEXT);"
                             "INSERT INTO packages VALUES ('ruby', '2.2.9'), "
                             "('xorg-server', '1.14.7_1'), ('py311-foo', '1.0'), "
                             "('oldname', '1.0');");
    }
    fixture::open_to_all(dir.path());
    fixture::run_setup setup;
    setup.ports = dir / "ports";
    setup.pkg = dir / "pkg";
    RUN_OR_SKIP(got, setup, command(c.args));
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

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

// The ports tree's make index sorts "/" before every other byte: net/bar
// comes before net-im/foo. foo at mail/foo waits for net-im/foo, foo's own
// origin, past net/bar, and so is not foo's package, from a file or a pipe.
TEST(one_answer, an_index_sorted_as_make_index_sorts_it) {
    const fixture::temp_dir dir;
    std::filesystem::create_directory(dir / "ports");
    std::filesystem::create_directory(dir / "pkg");
    fixture::write_file(dir / "ports/INDEX-15", port_line("foo-2.0", "mail/foo") +
                                                    port_line("bar-1.0", "net/bar") +
                                                    port_line("foo-1.0", "net-im/foo"));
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

// --- one answer for an entry, in every form ---

// An entry of the index below and the version of the package it stands
// for, with origins and without.
struct marked_port {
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
    const auto run = [&](std::vector<std::string> args) {
        if (!from_pipe) {
            return fixture::run_command(setup, command(args));
        }
        fixture::run_setup piped = setup;
        piped.program = "/bin/sh";
        std::vector<std::string> line = {"sh", "-c",
                                         R"(index=$1; shift; cat "$index" | "$0" --index - "$@")",
                                         VANDREL_BINARY, (dir / "ports/INDEX-15").string()};
        line.insert(line.end(), args.begin(), args.end());
        return fixture::run_command(piped, line);
    };
    std::string shorts;
    std::string details;
    std::string blocks;
    std::string installed;
    std::vector<nlohmann::json> versions;
    for (const marked_port& port : marked_ports) {
        const char* version = with_origins ? port.by_origin : port.by_name;
        const std::string path = "/usr/ports/" + std::string(port.origin);
        const std::string line =
            (version != nullptr ? "+ " : "- ") + std::string(port.full_name) + " (" + path;
        shorts += line + ")\n";
        details += line + ", Version: " + (version != nullptr ? version : "n/a") +
                   " [ports@FreeBSD.org, /usr/local])\n";
        blocks += std::string("Installed version: ") +
                  (version != nullptr ? version : "Not installed") + "\n";
        installed += version != nullptr ? line + ")\n" : "";
        versions.emplace_back(version != nullptr ? nlohmann::json(version) : nlohmann::json());
    }
    const fixture::run_result plain = run({""});
    if (plain.skipped) {
        GTEST_SKIP() << plain.err;
    }
    EXPECT_EQ(plain.out, shorts);
    EXPECT_EQ(run({"-f", ""}).out, details);
    std::string block_lines;
    const std::string long_out = run({"-n", ""}).out;
    for (std::size_t at = long_out.find("Installed version: "); at != std::string::npos;
         at = long_out.find("Installed version: ", at + 1)) {
        block_lines += long_out.substr(at, long_out.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(block_lines, blocks);
    EXPECT_EQ(run({"--installed", ""}).out, installed);
    std::vector<nlohmann::json> json_versions;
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
                marked.emplace(port.by_origin, full.substr(full.rfind('-') + 1));
            }
        }
        std::multiset<std::pair<std::string, std::string>> compared;
        for (const nlohmann::json& object : json_lines(run({"--status", "--json", ""}).out)) {
            if (!object["index_version"].is_null()) {
                compared.emplace(object["installed_version"], object["index_version"]);
            }
        }
        EXPECT_EQ(compared, marked);
    }
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
}

INSTANTIATE_TEST_SUITE_P(databases_and_indexes, one_answer_test,
                         testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<one_answer_test::ParamType>& info) {
                             return std::string(std::get<0>(info.param) ? "by_origin"
                                                                        : "without_origins") +
                                    (std::get<1>(info.param) ? "_from_a_pipe" : "_from_a_file");
                         });

// --- JSON Lines ---

// --status --json: one object per package, in the order of the lines, and
// the counts object that -r adds.
TEST(json, status_gives_one_object_per_package) {
    const versions_system system;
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

    RUN_OR_SKIP(newer, system.setup(), command({"--json", "--word", "tmux"}));
    ASSERT_EQ(json_lines(newer.out).size(), 1U) << newer.out;
    EXPECT_EQ(json_lines(newer.out)[0]["status"], ">");
    EXPECT_EQ(json_lines(newer.out)[0]["outdated"], false);

    RUN_OR_SKIP(outdated, system.setup(), command({"--json", "--outdated", ""}));
    std::vector<std::string> names;
    for (const nlohmann::json& line : json_lines(outdated.out)) {
        names.push_back(line["name"]);
        EXPECT_EQ(line["outdated"], true) << line.dump();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"liblz4", "openssh-portable", "sudo", "zsh", "lsof",
                                               "nginx", "py311-urllib3"}));
}

// --- the package database as an ordinary user ---

TEST(package_database, an_ordinary_user_sees_installed_ports_in_a_wal_database) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs real root to run the search as nobody";
    }
    const fixture::sample_system system;
    fixture::run_setup setup = system.setup();
    setup.user = "nobody";
    RUN_OR_SKIP(got, setup, command({"-f", "zsh-5"}));
    expect_run(
        got,
        {"+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_4 [bapt@FreeBSD.org, /usr/local])\n", "",
         0});
    EXPECT_FALSE(std::filesystem::exists(system.pkg() / "local.sqlite-wal"));
    EXPECT_FALSE(std::filesystem::exists(system.pkg() / "local.sqlite-shm"));
}

// PKG_DBDIR as ${ROOT}/var/db/pkg gives with ROOT=/, and with a doubled slash
// inside: the same database, for root and for an ordinary user.
TEST(package_database, doubled_slashes_in_pkg_dbdir_name_the_same_database) {
    const fixture::sample_system system;
    const std::string pkg = system.pkg().string();
    for (const char* user : {"", "nobody"}) {
        if (*user != '\0' && geteuid() != 0) {
            GTEST_SKIP() << "needs real root to run the search as nobody";
        }
        for (const std::string& dir : {"/" + pkg, pkg.substr(0, pkg.rfind('/')) + "//pkg/"}) {
            fixture::run_setup setup = system.setup();
            setup.user = user;
            setup.environment = {{"PKG_DBDIR", dir}};
            RUN_OR_SKIP(got, setup, command({"-f", "zsh-5"}));
            EXPECT_EQ(got.out, "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_4 "
                               "[bapt@FreeBSD.org, /usr/local])\n")
                << dir << " as " << user;
            EXPECT_EQ(got.status, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(system.pkg() / "local.sqlite-shm"));
}

// --- the package database in the states the package manager leaves it ---

// The files' access and modification times set this far ahead of the clock,
// as a clock set back after the package manager ran leaves them.
template <int seconds_ahead> void times_ahead(const fs::path& db) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec ahead[2] = {{now.tv_sec + seconds_ahead, 0}, {now.tv_sec + seconds_ahead, 0}};
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = db.string() + suffix;
        if (fs::exists(file)) {
            EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), ahead, 0), 0) << file;
        }
    }
}

constexpr int an_hour = 3600;
constexpr int a_year = 365 * 24 * 3600;

// The states a healthy database is found in, each read as root and as an
// ordinary user who can't write its folder: the right version shows, and the
// folder is left exactly as it was, no -wal, -shm or -journal created and no
// byte of any file changed.
struct healthy_state {
    const char* label;
    void (*make)(const fs::path& db);
    const char* version; // what -f shows for zsh
    friend void PrintTo(const healthy_state& c, std::ostream* os) { *os << c.label; }
};

class healthy_database_test
    : public testing::TestWithParam<std::tuple<healthy_state, const char*>> {};

TEST_P(healthy_database_test, is_read_and_left_as_it_was) {
    const auto& [state, user] = GetParam();
    if (*user != '\0' && !is_root()) {
        GTEST_SKIP() << "needs real root to run the search as " << user;
    }
    const fixture::sample_system system;
    const fs::path db = system.pkg() / "local.sqlite";
    state.make(db);
    fixture::open_to_all(system.pkg());
    const std::string before = snapshot(system.pkg());
    fixture::run_setup setup = system.setup();
    setup.user = user;
    RUN_OR_SKIP(got, setup, command({"-f", "zsh-5"}));
    EXPECT_EQ(got.out, "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: "s + state.version +
                           " [bapt@FreeBSD.org, /usr/local])\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(snapshot(system.pkg()), before);
}

void last_commit_in_the_wal(const fs::path& db) {
    // The last commit is only in the -wal: it must be seen.
    leave_in_wal(db, "UPDATE packages SET version = '5.9_9' WHERE name = 'zsh';");
    ASSERT_TRUE(fs::exists(db.string() + "-wal"));
    ASSERT_TRUE(fs::exists(db.string() + "-shm"));
}

void rollback_journal(const fs::path& db) {
    fixture::run_sql(db, "PRAGMA journal_mode = DELETE;");
}

INSTANTIATE_TEST_SUITE_P(
    states, healthy_database_test,
    testing::Combine(testing::Values(healthy_state{"wal_closed", [](const fs::path&) {}, "5.9_4"},
                                     healthy_state{"wal_with_its_wal_and_shm",
                                                   last_commit_in_the_wal, "5.9_9"},
                                     healthy_state{"rollback_journal", rollback_journal, "5.9_4"},
                                     healthy_state{"wal_an_hour_ahead",
                                                   [](const fs::path& db) {
                                                       last_commit_in_the_wal(db);
                                                       times_ahead<an_hour>(db);
                                                   },
                                                   "5.9_9"},
                                     healthy_state{"wal_a_year_ahead",
                                                   [](const fs::path& db) {
                                                       last_commit_in_the_wal(db);
                                                       times_ahead<a_year>(db);
                                                   },
                                                   "5.9_9"},
                                     healthy_state{"rollback_journal_an_hour_ahead",
                                                   [](const fs::path& db) {
                                                       rollback_journal(db);
                                                       times_ahead<an_hour>(db);
                                                   },
                                                   "5.9_4"},
                                     healthy_state{"rollback_journal_a_year_ahead",
                                                   [](const fs::path& db) {
                                                       rollback_journal(db);
                                                       times_ahead<a_year>(db);
                                                   },
                                                   "5.9_4"}),
                     testing::Values("", "nobody")),
    [](const testing::TestParamInfo<healthy_database_test::ParamType>& info) {
        return std::string(std::get<0>(info.param).label) +
               (*std::get<1>(info.param) == '\0' ? "_as_root" : "_as_nobody");
    });

// Owner, group, mode, change time and contents of every file below a folder,
// and of the folder itself: what a search that wrote, chowned or chmodded
// anything would leave changed.
std::string status_snapshot(const fs::path& dir) {
    std::string all;
    const auto add = [&all](const fs::path& path, const std::string& name) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            all += name + " gone\n";
            return;
        }
        all += name + " uid " + std::to_string(st.st_uid) + " gid " + std::to_string(st.st_gid) +
               " mode " + std::to_string(st.st_mode) + " ctime " +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) +
               " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + " size " + std::to_string(st.st_size) + "\n";
    };
    add(dir, ".");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        add(file, file.lexically_relative(dir).string());
    }
    return all + snapshot(dir);
}

// Run as root, which could write, chown or chmod anything: a search leaves
// the owners, modes and change times of the database, and of the -wal and
// -shm a writer left (owned by another user), as they were.
TEST(package_database_as_root, leaves_owners_modes_and_change_times_alone) {
    if (!is_root()) {
        GTEST_SKIP() << "needs real root: owners and change times only root could move";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (void (*make)(const fs::path&) : {last_commit_in_the_wal, rollback_journal}) {
        const fixture::sample_system system;
        const fs::path db = system.pkg() / "local.sqlite";
        make(db);
        for (const auto& entry : fs::directory_iterator(system.pkg())) {
            ASSERT_EQ(chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const std::string before = status_snapshot(system.pkg());
        const std::string version = fs::exists(db.string() + "-wal") ? "5.9_9" : "5.9_4";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-f", "zsh-5"},
              std::vector<std::string>{"--status", "zsh-5"},
              std::vector<std::string>{"--outdated", "-r", ""}}) {
            RUN_OR_SKIP(got, system.setup(), command(args));
            EXPECT_EQ(got.err, "") << args[0];
            EXPECT_EQ(got.status, 0) << args[0];
        }
        RUN_OR_SKIP(got, system.setup(), command({"-f", "zsh-5"}));
        EXPECT_EQ(got.out, "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: " + version +
                               " [bapt@FreeBSD.org, /usr/local])\n");
        EXPECT_EQ(status_snapshot(system.pkg()), before) << version;
    }
}

// local.sqlite a link into another folder, where the database's -wal holds
// commits not yet copied into it: those are read, from beside the file the
// link names, and neither folder changes.
TEST(package_database, a_symlink_to_a_database_whose_wal_holds_the_last_commit) {
    const fixture::sample_system system;
    const fixture::temp_dir elsewhere;
    const fs::path real = elsewhere / "local.sqlite";
    fs::rename(system.pkg() / "local.sqlite", real);
    last_commit_in_the_wal(real);
    fs::create_symlink(real, system.pkg() / "local.sqlite");
    fixture::open_to_all(elsewhere.path());
    const std::string before = snapshot(elsewhere.path()) + snapshot(system.pkg());
    for (const char* user : {"", "nobody"}) {
        if (*user != '\0' && !is_root()) {
            break;
        }
        fixture::run_setup setup = system.setup();
        setup.user = user;
        RUN_OR_SKIP(got, setup, command({"-f", "zsh-5"}));
        EXPECT_EQ(got.out, "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_9 "
                           "[bapt@FreeBSD.org, /usr/local])\n")
            << user;
        EXPECT_EQ(got.err, "") << user;
        RUN_OR_SKIP(status, setup, command({"--status", "zsh-5"}));
        EXPECT_EQ(status.out, "> shells/zsh zsh-5.9_9 (index has 5.9_5)\n") << user;
    }
    EXPECT_EQ(snapshot(elsewhere.path()) + snapshot(system.pkg()), before);
}

// Whether the process is asleep in the kernel, from Linux's /proc/PID/syscall:
// the search sleeps only between two tries at a database a writer holds.
bool is_sleeping(pid_t pid) {
    std::string call;
    try {
        call = fixture::read_file(fs::path("/proc") / std::to_string(pid) / "syscall");
    } catch (const std::exception&) {
        return false;
    }
    const long number = std::strtol(call.c_str(), nullptr, 10);
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// Whether the process hasn't ended, from Linux's /proc/PID/stat: its state
// is not Z (a zombie, ended but not yet waited for).
bool still_running(pid_t pid) {
    std::string stat;
    try {
        stat = fixture::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    } catch (const std::exception&) {
        return false;
    }
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// --outdated waits for a writer that holds the database: let go once the
// search has found it locked and sleeps before it tries again, the database
// is read and the search goes on as usual.
TEST(package_database, a_writer_that_lets_go_within_the_wait_is_waited_for) {
#if !defined(__linux__)
    GTEST_SKIP() << "sees the search sleep in Linux's /proc/PID/syscall";
#endif
    const fixture::sample_system system;
    const fs::path db = system.pkg() / "local.sqlite";
    fs::remove(db);
    sample_rollback_db(db);
    fixture::lock_holder holder(db);
    ASSERT_TRUE(holder.locked());
    fixture::run_setup setup = system.setup();
    setup.timeout = std::chrono::seconds(30);
    fixture::command_process search(setup, command({"--outdated", "-f", "zsh"}));
    ASSERT_GT(search.pid(), 0);
    // Until seen sleeping between tries, or ended.
    bool slept = false;
    while (!slept && still_running(search.pid())) {
        slept = is_sleeping(search.pid());
        std::this_thread::yield();
    }
    holder.release();
    const fixture::run_result got = search.finish();
    EXPECT_TRUE(slept) << "the search was not seen waiting for the writer";
    EXPECT_EQ(got.out, "+ zsh-5.9_5 (/usr/ports/shells/zsh, Version: 5.9_4 "
                       "[bapt@FreeBSD.org, /usr/local])\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// --- the package database while the package manager writes it ---

// Waits until the search blocks on its full output, or ends the test:
// skipped where no namespace can be made, failed when the search ended first.
#define WAIT_UNTIL_OUTPUT_BLOCKS(search)                                                           \
    if (!(search).wait_until_output_blocks()) {                                                    \
        const fixture::run_result ended = (search).finish();                                       \
        if (ended.skipped) {                                                                       \
            GTEST_SKIP() << ended.err;                                                             \
        }                                                                                          \
        FAIL() << "the search never waited for its reader: " << ended.err;                         \
    }

// A system whose index holds port0 to port<count - 1> in misc/, then one port
// called latecomer; the database, in the given journal mode, lists all but
// the latecomer at version 1.0, so that every lookup but the last finds a row.
struct busy_system {
    fixture::sample_system system;
    fs::path db = system.pkg() / "local.sqlite";

    busy_system(int count, const std::string& journal_mode) {
        std::string index;
        for (int i = 0; i <= count; ++i) {
            const std::string name = i < count ? "port" + std::to_string(i) : "latecomer";
            const std::string path = "/usr/ports/misc/" + name;
            index.append(name).append("-1.0|").append(path).append("|/usr/local|Port ");
            index.append(name).append("|").append(path).append("/pkg-descr|ports@FreeBSD.org|");
            index.append("misc|||https://example.org/|||\n");
        }
        fixture::write_file(system.ports() / "INDEX-15", index);
        std::string inserts = "BEGIN;";
        for (int i = 0; i < count; ++i) {
            inserts += fixture::package_insert("port" + std::to_string(i), "1.0");
        }
        fs::remove(db);
        fixture::make_package_db(db, inserts + "COMMIT;");
        fixture::run_sql(db, "PRAGMA journal_mode = " + journal_mode + ";");
        fixture::open_to_all(system.pkg());
    }
};

// The marks that begin the output's lines, in order.
std::string marks_of(const std::string& out) {
    std::string marks;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        marks += out[at];
    }
    return marks;
}

class concurrent_writer_test : public testing::TestWithParam<const char*> {};

// The search blocks on its full output part-way through the index; a commit
// then must succeed. The run answers from the one state it read, to its
// end; the next run sees the commit.
TEST_P(concurrent_writer_test, a_commit_while_the_search_waits_succeeds_and_shows_next_run) {
    const busy_system busy(20000, GetParam());
    fixture::command_process search(busy.system.setup(), command({"-f", ""}));
    WAIT_UNTIL_OUTPUT_BLOCKS(search);
    {
        const fixture::connection writer = fixture::open_for_writing(busy.db);
        fixture::exec(writer.get(), "PRAGMA busy_timeout = 10000;" +
                                        fixture::package_insert("latecomer", "2.0_1") +
                                        "UPDATE packages SET version = '9' WHERE name = 'port0';");
    }
    const fixture::run_result got = search.finish();
    EXPECT_TRUE(got.out.ends_with("+ port19999-1.0 (/usr/ports/misc/port19999, Version: 1.0 "
                                  "[ports@FreeBSD.org, /usr/local])\n"
                                  "- latecomer-1.0 (/usr/ports/misc/latecomer, Version: n/a "
                                  "[ports@FreeBSD.org, /usr/local])\n"))
        << got.out.substr(got.out.size() - std::min<std::size_t>(got.out.size(), 300));
    EXPECT_TRUE(got.out.starts_with("+ port0-1.0 (/usr/ports/misc/port0, Version: 1.0 "
                                    "[ports@FreeBSD.org, /usr/local])\n"));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    RUN_OR_SKIP(next, busy.system.setup(), command({"-f", "--word", "latecomer"}));
    EXPECT_EQ(next.out, "+ latecomer-1.0 (/usr/ports/misc/latecomer, Version: 2.0_1 "
                        "[ports@FreeBSD.org, /usr/local])\n");
}

// Each time the search waits for its reader, a writer commits: every commit
// must succeed, however long the search runs.
TEST_P(concurrent_writer_test, commits_succeed_all_through_a_long_search) {
    const busy_system busy(20000, GetParam());
    fixture::command_process search(busy.system.setup(), command({"-r", ""}));
    const fixture::connection writer = fixture::open_for_writing(busy.db);
    fixture::exec(writer.get(), "PRAGMA busy_timeout = 10000;");
    int commits = 0;
    while (search.wait_until_output_blocks()) {
        ++commits;
        fixture::exec(writer.get(), "UPDATE packages SET version = '" + std::to_string(commits) +
                                        "' WHERE name = 'port0';");
        search.read_output(65536);
    }
    const fixture::run_result got = search.finish();
    if (got.skipped) {
        GTEST_SKIP() << got.err;
    }
    EXPECT_GE(commits, 5) << "the search should have waited for its reader many times";
    EXPECT_TRUE(got.out.ends_with(counts(20001, 20001, 20001)));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// A package manager committing again and again, as another process: each
// round opens the database, changes a version, commits and closes. A round
// is made each time the test asks for one, in turn; the writer tells of each
// commit as it makes it, and when told to stop, of how many it made.
class looping_writer {
public:
    explicit looping_writer(const fs::path& db) {
        if (pipe2(go_, O_CLOEXEC) != 0 || pipe2(made_, O_CLOEXEC) != 0 ||
            pipe2(count_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        child_ = fork();
        if (child_ == 0) {
            close(go_[1]);
            close(made_[0]);
            close(count_[0]);
            int commits = 0;
            char round = 0;
            // Until the test closes its end: the rounds asked for are all made.
            while (read(go_[0], &round, 1) == 1) {
                sqlite3* db_handle = nullptr;
                if (sqlite3_open(db.c_str(), &db_handle) == SQLITE_OK) {
                    sqlite3_busy_timeout(db_handle, 10000);
                    const std::string sql = "BEGIN IMMEDIATE; UPDATE packages SET version = '" +
                                            std::to_string(commits % 2 == 0 ? 2 : 1) +
                                            ".0' WHERE name = 'port0'; COMMIT;";
                    if (sqlite3_exec(db_handle, sql.c_str(), nullptr, nullptr, nullptr) ==
                        SQLITE_OK) {
                        ++commits;
                    }
                }
                sqlite3_close(db_handle);
                if (write(made_[1], &round, 1) != 1) {
                    _exit(1);
                }
            }
            _exit(write(count_[1], &commits, sizeof commits) == sizeof commits ? 0 : 1);
        }
        close(go_[0]);
        close(made_[1]);
        close(count_[1]);
    }
    ~looping_writer() { stop(); }
    looping_writer(const looping_writer&) = delete;
    looping_writer& operator=(const looping_writer&) = delete;

    // Asks for one more round, made after those asked for before.
    void ask() {
        const char round = '+';
        if (write(go_[1], &round, 1) != 1) {
            throw std::runtime_error("the writer is gone");
        }
        ++asked_;
    }

    // Waits until every round asked for is made: false when the writer
    // ended first, or after a minute, a guard against one that hangs.
    bool wait_for_rounds() {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char rounds[64];
        while (made_rounds_ < asked_) {
            pollfd told{made_[0], POLLIN, 0};
            if (poll(&told, 1, fixture::milliseconds_until(guard)) == 0) {
                return false;
            }
            const ssize_t got = read(made_[0], rounds, sizeof rounds);
            if (got == 0) {
                return false;
            }
            made_rounds_ += static_cast<int>(std::max<ssize_t>(got, 0));
        }
        return true;
    }

    // Stops the writer once it has made the rounds asked for, and returns how
    // many of them committed.
    int stop() {
        if (child_ > 0) {
            close(go_[1]);
            if (read(count_[0], &commits_, sizeof commits_) != sizeof commits_) {
                commits_ = -1;
            }
            close(count_[0]);
            close(made_[0]);
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
        return commits_;
    }

    [[nodiscard]] int asked() const { return asked_; }

private:
    int go_[2] = {-1, -1};
    int made_[2] = {-1, -1};
    int count_[2] = {-1, -1};
    pid_t child_ = -1;
    int asked_ = 0;
    int made_rounds_ = 0;
    int commits_ = 0;
};

// Commits all through a long search, by another process that opens and
// closes the database each time: every installed port shows as installed,
// none as not, nothing is reported, and every commit succeeds. A round is
// asked for each time the search waits for its reader, and made while the
// search reads on; the first is waited for, so that one at least is made
// while the search waits part-way, whatever the two processes' pace.
TEST_P(concurrent_writer_test, a_writer_committing_in_a_loop_never_hides_installed_ports) {
    const busy_system busy(20000, GetParam());
    looping_writer writer(busy.db);
    fixture::run_setup setup = busy.system.setup();
    setup.timeout = std::chrono::seconds(60);
    fixture::command_process search(setup, command({"-f", ""}));
    WAIT_UNTIL_OUTPUT_BLOCKS(search);
    writer.ask();
    EXPECT_TRUE(writer.wait_for_rounds()) << "the writer couldn't commit beside the search";
    while (search.wait_until_output_blocks()) {
        writer.ask();
    }
    const fixture::run_result got = search.finish();
    const int commits = writer.stop();
    const std::string marks = marks_of(got.out);
    ASSERT_EQ(marks.size(), 20001U);
    EXPECT_EQ(marks.find('-'), 20000U) << "only the latecomer isn't installed";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_GE(writer.asked(), 5) << "the search should have waited for its reader many times";
    EXPECT_EQ(commits, writer.asked());
}

INSTANTIATE_TEST_SUITE_P(journal_modes, concurrent_writer_test, testing::Values("DELETE", "WAL"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "WAL" ? "wal" : "rollback_journal";
                         });

// The lines of /proc/locks that belong to the process.
std::string locks_of(const std::string& pid) {
    std::string held;
    const std::string all = fixture::read_file("/proc/locks");
    for (std::size_t at = 0; at < all.size(); at = all.find('\n', at) + 1) {
        const std::string line = all.substr(at, all.find('\n', at) - at);
        if (line.find(" " + pid + " ") != std::string::npos) {
            held += line + "\n";
        }
    }
    return held;
}

// While the search waits on its reader, it holds no lock on the database:
// another connection can even switch the journal mode, which needs the
// database to itself.
TEST_P(concurrent_writer_test, no_lock_is_held_while_the_search_waits_on_its_output) {
#if !defined(__linux__)
    GTEST_SKIP() << "reads the locks a process holds from Linux's /proc/locks";
#endif
    const busy_system busy(20000, GetParam());
    fixture::command_process search(busy.system.setup(), command({"-r", ""}));
    WAIT_UNTIL_OUTPUT_BLOCKS(search);
    ASSERT_GT(search.pid(), 0);
    EXPECT_EQ(locks_of(std::to_string(search.pid())), "");
    const bool wal = std::string(GetParam()) == "WAL";
    {
        const fixture::connection writer = fixture::open_for_writing(busy.db);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(writer.get(),
                               wal ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL",
                               -1, &statement, nullptr),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                     wal ? "delete" : "wal");
        sqlite3_finalize(statement);
    }
    const fixture::run_result got = search.finish();
    EXPECT_TRUE(got.out.ends_with(counts(20001, 20001, 20001)));
    EXPECT_EQ(got.status, 0);
}

// Locked by a writer when the search starts and unlocked while it runs: the
// run answers from the start to its end as it began, every port "-" and the
// lock said once; the next run sees the committed state.
TEST(hostile_database, a_database_locked_at_the_start_is_unread_for_the_whole_run) {
    const busy_system busy(20000, "DELETE");
    fixture::connection writer = fixture::begin_exclusive_write(busy.db, "7");
    fixture::command_process search(busy.system.setup(), command({""}));
    WAIT_UNTIL_OUTPUT_BLOCKS(search);
    fixture::exec(writer.get(), "COMMIT;");
    const fixture::run_result got = search.finish();
    const std::string marks = marks_of(got.out);
    ASSERT_EQ(marks.size(), 20001U);
    EXPECT_EQ(marks.find('+'), std::string::npos) << "the run saw the database it couldn't read";
    EXPECT_EQ(got.err, "vandrel: " + busy.db.string() +
                           ": database is locked; installed ports are not marked\n");
    EXPECT_EQ(got.status, 0);
    RUN_OR_SKIP(next, busy.system.setup(), command({"-f", "--word", "port7"}));
    EXPECT_EQ(next.out, "+ port7-1.0 (/usr/ports/misc/port7, Version: 7 "
                        "[ports@FreeBSD.org, /usr/local])\n");
}

} // namespace
