/*
 * Gathers every kind of standard output a search prints behind one object. The constructor chooses
 * the result printer and the number of fields it needs once from the options. take, graph,
 * statuses and moved_chain each print one kind of output and return false once the stream has
 * failed. counts prints the tallies last.
 */
#include "output/report.h"

#include <cinttypes>

#include "output/dependency_view.h"
#include "output/json_output.h"

report::report(const search_options& options, checked_output& out)
    : options_(options), out_(out), printer_(result_printer_for(options)),
      fields_(fields_printed(options)) {}

bool report::take(const port_entry& entry, const port_standing_of_entry& standing, int found) {
    // A result that is filtered out is neither counted nor printed, and returning true lets the
    // scan go on.
    if (!shown_by_filters(standing, options_)) {
        return true;
    }
    // found is the number of field tests that hit, so a port matched in both name and comment adds
    // 2.
    counters_.matches += static_cast<std::uint64_t>(found);
    ++counters_.results;
    printer_(entry, standing, out_);
    // The caller learns of a failed write through this value and can stop.
    return !out_.failed();
}

bool report::graph(const dependency_findings& findings, std::span<const dependency_edge> edges,
                   const installed_for_entries& marks) {
    print_dependency_graph(findings, edges, marks, out_);
    return !out_.failed();
}

bool report::statuses(const std::vector<package_status>& statuses) {
    // Each package counts as one result with one match, so the two tallies are equal here.
    counters_.results = counters_.matches = statuses.size();
    if (options_.json_output) {
        for (const package_status& status : statuses) {
            print_json_status(*status.package, status.port, status.status, status.moves.steps,
                              out_);
        }
    } else {
        print_status_lines(statuses, out_);
    }
    return !out_.failed();
}

bool report::moved_chain(std::span<const moved_port* const> steps) {
    if (options_.json_output) {
        print_json_moved_chain(steps, out_);
    } else {
        print_moved_chain(steps, out_);
    }
    return !out_.failed();
}

// entries stays zero unless count_entries was called before this.
void report::counts() {
    if (options_.json_output) {
        print_json_counts(counters_.results, counters_.matches, counters_.entries, out_);
    } else {
        out_.print("\nResults: %" PRIu64 " / Matches: %" PRIu64 " / Entries: %" PRIu64 "\n\n",
                   counters_.results, counters_.matches, counters_.entries);
    }
}
