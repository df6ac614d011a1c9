// --depends, --run-depends and --graph as a run answers them: the found
// ports' dependencies found in one pass, then handed on as results in an
// order to install them in, or as the graph worth drawing.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "dependencies/dependency_graph.h"
#include "dependencies/dependency_search.h"
#include "index/index_scan.h"
#include "index/searched_fields.h"
#include "installed/port_standing.h"
#include "matching/search_options.h"

// What the dependency modes hand their answer to.
class dependency_consumer : public result_consumer {
public:
    // --graph: the found ports and what they need (findings), the edges
    // worth drawing, and marks, which has seen the whole index. false once
    // a write failed.
    virtual bool graph(const dependency_findings& findings, std::span<const dependency_edge> edges,
                       const installed_for_entries& marks) = 0;
};

// Answers --depends, --run-depends or --graph from the index at index_fd
// (installed is nullptr when nothing can be known as installed): for
// --depends each port the found ports' lists name, in install order, is
// handed to take as a result with one match; for --graph the ports and the
// edges no other path implies. Self-listed ports, names the index lacks and
// broken cycles are said on standard error. Absent after a message when
// the graph would have more than the most ports drawn.
std::optional<search_outcome> show_dependencies(int index_fd, const installed_packages* installed,
                                                const search_options& options,
                                                const search_criteria& criteria,
                                                dependency_consumer& consumer);

// The entry of a port's line, split into entry, with what stands of its
// installed package as marks (which has seen the whole index) settles it;
// entry's installed_version is set from it.
port_standing_of_entry settle_port(port_entry& entry, std::string_view line,
                                   const installed_for_entries& marks);
