/*
 * Builds the shared end-to-end fixtures: index lines and pkg-descr files written into temporary
 * folders, package databases made through the fixture helpers, and checks on what a run printed.
 * ports_tree writes a small tree of eleven index lines, eight descriptions and a MOVED file full
 * of malformed lines. versions_system joins the sample index with four near-miss lines and a
 * database of installed packages at chosen versions. Both constructors end by opening their folder
 * to group and others, so it is readable beyond its owner.
 */
#include "e2e_fixtures.h"

#include <algorithm>
#include <functional>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// Real-shaped lines: flavors of one port, two editors whose names hold each
// other's, PHP and its PECL extension, a port whose pkg-descr is missing and
// one whose description file is outside the tree.
constexpr const char* tree_index =
    "zsh-5.9_5|/usr/ports/shells/zsh|/usr/local|Z shell|/usr/ports/shells/zsh/pkg-descr|"
    "bapt@FreeBSD.org|shells|autoconf-2.72|pcre2-10.44|https://www.zsh.org/|||\n"
    "bash-5.2.37|/usr/ports/shells/bash|/usr/local|GNU Project's Bourne Again SHell|/usr/ports/"
    "shells/bash/pkg-descr|ehaupt@FreeBSD.org|shells||gettext-runtime-0.22.5|https://"
    "www.gnu.org/software/bash/|||\n"
    "py311-requests-2.32.3|/usr/ports/www/py-requests|/usr/local|HTTP library written in Python "
    "for human beings|/usr/ports/www/py-requests/pkg-descr|python@FreeBSD.org|www python|"
    "py311-setuptools-63.1.0_1|py311-urllib3-1.26.20,1|https://github.com/psf/requests|||\n"
    "py39-requests-2.32.3|/usr/ports/www/py-requests|/usr/local|HTTP library written in Python "
    "for human beings|/usr/ports/www/py-requests/pkg-descr|python@FreeBSD.org|www python|"
    "py39-setuptools-63.1.0_1|py39-urllib3-1.26.20,1|https://github.com/psf/requests|||\n"
    "vim-9.1.0707|/usr/ports/editors/vim|/usr/local|Improved version of the vi editor|/usr/ports/"
    "editors/vim/pkg-descr|adamw@FreeBSD.org|editors||libiconv-1.17_1|https://www.vim.org/|||\n"
    "neovim-0.10.1|/usr/ports/editors/neovim|/usr/local|Next-generation Vim|/usr/ports/editors/"
    "neovim/pkg-descr|adamw@FreeBSD.org|editors|cmake-core-3.30.3|libuv-1.48.0 "
    "luajit-2.1.0.20240815|https://neovim.io/|||\n"
    "php83-8.3.12|/usr/ports/lang/php83|/usr/local|PHP Scripting Language (8.3.X branch)|/usr/"
    "ports/lang/php83/pkg-descr|bofh@FreeBSD.org|lang devel www||pcre2-10.44|https://"
    "www.php.net/|||\n"
    "php83-pecl-redis-6.0.2|/usr/ports/databases/pecl-redis|/usr/local|Extension to access "
    "Redis|/usr/ports/databases/pecl-redis/pkg-descr|daniel@FreeBSD.org|databases||php83-8.3.12|"
    "https://pecl.php.net/package/redis|||\n"
    "gitlab-ce-17.3.4|/usr/ports/www/gitlab|/usr/local|Web GUI for managing git repositories|/usr/"
    "ports/www/gitlab/pkg-descr|mfechner@FreeBSD.org|www devel||git-2.46.2|https://gitlab.com/"
    "gitlab-org/gitlab-foss|||\n"
    "tmux-3.4_1|/usr/ports/sysutils/tmux|/usr/local|Terminal Multiplexer|/usr/ports/sysutils/tmux/"
    "pkg-descr|mat@FreeBSD.org|sysutils||libevent-2.1.12|https://github.com/tmux/tmux|||\n"
    "localport-1.0|/home/me/ports/misc/localport|/usr/local|A port of my own|/home/me/ports/misc/"
    "localport/pkg-descr|me@example.org|misc|||https://example.org/|||\n";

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

// A package of versions_system's database, installed from origin.
struct package {
    // The order matters: the structured binding in versions_system unpacks name, version and
    // origin in this order.
    const char* name;
    const char* version;
    const char* origin;
};

} // namespace

// Uses EXPECT rather than ASSERT, so every mismatch of one run is reported, not just the first.
void expect_run(const fixture::run_result& got, const expected_run& want) {
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.signal, 0);
}

// Builds the thirteen '|'-separated fields that the tree's own lines have: the URL is tenth,
// extract eleventh, and two empty fields end the line. For origin shells/zsh the path is
// /usr/ports/shells/zsh and the category, everything before the first '/', is shells. An origin
// without '/' is its own category, because find gives npos and substr then takes all of it.
std::string port_line(const std::string& name_version, const std::string& origin,
                      const std::string& build, const std::string& run,
                      const std::string& extract) {
    const std::string path = "/usr/ports/" + origin;
    return name_version + "|" + path + "|/usr/local|A port|" + path + "/pkg-descr|" +
           "ports@FreeBSD.org|" + origin.substr(0, origin.find('/')) + "|" + build + "|" + run +
           "|https://example.org/|" + extract + "||\n";
}

