#include "dependencies/dependency_search.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

#include "dependencies/dependency_lists.h"
#include "index/index_walk.h"
#include "installed/installed_packages.h"
#include "platform/regular_file.h"

namespace {

std::size_t name_hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// Where each line of the index is, found again by its first field's hash.
struct line_record {
    std::size_t hash;
    std::uint64_t offset; // in the file, or in its kept block
    std::size_t length;
    std::uint32_t block = 0; // the kept block that holds it
};

// The index's lines as the pass leaves them: their places, and the text
// itself where the index can't be read again, in blocks that are filled and
// never grown (a string grown by doubling would hold up to twice the text).
class index_lines {
public:
    explicit index_lines(int fd) : fd_(fd) {
        // A file handed over part-read (standard input after the shell's
        // read) starts where its descriptor stands, not at 0.
        const std::optional<off_t> start = rereadable_from(fd);
        rereadable_ = start.has_value();
        start_ = static_cast<std::uint64_t>(start.value_or(0));
    }

    // A line, at offset bytes from where the file's reading started.
    void add(std::string_view line, std::string_view first_field, std::uint64_t offset) {
        if (rereadable_) {
            records_.push_back({name_hash(first_field), start_ + offset, line.size()});
        } else {
            if (kept_.empty() || kept_.back().capacity() - kept_.back().size() < line.size()) {
                kept_.emplace_back().reserve(std::max(line.size(), kept_block_bytes));
            }
            records_.push_back({name_hash(first_field), kept_.back().size(), line.size(),
                                static_cast<std::uint32_t>(kept_.size() - 1)});
            kept_.back().append(line);
        }
    }

    [[nodiscard]] const std::vector<line_record>& records() const { return records_; }

