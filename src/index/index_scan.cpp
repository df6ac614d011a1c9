#include "index/index_scan.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "index/candidate_lines.h"
#include "index/index_walk.h"

namespace {

// In a search of the name alone a line's first field decides: when it is
// empty or can't hold the term, the line can't match, and it is only
// counted, not split.
bool name_may_match(std::string_view name, const term_matcher& term) {
    return !name.empty() && term.name_may_hold(name);
}

// A result whose installed package isn't known yet: its line, kept.
struct held_result {
    std::string line;
    int found;
};

// Hands the results of one search on, in the index's order, each once its
// installed package is known.
class result_sequence {
public:
    result_sequence(std::size_t fields, const installed_for_entries& marks,
                    result_consumer& results)
        : results_(results), marks_(marks), fields_(fields) {}

    // learn notes every line of the index in marks, from its start, once:
    // in place of deciding the held results with what is known when they
    // pass their bound, and, with at_once (a search that doesn't note each
    // line as it goes), as soon as a result can't be decided otherwise.
    // false when that failed; the result is then held.
    void learn_every_line_by(std::function<bool()> learn, bool at_once) {
        learn_every_line_ = std::move(learn);
        learn_at_once_ = at_once;
    }

    // A result of the line just read; false once the consumer failed.
    bool add(port_entry& entry, std::string_view line, int found) {
        if (held_.empty()) {
            auto package = marks_.decide(origin_of(entry), entry.name);
            if (!package && learn_at_once_ && learn_every_line()) {
                package = marks_.decide(origin_of(entry), entry.name);
            }
            if (package) {
                return hand_on(entry, *package, found);
            }
        }
        held_.push_back({std::string(line), found});
        held_bytes_ += line.size();
        if (held_bytes_ <= most_held_bytes) {
            return true;
        }
        // Past the bound: every answer from the file read again, or the
        // held results decided with what is known.
        return learn_every_line() ? release(false) : release(true);
    }

    // Hands on the held results now known, in order; with settle the first
    // of them whatever is known. false once the consumer failed.
    bool release(bool settle) {
        while (!held_.empty()) {
            parse_index_line(entry_, held_.front().line, fields_);
            const auto package = marks_.decide(origin_of(entry_), entry_.name, settle);
            if (!package) {
                return true;
            }
            if (!hand_on(entry_, *package, held_.front().found)) {
                return false;
            }
            held_bytes_ -= held_.front().line.size();
            held_.pop_front();
            settle = settle && held_bytes_ > most_held_bytes;
        }
        return true;
    }

    [[nodiscard]] bool holds_any() const { return !held_.empty(); }

    // Hands on every held result, each as known by now: all of them once
    // the index has ended.
    bool finish() {
        while (!held_.empty()) {
            if (!release(true)) {
                return false;
            }
        }
        return true;
    }

private:
    // Learns every line once, where that can be done; whether it was.
    bool learn_every_line() {
        if (!learn_every_line_) {
            return false;
        }
        const bool learnt = learn_every_line_();
        learn_every_line_ = nullptr;
        return learnt;
    }

    bool hand_on(port_entry& entry, const installed_package* package, int found) {
        const port_standing_of_entry standing = standing_for(package, entry.version);
        entry.installed_version = standing.installed_version;
        return results_.take(entry, standing, found);
    }

    result_consumer& results_;
    const installed_for_entries& marks_;
    std::function<bool()> learn_every_line_;
    bool learn_at_once_ = false;
    std::size_t fields_;
    std::deque<held_result> held_;
    std::size_t held_bytes_ = 0;
    port_entry entry_;
};

// Tells marks of the line, whose first field is name.
void note_line(installed_for_entries& marks, std::string_view line, std::string_view name) {
    marks.note_line(index_line_path(line, name), !name.empty());
}

// Notes every line it visits in marks.
class line_noter : public line_visitor {
public:
    explicit line_noter(installed_for_entries& marks) : marks_(marks) {}

    bool visit(std::string_view line, std::uint64_t /*offset*/) override {
        note_line(marks_, line, first_index_field(line));
        return true;
    }

