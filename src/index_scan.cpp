#include "index_scan.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "candidate_lines.h"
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
          printer_(result_printer_for(options)),
          fields_(std::max(fields_searched(options), fields_printed(options))) {}

    // learn notes every line of the index in marks, from its start, once:
    // in place of deciding the held results with what is known when they
    // pass their bound, and, with at_once (a scan that doesn't note each
    // line as it goes), as soon as a result can't be decided otherwise.
    // false when that failed; the result is then held.
    void learn_every_line_by(std::function<bool()> learn, bool at_once) {
        learn_every_line_ = std::move(learn);
        learn_at_once_ = at_once;
    }

    // How many of a line's first fields the search and the printer look at.
    [[nodiscard]] std::size_t fields() const { return fields_; }

    // A result of the line just read; false once a write failed.
    bool add(port_entry& entry, std::string_view line, int found) {
        if (held_.empty()) {
            auto package = marks_.decide(origin_of(entry), entry.name);
            if (!package && learn_at_once_ && learn_every_line()) {
                package = marks_.decide(origin_of(entry), entry.name);
            }
            if (package) {
                return print(entry, *package, found);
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

    // Prints the held results now known, in order; with settle the first
    // of them whatever is known. false once a write failed.
    bool release(bool settle) {
        while (!held_.empty()) {
            parse_index_line(entry_, held_.front().line, fields_);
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
    // Learns every line once, where that can be done; whether it was.
    bool learn_every_line() {
        if (!learn_every_line_) {
            return false;
        }
        const bool learnt = learn_every_line_();
        learn_every_line_ = nullptr;
        return learnt;
    }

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

// Whether so few of the run's lines hold one of the literals that looking
// for them in the whole run costs less than taking each line: at most one
// line in eight. libc's memchr finds line ends faster than the literals are
// found, and a line taken costs about what a line found does.
bool rarely_holds(const std::vector<literal_finder>& finders, std::string_view run) {
    candidate_lines candidates(finders, run);
    std::uint64_t found = 0;
    while (candidates.next()) {
        ++found;
    }
    return found * 8 <= lines_in(run);
}

// Where a regular file's reading starts, to read it again by offset;
// absent for what can be read only once (a pipe, a terminal).
std::optional<off_t> rereadable_from(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    return offset < 0 ? std::nullopt : std::optional(offset);
}

// Notes every line of the index file from start in marks, read again by
// offset, and its end; false with error set when a read failed.
bool note_every_line(int fd, off_t start, installed_for_entries& marks, int& error) {
    marks.start_over();
    off_t at = start;
    line_reader reader(fd, line_reader::default_capacity,
                       [&at](int file, void* buffer, std::size_t size) {
                           const ssize_t got = ::pread(file, buffer, size, at);
                           at += got > 0 ? got : 0;
                           return got;
                       });
    while (const std::optional<std::string_view> lines = reader.next_lines()) {
        every_line each(*lines);
        while (const std::optional<std::string_view> line = each.next()) {
            note_line(marks, *line, first_index_field(*line));
        }
    }
    if (reader.error() != 0) {
        error = reader.error();
        return false;
    }
    marks.note_end();
    return true;
}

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
    bool by_candidates = !finders.empty();
    bool first_run = true;
    int reread_error = 0;
    result_sequence sequence(options, counters, marks, results);
    line_reader reader(index_fd);
    port_entry entry;
    const bool name_only = searches_name_only(options);
    // The lines of a block of them that may hold a result.
    // name is the line's first field where it was looked for already.
    const auto consider = [&](std::string_view line, std::optional<std::string_view> name) {
        if (name_only && !name_may_match(name ? *name : first_index_field(line), criteria.term)) {
            return true;
        }
        parse_index_line(entry, line, sequence.fields());
        const int found = match_entry(entry, options, criteria);
        return found == 0 || sequence.add(entry, line, found);
    };
    // A failed write (a closed pipe with SIGPIPE ignored, a full disk) ends
    // the scan at once rather than fail every write to the end.
    while (const std::optional<std::string_view> block = reader.next_lines()) {
        if (first_run) {
            by_candidates = by_candidates && rarely_holds(finders, *block);
            if (start) {
                sequence.learn_every_line_by(
                    [&] { return note_every_line(index_fd, *start, marks, reread_error); },
                    by_candidates);
            }
            first_run = false;
        }
        if (by_candidates) {
            if (options.show_counts) {
                counters.entries += lines_in(*block);
            }
            candidate_lines candidates(finders, *block);
            while (const std::optional<std::string_view> line = candidates.next()) {
                if (!consider(*line, std::nullopt)) {
                    return failed(scan_status::write_error, results.error());
                }
                if (reread_error != 0) {
                    break;
                }
            }
            if (reread_error != 0) {
                break;
            }
            continue;
        }
        every_line lines(*block);
        while (const std::optional<std::string_view> line = lines.next()) {
            ++counters.entries;
            std::optional<std::string_view> name;
            if (follows_lines && !marks.ended()) {
                name = first_index_field(*line);
                note_line(marks, *line, *name);
                if (sequence.holds_any() && !sequence.release(false)) {
                    return failed(scan_status::write_error, results.error());
                }
            }
            if (!consider(*line, name)) {
                return failed(scan_status::write_error, results.error());
            }
            if (reread_error != 0) {
                break;
            }
        }
        if (reread_error != 0) {
            break;
        }
    }
    if (reread_error != 0) {
        if (!sequence.finish()) {
            return failed(scan_status::write_error, results.error());
        }
        return failed(scan_status::read_error, reread_error);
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
