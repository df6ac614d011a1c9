// vandrel: search the FreeBSD ports index for a term.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checked_output.h"
#include "cli.h"
#include "dependency_reduction.h"
#include "dependency_search.h"
#include "dependency_view.h"
#include "descr_files.h"
#include "file_descriptor.h"
#include "help_text.h"
#include "index_census.h"
#include "index_scan.h"
#include "install_order.h"
#include "json_output.h"
#include "locations.h"
#include "messages.h"
#include "moved_table.h"
#include "package_db.h"
#include "regular_file.h"
#include "result_output.h"
#include "status_view.h"
#include "system.h"
#include "version.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

// Flushes standard output; a write that failed, now or earlier, is reported
// and makes the run fail. saved_error is errno from an earlier failure, if any.
int finish_output(checked_output& out, int status, int saved_error = 0) {
    if (!out.flush()) {
        print_errno_message("write error", saved_error != 0 ? saved_error : out.error());
        return exit_failure;
    }
    return status;
}

// What a search can't start with, said before anything is read: false after
// a message.
bool arguments_usable(const command_line& parsed) {
    // With standard output closed, the next file opened would take its place
    // and results would be written into it.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        print_message("standard output is closed");
        return false;
    }
    if (const std::optional<std::string> conflict = conflicting_options(parsed.options)) {
        print_message(*conflict + " can't be used together");
        return false;
    }
    if (parsed.index_file && parsed.index_file->empty()) {
        print_message("--index", "the file name is empty");
        return false;
    }
    // An empty excluded term is in every field: it would leave nothing, and
    // is more likely an unset variable than a wish.
    if (std::ranges::any_of(parsed.excluded_terms,
                            [](const std::string& term) { return term.empty(); })) {
        print_message("--exclude", "the term is empty");
        return false;
    }
    return true;
}

// The term and the excluded terms, as the options say to match them; absent
// when one is an invalid expression, which is reported.
std::optional<search_criteria> criteria_for(const command_line& parsed) {
    std::string error;
    std::optional<term_matcher> term =
        term_matcher::make(parsed.search_term, parsed.options, error);
    if (!term) {
        print_message(error);
        return std::nullopt;
    }
    std::optional<term_set> excluded = term_set::make(parsed.excluded_terms, parsed.options, error);
    if (!excluded) {
        print_message("--exclude", error);
        return std::nullopt;
    }
    return search_criteria{std::move(*term), std::move(*excluded), {}};
}

// The index to search, open.
struct open_index {
    std::string name; // as the messages name it
    file_descriptor fd;
};

// Opens the index named by --index, or else by the environment and the
// release; "-" is standard input, as a descriptor of its own that can be
// closed like any other. Absent after a message when there is none, it
// can't be opened, or it is standard output.
std::optional<open_index> opened_index(const command_line& parsed) {
    std::optional<std::string> name =
        parsed.index_file ? parsed.index_file : index_path(environment_setting, kernel_release);
    if (!name) {
        print_plain_message("Could not determine release");
        return std::nullopt;
    }
    file_descriptor fd(*name == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                    : ::open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // A directory opens on some systems but can't be read as an index.
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
        print_plain_message("Could not open " + *name);
        return std::nullopt;
    }
    // Results appended to the index being read would be read again, without
    // end; cat and grep refuse this too.
    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&
        output.st_dev == status.st_dev && output.st_ino == status.st_ino) {
        print_message(*name, "input file is output file");
        return std::nullopt;
    }
    return open_index{std::move(*name), std::move(fd)};
}

// What reading the database may cost. A plain search waits a commit's
// moment for a writer at work; the searches that can't answer without the
// database wait as long as pkg's own readers do.
read_bounds bounds_for(bool db_required) {
    read_bounds bounds;
    if (db_required) {
        bounds.wait = std::chrono::milliseconds(5000);
        bounds.run = std::chrono::milliseconds(1000);
    }
    return bounds;
}

// --pkg-descr: each entry's long description, read from the ports tree
// when the line leaves it undecided.
void search_descriptions(search_criteria& criteria, descr_reader& descriptions) {
    criteria.read_field = [&descriptions](const port_entry& entry) {
        std::optional<on_demand_text> read;
        if (const std::optional<descr_text> text =
                entry.descr_file ? descriptions.read_field(*entry.descr_file) : std::nullopt) {
            read = on_demand_text{text->text, text->whole};
        }
        return read;
    };
}

