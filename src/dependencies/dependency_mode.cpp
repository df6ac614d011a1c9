/*
 * Answers the dependency modes by running find_dependencies over the index and turning its status
 * into a search_outcome, or into nothing after a message when the graph would be too large.
 * Self-listed and unresolved names are then reported on standard error. With --graph the edges are
 * reduced and the findings go to the consumer's graph method. Otherwise the ports are put in
 * install order and each one is handed to take. settle_port is shared with that handing-on: it
 * parses a port's line and decides its installed standing.
 */
#include "dependencies/dependency_mode.h"

#include <string>

#include "dependencies/dependency_reduction.h"
#include "dependencies/install_order.h"
#include "platform/messages.h"
#include "version.h"

namespace {

// --depends: each port the found ports' lists name, in the order given,
// handed on with one match; false once the consumer failed.
bool hand_dependencies(const dependency_findings& findings, const install_order& order,
                       const installed_for_entries& marks, result_consumer& consumer) {
    // One entry is reused for every port, since settle_port overwrites it by parsing each line in
    // turn.
    port_entry entry;
    for (const std::uint32_t number : order.ports) {
        const dependency_port& port = findings.ports[number];
        // A port that no found port's lists name is here only because found ports were kept, so it
        // is not a dependency to show.
        if (!port.listed) {
            continue;
        }
        const port_standing_of_entry standing = settle_port(entry, port.line, marks);
        // The count of 1 stands for a single match. A false return means the consumer's write
        // failed, so the rest are not handed on.
        if (!consumer.take(entry, standing, 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

port_standing_of_entry settle_port(port_entry& entry, std::string_view line,
                                   const installed_for_entries& marks) {
    parse_index_line(entry, line);
    const std::optional<const installed_package*> package =
        marks.decide(origin_of(entry), entry.name, true);
    // When marks decide nothing, nullptr is passed, which gives the standing of a port with no
    // installed package.
    port_standing_of_entry standing = standing_for(package.value_or(nullptr), entry.version);
    entry.installed_version = standing.installed_version;
    return standing;
}

std::optional<search_outcome> show_dependencies(int index_fd, const installed_packages* installed,
                                                const search_options& options,
                                                const search_criteria& criteria,
                                                dependency_consumer& consumer) {
    installed_for_entries marks(installed);
    dependency_request request;
    request.run_only = options.run_depends_only;
    // Only the graph keeps the found ports and caps the port count; --depends leaves most_ports at
    // SIZE_MAX.
    request.keep_found = options.draw_graph;
    if (options.draw_graph) {
        request.most_ports = vandrel_most_graph_ports;
    }
    dependency_findings findings;
    search_outcome outcome;
    switch (
        find_dependencies(index_fd, options, criteria, request, marks, findings, outcome.error)) {
    case dependency_status::read_error:
        outcome.status = scan_status::read_error;
        return outcome;
    case dependency_status::too_many:
        print_message("the graph would have more than " + std::to_string(request.most_ports) +
                      " ports: search for fewer (a longer term, --word, --exclude)");
        return std::nullopt;
    case dependency_status::complete:
        break;
    }
    // entries counts every line read, empty ones included.
    outcome.entries = findings.entries;
    for (const std::string& name : findings.self_listed) {
        print_message(name, "lists itself as a dependency; left out");
    }
    for (const std::string& name : findings.unresolved) {
        print_message(name, "a dependency the index doesn't hold; left out");
    }
    bool taken = true;
    if (options.draw_graph) {
        const std::vector<dependency_edge> drawn =
            reduce_dependency_edges(findings.ports.size(), findings.edges);
        taken = consumer.graph(findings, drawn, marks);
    } else {
        // Each cycle break is named by its line's first field, the port's name-version.
        const install_order order = order_for_install(findings.ports.size(), findings.edges);
        for (const std::uint32_t port : order.cycle_breaks) {
            print_message(first_index_field(findings.ports[port].line),
                          "its dependencies go round in a cycle; shown before some it needs");
        }
        taken = hand_dependencies(findings, order, marks, consumer);
    }
    if (!taken) {
        outcome.status = scan_status::write_error;
    }
    return outcome;
}