// Splits on '\n' and parses each line as its own JSON document. Every line, the last one included,
// is expected to end in a newline, and an empty output gives no lines. A line that is not JSON
// makes parse throw.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t begin = 0;
    while (begin < out.size()) {
        const std::size_t end = out.find('\n', begin);
        EXPECT_NE(end, std::string::npos) << "a last line without its newline";
        lines.push_back(nlohmann::json::parse(out.substr(begin, end - begin)));
        begin = end + 1;
    }
    return lines;
}

// Checks the effective user id, the one that permission checks use.
bool is_root() {
    return geteuid() == 0;
}

// Lists each entry by its path relative to dir, adding a hash of the contents for regular files,
// then sorts. Two snapshots therefore compare equal whatever order the walk yields. Directories
// appear by path only. The std::hash value is only comparable within one process.
std::string snapshot(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string line = entry.path().lexically_relative(dir).string();
        if (entry.is_regular_file()) {
            line +=
                " " + std::to_string(std::hash<std::string>{}(fixture::read_file(entry.path())));
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& e : entries) {
        all += e + "\n";
    }
    return all;
}

// writer owns the handle, so it is closed on every return, including the early returns that
// ASSERT_EQ makes on failure.
void leave_in_wal(const fs::path& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const fixture::connection writer(raw);
    // Without this setting, closing the last connection would checkpoint the WAL into the database
    // and drop the -wal. It has to be set before writer closes at the end of the function.
    ASSERT_EQ(sqlite3_db_config(writer.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

// Makes the sample database from installed.sql, then switches it to the rollback journal.
void sample_rollback_db(const fs::path& db) {
    fixture::make_package_db(db, fixture::read_source_file("tests/data/installed.sql"));
    fixture::run_sql(db, "PRAGMA journal_mode = DELETE;");
}

// The eleven lines of tree_index match tree_lines.
ports_tree::ports_tree() {
    fs::create_directories(dir_ / "ports");
    fixture::write_file(dir_ / "ports" / "INDEX-15", tree_index);
    // Only these eight origins get a pkg-descr. tmux gets none, and the local port's descr path
    // lies outside the tree.
    for (const auto& [origin, text] : std::vector<std::pair<std::string, std::string>>{
             {"shells/zsh", "Zsh is a UNIX command interpreter (shell) that resembles the\n"
                            "Korn shell, with many enhancements.\n"},
             {"shells/bash", "Bash is an sh-compatible shell that incorporates useful\n"
                             "features from the Korn shell and the C shell.\n"},
             {"www/py-requests", "Requests is an elegant and simple HTTP library.\n"},
             {"editors/vim", "Vim is a highly configurable text editor.\n"},
             {"editors/neovim", "Neovim is a refactor of Vim, with an embedded Lua.\n"},
             {"lang/php83", "PHP is a widely-used scripting language.\n"},
             {"databases/pecl-redis", "Talk to Redis from PHP.\n"},
             {"www/gitlab", "GitLab is a web front end for git, with issues and CI.\n"},
         }) {
        fs::create_directories(dir_ / "ports" / origin);
        fixture::write_file(dir_ / "ports" / origin / "pkg-descr", text);
    }
    using namespace std::string_literals;
    // After the header, the lines cover malformed input: a single field, an empty old origin, a
    // NUL inside a line, an old origin over a mebibyte long, and a last line with no newline. The
    // s suffix makes the joined literal a std::string that keeps its embedded NUL.
    fixture::write_file(
        dir_ / "ports" / "MOVED",
        "# MOVED - ports moved or removed\n"
        "#\n"
        "# Port|Moved to|Date|Why\n"
        "lang/python27||2020-12-31|Has expired: Upstream support ended\n"
        "shells/zsh-devel|shells/zsh|2021-03-14|Merged back into shells/zsh\n"
        "editors/vim-lite|editors/vim@tiny|2022-09-25|Became a flavor of editors/vim\n"
        "www/py-requests2|www/py-requests|2019-04-05|\n"
        "shells/zsh-lovers\n"                              // one field only
        "|shells/zsh|2020-01-01|no old origin\n"           // no old origin
        "shells/zsh-\0nul|x/y|2020-01-01|after a NUL\n"s + // cut at the NUL
            "misc/" +
            std::string(std::size_t{1} << 20, 'z') + "|||huge\n" +
            "sysutils/tmux-devel|sysutils/tmux|2024-02-20|Obsolete, use sysutils/tmux");
    // Adds read and search permission for group and others across the whole tree.
    fixture::open_to_all(dir_.path());
}

// The index is the sample file plus added_lines, 358 and 4 lines, which matches index_lines.
versions_system::versions_system() {
    std::filesystem::create_directory(dir_ / "ports");
    std::filesystem::create_directory(dir_ / "pkg");
    fixture::write_file(dir_ / "ports" / "INDEX-15",
                        fixture::read_source_file("tests/data/INDEX-sample") + added_lines);
    std::string inserts;
    // Each row becomes one INSERT. The trailing comments give how its version relates to the
    // index.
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
    // The schema and all the inserts go to the database in a single run_sql call.
    fixture::make_package_db(dir_ / "pkg" / "local.sqlite", inserts);
    fixture::open_to_all(dir_.path());
}

} // namespace e2e
