#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "matching/literal_set.h"
#include "matching/regex_pattern.h"
#include "matching/text_search.h"

namespace {

// Sets of every size, the few searched one by one and the many in buckets,
// against looking for each text on its own: random texts over a small
// alphabet in both cases, so that texts share their first bytes, overlap
// and nest.
TEST(literal_set, finds_what_looking_for_each_text_finds) {
    std::mt19937 random(11); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same run every time
    const std::string_view alphabet = "abAB-\xE4";
    const auto random_text = [&](std::size_t most) {
        std::string text;
        for (std::size_t length = random() % (most + 1); length > 0; --length) {
            text += alphabet[random() % alphabet.size()];
        }
        return text;
    };
    int found = 0;
    for (const std::size_t size : {1, 2, 8, 9, 40, 500}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::string> literals;
            while (literals.size() < size) {
                std::string literal = random_text(size > 8 ? 7 : 4);
                if (!literal.empty()) {
                    literals.push_back(std::move(literal));
                }
            }
            const literal_set set(literals);
            for (int n = 0; n < 20; ++n) {
                const std::string text = random_text(12);
                const bool expected = std::ranges::any_of(literals, [&](const std::string& l) {
                    return contains_ignoring_case(text, l);
                });
                ASSERT_EQ(set.found_in(text), expected)
                    << "'" << text << "' against " << testing::PrintToString(literals);
                found += expected ? 1 : 0;
            }
        }
    }
    EXPECT_GT(found, 1000); // both answers were tried
}

// Many texts with the same first two bytes are searched in halves: a text
// that begins a place must be found even where a longer one that begins
// with it sorts between it and the place (abca, between abc and abcyy).
TEST(literal_set, a_text_is_found_past_longer_ones_that_begin_with_it) {
    std::vector<std::string> literals = {"ABC", "abca", "abcz"};
    for (char digit = '0'; digit <= '9'; ++digit) {
        literals.push_back(std::string("abd") + digit);
    }
    const literal_set set(literals);
    EXPECT_TRUE(set.found_in("xxabcyy"));
    EXPECT_TRUE(set.found_in("abc"));
    EXPECT_TRUE(set.found_in("--ABD7"));
    EXPECT_FALSE(set.found_in("xxabyabd"));
}

TEST(literal_set, the_empty_text_is_in_every_text) {
    std::vector<std::string> literals(20, "zzz");
    literals.emplace_back();
    EXPECT_TRUE(literal_set(literals).found_in(""));
    EXPECT_TRUE(literal_set({""}).found_in("abc"));
    EXPECT_FALSE(literal_set({"x"}).found_in(""));
}

// An expression is taken as literals only when it is nothing else; then
// escaped punctuation is itself.
TEST(alternation_of_literals, takes_only_literals) {
    using literals = std::vector<std::string>;
    EXPECT_EQ(alternation_of_literals("zsh"), literals{"zsh"});
    EXPECT_EQ(alternation_of_literals("vim|emacs|nano"), (literals{"vim", "emacs", "nano"}));
    EXPECT_EQ(alternation_of_literals("py3\\.11|c\\+\\+|a\\|b"),
              (literals{"py3.11", "c++", "a|b"}));
    EXPECT_EQ(alternation_of_literals("a-b @,/"), literals{"a-b @,/"});
    // One group around the whole alternation, and nothing else, is the same.
    EXPECT_EQ(alternation_of_literals("(vim|emacs)"), (literals{"vim", "emacs"}));
    EXPECT_EQ(alternation_of_literals("(a)"), literals{"a"});
    for (const std::string_view expression :
         {"",     "a|", "|a",   "a||b",    "^a",    "a$",    "a.b",  "a*",
          "a+",   "a?", "(a)b", "(a)|(b)", "((a))", "(a\\)", "(a|)", "[a]",
          "a{2}", "a}", "a]",   "\\",      "a\\w",  "a\\1",  "a\\ b"}) {
        EXPECT_EQ(alternation_of_literals(expression), std::nullopt) << expression;
    }
}

} // namespace
