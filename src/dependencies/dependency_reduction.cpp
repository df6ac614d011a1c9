#include "dependencies/dependency_reduction.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <tuple>
#include <vector>

#include "dependencies/dependency_graph.h"

namespace {

// Marks in `implied` each edge of `chosen` that joins two components of the
// graph `chosen` forms and that a path of two or more edges between
// components already joins. Components are walked targets first, each
// keeping the set of components it reaches as a row of bits: a component's
// successors' rows, ORed, are what it reaches by two edges or more, and an
// edge into one of those is implied.
void mark_implied(std::size_t node_count, std::span<const dependency_edge> edges,
                  std::span<const std::uint32_t> chosen, std::vector<bool>& implied) {
    const out_edges graph = group_by_source(node_count, edges, chosen);
    const components parts = strongly_connected(node_count, edges, graph);
    constexpr std::size_t word_bits = 64;
    const std::size_t words = (parts.count + word_bits - 1) / word_bits;
    std::vector<std::uint64_t> reaches(parts.count * words, 0);
    const auto has = [](const std::uint64_t* row, std::uint32_t c) {
        return ((row[c / word_bits] >> (c % word_bits)) & 1U) != 0;
    };
    const auto set = [](std::uint64_t* row, std::uint32_t c) {
        row[c / word_bits] |= std::uint64_t{1} << (c % word_bits);
    };
    // The members of each component, grouped by component.
    const auto [member_start, members] = members_by_component(parts);
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> successor_of(parts.count, none); // last component it was seen from
    std::vector<std::uint32_t> successors;
    for (std::uint32_t c = 0; c < parts.count; ++c) {
        std::uint64_t* row = reaches.data() + std::size_t{c} * words;
        const std::span<const std::uint32_t> own(members.data() + member_start[c],
                                                 member_start[c + 1] - member_start[c]);
        successors.clear();
        for (const std::uint32_t v : own) {
            for (std::uint32_t i = graph.first[v]; i < graph.first[v + 1]; ++i) {
                const std::uint32_t d = parts.of_node[edges[graph.edge_at[i]].to];
                if (d != c && successor_of[d] != c) {
                    successor_of[d] = c;
                    successors.push_back(d);
                }
            }
        }
        for (const std::uint32_t d : successors) {
            const std::uint64_t* from = reaches.data() + std::size_t{d} * words;
            for (std::size_t w = 0; w < words; ++w) {
                row[w] |= from[w];
            }
        }
        for (const std::uint32_t v : own) {
            for (std::uint32_t i = graph.first[v]; i < graph.first[v + 1]; ++i) {
                const std::uint32_t e = graph.edge_at[i];
                const std::uint32_t d = parts.of_node[edges[e].to];
                if (d != c && has(row, d)) {
                    implied[e] = true;
                }
            }
        }
        for (const std::uint32_t d : successors) {
            set(row, d);
        }
    }
}

// The positions of the edges worth looking at: no self edge, no edge naming
// a node past the graph, and of repeated edges the first only.
std::vector<std::uint32_t> distinct_edges(std::size_t node_count,
                                          std::span<const dependency_edge> edges) {
    std::vector<std::uint32_t> positions;
    positions.reserve(edges.size());
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        const dependency_edge& edge = edges[e];
        if (edge.from != edge.to && edge.from < node_count && edge.to < node_count) {
            positions.push_back(e);
        }
    }
    const auto key = [&](std::uint32_t e) {
        return std::tuple(edges[e].from, edges[e].to, edges[e].kind, e);
    };
    std::vector<std::uint32_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::vector<bool> repeat(edges.size(), false);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const dependency_edge& before = edges[sorted[i - 1]];
        const dependency_edge& edge = edges[sorted[i]];
        if (before.from == edge.from && before.to == edge.to && before.kind == edge.kind) {
            repeat[sorted[i]] = true;
        }
    }
    std::erase_if(positions, [&](std::uint32_t e) { return repeat[e]; });
    return positions;
}

} // namespace

std::vector<dependency_edge> reduce_dependency_edges(std::size_t node_count,
                                                     std::span<const dependency_edge> edges) {
    const std::vector<std::uint32_t> distinct = distinct_edges(node_count, edges);
    std::vector<std::uint32_t> run_edges;
    for (const std::uint32_t e : distinct) {
        if (edges[e].kind == dependency_kind::run) {
            run_edges.push_back(e);
        }
    }
    // Run edges against run paths; build edges against paths of both kinds.
    std::vector<bool> implied_by_run(edges.size(), false);
    mark_implied(node_count, edges, run_edges, implied_by_run);
    std::vector<bool> implied_by_any(edges.size(), false);
    mark_implied(node_count, edges, distinct, implied_by_any);
    std::vector<dependency_edge> kept;
    for (const std::uint32_t e : distinct) {
        const bool implied =
            edges[e].kind == dependency_kind::run ? implied_by_run[e] : implied_by_any[e];
        if (!implied) {
            kept.push_back(edges[e]);
        }
    }
    return kept;
}
