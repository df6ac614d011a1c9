// Which lines of a run of whole index lines a search looks at: those around
// the places its term's literals are found in the whole run, or every line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "index/searched_fields.h"
#include "matching/literal_finder.h"
#include "matching/search_options.h"

// The longest literal looked for in a whole run: the finder compares a
// literal whole at each place its two rarest bytes stand, so its cost is up
// to this many times the run's length.
inline constexpr std::size_t longest_literal = 32;

// The finders of a search that needs to look only at the lines holding one
// of the term's literals; none when every line must be looked at: the term
// has no such literals, has too many of them to look for one by one (the
// line by line test looks for them all at once), has one longer than
// longest_literal, or a field read from a file of its own may hold it where
// the line doesn't.
std::vector<literal_finder> finders_for(const search_options& options,
                                        const search_criteria& criteria);

// The lines of a run of whole lines that hold one of the finders'
// literals, in order, each once, without their newlines.
class candidate_lines {
public:
    candidate_lines(std::span<const literal_finder> finders, std::string_view run)
        : finders_(finders), next_(finders.size(), nullptr), from_(run.data()),
          end_(run.data() + run.size()) {}

    std::optional<std::string_view> next();

private:
    std::span<const literal_finder> finders_;
    std::vector<const char*> next_; // where each literal is next, once looked for
    const char* from_;              // the first line not yet handed out
    const char* end_;
};

// The lines of a run of whole lines, one by one, without their newlines.
class every_line {
public:
    explicit every_line(std::string_view run) : from_(run.data()), end_(run.data() + run.size()) {}

    std::optional<std::string_view> next();

private:
    const char* from_;
    const char* end_;
};

// The lines in a run of whole lines: each with its newline, the last one
// without it at the end of a file that lacks it.
std::uint64_t lines_in(std::string_view run);
