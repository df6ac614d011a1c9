// --status: every installed package whose name holds the term, with how it
// stands against the index, as pkg version -v tells it.
//
// One line a package, sorted by origin:
//   S ORIGIN NAME-VERSION (index has VERSION)
// S is "<" (the index is newer), "=" (the same), ">" (the installed package is
// newer) or "?" (the index has no port for it: none at its origin, or none
// of its name where several share the origin; the line ends "(not in the
// index)"); the origin and name columns are padded to line up.
//
// A package whose origin the index doesn't hold and MOVED moves is followed
// through MOVED (moved_table.h), from its first move, to the first origin the
// index holds, and compared with the port there (index_port_at); the
// parenthesis then says the moves and the command that records them:
//   < misc/foo foo-1.0 (index has 1.2; moved to misc/bar on 2010-01-01, then
//     to misc/baz on 2012-05-01; pkg set -o misc/foo:misc/baz)
// (one line). A chain that ends in a removal says when and why:
//   ? misc/old old-1.0 (moved to misc/new on 2015-01-01, then removed on
//     2016-02-02: Broken)
// one that ends elsewhere (an origin neither the index nor MOVED holds, a
// loop, or no port of the package's at the index's origin) leaves the
// package as it stands without MOVED (by name, or "?") and adds the moves:
//   ? misc/gone gone-1.0 (not in the index; moved to misc/nowhere on 2015-01-01)
// " on DATE" is left out without a date; only a removal's reason is shown.
//
// With --json, one object a package: name, installed_version, origin,
// index_version (null for "?") and status; a package followed through MOVED
// adds "moved", the chain as --moved's JSON gives it (print_json_moved_chain).
#pragma once

#include <string_view>
#include <vector>

#include "index/index_scan.h"
#include "index/searched_fields.h"
#include "installed/installed_packages.h"
#include "installed/port_standing.h"
#include "matching/search_options.h"
#include "moved/moved_file.h"
#include "moved/moved_table.h"
#include "platform/checked_output.h"
#include "platform/interface.h"
#include "status/index_census.h"

struct package_status {
    const installed_package* package;
    const index_port* port; // nullptr for standing::unknown
    standing status;
    // The package's origin followed through MOVED; no steps when it wasn't.
    moved_chain moves;
    // Whether port is where the moves ended: pkg set -o would record it.
    bool moved_to_port = false;
};

// Every origin MOVED moves a port to, once each: what the census must hold
// besides for package_statuses to follow any installed package's chain to
// the first origin the index holds. Views of moved's text; none for a table
// without origins.
std::vector<std::string_view> moved_destinations(const installed_packages& installed,
                                                 const moved_table& moved);

// The installed packages whose name-version holds the criteria's term and
// none of its excluded terms, each with its index port and standing, sorted
// by origin, then name; with --outdated only those the index has a newer
// version of. With moved (nullptr: no MOVED), a package whose origin the
// census doesn't hold is followed through it, as above.
std::vector<package_status> package_statuses(const installed_packages& installed,
                                             const index_census& census,
                                             const search_criteria& criteria,
                                             const search_options& options,
                                             const moved_table* moved = nullptr);

// What --status hands its answer to.
class status_consumer : public interface {
public:
    // Every package's status, in order; false once a write failed.
    virtual bool statuses(const std::vector<package_status>& statuses) = 0;
};

// --status: the installed packages (installed is nullptr when nothing can
// be known as installed) whose names hold the term, against the whole index
// at index_fd, a package whose origin the index lacks followed through
// MOVED; handed on at once, after one pass over the index, and each loop
// met in MOVED said.
search_outcome show_status(int index_fd, const installed_packages* installed,
                           const search_options& options, const search_criteria& criteria,
                           moved_file& moved, status_consumer& consumer);

// Prints the lines.
void print_status_lines(const std::vector<package_status>& statuses, checked_output& out);
