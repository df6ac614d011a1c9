/*
 * Tests how the program works out where the index, the package database, the ports tree, the MOVED
 * file and the files an index line names are to be found. Each test passes a setting_reader lambda
 * built over a small table in place of real settings, and in the tables an empty value reads as
 * unset. index_path also takes a callable for the running release, and the test records whether it
 * was called. join_path, which puts a folder and a name together, is checked on its own at the
 * end.
 */
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "platform/locations.h"

namespace {

// One row of the table: the settings given, what the release callable returns, the index path
// expected (nullopt when none can be named), the database path expected, and whether the release
// should have been asked for.
struct location_case {
    std::map<std::string, std::string> settings;
    std::optional<std::string> release;
    std::optional<std::string> index;
    std::string database;
    // False in exactly the rows that set a non-empty INDEXFILE: the release is only needed to
    // build the default name, as in "15.1-RELEASE-p2" giving INDEX-15.
    bool release_asked;
};

// With nothing set and no release, no index can be named at all. INDEXDIR replaces PORTSDIR as the
// index's folder ("/tmp/idx/INDEX-14"). An absolute INDEXFILE wins over both ("/tmp/INDEX-11"),
// and a relative one is joined to /usr/ports.
TEST(locations, follow_the_ports_and_pkg_variables) {
    for (const location_case& c : {
             location_case{
                 {}, "15.1-RELEASE-p2", "/usr/ports/INDEX-15", "/var/db/pkg/local.sqlite", true},
             location_case{{}, std::nullopt, std::nullopt, "/var/db/pkg/local.sqlite", true},
             location_case{{{"PORTSDIR", "/home/me/ports"}},
                           "14.3-STABLE",
                           "/home/me/ports/INDEX-14",
                           "/var/db/pkg/local.sqlite",
                           true},
             location_case{{{"PORTSDIR", "/home/me/ports"}, {"INDEXDIR", "/tmp/idx"}},
                           "14.3-STABLE",
                           "/tmp/idx/INDEX-14",
                           "/var/db/pkg/local.sqlite",
                           true},
             location_case{{{"INDEXFILE", "INDEX-my"}, {"PKG_DBDIR", "/jail/var/db/pkg"}},
                           std::nullopt,
                           "/usr/ports/INDEX-my",
                           "/jail/var/db/pkg/local.sqlite",
                           false},
             location_case{{{"INDEXDIR", ""}, {"INDEXFILE", ""}, {"PKG_DBDIR", ""}},
                           "16.0-CURRENT",
                           "/usr/ports/INDEX-16",
                           "/var/db/pkg/local.sqlite",
                           true},
             location_case{{{"INDEXDIR", "/x/"}, {"INDEXFILE", "y"}, {"PKG_DBDIR", "/jail/pkg//"}},
                           std::nullopt,
                           "/x/y",
                           "/jail/pkg/local.sqlite",
                           false},
             location_case{{{"PORTSDIR", "/usr/ports"}, {"INDEXFILE", "/tmp/INDEX-11"}},
                           std::nullopt,
                           "/tmp/INDEX-11",
                           "/var/db/pkg/local.sqlite",
                           false},
         }) {
        // An empty value is returned as unset, so the row with INDEXDIR, INDEXFILE and PKG_DBDIR
        // all "" must give the same paths as no settings at all.
        const setting_reader setting = [&c](const char* name) -> std::optional<std::string_view> {
            const auto found = c.settings.find(name);
            if (found == c.settings.end() || found->second.empty()) {
                return std::nullopt;
            }
            return found->second;
        };
        bool asked = false;
        // Notes the call so that asked can be compared with release_asked once index_path has
        // returned.
        const auto release = [&] {
            asked = true;
            return c.release;
        };
        // The printed settings map names the failing row, since the rows have no labels.
        const std::string label = testing::PrintToString(c.settings);
        EXPECT_EQ(index_path(setting, release), c.index) << label;
        EXPECT_EQ(asked, c.release_asked) << label;
        // Trailing slashes on PKG_DBDIR are collapsed before local.sqlite is appended, so
        // "/jail/pkg//" gives "/jail/pkg/local.sqlite".
        EXPECT_EQ(package_db_path(setting), c.database) << label;
    }
}

// The tree is PORTSDIR exactly as given, trailing slash kept, and /usr/ports when it is unset.
TEST(ports_tree, is_portsdir_or_usr_ports) {
    // Builds a reader that answers only for PORTSDIR and gives nullopt for every other name.
    const auto with = [](std::optional<std::string_view> portsdir) -> setting_reader {
        return [portsdir](const char* name) -> std::optional<std::string_view> {
            return std::string_view(name) == "PORTSDIR" ? portsdir : std::nullopt;
        };
    };
    EXPECT_EQ(ports_tree(with(std::nullopt)), "/usr/ports");
    EXPECT_EQ(ports_tree(with("/home/me/ports/")), "/home/me/ports/");
}

// The index names files under /usr/ports wherever the tree is; they are read
// under PORTSDIR. Only /usr/ports as a whole component moves; a relative path
// is the tree's, never the working folder's.
TEST(ports_file_path, moves_usr_ports_under_portsdir) {
    // One row: the PORTSDIR value, the path as the index line gives it, and the path expected
    // after mapping.
    struct mapping_case {
        const char* portsdir; // nullptr: unset
        const char* field;
        const char* path;
    };
    // Worked rows: with PORTSDIR "/", "/usr/ports/shells/zsh/pkg-descr" becomes
    // "/shells/zsh/pkg-descr". "/usr/portsx/..." is left alone because /usr/ports must end at a
    // slash or at the end of the path. "//usr/ports/..." is also left as it is. The relative
    // "usr/ports/x" is put under the tree without being stripped.
    for (const mapping_case& c : {
             mapping_case{nullptr, "/usr/ports/shells/zsh/pkg-descr",
                          "/usr/ports/shells/zsh/pkg-descr"},
             mapping_case{"", "/usr/ports/shells/zsh/pkg-descr", "/usr/ports/shells/zsh/pkg-descr"},
             mapping_case{"/usr/ports", "/usr/ports/shells/zsh/pkg-descr",
                          "/usr/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "/usr/ports/shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports/", "/usr/ports/shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports///", "/usr/ports/shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "/usr/ports//shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/", "/usr/ports/shells/zsh/pkg-descr", "/shells/zsh/pkg-descr"},
             mapping_case{"//", "/usr/ports/shells/zsh/pkg-descr", "/shells/zsh/pkg-descr"},
             mapping_case{"ports", "/usr/ports/shells/zsh/pkg-descr", "ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "/usr/ports", "/home/me/ports"},
             mapping_case{"/home/me/ports/", "/usr/ports/", "/home/me/ports/"},
             // Not under /usr/ports: as it is.
             mapping_case{"/home/me/ports", "/usr/portsx/shells/zsh/pkg-descr",
                          "/usr/portsx/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "/usr/port/x", "/usr/port/x"},
             mapping_case{"/home/me/ports", "/usr", "/usr"},
             mapping_case{"/home/me/ports", "/usr/local/share/doc/zsh/pkg-descr",
                          "/usr/local/share/doc/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "/home/me/ports/shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "//usr/ports/shells/zsh/pkg-descr",
                          "//usr/ports/shells/zsh/pkg-descr"},
             // Relative: under the tree.
             mapping_case{nullptr, "shells/zsh/pkg-descr", "/usr/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports/", "shells/zsh/pkg-descr",
                          "/home/me/ports/shells/zsh/pkg-descr"},
             mapping_case{"/home/me/ports", "usr/ports/x", "/home/me/ports/usr/ports/x"},
             // Empty: no file.
             mapping_case{"/home/me/ports", "", ""},
             mapping_case{nullptr, "", ""},
         }) {
        // A null or empty PORTSDIR counts as unset, so the first two rows fall back to /usr/ports
        // and map to themselves.
        const setting_reader setting = [&c](const char* name) -> std::optional<std::string_view> {
            if (std::string_view(name) != "PORTSDIR" || c.portsdir == nullptr ||
                *c.portsdir == '\0') {
                return std::nullopt;
            }
            return c.portsdir;
        };
        const std::string label =
            std::string(c.portsdir == nullptr ? "(unset)" : c.portsdir) + " + " + c.field;
        // Into a string that held a longer path: its room is reused.
        std::string path(300, 'x');
        // ports_file_path writes into path in place. Since path starts as 300 'x's, the equality
        // check shows that none of the old text survives, even when the result is "".
        ports_file_path(c.field, ports_tree(setting), path);
        EXPECT_EQ(path, c.path) << label;
    }
}

// MOVED belongs to the ports tree, not to the index: INDEXDIR and INDEXFILE,
// which may put the index elsewhere, leave it where PORTSDIR says.
TEST(locations, moved_file_is_in_the_ports_tree) {
    using settings = std::map<std::string, std::string>;
    // MOVED is always joined to the ports tree. A relative PORTSDIR stays relative
    // ("ports/MOVED"), and the index settings have no effect.
    for (const auto& [given, path] : {
             std::pair<settings, std::string>{{}, "/usr/ports/MOVED"},
             {{{"PORTSDIR", ""}}, "/usr/ports/MOVED"},
             {{{"PORTSDIR", "/home/me/ports/"}}, "/home/me/ports/MOVED"},
             {{{"INDEXDIR", "/tmp/idx"}, {"INDEXFILE", "/tmp/INDEX-15"}}, "/usr/ports/MOVED"},
             {{{"PORTSDIR", "ports"}, {"INDEXDIR", "/tmp/idx"}}, "ports/MOVED"},
         }) {
        // clang before 16 lets no lambda capture a structured binding.
        const settings& values = given;
        // The same rule as in the first test: an empty value is unset, so {"PORTSDIR", ""} gives
        // /usr/ports/MOVED.
        const setting_reader setting = [&values](const char* name) {
            const auto found = values.find(name);
            return found == values.end() || found->second.empty()
                       ? std::nullopt
                       : std::optional<std::string_view>(found->second);
        };
        EXPECT_EQ(moved_path(setting), path) << testing::PrintToString(given);
    }
}

// Trailing slashes on the folder collapse to one, and "/" or "//" gives "/INDEX". An absolute name
// is returned unchanged, an empty folder leaves the bare name, and a leading "//" on the folder is
// kept.
TEST(join_path, puts_one_slash_between_folder_and_name) {
    for (const auto& [folder, name, path] : {
             std::tuple{"/usr/ports", "INDEX-15", "/usr/ports/INDEX-15"},
             std::tuple{"/usr/ports/", "INDEX-15", "/usr/ports/INDEX-15"},
             std::tuple{"/usr/ports///", "INDEX-15", "/usr/ports/INDEX-15"},
             std::tuple{"/", "INDEX", "/INDEX"},
             std::tuple{"//", "INDEX", "/INDEX"},
             std::tuple{"ports", "INDEX", "ports/INDEX"},
             std::tuple{"/usr/ports", "/elsewhere/INDEX", "/elsewhere/INDEX"},
             std::tuple{"", "INDEX", "INDEX"},
             std::tuple{"//var/db/pkg", "local.sqlite", "//var/db/pkg/local.sqlite"},
         }) {
        EXPECT_EQ(join_path(folder, name), path) << folder << " + " << name;
    }
}

} // namespace
