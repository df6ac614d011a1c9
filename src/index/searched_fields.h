// Which fields of an index line a search looks in, and what makes an entry a
// result: one table, from which matching, the pass over lines whose name
// can't match, and the tests all derive. A new field search is one row here
// and one flag in search_options.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "matching/search_options.h"
#include "matching/term_match.h"
#include "matching/word_match.h"
#include "ports/port_entry.h"

struct searched_field {
    // The option that adds the field to the search; nullptr for a field
    // that every search looks in.
    bool search_options::*option;
    std::optional<std::string_view> port_entry::*field;
    // What the field holds, for whole-word matching.
    field_shape shape;
    // Whether the field is read from a file of its own, and only for an
    // entry that the line's fields leave undecided, rather than split from
    // the line.
    bool read_on_demand = false;
};

// In the order of the line's fields, then the long description. The prefix
// is never searched.
inline constexpr std::array<searched_field, 9> searched_fields = {{
    {nullptr, &port_entry::full_name, field_shape::packages},
    {&search_options::search_path, &port_entry::path, field_shape::path},
    {&search_options::search_description, &port_entry::comment, field_shape::words},
    {&search_options::search_maintainer, &port_entry::maintainer, field_shape::address},
    {&search_options::search_categories, &port_entry::categories, field_shape::words},
    {&search_options::search_depends, &port_entry::build_depends, field_shape::packages},
    {&search_options::search_depends, &port_entry::run_depends, field_shape::packages},
    {&search_options::search_web_site, &port_entry::web_site, field_shape::web_address},
    {&search_options::search_pkg_descr, &port_entry::long_description, field_shape::words, true},
}};

// Whether the options have the search look in the field.
constexpr bool searches(const search_options& options, const searched_field& field) {
    return field.option == nullptr || options.*field.option;
}

// Whether the options search nothing but the fields every search looks in (the
// first field), as a search without options does.
constexpr bool searches_name_only(const search_options& options) {
    return std::ranges::all_of(searched_fields, [&options](const searched_field& field) {
        return field.option == nullptr || !(options.*field.option);
    });
}

// How many of a line's first fields hold every field the options search
// (see parse_index_line), and the directory and the description file's name,
// which reading a field on demand and the installed package's lookup need.
std::size_t fields_searched(const search_options& options);

// A field read on demand: its text, and whether the text ends where the
// field does (false when it was cut short, where $ must not hold).
struct on_demand_text {
    std::string_view text;
    bool whole = true;
};

// The text of an entry's field that is read on demand; absent when it can't
// be read.
using on_demand_reader = std::function<std::optional<on_demand_text>(const port_entry& entry)>;

// What makes an entry a result: the term in a searched field, and none of
// the excluded terms in any.
struct search_criteria {
    term_matcher term;
    term_set excluded;
    // Reads the fields that are read on demand (--pkg-descr's file); empty
    // when the options search none.
    on_demand_reader read_field;
};

// Whether a text outside the index's fields (an origin in MOVED, an
// installed package's name) holds the term and none of the excluded terms.
bool admits(const search_criteria& criteria, field_shape shape, std::string_view text);

// The number of searched fields that hold the term, 0 when the entry is no
// result: no field holds it, an excluded term is in a searched field, or the
// line has no first field (not even the empty term matches then).
//
// A field read on demand is read only when the line's fields leave the
// entry undecided: none holds the term, or some does and excluded terms
// remain to be ruled out; it counts only where no field of the line holds
// the term. It is left in the entry, which the next parse resets.
int match_entry(port_entry& entry, const search_options& options, const search_criteria& criteria);