// The ports tree's MOVED file, read at most once a run, when --status or
// --moved first asks for it, and what has been said of it on standard error.
struct moved_file {
    std::string path = moved_path(environment_setting);
    moved_table table;
    bool tried = false;
    int open_error = 0; // errno of an open that failed, 0 when it opened
    bool trouble_said = false;
    std::set<std::string, std::less<>> loops_said; // origins whose loop was said
};

// MOVED's table, read on the first call; nullptr when the file can't be
// opened. Its trouble is said once: a file that can't be opened, or read to
// its end (the table then holds what came before), except with
// quiet_when_missing a file that isn't there (a tree without one), which a
// later call without it says.
const moved_table* moved_entries(moved_file& moved, bool quiet_when_missing) {
    if (!moved.tried) {
        moved.tried = true;
        // A device or FIFO in its place (/dev/zero, /dev/urandom) would be
        // read without end, or hold the run up: never opened.
        struct stat status {};
        int error = 0;
        const file_descriptor fd = open_regular_file(moved.path.c_str(), status, error);
        if (fd.get() < 0) {
            moved.open_error = error;
        } else if (!moved_table::read(fd.get(), moved.table, error)) {
            print_errno_message(moved.path, error);
            moved.trouble_said = true;
        }
    }
    if (moved.open_error == 0) {
        return &moved.table;
    }
    if (!moved.trouble_said && !(quiet_when_missing && moved.open_error == ENOENT)) {
        print_message(moved.path, open_error_text(moved.open_error));
        moved.trouble_said = true;
    }
    return nullptr;
}

// Says once for each origin that a chain came back to it in a loop.
void say_loop(moved_file& moved, const moved_chain& chain) {
    if (!chain.loops) {
        return;
    }
    const std::string_view origin = *chain.steps.back()->new_origin;
    if (moved.loops_said.insert(std::string(origin)).second) {
        print_message(moved.path + ": " + std::string(origin), "its moves go round in a loop");
    }
}

// --status: the installed packages whose names hold the term, against the
// whole index, a package whose origin the index lacks followed through
// MOVED.
scan_status show_status(int index_fd, const installed_packages* table,
                        const search_options& options, const search_criteria& criteria,
                        moved_file& moved, scan_counters& counters, checked_output& out,
                        int& error) {
    static const installed_packages nothing_installed;
    const installed_packages& installed = table != nullptr ? *table : nothing_installed;
    const moved_table* moves = moved_entries(moved, true);
    const std::vector<std::string_view> destinations =
        moves != nullptr ? moved_destinations(installed, *moves) : std::vector<std::string_view>{};
    const std::optional<index_census> census =
        index_census::take(index_fd, installed, destinations, error);
    if (!census) {
        return scan_status::read_error;
    }
    const std::vector<package_status> statuses =
        package_statuses(installed, *census, criteria, options, moves);
    counters.entries = census->entries();
    counters.results = counters.matches = statuses.size();
    print_package_statuses(statuses, options, out);
    for (const package_status& status : statuses) {
        say_loop(moved, status.moves);
    }
    if (out.failed()) {
        error = out.error();
        return scan_status::write_error;
    }
    return scan_status::complete;
}

// --depends, --run-depends and --graph: what the found ports need, as
// results or drawn. Absent after a message when the graph would be too
// large to draw.
std::optional<scan_status> show_dependencies(int index_fd, const installed_packages* installed,
                                             const search_options& options,
                                             const search_criteria& criteria,
                                             scan_counters& counters, checked_output& out,
                                             int& error) {
    installed_for_entries marks(installed);
    dependency_request request;
    request.run_only = options.run_depends_only;
    request.keep_found = options.draw_graph;
    if (options.draw_graph) {
        request.most_ports = vandrel_most_graph_ports;
    }
    dependency_findings findings;
    switch (find_dependencies(index_fd, options, criteria, request, marks, findings, error)) {
    case dependency_status::read_error:
        return scan_status::read_error;
    case dependency_status::too_many:
        print_message("the graph would have more than " + std::to_string(request.most_ports) +
                      " ports: search for fewer (a longer term, --word, --exclude)");
        return std::nullopt;
    case dependency_status::complete:
        break;
    }
    counters.entries = findings.entries;
    for (const std::string& name : findings.self_listed) {
        print_message(name, "lists itself as a dependency; left out");
    }
    for (const std::string& name : findings.unresolved) {
        print_message(name, "a dependency the index doesn't hold; left out");
    }
    if (options.draw_graph) {
        const std::vector<dependency_edge> drawn =
            reduce_dependency_edges(findings.ports.size(), findings.edges);
        print_dependency_graph(findings, drawn, marks, out);
    } else {
        const install_order order = order_for_install(findings.ports.size(), findings.edges);
        for (const std::uint32_t port : order.cycle_breaks) {
            print_message(first_index_field(findings.ports[port].line),
                          "its dependencies go round in a cycle; shown before some it needs");
        }
        print_dependencies(findings, order, marks, options, counters, out);
    }
    if (out.failed()) {
        error = out.error();
        return scan_status::write_error;
    }
    return scan_status::complete;
}

