// The search: every port of the index that the criteria make a result,
// settled with the installed package it stands for and handed on in the
// index's order.
#pragma once

#include <cstdint>
#include <string_view>

#include "index/searched_fields.h"
#include "installed/installed_packages.h"
#include "installed/port_standing.h"
#include "matching/search_options.h"
#include "platform/interface.h"
#include "ports/port_entry.h"

enum class scan_status {
    complete,    // the whole index was read
    read_error,  // reading the index failed
    write_error, // the consumer failed to take a result (a write failed)
};

// What a search hands its settled results to.
class result_consumer : public interface {
public:
    // A result: its entry, with installed_version set from standing, what
    // stands of the package it stands for, and how many field tests found
    // the term. false ends the search (a write failed).
    virtual bool take(const port_entry& entry, const port_standing_of_entry& standing,
                      int found) = 0;

    // How many of a line's first fields take looks at (see
    // parse_index_line).
    [[nodiscard]] virtual std::size_t fields() const = 0;
};

struct search_outcome {
    scan_status status = scan_status::complete;
    int error = 0;             // errno of the failed read
    std::uint64_t entries = 0; // lines read, empty ones included; see search_index
};

// Reads the index from the descriptor to its end, finds every port that the
// criteria make a result, settles the installed package it stands for (see
// port_standing.h; installed is nullptr when nothing can be known as
// installed) and hands it to results, in the index's order.
//
// A result is handed on as soon as its installed package is known. A search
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
// then. entries counts every line where count_every_line is set, or where
// the search looks at every line anyway.
// The descriptor stays open for the caller to close.
search_outcome search_index(int index_fd, const search_options& options,
                            const search_criteria& criteria, const installed_packages* installed,
                            result_consumer& results, bool count_every_line);

// The most bytes of index lines held back at once: enough for thousands of
// results waiting on one long run of flavours, small beside the index.
constexpr std::size_t most_held_bytes = std::size_t{4} << 20;

// The origin of an entry (its directory past the ports tree), empty for a
// line without one.
std::string_view origin_of(const port_entry& entry);