    // The text of a line; false after a failed read, with its errno.
    bool text(const line_record& record, std::string& line, int& error) const {
        if (!rereadable_) {
            line.assign(kept_[record.block], record.offset, record.length);
            return true;
        }
        line.resize(record.length);
        std::size_t done = 0;
        while (done < record.length) {
            const ssize_t got = pread_retrying(fd_, line.data() + done, record.length - done,
                                               static_cast<off_t>(record.offset + done));
            if (got <= 0) {
                // Shorter than when it was read: the file changed under us.
                error = got < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    static constexpr std::size_t kept_block_bytes = std::size_t{1} << 20;

    int fd_;
    bool rereadable_ = false;
    std::vector<line_record> records_;
    std::vector<std::string> kept_;
    std::uint64_t start_ = 0; // where the file's reading started
};

// The names the found ports' lists hold, each once, in the order met.
class named_ports {
public:
    // Adds a name; false when it was there.
    bool add(std::string_view name) {
        if (index_.contains(name)) {
            return false;
        }
        names_.emplace_back(name);
        index_.emplace(names_.back(), names_.size() - 1);
        return true;
    }

    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const std::string& name(std::size_t number) const { return names_[number]; }

    // The number of a name, if it is there.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
        const auto at = index_.find(name);
        return at == index_.end() ? std::nullopt : std::optional<std::size_t>(at->second);
    }

private:
    std::deque<std::string> names_; // never moved: the index views them
    std::unordered_map<std::string_view, std::size_t, string_hash, std::equal_to<>> index_;
};

// Every edge of the ports' own lists between two of them.
void add_edges(dependency_findings& findings, bool run_only) {
    std::unordered_map<std::string_view, std::uint32_t, string_hash, std::equal_to<>> by_name;
    for (std::uint32_t number = 0; number < findings.ports.size(); ++number) {
        by_name.emplace(first_index_field(findings.ports[number].line), number);
    }
    std::vector<std::uint32_t> last_from(findings.ports.size(), UINT32_MAX);
    port_entry entry;
    for (std::uint32_t from = 0; from < findings.ports.size(); ++from) {
        parse_index_line(entry, findings.ports[from].line);
        for_each_dependency(entry, run_only, [&](std::string_view name, dependency_kind kind) {
            const auto to = by_name.find(name);
            if (to != by_name.end() && to->second == from) {
                // A found port that lists itself was said as it was found.
                if (!findings.ports[from].found && last_from[from] != from) {
                    findings.self_listed.emplace_back(name);
                }
                last_from[from] = from;
                return;
            }
            // The run list comes first: a port in it and in a build list
            // is a run dependency.
            if (to != by_name.end() && last_from[to->second] != from) {
                last_from[to->second] = from;
                findings.edges.push_back({from, to->second, kind});
            }
        });
    }
}

// What the pass over the index leaves: every line's place, the found
// ports' places and the names their lists hold.
struct pass_result {
    explicit pass_result(int fd) : lines(fd) {}
    index_lines lines;
    named_ports named;
    std::vector<std::uint64_t> found;
};

// The one pass as a visitor of the walk: places every line, tells marks of
// it, and finds the ports the criteria make results, gathering their lists'
// names.
class dependency_pass : public line_visitor {
public:
    dependency_pass(const search_options& options, const search_criteria& criteria,
                    const dependency_request& request, installed_for_entries& marks,
                    pass_result& pass, dependency_findings& findings)
        : options_(options), criteria_(criteria), request_(request), marks_(marks), pass_(pass),
          findings_(findings), name_only_(searches_name_only(options)),
          follows_lines_(marks.follows_lines()) {}

    bool visit(std::string_view line, std::uint64_t offset) override {
        const std::uint64_t place = place_++;
        const std::string_view name = first_index_field(line);
        if (follows_lines_) {
            marks_.note_line(index_line_path(line, name), !name.empty());
        }
        pass_.lines.add(line, name, offset);
        if (name_only_ && (name.empty() || !criteria_.term.name_may_hold(name))) {
            return true;
        }
        parse_index_line(entry_, line);
        if (match_entry(entry_, options_, criteria_) == 0) {
            return true;
        }
        pass_.found.push_back(place);
        if (request_.keep_found && pass_.found.size() > request_.most_ports) {
            too_many_ = true;
            return false;
        }
        bool self_listed = false;
        for_each_dependency(entry_, request_.run_only,
                            [&](std::string_view listed, dependency_kind) {
                                if (listed == *entry_.full_name) {
                                    self_listed = true;
                                } else {
                                    pass_.named.add(listed);
                                }
                            });
        if (self_listed) {
            findings_.self_listed.emplace_back(*entry_.full_name);
        }
        return true;
    }

    // Marks are asked after the walk, by the last line noted.
    void end() override { marks_.keep_last_line(); }

    [[nodiscard]] bool too_many() const { return too_many_; }

private:
    const search_options& options_;
    const search_criteria& criteria_;
    const dependency_request& request_;
    installed_for_entries& marks_;
    pass_result& pass_;
    dependency_findings& findings_;
    bool name_only_;
    bool follows_lines_;
    bool too_many_ = false;
    std::uint64_t place_ = 0;
    port_entry entry_;
};

// The one pass over the index; its lines counted in findings.
dependency_status pass_over_index(int fd, const search_options& options,
                                  const search_criteria& criteria,
                                  const dependency_request& request, installed_for_entries& marks,
                                  pass_result& pass, dependency_findings& findings, int& error) {
    dependency_pass visitor(options, criteria, request, marks, pass, findings);
    const walk_outcome walked = walk_index(fd, visitor);
    findings.entries = walked.lines;
    if (visitor.too_many()) {
        return dependency_status::too_many;
    }
    if (walked.end == walk_end::read_error) {
        error = walked.error;
        return dependency_status::read_error;
    }
    marks.note_end();
    return dependency_status::complete;
}

// The lines of the names the pass gathered, read again: the first line
// whose first field is each name (looked at only where the hash agrees),
// and with keep_found the found ports' own lines.
dependency_status read_named_lines(const pass_result& pass, const dependency_request& request,
                                   dependency_findings& findings, int& error) {
    std::unordered_multimap<std::size_t, std::size_t> wanted;
    for (std::size_t number = 0; number < pass.named.size(); ++number) {
        wanted.emplace(name_hash(pass.named.name(number)), number);
    }
    const std::vector<line_record>& records = pass.lines.records();
    std::vector<std::optional<std::uint64_t>> place_of(pass.named.size());
    std::vector<bool> is_found(records.size(), false);
    for (const std::uint64_t place : pass.found) {
        is_found[place] = true;
    }
    std::string text;
    std::size_t listed_only = 0; // ports listed that the term didn't find
    for (std::uint64_t place = 0; place < records.size(); ++place) {
        const auto [begin, end] = wanted.equal_range(records[place].hash);
        if (begin == end) {
            continue;
        }
        if (!pass.lines.text(records[place], text, error)) {
            return dependency_status::read_error;
        }
        const std::optional<std::size_t> number = pass.named.find(first_index_field(text));
        if (!number || place_of[*number]) {
            continue;
        }
        place_of[*number] = place;
        findings.ports.push_back({text, place, is_found[place], true});
        listed_only += is_found[place] ? 0 : 1;
        if (request.keep_found && pass.found.size() + listed_only > request.most_ports) {
            return dependency_status::too_many;
        }
    }
    for (std::size_t number = 0; number < pass.named.size(); ++number) {
        if (!place_of[number]) {
            findings.unresolved.push_back(pass.named.name(number));
        }
    }
    if (request.keep_found) {
        for (const std::uint64_t place : pass.found) {
            const auto listed = std::ranges::find(findings.ports, place, &dependency_port::place);
            if (listed == findings.ports.end()) {
                if (!pass.lines.text(records[place], text, error)) {
                    return dependency_status::read_error;
                }
                findings.ports.push_back({text, place, true, false});
            }
        }
    }
    std::ranges::sort(findings.ports, {}, &dependency_port::place);
    return dependency_status::complete;
}

} // namespace

dependency_status find_dependencies(int fd, const search_options& options,
                                    const search_criteria& criteria,
                                    const dependency_request& request, installed_for_entries& marks,
                                    dependency_findings& findings, int& error) {
    pass_result pass(fd);
    dependency_status status =
        pass_over_index(fd, options, criteria, request, marks, pass, findings, error);
    if (status == dependency_status::complete) {
        status = read_named_lines(pass, request, findings, error);
    }
    if (status == dependency_status::complete) {
        add_edges(findings, request.run_only);
    }
    return status;
}
