/*
 * Decides how many leading fields of an index line a search needs split, and whether an entry is a
 * result. An entry's score is the number of searched fields that hold the term. Fields in the line
 * are tested first. Fields read from a file of their own are fetched through criteria.read_field
 * only when they can change the answer. An excluded term in any searched field rejects the entry.
 */
#include "index/searched_fields.h"

#include <algorithm>

namespace {

// Whether any of the terms is in the field.
bool any_holds(const term_set& terms, const searched_field& field, std::string_view text,
               bool whole = true) {
    return terms.any_holds(field.shape, text, whole);
}

} // namespace

std::size_t fields_searched(const search_options& options) {
    // The fields through path are split at least, whatever is searched.
    std::size_t fields = fields_through(&port_entry::path);
    for (const searched_field& field : searched_fields) {
        if (searches(options, field)) {
            // A field read on demand asks for the fields through descr_file rather than through
            // its own field.
            fields = std::max(fields, field.read_on_demand ? fields_through(&port_entry::descr_file)
                                                           : fields_through(field.field));
        }
    }
    return fields;
}

bool admits(const search_criteria& criteria, field_shape shape, std::string_view text) {
    return criteria.term.holds(shape, text) && !criteria.excluded.any_holds(shape, text);
}

int match_entry(port_entry& entry, const search_options& options, const search_criteria& criteria) {
    if (!entry.full_name) {
        return 0; // a line without a name is no port, whatever its other fields hold
    }
    // The term first: the excluded terms matter only to an entry it makes a
    // result, and most lines hold no term at all.
    int count = 0;
    bool on_demand = false;
    for (const searched_field& field : searched_fields) {
        if (!searches(options, field)) {
            continue;
        }
        if (field.read_on_demand) {
            on_demand = true;
            continue;
        }
        const std::optional<std::string_view>& text = entry.*field.field;
        if (text && criteria.term.holds(field.shape, *text)) {
            ++count;
        }
    }
    // A read is made only when the line gave no hit, so the file may supply one, or when excluded
    // terms could reject the entry; e.g. count 2 with no excluded terms returns 2 without any
    // read.
    const bool read_on_demand = on_demand && (count == 0 || !criteria.excluded.empty());
    if (count == 0 && !read_on_demand) {
        return 0;
    }
    if (!criteria.excluded.empty()) {
        for (const searched_field& field : searched_fields) {
            const std::optional<std::string_view>& text = entry.*field.field;
            if (searches(options, field) && !field.read_on_demand && text &&
                any_holds(criteria.excluded, field, *text)) {
                return 0;
            }
        }
    }
    if (!read_on_demand) {
        return count;
    }
    // Once the line holds the term, the text read is checked only for excluded terms and adds
    // nothing to the count.
    const bool line_holds_term = count > 0;
    for (const searched_field& field : searched_fields) {
        if (!field.read_on_demand || !searches(options, field)) {
            continue;
        }
        const std::optional<on_demand_text> read =
            criteria.read_field ? criteria.read_field(entry) : std::nullopt;
        // The field is overwritten even when nothing was read, so later users of the entry see
        // only what this read gave.
        entry.*field.field = read ? std::optional(read->text) : std::nullopt;
        if (!read) {
            continue;
        }
        // read->whole is passed on, so text that is not whole is tested as such for both excluded
        // terms and the term.
        if (any_holds(criteria.excluded, field, read->text, read->whole)) {
            return 0;
        }
        if (!line_holds_term && criteria.term.holds(field.shape, read->text, read->whole)) {
            ++count;
        }
    }
    return count;
}