    void end() override { marks_.keep_last_line(); }

private:
    installed_for_entries& marks_;
};

// Notes every line of the index file from start in marks, read again by
// offset, and its end; false with error set when a read failed.
bool note_every_line(int fd, off_t start, installed_for_entries& marks, int& error) {
    marks.start_over();
    line_noter noter(marks);
    const walk_outcome walked = walk_index(fd, noter, {}, reading_again_from(start));
    if (walked.end == walk_end::read_error) {
        error = walked.error;
        return false;
    }
    marks.note_end();
    return true;
}

// The search as a visitor of the walk: each line it is handed matched, and
// its result settled and handed on.
class search_visitor : public line_visitor {
public:
    search_visitor(int index_fd, const search_options& options, const search_criteria& criteria,
                   installed_for_entries& marks, std::optional<off_t> start,
                   result_consumer& results)
        : index_fd_(index_fd), options_(options), criteria_(criteria), marks_(marks), start_(start),
          name_only_(searches_name_only(options)), follows_lines_(marks.follows_lines()),
          fields_(std::max(fields_searched(options), results.fields())),
          sequence_(fields_, marks, results) {}

    void begin(bool candidates_only) override {
        candidates_only_ = candidates_only;
        if (start_) {
            sequence_.learn_every_line_by(
                [this] { return note_every_line(index_fd_, *start_, marks_, reread_error_); },
                candidates_only);
        }
    }

    bool visit(std::string_view line, std::uint64_t /*offset*/) override {
        std::optional<std::string_view> name;
        if (!candidates_only_ && follows_lines_ && !marks_.ended()) {
            name = first_index_field(line);
            note_line(marks_, line, *name);
            if (sequence_.holds_any() && !sequence_.release(false)) {
                write_failed_ = true;
                return false;
            }
        }
        if (name_only_ && !name_may_match(name ? *name : first_index_field(line), criteria_.term)) {
            return true;
        }
        parse_index_line(entry_, line, fields_);
        const int found = match_entry(entry_, options_, criteria_);
        if (found != 0 && !sequence_.add(entry_, line, found)) {
            write_failed_ = true;
            return false;
        }
        return reread_error_ == 0;
    }

    // The held results are decided after the walk, by the last line noted.
    void end() override { marks_.keep_last_line(); }

    // Hands on what is held, once the walk is over; false when that failed.
    bool finish() { return sequence_.finish(); }

    [[nodiscard]] bool write_failed() const { return write_failed_; }
    [[nodiscard]] int reread_error() const { return reread_error_; }

private:
    int index_fd_;
    const search_options& options_;
    const search_criteria& criteria_;
    installed_for_entries& marks_;
    std::optional<off_t> start_;
    bool name_only_;
    bool follows_lines_;
    std::size_t fields_; // how many of a line's first fields are split
    result_sequence sequence_;
    bool candidates_only_ = false;
    bool write_failed_ = false;
    int reread_error_ = 0;
    port_entry entry_;
};

} // namespace

std::string_view origin_of(const port_entry& entry) {
    return entry.path ? port_origin(*entry.path) : std::string_view();
}

search_outcome search_index(int index_fd, const search_options& options,
                            const search_criteria& criteria, const installed_packages* installed,
                            result_consumer& results, bool count_every_line) {
    installed_for_entries marks(installed);
    const bool follows_lines = marks.follows_lines();
    // A search whose term is in few lines looks only at the lines that hold
    // its literal, found in the whole buffer at once. Where an answer then
    // needs lines not looked at (how many ports an origin holds, whether the
    // index holds one), a file is read again for them, once; what can be
    // read only once is looked at line by line, as are searches without a
    // literal and those whose literal the first run of lines shows in many.
    std::vector<literal_finder> finders = finders_for(options, criteria);
    const std::optional<off_t> start =
        follows_lines ? rereadable_from(index_fd) : std::optional<off_t>();
    if (follows_lines && !start) {
        finders.clear();
    }
    search_visitor search(index_fd, options, criteria, marks, start, results);
    // A failed write (a closed pipe with SIGPIPE ignored, a full disk) ends
    // the search at once rather than fail every write to the end.
    const walk_outcome walked = walk_index(index_fd, search, {finders, count_every_line});
    search_outcome outcome;
    outcome.entries = walked.lines;
    if (search.write_failed()) {
        outcome.status = scan_status::write_error;
        return outcome;
    }
    if (search.reread_error() != 0 || walked.end == walk_end::read_error) {
        // What was found before the error stays, decided as the lines read
        // by then tell.
        outcome.status = search.finish() ? scan_status::read_error : scan_status::write_error;
        outcome.error = search.reread_error() != 0 ? search.reread_error() : walked.error;
        return outcome;
    }
    marks.note_end();
    if (!search.finish()) {
        outcome.status = scan_status::write_error;
    }
    return outcome;
}
