// An order to install ports in: each after the ports it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dependencies/dependency_graph.h"

struct install_order {
    // Every port, by its number, each after those it needs; where that
    // leaves a choice, the lower number first.
    std::vector<std::uint32_t> ports;
    // Where ports need each other (a cycle, or a port that needs itself),
    // no order puts each after all it needs: the lowest-numbered port of
    // each such group, which goes first with the rest of its group after it
    // by number. In the order placed.
    std::vector<std::uint32_t> cycle_breaks;
};

// The order for count ports, numbered from 0, where each edge says that
// its from port needs its to port (the kind doesn't matter here). Edges
// that name a port past count are an error of the caller's. The groups of
// ports that need each other (strongly connected components) are ordered
// as single ports are, a group ready once everything it needs outside it
// is placed, ready groups by their lowest number. Time and memory linear
// in the ports and edges, cycles or not.
install_order order_for_install(std::size_t count, std::span<const dependency_edge> edges);
