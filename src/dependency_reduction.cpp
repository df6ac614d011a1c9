/*
 * Hands back a copy of the edges in their order, with none removed.
 */
#include "dependency_reduction.h"

std::vector<dependency_edge> reduce_dependency_edges(std::size_t /*node_count*/,
                                                     std::span<const dependency_edge> edges) {
    return {edges.begin(), edges.end()};
}
