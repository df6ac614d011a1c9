// A dependency graph's terms, and its structure as the algorithms over it
// need it: which ports need which, grouped by the port that needs, and the
// strongly connected components (ports that need each other, directly or
// not) of what an index's lists hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What a port needs another for: to build it, or to run it (what installing
// its binary package pulls in).
enum class dependency_kind : unsigned char { build, run };

// One listed dependency: `from` needs `to`, both numbers of nodes below the
// graph's node count.
struct dependency_edge {
    std::uint32_t from; // the port that needs
    std::uint32_t to;   // the port it needs
    dependency_kind kind;
    friend bool operator==(const dependency_edge&, const dependency_edge&) = default;
};

// The out-edges of every node, as positions in an edge list: node v's are
// `edge_at[first[v]]` up to `edge_at[first[v + 1]]`.
struct out_edges {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> edge_at;
};

// The out-edges of the graph that `chosen` (positions in `edges`) forms.
out_edges group_by_source(std::size_t node_count, std::span<const dependency_edge> edges,
                          std::span<const std::uint32_t> chosen);

// Each node's strongly connected component. Components are numbered as
// Tarjan's algorithm completes them, so an edge between two components
// always leads to the lower number: counting up walks them targets first.
// Iterative: a chain of ten thousand nodes needs no ten thousand frames.
struct components {
    std::vector<std::uint32_t> of_node;
    std::uint32_t count = 0;
};
components strongly_connected(std::size_t node_count, std::span<const dependency_edge> edges,
                              const out_edges& graph);

// The nodes of each component, grouped by component, each group in node
// order: component c's are `members[start[c]]` up to `members[start[c + 1]]`.
struct component_members {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> members;
};
component_members members_by_component(const components& parts);
