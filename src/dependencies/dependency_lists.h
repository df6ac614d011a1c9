// The dependency lists of an index entry, as --depends and --graph follow
// them: the run list (the ninth field) is what installing the port's package
// pulls in; the build, extract, patch and fetch lists (fields 8, 11, 12 and
// 13) what building it takes besides.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "dependencies/dependency_graph.h"
#include "platform/ascii.h"
#include "ports/port_entry.h"

struct dependency_list {
    std::optional<std::string_view> port_entry::*field;
    dependency_kind kind;
};

// The run list first: a name in it and in a build list is a run dependency.
inline constexpr std::array<dependency_list, 5> dependency_lists = {{
    {&port_entry::run_depends, dependency_kind::run},
    {&port_entry::build_depends, dependency_kind::build},
    {&port_entry::extract_depends, dependency_kind::build},
    {&port_entry::patch_depends, dependency_kind::build},
    {&port_entry::fetch_depends, dependency_kind::build},
}};

// Calls visit(name, kind) with each name-version the entry's lists hold,
// list by list in the order above; with run_only the run list alone. Names
// are the lists' words (separated by spaces, tabs or other white space), as they stand; a name
// in several lists is visited once for each.
template <typename Visit>
void for_each_dependency(const port_entry& entry, bool run_only, Visit&& visit) {
    for (const dependency_list& list : dependency_lists) {
        if (run_only && list.kind != dependency_kind::run) {
            continue;
        }
        const std::optional<std::string_view>& text = entry.*list.field;
        if (!text) {
            continue;
        }
        std::size_t at = 0;
        while (at < text->size()) {
            while (at < text->size() && is_ascii_space((*text)[at])) {
                ++at;
            }
            std::size_t end = at;
            while (end < text->size() && !is_ascii_space((*text)[end])) {
                ++end;
            }
            if (end > at) {
                visit(text->substr(at, end - at), list.kind);
            }
            at = end;
        }
    }
}
