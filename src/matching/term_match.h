// A term as a search matches it against fields: a part of the field, a whole
// word of it (--word), or an extended regular expression (--regex), found
// anywhere in the field or matching one of its words whole. Letters compare
// without regard to case. Made once per term, used for every field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/literal_set.h"
#include "matching/regex_pattern.h"
#include "matching/search_options.h"
#include "matching/word_match.h"

class term_matcher {
public:
    // The term as the options say to match it; absent when it is an invalid
    // expression, with the reason in error. An expression that is a literal
    // or an alternation of literals (without --word) is found as literals
    // are, with no engine and no limit on its length.
    static std::optional<term_matcher> make(std::string term, const search_options& options,
                                            std::string& error);

    // Whether the field, of the given shape, holds the term. The empty term
    // is in every field, and with --word in none. whole is false for a
    // field cut short: an expression's $ doesn't hold at its end. An
    // expression that runs past the engine's limits throws
    // std::runtime_error (see regex_pattern).
    bool holds(field_shape shape, std::string_view field, bool whole = true) const;

    // Whether a first field of the index could hold the term; false only
    // when it surely doesn't, so that a line can be passed over unsplit. Cheap
    // beside holds.
    bool name_may_hold(std::string_view first_field) const;

    // Texts of which every field that holds the term holds one (the term,
    // an expression's required literal, or each literal of an alternation
    // of them), none of them empty; empty when no such texts are known,
    // as for the empty term or an expression without a literal.
    [[nodiscard]] const std::vector<std::string>& always_holds_one_of() const {
        return always_holds_one_of_;
    }

private:
    term_matcher(std::string term, bool whole_word, std::optional<regex_pattern> expression,
                 std::optional<literal_set> literals, std::vector<std::string> always_holds_one_of)
        : term_(std::move(term)), whole_word_(whole_word), expression_(std::move(expression)),
          literals_(std::move(literals)), always_holds_one_of_(std::move(always_holds_one_of)) {}

    std::string term_; // with literals_, the one literal every match holds, or empty
    bool whole_word_;
    std::optional<regex_pattern> expression_; // with --regex
    std::optional<literal_set> literals_;     // with --regex, for a term of literals
    std::vector<std::string> always_holds_one_of_;
};

// Terms of which any may hold (the --exclude terms): those matched as
// literals (every term without --word or --regex; with --regex, those that
// are literals or alternations of them) are looked for all at once, so that
// thousands cost about what one does.
class term_set {
public:
    term_set() = default;

    // The terms as the options say to match them; absent when one is an
    // invalid expression, with the reason in error.
    static std::optional<term_set> make(const std::vector<std::string>& terms,
                                        const search_options& options, std::string& error);

    // Whether any of the terms holds in the field (see term_matcher::holds).
    [[nodiscard]] bool any_holds(field_shape shape, std::string_view field,
                                 bool whole = true) const;

    [[nodiscard]] bool empty() const { return !literals_ && others_.empty(); }

private:
    std::optional<literal_set> literals_;
    std::vector<term_matcher> others_;
};
