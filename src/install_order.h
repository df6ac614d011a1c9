// An order to install ports in: each after the ports it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dependency_reduction.h"

struct install_order {
    // Every port, by its number, each after those it needs; where that
    // leaves a choice, the lower number first.
    std::vector<std::uint32_t> ports;
    // The ports that had to go before some port they need, because the
    // needs go round in a cycle: one for each cycle the order broke, in the
    // order placed.
    std::vector<std::uint32_t> cycle_breaks;
};

// The order for count ports, numbered from 0, where each edge says that
// its from port needs its to port (the kind doesn't matter here). Edges
// that name a port past count are an error of the caller's. Without
// cycles every port comes after all it needs. When every port left needs
// another one left, their needs go round: following them from the
// lowest-numbered port left comes back to a port, which is placed next, in
// the cycle. Time in the ports and edges, and in the walks' length.
install_order order_for_install(std::size_t count, std::span<const dependency_edge> edges);
