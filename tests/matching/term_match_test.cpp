/*
 * Tests term_matcher and term_set, which decide whether a term, read by search_options as plain
 * text or a regular expression and as a substring or a whole word, holds in a field of a given
 * field_shape. The parameterized cases each build a matcher through matcher_for and compare holds
 * with the expected answer. Packages fields that hold the term are also checked against
 * name_may_hold. Separate tests cover the third argument of holds for text cut short, the errors
 * for invalid expressions, very large literal expressions, and term_set's any_holds measured
 * against each term's own matcher.
 */
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "matching/term_match.h"

namespace {

// One row of the tables: regex and word are the two options, term is searched for in field, shape
// tells how the field splits into words, and holds is the expected answer.
struct term_case {
    bool regex;
    bool word;
    std::string_view term;
    field_shape shape;
    std::string_view field;
    bool holds;
    // Used by gtest to name a failing parameter, with the options written as they would be given.
    friend void PrintTo(const term_case& c, std::ostream* os) {
        *os << (c.regex ? "--regex " : "") << (c.word ? "--word " : "") << "'" << c.term << "' in '"
            << c.field << "'";
    }
};

// Only the case's regex, word and term are read. Tests that call holds themselves therefore pass a
// placeholder field and answer.
term_matcher matcher_for(const term_case& c) {
    search_options options;
    options.regular_expression = c.regex;
    options.whole_word = c.word;
    std::string error;
    // make fills error when it returns no matcher, and the message is streamed into the
    // expectation so a failed build shows the reason.
    std::optional<term_matcher> matcher = term_matcher::make(std::string(c.term), options, error);
    EXPECT_TRUE(matcher) << error;
    return std::move(*matcher);
}

// Carries no state of its own; each test reads its case through GetParam.
class term_match_test : public testing::TestWithParam<term_case> {};

// What holds the term, and that a first field that holds it always passes
// the cheap test that lets the scan skip a line unsplit.
TEST_P(term_match_test, holds_by_the_options_way_of_matching) {
    const term_case& c = GetParam();
    const term_matcher matcher = matcher_for(c);
    EXPECT_EQ(matcher.holds(c.shape, c.field), c.holds);
    // Only one direction is tested. name_may_hold may be true for a field that does not hold the
    // term, but it must not be false for one that does.
    if (c.holds && c.shape == field_shape::packages) {
        EXPECT_TRUE(matcher.name_may_hold(c.field));
    }
}

// Short aliases so each case fits on one line of the tables below.
constexpr auto packages = field_shape::packages;
constexpr auto words = field_shape::words;
constexpr auto path = field_shape::path;
constexpr auto web = field_shape::web_address;

// Plain terms ignore case, so "VIM" holds in "neovim-0.10.1". As a whole word it does not, and
// "^vim" is literal text that "vim-9.1" lacks. An empty term holds in an empty field as a
// substring, but not as a whole word in "a b".
INSTANTIATE_TEST_SUITE_P(
    substring_and_word, term_match_test,
    testing::Values(term_case{false, false, "VIM", packages, "neovim-0.10.1", true},
                    term_case{false, true, "vim", packages, "neovim-0.10.1", false},
                    term_case{false, false, "^vim", packages, "vim-9.1", false},
                    term_case{false, false, "", words, "", true},
                    term_case{false, true, "", words, "a b", false}));

// Anchors hold at the field's ends, classes and alternation as in grep -E,
// letters in either case.
INSTANTIATE_TEST_SUITE_P(
    expressions, term_match_test,
    testing::Values(term_case{true, false, "^py3[0-9]+-", packages, "py311-requests-2.32.3", true},
                    term_case{true, false, "^py3[0-9]+-", packages, "py39-requests-2.32.3", true},
                    term_case{true, false, "^py3[0-9]+-", packages, "py27-six-1.16", false},
                    term_case{true, false, "^py3[0-9]+-", packages, "libpy311-1.0", false},
                    term_case{true, false, "^(vim|neovim)-", packages, "neovim-0.10.1", true},
                    term_case{true, false, "^(vim|neovim)-", packages, "gvim-9.1", false},
                    term_case{true, false, "^(VIM|NEOVIM)-", packages, "vim-9.1", true},
                    term_case{true, false, "shells/z", path, "/usr/ports/shells/zsh", true},
                    term_case{true, false, "zsh$", path, "/usr/ports/shells/zsh", true},
                    term_case{true, false, "^zsh", path, "/usr/ports/shells/zsh", false},
                    term_case{true, false, "[[:digit:]]{3}", words, "HTTP 2 or 3", false},
                    term_case{true, false, "[[:digit:]]{3}", words, "Version 100", true},
                    term_case{true, false, "git(hub|lab)\\.com", web,
                              "https://gitlab.com/gitlab-org", true},
                    term_case{true, false, "git(hub|lab)\\.com", web, "https://gitlabxcom/", false},
                    term_case{true, false, "a.c", words, "abc", true},
                    term_case{true, false, "", words, "anything", true}));

// With --word the expression matches a whole word, by the field's shape.
INSTANTIATE_TEST_SUITE_P(
    expressions_as_words, term_match_test,
    testing::Values(term_case{true, true, "n?vim", packages, "vim-9.1.0707", true},
                    term_case{true, true, "n?vim", packages, "neovim-0.10.1", false},
                    term_case{true, true, "(neo)?vim", packages, "neovim-0.10.1", true},
                    term_case{true, true, "x(org|cb)", words, "Tools for (XCB) users", true},
                    term_case{true, true, "x(org|cb)", words, "libxcb-1.17 users", false},
                    term_case{true, true, "z.h", path, "/usr/ports/shells/zsh", true},
                    term_case{true, true, "shells/.*", path, "/usr/ports/shells/zsh", true},
                    term_case{true, true, "gitlab\\.com", web, "https://gitlab.com/x", true},
                    term_case{true, true, "x*", words, "(", false},
                    term_case{true, true, "", words, "a", false}));

// In a text cut short the last word may go on past the cut (zsh of zshrc):
// it is no whole word, plain or as an expression; the words before it are.
TEST(term_matcher, the_last_word_of_a_cut_text_is_no_whole_word) {
    // Every expectation runs once as a plain term and once as an expression, with the flag
    // streamed so a failure tells which.
    for (const bool regex : {false, true}) {
        const term_matcher zsh = matcher_for({regex, true, "zsh", field_shape::words, "", false});
        // With true the text is whole, so the last word "zsh" holds. With false the text was cut
        // and "zsh" could be the start of a longer word, so it does not.
        EXPECT_TRUE(zsh.holds(field_shape::words, "shells zsh", true)) << regex;
        EXPECT_FALSE(zsh.holds(field_shape::words, "shells zsh", false)) << regex;
        EXPECT_FALSE(zsh.holds(field_shape::words, "zsh", false)) << regex;
        // A word followed by others is whole even in a cut text.
        EXPECT_TRUE(zsh.holds(field_shape::words, "a zsh shell", false)) << regex;
    }
}

TEST(term_matcher, an_invalid_expression_gives_the_engines_reason) {
    search_options options;
    options.regular_expression = true;
    // An unclosed group, an unclosed class, reversed repeat bounds and a doubled quantifier must
    // each make make return nothing.
    for (const char* expression : {"(vim", "[a-", "a{2,1}", "a**"}) {
        std::string error;
        EXPECT_FALSE(term_matcher::make(expression, options, error)) << expression;
        // Only the prefix is fixed; what follows it is the engine's own message.
        EXPECT_TRUE(error.starts_with("invalid regular expression: ")) << error;
    }
    // Without --regex the same text is a plain term.
    std::string error;
    // Default-built options have no regex flag, so the same text builds a matcher.
    EXPECT_TRUE(term_matcher::make("(vim", {}, error));
}

// An expression of literals needs no engine, however large: a 100 KB
// literal and a 10,000-way alternation, past what PCRE2 compiles, are found
// as the engine would find them.
TEST(term_matcher, an_expression_of_literals_has_no_size_limit) {
    std::string long_literal;
    // Appends "word0 ", "word1 " and so on until the text reaches at least 100,000 bytes.
    for (int i = 0; long_literal.size() < 100'000; ++i) {
        long_literal += "word" + std::to_string(i) + " ";
    }
    std::string alternation;
    // Builds "port0x|port7x|port14x|...", whose last alternative is port69993x, since 9999 times 7
    // is 69993.
    for (int i = 0; i < 10'000; ++i) {
        alternation += (i == 0 ? "" : "|") + ("port" + std::to_string(i * 7) + "x");
    }
    // Each row holds a term, a text holding it and a text that does not. The literal without its
    // first byte is shorter than the literal itself. 69994 is no multiple of 7. "PORT69993X" and
    // "c++" hold only because case is ignored and the escaped pluses are literal. "py3x11" fails
    // because the escaped dot needs a real dot.
    for (const auto& [term, inside, outside] :
         {std::tuple<std::string, std::string, std::string>{long_literal, "<" + long_literal + ">",
                                                            long_literal.substr(1)},
          {alternation, "a PORT69993X b", "port69994x"},
          {R"(py3\.11|C\+\+)", "a c++ compiler", "py3x11"}}) {
        // whole_word is off, so the text around a match needs no word boundary.
        const term_matcher matcher =
            matcher_for({true, false, term, field_shape::words, "", false});
        // Only the first 40 bytes of the term are streamed, which keeps a failure message short.
        EXPECT_TRUE(matcher.holds(field_shape::words, inside)) << term.substr(0, 40);
        EXPECT_FALSE(matcher.holds(field_shape::words, outside)) << term.substr(0, 40);
    }
}

// Excluded terms, whichever way each is matched, hold together as any of
// them would alone.
TEST(term_set, any_holds_where_one_term_would) {
    // A plain word, an alternation, an anchored class and a dot, so that each option changes which
    // fields hold.
    const std::vector<std::string> terms = {"zsh", "vim|emacs", "^py[0-9]+-", "tm.x"};
    for (const bool regex : {false, true}) {
        for (const bool word : {false, true}) {
            search_options options;
            options.regular_expression = regex;
            options.whole_word = word;
            std::string error;
            const std::optional<term_set> set = term_set::make(terms, options, error);
            ASSERT_TRUE(set) << error;
            for (const std::string_view field :
                 {"zsh-5.9", "neovim-0.10", "xemacs-21", "py311-requests", "tmux-3.4", "bash-5.2",
                  "tm.x", "emacs"}) {
                // The expected answer is the OR of each term's own matcher on the same field with
                // the same options.
                bool expected = false;
                for (const std::string& term : terms) {
                    expected = expected ||
                               matcher_for({regex, word, term, field_shape::packages, field, false})
                                   .holds(field_shape::packages, field);
                }
                EXPECT_EQ(set->any_holds(field_shape::packages, field), expected)
                    << field << (regex ? " --regex" : "") << (word ? " --word" : "");
            }
        }
    }
    std::string error;
    // An empty list still builds a set, and that set reports itself empty.
    EXPECT_TRUE(term_set::make({}, {}, error)->empty());
    search_options regex;
    regex.regular_expression = true;
    // A single invalid expression makes the whole set fail, even after a valid term.
    EXPECT_FALSE(term_set::make({"ok", "(bad"}, regex, error));
    EXPECT_TRUE(error.starts_with("invalid regular expression: ")) << error;
}

} // namespace
