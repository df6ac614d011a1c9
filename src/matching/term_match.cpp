/*
 * Builds, once per term, how that term is matched, then answers for each field whether it holds.
 * make picks one of three forms: a literal_set for a --regex term that is only literals or an
 * alternation of them; a compiled regex_pattern for any other --regex term; or the plain term,
 * matched as a substring or, with --word, as a whole word. holds and name_may_hold check those
 * forms in the same order. term_set gathers the literal-form terms of a whole set into one
 * literal_set and keeps the rest as term_matchers.
 */
#include "matching/term_match.h"

#include <algorithm>
#include <utility>

#include "matching/text_search.h"

std::optional<term_matcher> term_matcher::make(std::string term, const search_options& options,
                                               std::string& error) {
    if (options.regular_expression && !options.whole_word) {
        if (std::optional<std::vector<std::string>> literals = alternation_of_literals(term)) {
            // Only a lone literal is required of every match: foo|bar gives none, since a field
            // may hold either.
            std::string required = literals->size() == 1 ? literals->front() : std::string();
            literal_set set(*literals);
            // The set is built before this, so it still finds the empty literal in every field;
            // only always_holds_one_of is emptied, since no non-empty text is then known.
            if (std::ranges::any_of(*literals, &std::string::empty)) {
                literals->clear(); // the empty literal is in every field
            }
            return term_matcher(std::move(required), false, std::nullopt, std::move(set),
                                std::move(*literals));
        }
    }
    std::optional<regex_pattern> expression;
    if (options.regular_expression) {
        expression = regex_pattern::compile(term, error);
        if (!expression) {
            return std::nullopt;
        }
    }
    // Without --regex, the term itself is what every holding field contains; an empty one is left
    // out, so the list knows nothing.
    std::string always = expression ? std::string(expression->required_literal()) : term;
    std::vector<std::string> always_holds_one_of;
    if (!always.empty()) {
        always_holds_one_of.push_back(std::move(always));
    }
    return term_matcher(std::move(term), options.whole_word, std::move(expression), std::nullopt,
                        std::move(always_holds_one_of));
}

bool term_matcher::holds(field_shape shape, std::string_view field, bool whole) const {
    // With --word on a text cut short, "abc de" is searched as "abc"; a field with no space
    // becomes empty and holds no word.
    if (whole_word_ && !whole) {
        // The last word of a text cut short may go on past the cut: it is no
        // whole word of the text.
        const std::size_t last_space = field.find_last_of(' ');
        field =
            last_space == std::string_view::npos ? std::string_view() : field.substr(0, last_space);
    }
    // literals_ is only made without --word, so whole_word_ and whole play no part here.
    if (literals_) {
        return literals_->found_in(field);
    }
    if (!expression_) {
        return whole_word_ ? holds_word(shape, field, term_) : contains_ignoring_case(field, term_);
    }
    if (!whole_word_) {
        return expression_->found_in(field, whole);
    }
    // A word is never empty, whatever the expression matches.
    return !term_.empty() && any_word_form(shape, field, [this](std::string_view form) {
        return !form.empty() && expression_->matches_whole(form);
    });
}

bool term_matcher::name_may_hold(std::string_view first_field) const {
    if (literals_) {
        return literals_->found_in(first_field);
    }
    // A whole word is a part of the field too, and an expression's match
    // holds its required literal.
    return contains_ignoring_case(first_field,
                                  expression_ ? expression_->required_literal() : term_);
}

std::optional<term_set> term_set::make(const std::vector<std::string>& terms,
                                       const search_options& options, std::string& error) {
    term_set set;
    std::vector<std::string> literals;
    for (const std::string& term : terms) {
        // Plain terms and --regex alternations of literals all go to one literal_set: foo and a|b
        // give the set foo, a, b.
        if (!options.whole_word && !options.regular_expression) {
            literals.push_back(term);
            continue;
        }
        if (options.regular_expression && !options.whole_word) {
            if (std::optional<std::vector<std::string>> parts = alternation_of_literals(term)) {
                std::ranges::move(*parts, std::back_inserter(literals));
                continue;
            }
        }
        std::optional<term_matcher> matcher = term_matcher::make(term, options, error);
        if (!matcher) {
            return std::nullopt;
        }
        set.others_.push_back(std::move(*matcher));
    }
    // With no literals, literals_ stays absent, so empty() can be true and any_holds skips the
    // set.
    if (!literals.empty()) {
        set.literals_.emplace(literals);
    }
    return set;
}

bool term_set::any_holds(field_shape shape, std::string_view field, bool whole) const {
    // The shared literal set is asked first; whole reaches only the other terms.
    return (literals_ && literals_->found_in(field)) ||
           std::ranges::any_of(
               others_, [&](const term_matcher& term) { return term.holds(shape, field, whole); });
}
