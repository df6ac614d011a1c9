// --graph's DOT text.
#pragma once

#include "dependencies/dependency_graph.h"
#include "dependencies/dependency_search.h"
#include "installed/port_standing.h"
#include "platform/checked_output.h"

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
