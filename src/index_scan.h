// Reading the ports index, matching each line and counting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "installed_packages.h"
#include "port_entry.h"
#include "search_options.h"
#include "searched_fields.h"

struct scan_counters {
    std::uint64_t results = 0; // entries that matched
    std::uint64_t matches = 0; // field tests that found the term, over all entries
    std::uint64_t entries = 0; // lines read, empty ones included
};

enum class scan_status {
    complete,    // the whole index was read
    read_error,  // reading the index failed
    write_error, // writing a result failed
};

// Reads the index from the descriptor to its end, finds every port that the
// criteria make a result, marks it with the installed package it stands for
// (see port_standing.h; installed is nullptr when nothing can be known as
// installed), prints it to out and counts.
//
// A result is printed as soon as its installed package is known. A search
// whose term's literals are in few lines looks only at the lines around
// them; where a result's package then depends on lines not looked at (how
// many ports its origin holds, whether the index holds the package's own
// origin), a regular file is read again once, from where the descriptor
// stood, to learn every line. Read line by line, a result that waits on
// lines to come (a package installed from its origin under another name,
// while the run of lines at that origin goes on; a package of its name
// whose origin the index hasn't yet passed) is held back, and those after
// it behind it, until it is known; once the held lines pass
// most_held_bytes, a regular file is read again the same way, and from what
// can be read only once (a pipe) they are decided with what is known by
// then. With --installed, --outdated or --missing a matching port that the
// filter passes over is neither printed nor counted as a result or in
// matches; entries counts every line, and is counted only for -r.
// The descriptor stays open for the caller to close.
// Returns how far it got; on a failure error is set to the failed call's
// errno.
scan_status scan_index(int index_fd, const search_options& options, const search_criteria& criteria,
                       scan_counters& counters, const installed_packages* installed, std::FILE* out,
                       int& error);

// The most bytes of index lines held back at once.
constexpr std::size_t most_held_bytes = std::size_t{4} << 20;
