/*
 * Chooses the literal finders for a search and walks a run of whole lines, either through those
 * finders or one line at a time. finders_for returns finders only when scanning for literals gives
 * the same lines and stays linear. candidate_lines caches each finder's next hit, yields the line
 * around the earliest hit, then moves past that line. lines_in counts the lines in a run.
 */
#include "index/candidate_lines.h"

#include <algorithm>

#include "platform/delimiters.h"

std::vector<literal_finder> finders_for(const search_options& options,
                                        const search_criteria& criteria) {
    // With five literals, for example, no finders are made and every line is looked at.
    constexpr std::size_t most_literals = 4;
    const std::vector<std::string>& literals = criteria.term.always_holds_one_of();
    const bool on_demand = std::ranges::any_of(searched_fields, [&options](const auto& field) {
        return field.read_on_demand && searches(options, field);
    });
    // The finder compares a literal whole wherever its two bytes stand: a
    // long one (a's where the text is a's) would cost its length at every
    // place, where the line by line test stays linear.
    const bool long_literal = std::ranges::any_of(
        literals, [](const std::string& literal) { return literal.size() > longest_literal; });
    std::vector<literal_finder> finders;
    if (!on_demand && !long_literal && literals.size() <= most_literals) {
        for (const std::string& literal : literals) {
            finders.emplace_back(literal);
        }
    }
    return finders;
}

std::optional<std::string_view> candidate_lines::next() {
    const char* first = end_;
    for (std::size_t i = 0; i < finders_.size(); ++i) {
        // A cached hit at or after from_ is reused, so each finder scans each stretch of the run
        // once; only a hit inside a line already handed out is looked for again.
        if (next_[i] == nullptr || next_[i] < from_) {
            next_[i] = finders_[i].find(from_, end_);
        }
        first = std::min(first, next_[i]);
    }
    if (first == end_) {
        return std::nullopt;
    }
    // When two literals sit on the same line, the line is yielded once: from_ moves past its end,
    // and the other hit is then stale and is looked for again.
    const char* const begin = find_line_start(from_, first);
    const char* const stop = find_line_end(first, end_);
    // For a last line without a newline, stop is end_, and from_ stays at end_ instead of going
    // one past it.
    from_ = stop == end_ ? end_ : stop + 1;
    return std::string_view(begin, static_cast<std::size_t>(stop - begin));
}

std::optional<std::string_view> every_line::next() {
    if (from_ == end_) {
        return std::nullopt;
    }
    const char* const begin = from_;
    const char* const stop = find_line_end(begin, end_);
    from_ = stop == end_ ? end_ : stop + 1;
    return std::string_view(begin, static_cast<std::size_t>(stop - begin));
}

std::uint64_t lines_in(std::string_view run) {
    const std::size_t newlines = count_newlines(run.data(), run.data() + run.size());
    // "a\nb" gives 1 + 1 = 2, "a\nb\n" gives 2 + 0 = 2, and "" gives 0.
    return newlines + (run.empty() || run.back() == '\n' ? 0 : 1);
}
