/*
 * Runs one index search into a C stream, as the program's search does: a report over a checked
 * stream collects the results, and the counters, status and error are copied out.
 */
#include "search_run.h"

namespace fixture {

scan_status search_to(int fd, const search_options& options, const search_criteria& criteria,
                      scan_counters& counters, const installed_packages* installed, std::FILE* out,
                      int& error) {
    checked_output stream(out);
    report results(options, stream);
    const search_outcome outcome =
        search_index(fd, options, criteria, installed, results, options.show_counts);
    results.count_entries(outcome.entries);
    counters = results.counters();
    // On a write error, the error number is taken from the stream.
    error = outcome.status == scan_status::write_error ? stream.error() : outcome.error;
    stream.flush();
    return outcome.status;
}

} // namespace fixture
