// --depends and --graph: the ports the term finds, in one pass over the
// index, and the ports their dependency lists name, found again by name
// without a pass of their own.
//
// A dependency is named by name-version, as the index's first field names
// its port; where two lines have the same first field the first one is the
// port. From a regular file the named ports' lines are read again at their
// offsets; from anything else (a pipe) every line's text is kept until the
// end of the pass, since a port may be named by a line that comes after it:
// memory about the size of the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dependencies/dependency_graph.h"
#include "index/searched_fields.h"
#include "installed/port_standing.h"
#include "matching/search_options.h"

// One port of the answer.
struct dependency_port {
    std::string line;    // its index line, whole, without the newline
    std::uint64_t place; // the line's number in the index, from 0
    bool found = false;  // the term found it
    bool listed = false; // a found port's lists name it
};

struct dependency_findings {
    // The ports named by the found ports' lists (--depends), and with
    // keep_found the found ports too (--graph), in the index's order.
    std::vector<dependency_port> ports;
    // For each port, every port of ports its own lists name, by number in
    // ports: from needs to, kind run where the run list names it. Each pair
    // once; a port's name for itself is no edge.
    std::vector<dependency_edge> edges;
    // The names the found ports' lists hold that no line of the index has,
    // each once, in the order met.
    std::vector<std::string> unresolved;
    // The ports whose own lists name them, each once: the found ones in the
    // index's order, then the others (a port is never its own dependency).
    std::vector<std::string> self_listed;
    std::uint64_t entries = 0; // lines read, empty ones included
};

enum class dependency_status {
    complete,   // the whole index was read and the ports found
    read_error, // reading the index failed, or reading a line again did
    too_many,   // the ports would be more than most_ports
};

// What to look for.
struct dependency_request {
    bool run_only = false;   // the run lists alone
    bool keep_found = false; // the found ports are among the ports too
    std::size_t most_ports = SIZE_MAX;
};

// Reads the index at fd to its end, tells marks of every line (when it
// follows lines) and of the end, and finds every port the criteria make a
// result (the installed filters don't apply: they are for the answer).
// Then finds the ports their lists name and reads their lines. The
// descriptor stays open for the caller to close. On a read error, error is
// set to its errno.
dependency_status find_dependencies(int fd, const search_options& options,
                                    const search_criteria& criteria,
                                    const dependency_request& request, installed_for_entries& marks,
                                    dependency_findings& findings, int& error);
