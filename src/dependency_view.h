// --depends: what the found ports need, printed as ordinary results in an
// order to install them in.
#pragma once

#include "checked_output.h"
#include "dependency_search.h"
#include "index_scan.h"
#include "install_order.h"
#include "port_standing.h"
#include "search_options.h"

// Prints each port the found ports' lists name, in the order given, marked
// with the installed package it stands for (marks has seen the whole
// index), as the options' result form prints it; the installed filters
// leave out what they leave out of any search. Counts each port printed
// as a result with one match. Stops at the first failed write.
void print_dependencies(const dependency_findings& findings, const install_order& order,
                        const installed_for_entries& marks, const search_options& options,
                        scan_counters& counters, checked_output& out);

// --graph: the found ports and what they need as a graphviz DOT graph. One
// node a port, labelled with its name-version and origin: installed and up
// to date filled green, installed and older than the index filled orange,
// not installed dashed, and the found ports with a double border; a legend
// says so. One edge a dependency, from the port that needs to the port it
// needs, as edges gives them (the caller leaves out those other paths
// imply): run dependencies solid, build dependencies dashed.
void print_dependency_graph(const dependency_findings& findings,
                            std::span<const dependency_edge> edges,
                            const installed_for_entries& marks, checked_output& out);
