// The order to install ports in: each after what it needs, the lower number
// first where that leaves a choice, and cycles broken at a port in them.
#include <vector>

#include <gtest/gtest.h>

#include "dependencies/install_order.h"

namespace {

constexpr auto run = dependency_kind::run;
constexpr auto build = dependency_kind::build;

struct order_case {
    const char* label;
    std::size_t count;
    std::vector<dependency_edge> edges;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> cycle_breaks;
    friend void PrintTo(const order_case& c, std::ostream* os) { *os << c.label; }
};

class install_order_test : public testing::TestWithParam<order_case> {};

TEST_P(install_order_test, places_each_port_after_what_it_needs) {
    const order_case& c = GetParam();
    const install_order got = order_for_install(c.count, c.edges);
    EXPECT_EQ(got.ports, c.order);
    EXPECT_EQ(got.cycle_breaks, c.cycle_breaks);
}

INSTANTIATE_TEST_SUITE_P(
    graphs, install_order_test,
    testing::Values(
        order_case{"nothing", 0, {}, {}, {}},
        order_case{"no_needs_keep_their_numbers", 3, {}, {0, 1, 2}, {}},
        order_case{"a_chain_backwards", 3, {{0, 1, run}, {1, 2, build}}, {2, 1, 0}, {}},
        // 0 needs 1 and 2, which both need 3; 3 is free first, then the
        // lower of the two.
        order_case{"a_diamond",
                   4,
                   {{0, 1, run}, {0, 2, run}, {1, 3, run}, {2, 3, build}},
                   {3, 1, 2, 0},
                   {}},
        order_case{"a_free_port_waits_for_no_one", 3, {{0, 2, run}}, {1, 2, 0}, {}},
        order_case{"repeated_edges", 2, {{0, 1, run}, {0, 1, build}}, {1, 0}, {}},
        // 0 needs 1, 1 needs 2, 2 needs 1: 1 and 2 go first, as a group.
        order_case{
            "a_cycle_behind_a_port", 3, {{0, 1, run}, {1, 2, run}, {2, 1, run}}, {1, 2, 0}, {1}},
        order_case{"a_port_needing_itself", 2, {{1, 1, run}, {0, 1, run}}, {1, 0}, {1}},
        order_case{"two_cycles",
                   4,
                   {{0, 1, run}, {1, 0, run}, {2, 3, run}, {3, 2, run}},
                   {0, 1, 2, 3},
                   {0, 2}}));

// A long chain and a long cycle end in time linear in their size, without
// deep recursion.
TEST(install_order, long_chains_and_cycles) {
    constexpr std::uint32_t count = 100000;
    std::vector<dependency_edge> chain;
    for (std::uint32_t port = 0; port + 1 < count; ++port) {
        chain.push_back({port, port + 1, run});
    }
    const install_order ordered = order_for_install(count, chain);
    ASSERT_EQ(ordered.ports.size(), count);
    EXPECT_EQ(ordered.ports.front(), count - 1);
    EXPECT_EQ(ordered.ports.back(), 0U);
    chain.push_back({count - 1, 0, run});
    const install_order broken = order_for_install(count, chain);
    EXPECT_EQ(broken.ports.size(), count);
    EXPECT_EQ(broken.cycle_breaks, std::vector<std::uint32_t>{0});

    // A long chain whose last port needs many small cycles: each cycle is
    // met once, not walked to again from the chain's start.
    std::vector<dependency_edge> cycles;
    constexpr std::uint32_t chain_ports = 50000;
    constexpr std::uint32_t pairs = 25000;
    for (std::uint32_t port = 0; port + 1 < chain_ports; ++port) {
        cycles.push_back({port, port + 1, run});
    }
    for (std::uint32_t pair = 0; pair < pairs; ++pair) {
        const std::uint32_t first = chain_ports + 2 * pair;
        cycles.push_back({chain_ports - 1, first, run});
        cycles.push_back({first, first + 1, run});
        cycles.push_back({first + 1, first, run});
    }
    const install_order many = order_for_install(chain_ports + 2 * pairs, cycles);
    ASSERT_EQ(many.ports.size(), chain_ports + 2 * pairs);
    EXPECT_EQ(many.cycle_breaks.size(), pairs);
    EXPECT_EQ(many.ports.back(), 0U);
}

} // namespace
