// MOVED as a table: the chains its entries make (which move follows which,
// where a chain ends, what makes a loop), long chains, the file read into
// the table, and a chain printed as lines and as JSON, byte for byte.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "installed/installed_packages.h"
#include "moved/moved_table.h"
#include "output/json_output.h"
#include "output/result_output.h"
#include "platform/line_reader.h"

namespace {

// The table of these lines of MOVED, one entry each, in this order.
moved_table table_of(const std::vector<std::string>& lines) {
    std::vector<moved_port> entries;
    for (const std::string& line : lines) {
        const std::optional<moved_port> port = parse_moved_line(line);
        EXPECT_TRUE(port) << line;
        if (port) {
            entries.push_back(*port);
        }
    }
    return moved_table(entries);
}

// The places in the file of a chain's steps.
std::vector<std::size_t> places(const moved_table& table, const moved_chain& chain) {
    std::vector<std::size_t> at;
    for (const moved_port* step : chain.steps) {
        at.push_back(static_cast<std::size_t>(step - table.entries().data()));
    }
    return at;
}

struct chain_case {
    const char* label;
    std::vector<std::string> moved;
    std::string origin;             // where the chain starts, before every entry
    std::string stop_at;            // the chain stops at this origin (origin_key); none when empty
    std::vector<std::size_t> steps; // places of the entries it takes
    bool loops = false;
    friend void PrintTo(const chain_case& c, std::ostream* os) { *os << c.label; }
};

class moved_chain_test : public testing::TestWithParam<chain_case> {};

// The chain of an origin from before every entry: the entries it takes, in
// order, and whether it ended in a loop.
TEST_P(moved_chain_test, follows_the_later_moves) {
    const chain_case& c = GetParam();
    const moved_table table = table_of(c.moved);
    moved_chain_stop stop;
    if (!c.stop_at.empty()) {
        stop = [&c](std::string_view origin) { return origin_key(origin) == c.stop_at; };
    }
    const moved_chain chain = table.chain_of(c.origin, stop);
    EXPECT_EQ(places(table, chain), c.steps);
    EXPECT_EQ(chain.loops, c.loops);
}

INSTANTIATE_TEST_SUITE_P(
    chains, moved_chain_test,
    testing::Values(
        chain_case{"a_single_move", {"misc/foo|misc/bar|2010-01-01|Renamed"}, "misc/foo", "", {0}},
        chain_case{"a_chain_of_three",
                   {"misc/baz|misc/qux|2014-01-01|", "misc/foo|misc/bar|2010-01-01|",
                    "misc/bar|misc/baz|2012-05-01|"},
                   "misc/foo",
                   "",
                   {1, 2, 0}},
        chain_case{"a_removal_ends_the_chain",
                   {"misc/foo|misc/bar|2010-01-01|", "misc/bar||2014-01-01|Broken",
                    "misc/bar|misc/baz|2015-01-01|"},
                   "misc/foo",
                   "",
                   {0, 1}},
        chain_case{
            "moved_away_and_back_is_no_loop",
            {"misc/a|misc/b|2010-01-01|", "misc/b|misc/a|2012-01-01|", "misc/a|misc/c|2015-01-01|"},
            "misc/a",
            "",
            {0, 1, 2}},
        chain_case{"an_entry_dated_before_the_move_is_not_followed",
                   {"misc/foo|misc/bar|2012-01-01|", "misc/bar|misc/baz|2010-01-01|"},
                   "misc/foo",
                   "",
                   {0}},
        chain_case{"on_one_date_an_earlier_line_is_not_followed",
                   {"misc/bar|misc/baz|2012-01-01|", "misc/foo|misc/bar|2012-01-01|"},
                   "misc/foo",
                   "",
                   {1}},
        chain_case{"on_one_date_a_later_line_is",
                   {"misc/foo|misc/bar|2012-01-01|", "misc/bar|misc/baz|2012-01-01|"},
                   "misc/foo",
                   "",
                   {0, 1}},
        chain_case{"the_next_move_by_date_before_place",
                   {"misc/foo|misc/bar|2010-01-01|", "misc/bar|misc/late|2015-01-01|",
                    "misc/bar|misc/soon|2011-01-01|"},
                   "misc/foo",
                   "",
                   {0, 2}},
        chain_case{"the_first_move_of_all_by_date",
                   {"misc/foo|misc/late|2015-01-01|", "misc/foo|misc/soon|2011-01-01|"},
                   "misc/foo",
                   "",
                   {1}},
        chain_case{"an_empty_date_sorts_first",
                   {"misc/bar|misc/baz|2010-01-01|", "misc/foo|misc/bar||"},
                   "misc/foo",
                   "",
                   {1, 0}},
        chain_case{"nothing_follows_a_dated_move_undated",
                   {"misc/foo|misc/bar|2010-01-01|", "misc/bar|misc/baz||"},
                   "misc/foo",
                   "",
                   {0}},
        // A move undone the same day, then a real one: followed through.
        chain_case{"a_move_undone_the_same_day_then_a_real_one",
                   {"misc/foo|misc/bar|2010-01-01|", "misc/bar|misc/foo|2010-01-01|",
                    "misc/foo|misc/baz|2011-01-01|"},
                   "misc/foo",
                   "",
                   {0, 1, 2},
                   false},
        chain_case{"a_same_day_return_that_ends_there_is_a_loop",
                   {"misc/foo|misc/bar|2010-01-01|", "misc/bar|misc/foo|2010-01-01|"},
                   "misc/foo",
                   "",
                   {0, 1},
                   true},
        chain_case{"a_same_day_return_further_on_is_a_loop",
                   {"misc/a|misc/b|2009-01-01|", "misc/b|misc/c|2010-01-01|",
                    "misc/c|misc/d|2010-01-01|", "misc/d|misc/b|2010-01-01|"},
                   "misc/a",
                   "",
                   {0, 1, 2, 3},
                   true},
        chain_case{
            "a_return_on_a_later_date_is_none",
            {"misc/a|misc/b|2010-01-01|", "misc/b|misc/c|2010-01-01|", "misc/c|misc/b|2011-01-01|"},
            "misc/a",
            "",
            {0, 1, 2}},
        chain_case{"a_flavoured_origin_takes_its_ports_moves",
                   {"devel/py-foo|devel/py-bar|2020-01-01|"},
                   "devel/py-foo@py39",
                   "",
                   {0}},
        chain_case{
            "a_trailing_slash_is_left_out",
            {"devel/py-foo/|devel/py-bar/|2020-01-01|", "devel/py-bar|devel/py-baz|2021-01-01|"},
            "devel/py-foo//",
            "",
            {0, 1}},
        chain_case{"a_flavours_own_moves_not_from_the_port",
                   {"misc/old|devel/py-foo|2019-01-01|", "devel/py-foo@py38||2020-01-01|Gone",
                    "devel/py-foo|devel/py-bar|2021-01-01|"},
                   "misc/old",
                   "",
                   {0, 2}},
        chain_case{"a_flavours_own_moves_from_the_flavour",
                   {"devel/py-foo@py38||2020-01-01|Gone", "devel/py-foo|devel/py-bar|2021-01-01|"},
                   "devel/py-foo@py38",
                   "",
                   {0}},
        chain_case{"a_move_to_a_flavour_takes_its_own_moves",
                   {"misc/old|devel/py-foo@py38|2019-01-01|", "devel/py-foo@py38||2020-01-01|Gone",
                    "devel/py-foo|devel/py-bar|2021-01-01|"},
                   "misc/old",
                   "",
                   {0, 1}},
        chain_case{"a_flavour_folded_into_its_port_goes_on",
                   {"x11/foo@qt5|x11/foo|2019-01-02|Flavor removed", "x11/foo|x11/bar|2019-01-02|"},
                   "x11/foo@qt5",
                   "",
                   {0, 1}},
        chain_case{"stops_at_the_origin_asked_for",
                   {"misc/foo|misc/bar@x|2010-01-01|", "misc/bar|misc/baz|2012-05-01|"},
                   "misc/foo",
                   "misc/bar",
                   {0}},
        chain_case{
            "an_origin_without_moves", {"misc/foo|misc/bar|2010-01-01|"}, "misc/bar", "", {}},
        chain_case{"no_file", {}, "misc/foo", "", {}}),
    [](const testing::TestParamInfo<chain_case>& info) { return std::string(info.param.label); });

// A chain from an entry in the middle: that entry, then the later moves.
TEST(moved_chain, from_an_entry_takes_it_first) {
    const moved_table table = table_of({"misc/a|misc/b|2010-01-01|", "misc/b|misc/c|2011-01-01|",
                                        "misc/c|misc/d|2012-01-01|", "misc/b|misc/e|2009-01-01|"});
    EXPECT_EQ(places(table, table.chain_from(table.entries()[1])),
              (std::vector<std::size_t>{1, 2}));
    // b's move of 2009 comes before the move that led to b: not followed.
    EXPECT_EQ(places(table, table.chain_from(table.entries()[0])),
              (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(places(table, table.chain_from(table.entries()[3])), (std::vector<std::size_t>{3}));
}

// "c/pN" for N.
std::string port(std::size_t n) {
    return "c/p" + std::to_string(n);
}

// 10,000 moves that make one chain, p0 to p1 to ... p10000: on one date in
// the file's order, and on rising dates in reverse order; ending at the
// last, or with the last going back to p0 on the date it left, in a loop.
TEST(moved_chain, ten_thousand_steps_end_where_they_should) {
    constexpr std::size_t steps = 10000;
    for (const bool one_date : {true, false}) {
        for (const bool back_to_start : {false, true}) {
            std::vector<std::string> lines(steps);
            for (std::size_t i = 0; i < steps; ++i) {
                char date[16];
                std::snprintf(date, sizeof date, "2000-%05zu", one_date ? 0 : i);
                const std::string to = back_to_start && i + 1 == steps ? port(0) : port(i + 1);
                lines[one_date ? i : steps - 1 - i] = port(i) + "|" + to + "|" + date + "|";
            }
            if (back_to_start && !one_date) {
                continue; // on rising dates the return is on a later date: no loop
            }
            const moved_table table = table_of(lines);
            const moved_chain chain = table.chain_of(port(0));
            ASSERT_EQ(chain.steps.size(), steps) << one_date << back_to_start;
            EXPECT_EQ(chain.loops, back_to_start);
            EXPECT_EQ(*chain.steps.back()->new_origin, back_to_start ? port(0) : port(steps));
        }
    }
}

// On random files of a few origins (flavoured and dated alike), every
// chain from every entry: each step a later move of where the last went,
// never more steps than entries, a loop only where the last step returns
// to an origin left on its own date.
TEST(moved_chain, every_chain_keeps_the_rule_on_random_files) {
    std::mt19937 random(20240611); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    const std::vector<std::string> origins = {"a/a", "a/b", "a/b@x", "a/c", "a/d/", ""};
    const std::vector<std::string> dates = {"", "2010-01-01", "2011-01-01"};
    for (int file = 0; file < 300; ++file) {
        std::vector<std::string> lines;
        const std::size_t count = 1 + random() % 12;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& to = origins[random() % origins.size()];
            lines.push_back(origins[random() % (origins.size() - 1)] + "|" + to + "|" +
                            dates[random() % dates.size()] + "|");
        }
        const moved_table table = table_of(lines);
        for (const moved_port& first : table.entries()) {
            const moved_chain chain = table.chain_from(first);
            ASSERT_FALSE(chain.steps.empty());
            ASSERT_LE(chain.steps.size(), table.entries().size());
            EXPECT_EQ(chain.steps.front(), &first);
            for (std::size_t i = 1; i < chain.steps.size(); ++i) {
                const moved_port& before = *chain.steps[i - 1];
                const moved_port& step = *chain.steps[i];
                ASSERT_TRUE(before.new_origin);
                EXPECT_EQ(table.next_move(*before.new_origin, &before), &step);
                EXPECT_LE(before.date, step.date);
                EXPECT_TRUE(before.date < step.date || &before < &step);
            }
            const moved_port& last = *chain.steps.back();
            if (chain.loops) {
                ASSERT_TRUE(last.new_origin);
                const std::string_view to = origin_key(*last.new_origin);
                const bool left_that_day = std::any_of(
                    chain.steps.begin(), chain.steps.end() - 1, [&](const moved_port* step) {
                        return step->date == last.date && origin_key(step->old_origin) == to;
                    });
                EXPECT_TRUE(left_that_day);
            } else if (last.new_origin) {
                EXPECT_EQ(table.next_move(*last.new_origin, &last), nullptr);
            }
        }
    }
}

// Reads that succeed once, then fail with EIO.
struct failing_second_read {
    static inline int reads = 0;
    static ssize_t read(int fd, void* buffer, std::size_t size) {
        if (reads++ > 0) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, size);
    }
};

// Every entry the file holds, whatever its lines' lengths, and those before
// a read that fails; the table owns its text once the reader has gone.
TEST(moved_table_read, holds_every_entry_and_those_before_a_failed_read) {
    const std::string text = "# comment\nmisc/foo|misc/bar|2010-01-01|Renamed\nshort|line\n"
                             "misc/bar||2011-01-01|" +
                             std::string(100000, 'r') + "\n";
    moved_table table;
    int error = 0;
    {
        const fixture::file_handle file = fixture::stream_with(text);
        line_reader reader(fileno(file.get()), 7);
        EXPECT_TRUE(moved_table::read(reader, table, error));
    }
    EXPECT_EQ(error, 0);
    ASSERT_EQ(table.entries().size(), 2U);
    EXPECT_EQ(table.entries()[0].old_origin, "misc/foo");
    EXPECT_EQ(table.entries()[0].new_origin, "misc/bar");
    EXPECT_EQ(table.entries()[1].reason, std::string(100000, 'r'));
    EXPECT_EQ(table.chain_of("misc/foo").steps.size(), 2U);

    const fixture::file_handle file = fixture::stream_with(text);
    failing_second_read::reads = 0;
    line_reader reader(fileno(file.get()), 60, &failing_second_read::read);
    moved_table partial;
    EXPECT_FALSE(moved_table::read(reader, partial, error));
    EXPECT_EQ(error, EIO);
    ASSERT_EQ(partial.entries().size(), 1U);
    EXPECT_EQ(partial.chain_of("misc/foo").steps.size(), 1U);
}

// A chain printed: each further step indented by two spaces; as JSON, one
// object whose "then" holds the further steps.
TEST(moved_chain_printers, print_every_step) {
    const moved_table table = table_of({"misc/foo|misc/bar|2010-01-01|Renamed",
                                        "misc/bar|misc/baz|2012-05-01|Moved to a new category",
                                        "misc/baz||2014-01-01|Broken", "misc/qux|||"});
    const moved_chain chain = table.chain_of("misc/foo");
    fixture::memory_stream text;
    print_moved_chain(chain.steps, text.output());
    EXPECT_EQ(text.text(), "misc/foo moved to misc/bar on 2010-01-01: Renamed\n"
                           "  misc/bar moved to misc/baz on 2012-05-01: Moved to a new category\n"
                           "  misc/baz removed on 2014-01-01: Broken\n");
    fixture::memory_stream json;
    print_json_moved_chain(chain.steps, json.output());
    EXPECT_EQ(json.text(),
              R"({"moved_from":"misc/foo","moved_to":"misc/bar","date":"2010-01-01",)"
              R"("reason":"Renamed","then":[{"moved_from":"misc/bar","moved_to":"misc/baz",)"
              R"("date":"2012-05-01","reason":"Moved to a new category"},)"
              R"({"moved_from":"misc/baz","moved_to":null,"date":"2014-01-01",)"
              R"("reason":"Broken"}]})"
              "\n");
    fixture::memory_stream last;
    print_json_moved_chain(table.chain_of("misc/qux").steps, last.output());
    EXPECT_EQ(
        nlohmann::json::parse(last.text()),
        nlohmann::json::parse(
            R"({"moved_from":"misc/qux","moved_to":null,"date":null,"reason":null,"then":[]})"));
    fixture::memory_stream none;
    print_moved_chain({}, none.output());
    print_json_moved_chain({}, none.output());
    EXPECT_EQ(none.text(), "");
}

} // namespace
