#include "index_scan.h"

#include <deque>

#include "line_reader.h"
#include "port_standing.h"
#include "result_output.h"

namespace {

// In a search of the name alone a line's first field decides: when it is
// empty or can't hold the term, the line can't match, and it is only
// counted, not split.
bool name_may_match(std::string_view name, const term_matcher& term) {
    return !name.empty() && term.name_may_hold(name);
}

std::string_view origin_of(const port_entry& entry) {
    return entry.path ? port_origin(*entry.path) : std::string_view();
}

// A result whose installed package isn't known yet: its line, kept.
struct held_result {
    std::string line;
    int found;
};

// Prints the results of one scan, in the index's order, each once its
// installed package is known.
class result_sequence {
public:
    result_sequence(const search_options& options, scan_counters& counters,
                    const installed_for_entries& marks, checked_output& out)
        : options_(options), counters_(counters), marks_(marks), out_(out),
          printer_(result_printer_for(options)) {}

    // A result of the line just read; false once a write failed.
    bool add(port_entry& entry, std::string_view line, int found) {
        if (held_.empty()) {
            if (const auto package = marks_.decide(origin_of(entry), entry.name)) {
                return print(entry, *package, found);
            }
        }
        held_.push_back({std::string(line), found});
        held_bytes_ += line.size();
        return held_bytes_ <= most_held_bytes || release(true);
    }

    // Prints the held results now known, in order; with settle the first
    // of them whatever is known. false once a write failed.
    bool release(bool settle) {
        while (!held_.empty()) {
            parse_index_line(entry_, held_.front().line);
            const auto package = marks_.decide(origin_of(entry_), entry_.name, settle);
            if (!package) {
                return true;
            }
            if (!print(entry_, *package, held_.front().found)) {
                return false;
            }
            held_bytes_ -= held_.front().line.size();
            held_.pop_front();
            settle = settle && held_bytes_ > most_held_bytes;
        }
        return true;
    }

    [[nodiscard]] bool holds_any() const { return !held_.empty(); }

    // Prints every held result, each as known by now: all of them once the
    // index has ended.
    bool finish() {
        while (!held_.empty()) {
            if (!release(true)) {
                return false;
            }
        }
        return true;
    }

private:
    bool print(port_entry& entry, const installed_package* package, int found) {
        const port_standing_of_entry standing = standing_for(package, entry.version);
        if (!shown_by_filters(standing, options_)) {
            return true;
        }
        entry.installed_version = standing.installed_version;
        counters_.matches += static_cast<std::uint64_t>(found);
        ++counters_.results;
        printer_(entry, standing, out_);
        return !out_.failed();
    }

    const search_options& options_;
    scan_counters& counters_;
    const installed_for_entries& marks_;
    checked_output& out_;
    result_printer printer_;
    std::deque<held_result> held_;
    std::size_t held_bytes_ = 0;
    port_entry entry_;
};

} // namespace

scan_status scan_index(int index_fd, const search_options& options, const search_criteria& criteria,
                       scan_counters& counters, const installed_packages* installed, std::FILE* out,
                       int& error) {
    checked_output results(out);
    const auto failed = [&error](scan_status status, int call_error) {
        error = call_error;
        return status;
    };
    installed_for_entries marks(installed);
    result_sequence sequence(options, counters, marks, results);
    line_reader reader(index_fd);
    port_entry entry;
    const bool name_only = searches_name_only(options);
    const bool follows_lines = marks.follows_lines();
    // A failed write (a closed pipe with SIGPIPE ignored, a full disk) ends
    // the scan at once rather than fail every write to the end.
    while (const std::optional<std::string_view> line = reader.next()) {
        ++counters.entries;
        const std::string_view name =
            follows_lines || name_only ? first_index_field(*line) : std::string_view();
        if (follows_lines) {
            marks.note_line(index_line_path(*line, name), !name.empty());
            if (sequence.holds_any() && !sequence.release(false)) {
                return failed(scan_status::write_error, results.error());
            }
        }
        if (name_only && !name_may_match(name, criteria.term)) {
            continue;
        }
        parse_index_line(entry, *line);
        const int found = match_entry(entry, options, criteria);
        if (found != 0 && !sequence.add(entry, *line, found)) {
            return failed(scan_status::write_error, results.error());
        }
    }
    if (reader.error() != 0) {
        // What was found before the error stays, decided as the lines read
        // by then tell.
        if (!sequence.finish()) {
            return failed(scan_status::write_error, results.error());
        }
        return failed(scan_status::read_error, reader.error());
    }
    marks.note_end();
    if (!sequence.finish()) {
        return failed(scan_status::write_error, results.error());
    }
    return scan_status::complete;
}
