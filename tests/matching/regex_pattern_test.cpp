/*
 * Checks regex_pattern, which compiles an extended regular expression into the PCRE2 syntax shown
 * by translated() and answers found_in (a match anywhere) and matches_whole (the whole text
 * matched). Every test gets its pattern through compiled, so a failed compile becomes one failed
 * expectation rather than a stop. Table-driven suites cover matching, error wording with byte
 * offsets, and the required literal, the run of characters every match must hold, compared without
 * regard to ASCII case. A seeded random test holds the results against the system's regex(3)
 * compiled with REG_EXTENDED and REG_ICASE.
 */
#include <cctype>
#include <ostream>
#include <random>
#include <regex.h>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "matching/regex_pattern.h"
#include "matching/text_search.h"

namespace {

using namespace std::string_view_literals;

// Returns the compiled pattern; on failure it records a non-fatal failure and returns the empty
// expression's pattern so the test can go on. That fallback relies on "" always compiling, and it
// matches every text, so later expectations on it usually fail too. On success the error text must
// stay empty.
regex_pattern compiled(std::string_view expression) {
    std::string error;
    std::optional<regex_pattern> pattern = regex_pattern::compile(expression, error);
    if (!pattern) {
        ADD_FAILURE() << "'" << expression << "': " << error;
        return std::move(*regex_pattern::compile("", error));
    }
    EXPECT_EQ(error, "");
    return std::move(*pattern);
}

// found is the expected answer of found_in, whole that of matches_whole; whole true implies found
// true in every case below.
struct match_case {
    std::string_view expression;
    std::string_view text;
    bool found;
    bool whole;
    friend void PrintTo(const match_case& c, std::ostream* os) {
        *os << "'" << c.expression << "' on '" << c.text << "'";
    }
};

class regex_match_test : public testing::TestWithParam<match_case> {};

TEST_P(regex_match_test, finds_and_matches_whole) {
    const match_case& c = GetParam();
    const regex_pattern pattern = compiled(c.expression);
    // On a wrong answer the PCRE2 form is printed, since most failures come from the translation
    // rather than the matcher.
    EXPECT_EQ(pattern.found_in(c.text), c.found) << "translated: " << pattern.translated();
    EXPECT_EQ(pattern.matches_whole(c.text), c.whole) << "translated: " << pattern.translated();
    // The match data is reused: a second call answers the same.
    EXPECT_EQ(pattern.found_in(c.text), c.found);
}

// Case is ignored both ways: "zsh" matches all of "ZSH". The empty expression is found in every
// text but is whole only on the empty text.
INSTANTIATE_TEST_SUITE_P(plain_and_case, regex_match_test,
                         testing::Values(match_case{"zsh", "zsh-5.9_5", true, false},
                                         match_case{"zsh", "oh-my-zsh-g20240822", true, false},
                                         match_case{"ZSH", "zsh-5.9", true, false},
                                         match_case{"zsh", "ZSH", true, true},
                                         match_case{"zsh", "bash-5.2", false, false},
                                         match_case{"", "anything", true, false},
                                         match_case{"", "", true, true},
                                         match_case{"a", "", false, false},
                                         // ASCII letters only fold: not Latin-1's Ä and ä.
                                         match_case{"\xC4", "\xE4", false, false},
                                         match_case{"\xC4", "\xC4", true, true}));

// ^ and $ stay anchors in mid-expression: "a^b" would need a text start right after "a", which
// never happens, so it is not found even in the text "a^b".
INSTANTIATE_TEST_SUITE_P(
    anchors, regex_match_test,
    testing::Values(
        match_case{"^py3[0-9]+-", "py311-requests-2.32.3", true, false},
        match_case{"^py3[0-9]+-", "PY39-foo-1.0", true, false},
        match_case{"^py3[0-9]+-", "py3-foo-1.0", false, false},
        match_case{"^py3[0-9]+-", "rubygem-py311-1.0", false, false},
        match_case{"_5$", "zsh-5.9_5", true, false}, match_case{"_5$", "zsh-5.9_51", false, false},
        match_case{"^zsh$", "zsh", true, true}, match_case{"^zsh$", "zsh-5.9", false, false},
        match_case{"a^b", "a^b", false, false}, match_case{"a$b", "a$b", false, false}));

// Bracket rules: a leading ] and a - at either edge are literal, "[!--]" is the range ! to -,
// which holds ",". The word bounds [[:<:]] and [[:>:]] fail on "neovim" because "o" precedes
// "vim", and on "vim_x" because "_" counts as a word character.
INSTANTIATE_TEST_SUITE_P(
    classes, regex_match_test,
    testing::Values(match_case{"[0-9]", "vim-9.1", true, false},
                    match_case{"[0-9]", "vim", false, false},
                    match_case{"[[:digit:]]+", "2024", true, true},
                    match_case{"[[:alpha:]]", "123", false, false},
                    match_case{"[[:alpha:]]", "\xE4", false, false},
                    match_case{"[[:upper:]]", "x", true, true}, // case is ignored
                    match_case{"[^a-z]", "ABC", false, false},
                    match_case{"[^a-z]", "abc-", true, false}, match_case{"[]x]", "]", true, true},
                    match_case{"[^]x]", "]", false, false}, match_case{"[a-]", "-", true, true},
                    match_case{"[-a]", "-", true, true}, match_case{"[!--]", ",", true, true},
                    // A backslash in brackets is itself.
                    match_case{"[\\.]", "\\", true, true}, match_case{"[\\.]", ".", true, true},
                    match_case{"[\\d]", "1", false, false}, match_case{"[[.-.]]", "-", true, true},
                    match_case{"[[=e=]]", "E", true, true},
                    match_case{"[[:<:]]vim[[:>:]]", "a vim editor", true, false},
                    match_case{"[[:<:]]vim[[:>:]]", "neovim", false, false},
                    match_case{"[[:<:]]vim[[:>:]]", "vim_x", false, false},
                    match_case{"[[:<:]]vim[[:>:]]", "vim", true, true}));

// "()" and "a|" have an empty alternative, so they are found in any text yet match the whole of
// "x" not at all.
INSTANTIATE_TEST_SUITE_P(alternation_and_groups, regex_match_test,
                         testing::Values(match_case{"^(vim|neovim)-", "neovim-0.10.1", true, false},
                                         match_case{"^(vim|neovim)-", "vim-9.1", true, false},
                                         match_case{"^(vim|neovim)-", "gvim-9.1", false, false},
                                         match_case{"(vim|emacs)", "xemacs-21", true, false},
                                         match_case{"vim|emacs", "emacs", true, true},
                                         match_case{"vim|emacs", "vimacs", true, false},
                                         match_case{"(a|b)c", "bc", true, true},
                                         match_case{"()", "x", true, false},
                                         match_case{"a|", "x", true, false}));

// A repetition of what already repeats without end means nothing more, and
// is dropped; what it leaves matches as the expression did.
INSTANTIATE_TEST_SUITE_P(
    repeated_repetition, regex_match_test,
    testing::Values(
        match_case{"(a*)*b", "xaaab", true, false}, match_case{"((a*)*)+", "", true, true},
        match_case{"((a*)*)+", "aaa", true, true}, match_case{"(a*){2,3}", "aaaa", true, true},
        match_case{"(a*)?c", "aac", true, true}, match_case{"(a*){0}", "", true, true},
        match_case{"(a*){0}", "a", true, false}, match_case{"(ab*)*", "abbab", true, true},
        match_case{"(ab*)*", "abbc", true, false}, match_case{"(a|b*)*", "abba", true, true},
        match_case{"(b*|a)*", "abba", true, true}, match_case{"(^a*)*", "aa", true, true},
        match_case{"(a*$)+x", "aax", false, false}));

// An upper bound limits matches_whole but not found_in: "a{2,3}" is found in "aaaa" as three of
// its a's, yet the four a's are not matched whole. "." takes a newline too.
INSTANTIATE_TEST_SUITE_P(
    quantifiers_and_escapes, regex_match_test,
    testing::Values(match_case{"ab?c", "ac", true, true}, match_case{"ab*c", "abbbc", true, true},
                    match_case{"ab+c", "ac", false, false}, match_case{"a{2,3}", "aa", true, true},
                    match_case{"a{2,3}", "aaaa", true, false},
                    match_case{"a{2}", "a", false, false}, match_case{"a{2,}", "aaaaa", true, true},
                    match_case{"a{,2}", "a{,2}", true, true}, // { before no digit is itself
                    match_case{"{x", "{x", true, true}, match_case{"\\.", "a.b", true, false},
                    match_case{"\\.", "ab", false, false}, match_case{"\\(", "(", true, true},
                    match_case{"a.c", "a\nc", true, true}));

// Texts hold any bytes: NUL, bytes that aren't UTF-8, newlines.
INSTANTIATE_TEST_SUITE_P(bytes, regex_match_test,
                         testing::Values(match_case{"b", "a\0b"sv, true, false},
                                         match_case{"a.b", "a\0b"sv, true, true},
                                         match_case{"a$", "a\0"sv, false, false},
                                         match_case{"c$", "abc\n", false, false},
                                         match_case{"\xFF", "\xC3\xFF\x80", true, false},
                                         match_case{"[\x80-\xFF]+", "\xC3\xFF\x80", true, true},
                                         match_case{"^.{3}$", "\xC3\xFF\x80", true, true}));

// A text cut short has no end for $ to hold at, on either matcher.
TEST(regex_pattern, dollar_never_holds_at_the_end_of_a_cut_text) {
    // One text ending in ".", one of 40 a's then "y"; each of the four expressions is tried on
    // both, with "(a|a)*y$" there to reach the costlier matching path.
    for (const std::string& text : {std::string("a branch."), std::string(40, 'a') + "y"}) {
        for (const char* expression : {"\\.$", "y$", "(a|a)*y$", "^a"}) {
            const regex_pattern pattern = compiled(expression);
            const bool whole = pattern.found_in(text);
            // The second argument false marks the text as cut: only "^a" can still be found, and
            // only where it was found on the full text; "\\.$" on "a branch." goes from found to
            // not found.
            EXPECT_EQ(pattern.found_in(text, false), whole && expression[0] == '^')
                << expression << " in " << text;
        }
    }
}

TEST(regex_pattern, a_nul_in_the_expression_is_itself) {
    // The string_view literal keeps its NUL, so the expression is three bytes; "ab" not being
    // found shows the NUL is neither dropped nor an end.
    const regex_pattern pattern = compiled("a\0b"sv);
    EXPECT_TRUE(pattern.found_in("xa\0bx"sv));
    EXPECT_FALSE(pattern.found_in("ab"));
}

TEST(regex_pattern, catastrophic_backtracking_is_answered) {
    // A backtracking matcher has two choices per "a", 2^40 paths over these 40 a's; the answer
    // must still come: found, since "x" ends the text, but not whole, since "y" can't be taken.
    const regex_pattern pattern = compiled("(a|a)*x");
    const std::string text = std::string(40, 'a') + "yx";
    EXPECT_TRUE(pattern.found_in(text));
    EXPECT_FALSE(pattern.matches_whole(text));
    // No "x" at all: every path fails, and the false answer must come without trying them all.
    EXPECT_FALSE(compiled("(a|a)*ax").found_in(std::string(40, 'a') + "y"));
    // Past the backtracking limit on long texts, at the start, the end or
    // nowhere: the DFA matcher's one pass answers each.
    std::string pairs;
    // 100000 pairs make a 200000-byte text, long enough to pass the backtracking limit the comment
    // below names.
    for (int i = 0; i < 100000; ++i) {
        pairs += "ab";
    }
    EXPECT_TRUE(compiled("(a|b)+!x$").found_in(pairs + "!x"));
    EXPECT_FALSE(compiled("(a|b)+!y$").found_in(pairs + "!x"));
    EXPECT_TRUE(compiled("^(a|b)+!x").found_in(pairs + "!x"));
    // 200000 a's and no "b": false; with a "b" appended, true.
    EXPECT_FALSE(compiled("(a|a)*b").found_in(std::string(200000, 'a')));
    EXPECT_TRUE(compiled("(a|a)*b").found_in(std::string(200000, 'a') + "b"));
}

// An expression whose matching would follow more paths at once than the DFA
// matcher's workspace holds is refused, at once, rather than matched for a
// minute a field; one that follows fewer is answered.
TEST(regex_pattern, an_expression_too_costly_even_for_the_dfa_matcher_is_refused) {
    // Compiling succeeds here; the refusal comes only from found_in, as a std::runtime_error,
    // which the static_cast to void lets the test throw away the unused result of.
    const std::string text = std::string(300, 'z') + "q";
    const regex_pattern costly = compiled("(.{1,255}){255}Q");
    EXPECT_THROW(static_cast<void>(costly.found_in(text)), std::runtime_error);
    // Nested bounds of the same size but over "a" alone, on 300 a's then "b", must be answered
    // true, not thrown.
    EXPECT_TRUE(compiled("(a{1,255}){1,255}b").found_in(std::string(300, 'a') + "b"));
}

TEST(regex_pattern, long_texts) {
    // 1 << 20 is 1048576 q's, then "zsh": $ and a whole match over a text past a megabyte.
    const std::string text = std::string(1 << 20, 'q') + "zsh";
    EXPECT_TRUE(compiled("zsh$").found_in(text));
    EXPECT_TRUE(compiled("^q+zsh$").matches_whole(text));
}

// offset is the byte position in the expression where the error is reported; "(vim" reports 4, its
// end, where the ")" was looked for.
struct invalid_case {
    std::string_view expression;
    std::string_view reason; // as PCRE2 words it, or vandrel where PCRE2 has none
    std::size_t offset;
    friend void PrintTo(const invalid_case& c, std::ostream* os) {
        *os << "'" << c.expression << "'";
    }
};

class regex_invalid_test : public testing::TestWithParam<invalid_case> {};

TEST_P(regex_invalid_test, says_why_and_where) {
    const invalid_case& c = GetParam();
    std::string error;
    EXPECT_FALSE(regex_pattern::compile(c.expression, error).has_value());
    // The full message has one form: "invalid regular expression: ", the reason, " at offset ",
    // the offset.
    EXPECT_EQ(error, "invalid regular expression: " + std::string(c.reason) + " at offset " +
                         std::to_string(c.offset));
}

// "a{256}" fails because 255 is the largest count; "a+?" and "a*+" are refused at the second
// quantifier; "(*UTF)" and "(?:a)" are refused at offset 1, the quantifier right after "(", so
// PCRE2's own group syntax never gets through.
INSTANTIATE_TEST_SUITE_P(
    errors, regex_invalid_test,
    testing::Values(
        invalid_case{"(", "missing closing parenthesis", 1},
        invalid_case{"(vim", "missing closing parenthesis", 4},
        invalid_case{"((a)", "missing closing parenthesis", 4},
        invalid_case{"vim)", "unmatched closing parenthesis", 3},
        invalid_case{"[a-", "missing terminating ] for character class", 3},
        invalid_case{"[abc", "missing terminating ] for character class", 4},
        invalid_case{"[z-a]", "range out of order in character class", 3},
        invalid_case{"[[:word:]]", "unknown POSIX class name", 1},
        invalid_case{"[[:alpha:]", "missing terminating ] for character class", 10},
        invalid_case{"[[.space.]]", "POSIX collating elements are not supported", 1},
        invalid_case{"a{2,1}", "numbers out of order in {} quantifier", 1},
        invalid_case{"a{256}", "number too big in {} quantifier", 2},
        invalid_case{"a{1", "missing } at the end of a {} quantifier", 3},
        invalid_case{"a{1,x}", "missing } at the end of a {} quantifier", 4},
        invalid_case{"\\d", "a backslash before a letter or digit is no escape here", 0},
        invalid_case{"vim\\b", "a backslash before a letter or digit is no escape here", 3},
        invalid_case{"(a)\\1", "a backslash before a letter or digit is no escape here", 3},
        invalid_case{"*", "quantifier does not follow a repeatable item", 0},
        invalid_case{"+a", "quantifier does not follow a repeatable item", 0},
        invalid_case{"{1}", "quantifier does not follow a repeatable item", 0},
        invalid_case{"a**", "quantifier does not follow a repeatable item", 2},
        invalid_case{"a+?", "quantifier does not follow a repeatable item", 2},
        invalid_case{"a*+", "quantifier does not follow a repeatable item", 2},
        invalid_case{"(*UTF)", "quantifier does not follow a repeatable item", 1},
        invalid_case{"(?:a)", "quantifier does not follow a repeatable item", 1},
        invalid_case{"x|*", "quantifier does not follow a repeatable item", 2},
        invalid_case{"^*", "quantifier does not follow a repeatable item", 1},
        invalid_case{"a\\", "\\ at end of pattern", 1}));

TEST(regex_pattern, nesting_past_pcre2s_limit_is_its_error_at_the_expressions_offset) {
    // 300 "(" around "a" and 300 ")": only the PCRE2 wording and the presence of an offset are
    // checked, not the offset's value.
    const std::string expression = std::string(300, '(') + "a" + std::string(300, ')');
    std::string error;
    ASSERT_FALSE(regex_pattern::compile(expression, error).has_value());
    EXPECT_NE(error.find("parentheses are too deeply nested"), std::string::npos) << error;
    EXPECT_NE(error.find(" at offset "), std::string::npos);
}

// literal is what required_literal must return; each match of the expression holds it, without
// regard to case.
struct literal_case {
    std::string_view expression;
    std::string_view literal;
    friend void PrintTo(const literal_case& c, std::ostream* os) {
        *os << "'" << c.expression << "'";
    }
};

class regex_literal_test : public testing::TestWithParam<literal_case> {};

TEST_P(regex_literal_test, is_held_by_every_match) {
    const literal_case& c = GetParam();
    EXPECT_EQ(compiled(c.expression).required_literal(), c.literal);
}

// Where several runs are left the longest is returned, the first on a tie: "ab[0-9]cde" leaves
// "ab" and "cde", so "cde"; "abc{2}de" keeps c and ends the run, leaving "abc" and "de", so "abc";
// "abc{0,2}de" drops c, leaving "ab" and "de", so "ab".
INSTANTIATE_TEST_SUITE_P(
    literals, regex_literal_test,
    testing::Values(
        literal_case{"", ""}, literal_case{"zsh", "zsh"},
        literal_case{"ZSH", "ZSH"}, // compared without regard to case
        // anchors are zero width: the run goes on
        literal_case{"^zsh$", "zsh"}, literal_case{"^py3[0-9]+-", "py3"}, literal_case{"x^y", "xy"},
        // classes and . end a run
        literal_case{"ab[0-9]cde", "cde"}, literal_case{"abc.de", "abc"},
        literal_case{"[[:digit:]]", ""}, literal_case{"[[:<:]]vim[[:>:]]", "vim"},
        // alternation outside groups: nothing is required
        literal_case{"vim|emacs", ""}, literal_case{"abc|d", ""},
        // groups end a run and give nothing
        literal_case{"^(vim|neovim)-", "-"}, literal_case{"x(abc)yz", "yz"},
        literal_case{"(abc)", ""}, literal_case{"lib(xml|xslt)2-devel", "2-devel"},
        // quantifiers: ?, * and {0,...} drop the character, + and
        // {1,...} keep it and end the run
        literal_case{"colou?r", "colo"}, literal_case{"ab*cd", "cd"}, literal_case{"abc+de", "abc"},
        literal_case{"abc{0,2}de", "ab"}, literal_case{"abc{2}de", "abc"},
        literal_case{"ab{1,}", "ab"}, literal_case{"x(ab)*yz", "yz"},
        // escapes are literals
        literal_case{"\\.tar\\.gz", ".tar.gz"}, literal_case{"a\\*b", "a*b"},
        literal_case{"\\[x\\]", "[x]"}, literal_case{"p5-\\.", "p5-."}, literal_case{"{x", "{x"}));

TEST(regex_pattern, required_literals_hold_nul) {
    // The NUL stays inside the literal rather than ending it.
    EXPECT_EQ(compiled("a\0b"sv).required_literal(), "a\0b"sv);
}

// Random short expressions and texts over a small alphabet: where the
// system's regex(3) compiles an expression too, both find the same texts
// (glibc's meanings of a backslash before a letter, such as \B, aside, and brackets with
// ranges, which glibc folds differently under REG_ICASE); and every text
// found holds the required literal.
TEST(regex_pattern, agrees_with_regex3_and_its_literal_holds) {
    // A fixed seed makes each run try the same expressions and texts.
    std::mt19937 random(7); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same run every time
    // Mostly metacharacters, so many expressions fail to compile and the rest mix the operators
    // densely.
    const std::string_view alphabet = "abAB()|*+?[]^$.\\:";
    const std::string_view text_alphabet = "abAB-[]\\.x";
    int compared = 0;
    // 30000 expressions of 1 to 7 characters, each tried on 10 texts of 0 to 5 characters, give at
    // most 300000 comparisons.
    for (int n = 0; n < 30000; ++n) {
        std::string expression;
        for (std::size_t length = random() % 7 + 1; length > 0; --length) {
            expression += alphabet[random() % alphabet.size()];
        }
        std::string error;
        const std::optional<regex_pattern> ours = regex_pattern::compile(expression, error);
        regex_t theirs;
        // Both sides must compile, and regfree is reached only then; the flags give regex(3) the
        // same syntax and case rule, and REG_NOSUB asks only whether there is a match.
        if (!ours ||
            regcomp(&theirs, expression.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
            continue;
        }
        bool gnu_escape = false; // \a, \b, \B, \w ... mean something else to glibc
        // Looks for a backslash followed by a letter anywhere; one such pair excludes the
        // expression from the comparison but not from the literal check.
        for (std::size_t at = 0; at + 1 < expression.size(); ++at) {
            gnu_escape =
                gnu_escape || (expression[at] == '\\' &&
                               std::isalpha(static_cast<unsigned char>(expression[at + 1])));
        }
        for (int t = 0; t < 10; ++t) {
            std::string text;
            for (std::size_t length = random() % 6; length > 0; --length) {
                text += text_alphabet[random() % text_alphabet.size()];
            }
            const bool found = ours->found_in(text);
            if (!gnu_escape) {
                // c_str is enough for regexec because the text alphabet has no NUL.
                EXPECT_EQ(found, regexec(&theirs, text.c_str(), 0, nullptr, 0) == 0)
                    << "'" << expression << "' on '" << text << "'";
                ++compared;
            }
            // The literal check runs for every found text, compared or not.
            if (found) {
                EXPECT_TRUE(contains_ignoring_case(text, ours->required_literal()))
                    << "'" << expression << "' on '" << text << "'";
            }
        }
        regfree(&theirs);
    }
    // At least 50000 comparisons made, so the agreement is not vacuous.
    EXPECT_GT(compared, 50000);
}

// PCRE2 sees ERE in its own syntax: no capture, literals escaped.
TEST(regex_pattern, translation) {
    // The group loses its capture as "(?:", and "-" is escaped.
    EXPECT_EQ(compiled("^(vim|neovim)-").translated(), "^(?:vim|neovim)\\-");
    // In brackets the backslash becomes "\\\\" and the dot "\\.", both literal.
    EXPECT_EQ(compiled("[\\.]").translated(), "[\\\\\\.]");
    // Bounded counts pass through unchanged.
    EXPECT_EQ(compiled("a{2,}b{1,3}c{4}").translated(), "a{2,}b{1,3}c{4}");
    // Byte 0xE4 and the space are written as \x{e4} and \x{20}.
    EXPECT_EQ(compiled("\xE4 ").translated(), "\\x{e4}\\x{20}");
    // The repeated repetitions of ".*" are dropped, leaving two non-capturing groups; the
    // printable range's ends are written in \x{20} and \~ form.
    EXPECT_EQ(compiled("((.*)*)*[^ -~]").translated(), "(?:(?:.*))[^\\x{20}-\\~]");
    // "+" and "{1,3}" on groups that already repeat without end are dropped, "b{2,}" on a single
    // letter stays, and "{0}" is kept.
    EXPECT_EQ(compiled("(a*)+b{2,}(b*){1,3}(c*){0}").translated(), "(?:a*)b{2,}(?:b*)(?:c*){0}");
}

} // namespace
