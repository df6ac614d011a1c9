// Placeholder until the reduction lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class dependency_kind : unsigned char { build, run };

struct dependency_edge {
    std::uint32_t from; // the port that needs
    std::uint32_t to;   // the port it needs
    dependency_kind kind;
};

std::vector<dependency_edge> reduce_dependency_edges(std::size_t node_count,
                                                     std::span<const dependency_edge> edges);