// --moved: the entries of the ports tree's MOVED file whose old origin holds
// the term and no excluded term, each with the moves that followed it,
// printed after the results. A file that can't be read is said once on
// standard error, and the run goes on.
void show_moved(const search_options& options, const search_criteria& criteria, moved_file& moved,
                checked_output& out) {
    const moved_table* moves = moved_entries(moved, false);
    if (moves == nullptr) {
        return;
    }
    const moved_printer print = moved_printer_for(options);
    for (const moved_port& port : moves->entries()) {
        if (!admits(criteria, field_shape::path, port.old_origin)) {
            continue;
        }
        const moved_chain chain = moves->chain_from(port);
        print(chain.steps, out);
        say_loop(moved, chain);
        if (out.failed()) {
            return;
        }
    }
}

// The last line of -r: the counts, as text or as a JSON object.
void print_counts(const search_options& options, const scan_counters& counters,
                  checked_output& out) {
    if (options.json_output) {
        print_json_counts(counters.results, counters.matches, counters.entries, out);
    } else {
        out.print("\nResults: %" PRIu64 " / Matches: %" PRIu64 " / Entries: %" PRIu64 "\n\n",
                  counters.results, counters.matches, counters.entries);
    }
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

    const std::string db_path = package_db_path(environment_setting);
    // Searches that show only installed ports can't go on without the
    // database, and wait for a writer as pkg's own readers do.
    const bool db_required = options.only_installed || options.only_outdated ||
                             options.only_missing || options.show_status;
    package_db database(db_path, bounds_for(db_required), [&db_path](const std::string& reason) {
        print_message(db_path, reason + "; installed ports are not marked");
    });
    std::string reason;
    if (db_required && !database.require(reason)) {
        print_message(db_path, reason);
        return exit_failure;
    }
    descr_reader descriptions(ports_tree(environment_setting));
    if (options.search_pkg_descr) {
        search_descriptions(*criteria, descriptions);
    }
    // Read once, before the index: every answer of the run comes from it.
    const installed_packages* installed = database.packages();
    moved_file moved;
    scan_counters counters;
    int error = 0;
    std::optional<scan_status> scanned;
    if (options.show_status) {
        scanned = show_status(index->fd.get(), installed, options, *criteria, moved, counters, out,
                              error);
    } else if (follows_dependencies(options)) {
        scanned =
            show_dependencies(index->fd.get(), installed, options, *criteria, counters, out, error);
    } else {
        scanned =
            scan_index(index->fd.get(), options, *criteria, counters, installed, stdout, error);
    }
    if (!scanned) {
        return finish_output(out, exit_failure);
    }
    switch (*scanned) {
    case scan_status::read_error: {
        // The results printed so far stay, ahead of the message, but no
        // counts: the search is incomplete.
        const int status = finish_output(out, exit_failure);
        print_plain_message("Could not read " + index->name + ": " + std::strerror(error));
        return status;
    }
    case scan_status::write_error:
        return finish_output(out, exit_failure, error);
    case scan_status::complete:
        break;
    }
    if (descriptions.tried_any() && !descriptions.found_any()) {
        print_message(no_descr_files_message(descriptions.ports_tree()));
    }
    if (options.show_moved) {
        show_moved(options, *criteria, moved, out);
        if (out.failed()) {
            return finish_output(out, exit_failure);
        }
    }
    if (options.show_counts) {
        print_counts(options, counters, out);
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
