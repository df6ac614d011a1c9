/*
 * Turns a chosen subset of dependency edges into per-node out-edge ranges, finds strongly
 * connected components with an iterative Tarjan walk over those ranges, and groups nodes by
 * component. The calls run in that order: strongly_connected reads the out_edges that
 * group_by_source built, and members_by_component reads its components. Both grouping steps use
 * the same counting sort: count into slot c + 1, prefix-sum, then place with a cursor per group.
 */
#include "dependencies/dependency_graph.h"

#include <algorithm>
#include <limits>
#include <numeric>

// The out-edges of the graph that `chosen` (positions in `edges`) forms.
out_edges group_by_source(std::size_t node_count, std::span<const dependency_edge> edges,
                          std::span<const std::uint32_t> chosen) {
    out_edges graph;
    graph.first.assign(node_count + 1, 0);
    for (const std::uint32_t e : chosen) {
        // Counting into from + 1 makes the prefix sum leave each node's start in first[from]:
        // edges from nodes 0, 2, 0 out of 3 nodes count [0,2,0,1], which sums to [0,2,2,3].
        ++graph.first[edges[e].from + 1];
    }
    std::partial_sum(graph.first.begin(), graph.first.end(), graph.first.begin());
    graph.edge_at.resize(chosen.size());
    // One write cursor per node, starting at its range; edges keep their order in chosen within
    // each node's range.
    std::vector<std::uint32_t> next(graph.first.begin(), graph.first.end() - 1);
    for (const std::uint32_t e : chosen) {
        graph.edge_at[next[edges[e].from]++] = e;
    }
    return graph;
}

components strongly_connected(std::size_t node_count, std::span<const dependency_edge> edges,
                              const out_edges& graph) {
    // The largest value marks "not reached yet", so node numbers and visit order must stay below
    // it.
    constexpr std::uint32_t unvisited = std::numeric_limits<std::uint32_t>::max();
    struct frame {
        std::uint32_t node;
        std::uint32_t next_edge; // position in graph.edge_at
    };
    components result;
    result.of_node.assign(node_count, unvisited);
    std::vector<std::uint32_t> order(node_count, unvisited); // when first reached
    std::vector<std::uint32_t> low(node_count, 0);
    std::vector<bool> on_stack(node_count, false);
    std::vector<std::uint32_t> stack;
    std::vector<frame> frames;
    std::uint32_t reached = 0;
    const auto enter = [&](std::uint32_t v) {
        order[v] = low[v] = reached++;
        stack.push_back(v);
        on_stack[v] = true;
        frames.push_back({v, graph.first[v]});
    };
    for (std::uint32_t root = 0; root < node_count; ++root) {
        if (order[root] != unvisited) {
            continue;
        }
        enter(root);
        while (!frames.empty()) {
            const std::uint32_t v = frames.back().node;
            // The edge cursor is advanced before entering w, so when w's frame is popped this node
            // resumes at its next edge.
            if (frames.back().next_edge < graph.first[v + 1]) {
                const std::uint32_t w = edges[graph.edge_at[frames.back().next_edge++]].to;
                if (order[w] == unvisited) {
                    enter(w);
                } else if (on_stack[w]) {
                    // A target still on the stack belongs to a component not yet closed, so its
                    // visit number can lower this node's low link.
                    low[v] = std::min(low[v], order[w]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) {
                const std::uint32_t parent = frames.back().node;
                // A finished child's low link passes up to its parent, the recursive step done
                // without recursion.
                low[parent] = std::min(low[parent], low[v]);
            }
            // v reached nothing earlier on the stack, so v and everything pushed after it form one
            // component, numbered as it closes.
            if (low[v] == order[v]) {
                std::uint32_t w = 0;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    result.of_node[w] = result.count;
                } while (w != v);
                ++result.count;
            }
        }
    }
    return result;
}

component_members members_by_component(const components& parts) {
    component_members grouped;
    grouped.start.assign(parts.count + 1, 0);
    for (const std::uint32_t c : parts.of_node) {
        ++grouped.start[c + 1];
    }
    std::partial_sum(grouped.start.begin(), grouped.start.end(), grouped.start.begin());
    grouped.members.resize(parts.of_node.size());
    std::vector<std::uint32_t> next(grouped.start.begin(), grouped.start.end() - 1);
    // Nodes are visited in increasing order, so each component's members come out sorted.
    for (std::uint32_t v = 0; v < parts.of_node.size(); ++v) {
        grouped.members[next[parts.of_node[v]]++] = v;
    }
    return grouped;
}
