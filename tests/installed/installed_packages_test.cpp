#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "installed/installed_packages.h"

namespace {

// Thousands of rows as a real database might hold them, and some no real one
// would: names of one to three bytes, many names and origins sharing their
// last bytes, flavours and trailing slashes, rows sharing a name, rows
// without an origin. Every lookup must agree with a plain map of the same
// rows, present or absent.
TEST(installed_packages, every_lookup_agrees_with_a_plain_map) {
    installed_packages table;
    std::map<std::string, std::size_t> first_of_name;
    std::map<std::string, std::vector<std::size_t>> rows_at_origin;
    std::vector<std::string> names;
    const auto add = [&](const std::string& name, std::optional<std::string> origin) {
        const std::size_t row = names.size();
        table.add(name, origin, "1.0");
        names.push_back(name);
        first_of_name.emplace(name, row);
        if (origin) {
            rows_at_origin[std::string(origin_key(*origin))].push_back(row);
        }
    };
    for (int n = 0; n < 5000; ++n) {
        const std::string number = std::to_string(n);
        const std::string origin = (n % 3 == 0 ? "devel/py-" : "misc/p") + std::to_string(n / 2);
        if (n % 7 == 0) {
            add(number, std::nullopt);
        } else if (n % 5 == 0) {
            std::string name = "py3";
            name += number;
            std::string flavoured = origin;
            flavoured += "@";
            flavoured += name;
            add(name + "-lib", flavoured);
        } else {
            add("port-" + number, n % 11 == 0 ? origin + "/" : origin);
        }
    }
    add("", std::string());
    add("a", "x/y");
    add("a", "x/z");
    add("port-1", "misc/elsewhere");

    ASSERT_EQ(table.all().size(), names.size());
    for (const auto& [name, row] : first_of_name) {
        EXPECT_EQ(table.find_name(name), &table.all()[row]) << name;
    }
    for (const std::string absent : {"b", "ab", "port-5000", "py3-lib", "port-"}) {
        EXPECT_EQ(table.find_name(absent), nullptr) << absent;
    }
    EXPECT_EQ(table.origin_count(), rows_at_origin.size());
    for (const auto& [origin, rows] : rows_at_origin) {
        const auto found = table.at_origin(origin.empty() ? origin : origin + "/");
        ASSERT_EQ(found.size(), rows.size()) << origin;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(found[i], &table.all()[rows[i]]) << origin;
        }
        EXPECT_TRUE(table.origin_number(origin + "@flavour")) << origin;
        EXPECT_TRUE(table.may_hold_origin(origin)) << origin;
        if (!origin.empty()) {
            EXPECT_TRUE(table.may_hold_origin_ending(origin)) << origin;
            EXPECT_TRUE(table.may_hold_origin_ending("/usr/ports/" + origin)) << origin;
        }
    }
    for (const std::string absent : {"x", "x/", "misc/p2500", "devel/py-", "y/x"}) {
        EXPECT_TRUE(table.at_origin(absent).empty()) << absent;
        EXPECT_FALSE(table.origin_number(absent)) << absent;
    }
}

// A table from a database without origins is found by name alone.
TEST(installed_packages, a_table_without_origins_has_none) {
    installed_packages without_origins(false);
    without_origins.add("tool", "a/b", "1.0");
    EXPECT_TRUE(without_origins.at_origin("a/b").empty());
    EXPECT_EQ(without_origins.find_name("tool")->origin, std::nullopt);
}

} // namespace
