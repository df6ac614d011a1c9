#include "install_order.h"

#include <functional>
#include <queue>

install_order order_for_install(std::size_t count, std::span<const dependency_edge> edges) {
    // For each port the ports that need it, and how many it needs that
    // aren't placed yet.
    std::vector<std::uint32_t> needed_by_start(count + 1, 0);
    std::vector<std::uint32_t> waiting(count, 0);
    for (const dependency_edge& edge : edges) {
        ++needed_by_start[edge.to + 1];
        ++waiting[edge.from];
    }
    for (std::size_t i = 0; i < count; ++i) {
        needed_by_start[i + 1] += needed_by_start[i];
    }
    std::vector<std::uint32_t> needed_by(edges.size());
    std::vector<std::uint32_t> fill(needed_by_start.begin(), needed_by_start.end() - 1);
    // What each port needs, to walk a cycle.
    std::vector<std::uint32_t> needs_start(count + 1, 0);
    for (const dependency_edge& edge : edges) {
        needed_by[fill[edge.to]++] = edge.from;
        ++needs_start[edge.from + 1];
    }
    for (std::size_t i = 0; i < count; ++i) {
        needs_start[i + 1] += needs_start[i];
    }
    std::vector<std::uint32_t> needs(edges.size());
    std::vector<std::uint32_t> needs_fill(needs_start.begin(), needs_start.end() - 1);
    for (const dependency_edge& edge : edges) {
        needs[needs_fill[edge.from]++] = edge.to;
    }

    install_order order;
    order.ports.reserve(count);
    std::vector<bool> placed(count, false);
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
    for (std::uint32_t port = 0; port < count; ++port) {
        if (waiting[port] == 0) {
            ready.push(port);
        }
    }
    const auto place = [&](std::uint32_t port) {
        placed[port] = true;
        order.ports.push_back(port);
        for (std::uint32_t at = needed_by_start[port]; at < needed_by_start[port + 1]; ++at) {
            const std::uint32_t other = needed_by[at];
            if (!placed[other] && --waiting[other] == 0) {
                ready.push(other);
            }
        }
    };
    std::uint32_t lowest_unplaced = 0;
    std::vector<std::uint32_t> seen_at(count, 0); // the walk that last met a port, plus one
    std::uint32_t walk = 0;
    while (order.ports.size() < count) {
        if (!ready.empty()) {
            const std::uint32_t port = ready.top();
            ready.pop();
            if (!placed[port]) {
                place(port);
            }
            continue;
        }
        // Every port left waits on another: following what is unplaced
        // from any of them comes round to a port twice, which is in a cycle.
        while (placed[lowest_unplaced]) {
            ++lowest_unplaced;
        }
        ++walk;
        std::uint32_t port = lowest_unplaced;
        while (seen_at[port] != walk) {
            seen_at[port] = walk;
            for (std::uint32_t at = needs_start[port]; at < needs_start[port + 1]; ++at) {
                if (!placed[needs[at]]) {
                    port = needs[at];
                    break;
                }
            }
        }
        order.cycle_breaks.push_back(port);
        place(port);
    }
    return order;
}
