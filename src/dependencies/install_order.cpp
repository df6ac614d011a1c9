/*
 * Orders ports for installation by folding ports that need each other into strongly connected
 * groups, then placing whole groups in topological order. Edges are grouped by source for the
 * component search. Then, for each group, it counts the needs that point outside the group and
 * builds a compact reverse list of the groups that need it. A min-heap keyed on each group's
 * lowest port picks the next ready group. A group that holds an edge of its own is reported in
 * cycle_breaks just before its members are placed.
 */
#include "dependencies/install_order.h"

#include <functional>
#include <numeric>
#include <queue>
#include <utility>

install_order order_for_install(std::size_t count, std::span<const dependency_edge> edges) {
    std::vector<std::uint32_t> every_edge(edges.size());
    std::iota(every_edge.begin(), every_edge.end(), 0U);
    const components groups =
        strongly_connected(count, edges, group_by_source(count, edges, every_edge));

    // Each group's ports by number, whether they need each other, how many
    // needs outside the group wait, and the groups that need it.
    const auto [member_start, members] = members_by_component(groups);
    std::vector<bool> cyclic(groups.count, false);
    std::vector<std::uint32_t> waiting(groups.count, 0);
    // Counts go in at to + 1 so that the running sum gives each group's start; e.g. edges into
    // group 0 twice and group 2 once give [0,2,0,1], which sums to [0,2,2,3], so group 0's needers
    // sit at 0..2 and group 2's at 2..3.
    std::vector<std::uint32_t> needed_by_start(groups.count + 1, 0);
    for (const dependency_edge& edge : edges) {
        const std::uint32_t from = groups.of_node[edge.from];
        const std::uint32_t to = groups.of_node[edge.to];
        if (from == to) {
            // Inside a group of two or more, or a port that needs itself.
            cyclic[from] = true;
        } else {
            ++waiting[from];
            ++needed_by_start[to + 1];
        }
    }
    std::partial_sum(needed_by_start.begin(), needed_by_start.end(), needed_by_start.begin());
    std::vector<std::uint32_t> needed_by(needed_by_start.back());
    // The next free slot of each group's span in needed_by, which starts at that group's first
    // slot.
    std::vector<std::uint32_t> fill(needed_by_start.begin(), needed_by_start.end() - 1);
    for (const dependency_edge& edge : edges) {
        const std::uint32_t from = groups.of_node[edge.from];
        const std::uint32_t to = groups.of_node[edge.to];
        if (from != to) {
            needed_by[fill[to]++] = from;
        }
    }

    install_order order;
    order.ports.reserve(count);
    // Ready groups by their lowest port number, which is their first member.
    using ready_group = std::pair<std::uint32_t, std::uint32_t>;
    // With std::greater this is a min-heap, so the ready group with the lowest first port comes
    // out first; distinct groups share no port, so the second field never decides.
    std::priority_queue<ready_group, std::vector<ready_group>, std::greater<>> ready;
    for (std::uint32_t group = 0; group < groups.count; ++group) {
        if (waiting[group] == 0) {
            ready.emplace(members[member_start[group]], group);
        }
    }
    while (!ready.empty()) {
        const std::uint32_t group = ready.top().second;
        ready.pop();
        if (cyclic[group]) {
            // The lowest port is recorded before the group's members are appended, matching the
            // order the header describes.
            order.cycle_breaks.push_back(members[member_start[group]]);
        }
        for (std::uint32_t at = member_start[group]; at < member_start[group + 1]; ++at) {
            order.ports.push_back(members[at]);
        }
        for (std::uint32_t at = needed_by_start[group]; at < needed_by_start[group + 1]; ++at) {
            const std::uint32_t other = needed_by[at];
            // waiting counts edges, not distinct groups, and needed_by holds one entry per edge,
            // so two edges to the same group are matched by two decrements.
            if (--waiting[other] == 0) {
                ready.emplace(members[member_start[other]], other);
            }
        }
    }
    return order;
}
