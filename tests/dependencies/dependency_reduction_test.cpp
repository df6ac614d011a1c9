#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dependencies/dependency_reduction.h"

namespace {

// A graph written as text: nodes are the letters a to z, "x>y" is a run edge
// and "x=>y" a build edge, separated by spaces.
std::vector<dependency_edge> edges_of(std::string_view text) {
    std::vector<dependency_edge> edges;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const bool build = text[at + 1] == '=';
        const std::size_t to = at + (build ? 3 : 2);
        edges.push_back({static_cast<std::uint32_t>(text[at] - 'a'),
                         static_cast<std::uint32_t>(text[to] - 'a'),
                         build ? dependency_kind::build : dependency_kind::run});
        at = to + 1;
    }
    return edges;
}

std::string text_of(const std::vector<dependency_edge>& edges) {
    std::string text;
    for (const dependency_edge& edge : edges) {
        if (!text.empty()) {
            text += ' ';
        }
        text += static_cast<char>('a' + edge.from);
        text += edge.kind == dependency_kind::build ? "=>" : ">";
        text += static_cast<char>('a' + edge.to);
    }
    return text;
}

struct reduction_case {
    std::string_view name;
    std::string_view edges;
    std::string_view kept; // in the order given
    friend void PrintTo(const reduction_case& c, std::ostream* os) {
        *os << c.name << ": " << c.edges << " keeps " << c.kept;
    }
};

class reduction_table_test : public testing::TestWithParam<reduction_case> {};

TEST_P(reduction_table_test, keeps_the_edges_no_other_path_implies) {
    const reduction_case& c = GetParam();
    const std::vector<dependency_edge> edges = edges_of(c.edges);
    EXPECT_EQ(text_of(reduce_dependency_edges(26, edges)), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    small_graphs, reduction_table_test,
    testing::Values(
        reduction_case{"empty", "", ""}, reduction_case{"one_edge", "a>b", "a>b"},
        reduction_case{"closed_run_chain", "a>b b>c a>c", "a>b b>c"},
        reduction_case{"closed_build_chain", "a=>b b=>c a=>c", "a=>b b=>c"},
        reduction_case{"longer_closed_chain", "a>d a>c c>d a>b b>c b>d", "c>d a>b b>c"},
        reduction_case{"closed_diamond", "a>b a>c b>d c>d a>d", "a>b a>c b>d c>d"},
        // A build path says nothing of what a binary package pulls in.
        reduction_case{"run_edge_beside_a_build_path", "a=>b b=>c a>c", "a=>b b=>c a>c"},
        reduction_case{"run_edge_beside_a_mixed_path", "a>b b=>c a>c", "a>b b=>c a>c"},
        reduction_case{"build_edge_beside_a_run_path", "a>b b>c a=>c", "a>b b>c"},
        reduction_case{"build_edge_beside_a_mixed_path", "a=>b b>c a=>c", "a=>b b>c"},
        // The run edge a>b is no path of two edges: the build edge stays.
        reduction_case{"both_kinds_of_one_edge", "a=>b a>b", "a=>b a>b"},
        // b=>e goes by b>d>e; a>d stays, its only other path being a=>b>d.
        reduction_case{"mixed_kinds", "a=>b b>d a>d a=>d b=>e d>e a=>e a>e", "a=>b b>d a>d d>e"},
        reduction_case{"two_cycle", "a>b b>a", "a>b b>a"},
        reduction_case{"two_cycle_closed_from_outside", "c>a a>b b>a c>b", "c>a a>b b>a c>b"},
        // Inside the cycle everything stays; out of it, d is reached through
        // e, and c>e alone leaves the component for e.
        reduction_case{"three_cycle_with_chord_and_exit", "a>b b>c c>a a>c c>e e>d c>d b>d",
                       "a>b b>c c>a a>c c>e e>d"},
        reduction_case{"build_cycle_closed_by_run_edges", "a=>b b>a a=>c b>c c>d a=>d",
                       "a=>b b>a a=>c b>c c>d"},
        reduction_case{"self_edges", "a>a a=>a a>b b>b", "a>b"},
        reduction_case{"repeats_keep_the_first", "a>b a=>b a>b b>c a=>b a>c a>c", "a>b a=>b b>c"},
        reduction_case{"unconnected_pairs", "a>b c>d e=>f", "a>b c>d e=>f"}),
    [](const testing::TestParamInfo<reduction_case>& info) {
        return std::string(info.param.name);
    });

TEST(reduce_dependency_edges, drops_edges_naming_a_node_past_the_graph) {
    const std::vector<dependency_edge> edges = edges_of("a>b b>d d>c a=>c");
    EXPECT_EQ(text_of(reduce_dependency_edges(3, edges)), "a>b a=>c");
}

// A chain of ten thousand nodes, each also naming the one two ahead, and the
// same chain closed into a ring: a recursive search would go ten thousand
// calls deep.
TEST(reduce_dependency_edges, reduces_a_chain_of_ten_thousand_nodes) {
    constexpr std::uint32_t nodes = 10000;
    std::vector<dependency_edge> edges;
    std::vector<dependency_edge> chain;
    for (std::uint32_t v = 0; v + 1 < nodes; ++v) {
        edges.push_back({v, v + 1, dependency_kind::run});
        chain.push_back(edges.back());
        if (v + 2 < nodes) {
            edges.push_back({v, v + 2, dependency_kind::build});
        }
    }
    edges.push_back({0, nodes - 1, dependency_kind::run});
    EXPECT_EQ(reduce_dependency_edges(nodes, edges), chain);

    edges.push_back({nodes - 1, 0, dependency_kind::run});
    EXPECT_EQ(reduce_dependency_edges(nodes, edges), edges);
}

// A reachability table, one row of booleans a node, by a walk from each node
// over the edges the rule follows.
using reach_table = std::vector<std::vector<bool>>;

reach_table reachable(std::size_t nodes, const std::vector<dependency_edge>& edges, bool run_only) {
    reach_table reach(nodes, std::vector<bool>(nodes, false));
    for (std::size_t start = 0; start < nodes; ++start) {
        std::vector<std::size_t> todo{start};
        reach[start][start] = true;
        while (!todo.empty()) {
            const std::size_t v = todo.back();
            todo.pop_back();
            for (const dependency_edge& edge : edges) {
                if (edge.from == v && (!run_only || edge.kind == dependency_kind::run) &&
                    !reach[start][edge.to]) {
                    reach[start][edge.to] = true;
                    todo.push_back(edge.to);
                }
            }
        }
    }
    return reach;
}

// What the rules keep, found the slow way: two nodes share a component when
// each reaches the other; an edge between components is implied when another
// edge leaves its source's component for a third component from which its
// target is reached.
std::vector<dependency_edge> slow_reduction(std::size_t nodes,
                                            const std::vector<dependency_edge>& edges) {
    const reach_table by_run = reachable(nodes, edges, true);
    const reach_table by_any = reachable(nodes, edges, false);
    std::vector<dependency_edge> kept;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const dependency_edge& edge = edges[i];
        bool repeat = edge.from == edge.to;
        for (std::size_t j = 0; j < i; ++j) {
            repeat = repeat || edges[j] == edge;
        }
        if (repeat) {
            continue;
        }
        const bool run = edge.kind == dependency_kind::run;
        const reach_table& reach = run ? by_run : by_any;
        const auto together = [&](std::uint32_t x, std::uint32_t y) {
            return reach[x][y] && reach[y][x];
        };
        bool implied = false;
        if (!together(edge.from, edge.to)) {
            for (const dependency_edge& other : edges) {
                implied =
                    implied || ((!run || other.kind == dependency_kind::run) &&
                                together(other.from, edge.from) && !together(other.to, edge.from) &&
                                !together(other.to, edge.to) && reach[other.to][edge.to]);
            }
        }
        if (!implied) {
            kept.push_back(edge);
        }
    }
    return kept;
}

