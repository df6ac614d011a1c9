// vandrel: search the FreeBSD ports index for a term.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/help_text.h"
#include "app/search_setup.h"
#include "dependencies/dependency_mode.h"
#include "installed/package_db.h"
#include "moved/moved_file.h"
#include "output/report.h"
#include "platform/checked_output.h"
#include "platform/locations.h"
#include "platform/messages.h"
#include "ports/descr_files.h"
#include "status/status_view.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

// Flushes standard output; a write that failed, now or earlier, is reported
// and makes the run fail.
int finish_output(checked_output& out, int status) {
    if (!out.flush()) {
        print_errno_message("write error", out.error());
        return exit_failure;
    }
    return status;
}

// Runs the one mode the options pick; absent when it ended after a message.
std::optional<search_outcome> run_mode_of(const search_options& options, int index_fd,
                                          const installed_packages* installed,
                                          const search_criteria& criteria, moved_file& moved,
                                          report& results) {
    if (options.show_status) {
        return show_status(index_fd, installed, options, criteria, moved, results);
    }
    if (follows_dependencies(options)) {
        return show_dependencies(index_fd, installed, options, criteria, results);
    }
    return search_index(index_fd, options, criteria, installed, results, options.show_counts);
}

int search(const command_line& parsed, checked_output& out) {
    const search_options& options = parsed.options;
    if (!arguments_usable(parsed)) {
        return exit_failure;
    }
    // An invalid expression is found before anything is read.
    std::optional<search_criteria> criteria = criteria_for(parsed);
    if (!criteria) {
        return exit_failure;
    }
    const std::optional<open_index> index = opened_index(parsed);
    if (!index) {
        return exit_failure;
    }
    package_db database = database_for(options);
    if (!ready_for(database, options)) {
        return exit_failure;
    }
    descr_reader descriptions(ports_tree(environment_setting));
    if (options.search_pkg_descr) {
        search_descriptions(*criteria, descriptions);
    }
    // Read once, before the index: every answer of the run comes from it.
    const installed_packages* installed = database.packages();
    moved_file moved(moved_path(environment_setting));
    report results(options, out);
    const std::optional<search_outcome> outcome =
        run_mode_of(options, index->fd.get(), installed, *criteria, moved, results);
    if (!outcome) {
        return finish_output(out, exit_failure);
    }
    switch (outcome->status) {
    case scan_status::read_error: {
        // The results printed so far stay, ahead of the message, but no
        // counts: the search is incomplete.
        const int status = finish_output(out, exit_failure);
        print_plain_message("Could not read " + index->name + ": " + std::strerror(outcome->error));
        return status;
    }
    case scan_status::write_error:
        return finish_output(out, exit_failure);
    case scan_status::complete:
        break;
    }
    results.count_entries(outcome->entries);
    if (descriptions.tried_any() && !descriptions.found_any()) {
        print_message(no_descr_files_message(descriptions.ports_tree()));
    }
    if (options.show_moved && !show_moved(*criteria, moved, results)) {
        return finish_output(out, exit_failure);
    }
    if (options.show_counts) {
        results.counts();
    }
    return finish_output(out, exit_ok);
}

int run(int argc, char** argv) {
    const command_line parsed = parse_command_line(argc, argv);
    checked_output out(stdout);
    switch (parsed.mode) {
    case run_mode::version:
        print_version_line(out);
        return finish_output(out, exit_ok);
    case run_mode::help:
    case run_mode::help_with_long_options:
        print_usage(argv[0], out);
        if (parsed.mode == run_mode::help_with_long_options) {
            print_long_options(out);
        }
        // Status 0 for the help text, whatever brought it up: the status that
        // users and scripts of this tool know.
        return finish_output(out, exit_ok);
    case run_mode::search:
        break;
    }
    return search(parsed, out);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        print_message("out of memory");
        return exit_failure;
    } catch (const std::exception& error) {
        print_message(error.what());
        return exit_failure;
    }
}