// The same numbers from every standard library: the engine's own output,
// not a distribution's.
struct graph_maker {
    std::uint64_t state;
    std::uint32_t below(std::uint32_t n) {
        state = state * 6364136223846793005U + 1442695040888963407U;
        return static_cast<std::uint32_t>((state >> 33) % n);
    }
};

std::vector<dependency_edge> random_graph(graph_maker& maker, std::uint32_t nodes, bool acyclic) {
    std::vector<dependency_edge> edges;
    const std::uint32_t count = maker.below(nodes * 4 + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t from = maker.below(nodes);
        std::uint32_t to = maker.below(nodes);
        if (acyclic && from > to) {
            std::swap(from, to);
        }
        edges.push_back(
            {from, to, maker.below(2) == 0 ? dependency_kind::run : dependency_kind::build});
    }
    return edges;
}

// Random graphs, acyclic and not, with self edges and repeats: the result is
// what the slow reduction keeps, and each rule reaches through the kept edges
// exactly what it reached through all of them.
TEST(reduce_dependency_edges, matches_the_slow_reduction_and_keeps_reachability) {
    graph_maker maker{20240917};
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t nodes = 1 + maker.below(30);
        const bool acyclic = round % 2 == 0;
        const std::vector<dependency_edge> edges = random_graph(maker, nodes, acyclic);
        const std::vector<dependency_edge> kept = reduce_dependency_edges(nodes, edges);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << nodes << " nodes");
        ASSERT_EQ(kept, slow_reduction(nodes, edges));
        ASSERT_EQ(reachable(nodes, kept, true), reachable(nodes, edges, true));
        ASSERT_EQ(reachable(nodes, kept, false), reachable(nodes, edges, false));
    }
}

// Three hundred ports each naming two hundred of the ports before them, as a
// flattened index does: a chain through all of them is the whole drawing.
TEST(reduce_dependency_edges, reduces_a_dense_flattened_graph_to_its_chain) {
    constexpr std::uint32_t nodes = 300;
    std::vector<dependency_edge> edges;
    for (std::uint32_t v = 1; v < nodes; ++v) {
        for (std::uint32_t back = 1; back <= 200 && back <= v; ++back) {
            edges.push_back(
                {v, v - back, back % 2 == 0 ? dependency_kind::build : dependency_kind::run});
        }
    }
    const std::vector<dependency_edge> kept = reduce_dependency_edges(nodes, edges);
    // Odd steps back are run edges: the run rule keeps v>v-1 only, and the
    // build rule drops every build edge, v-2 being reached through v-1.
    ASSERT_EQ(kept.size(), nodes - 1);
    for (const dependency_edge& edge : kept) {
        EXPECT_EQ(edge.from, edge.to + 1);
        EXPECT_EQ(edge.kind, dependency_kind::run);
    }
}

} // namespace
