#include "status/status_view.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace {

std::string full_name(const installed_package& package) {
    std::string name(package.name);
    name += '-';
    name += package.version;
    return name;
}

// Columns are padded to the widest origin or name up to this; a longer one
// breaks the alignment of its own line only.
constexpr std::size_t widest_column = 40;

// The origin a line shows: the package's, or for a table without origins
// its index port's.
std::string_view shown_origin(const package_status& status) {
    if (status.package->origin) {
        return *status.package->origin;
    }
    return status.port != nullptr ? std::string_view(status.port->origin) : "-";
}

void put_padded(checked_output& out, std::string_view text, std::size_t width) {
    out.write(text);
    for (std::size_t i = text.size(); i < width; ++i) {
        out.write(' ');
    }
}

// A package's port and standing, its origin followed through moved where
// the census doesn't hold it.
package_status status_of(const installed_package& package, const installed_packages& installed,
                         const index_census& census, const moved_table* moved) {
    package_status found{&package, nullptr, standing::unknown, {}, false};
    const auto in_index = [&census](std::string_view origin) {
        return !census.at_origin(origin_key(origin)).empty();
    };
    if (moved != nullptr && package.origin && installed.has_origins() &&
        !in_index(*package.origin)) {
        found.moves = moved->chain_of(*package.origin, in_index);
    }
    const moved_port* last = found.moves.steps.empty() ? nullptr : found.moves.steps.back();
    if (last != nullptr && !last->new_origin) {
        return found; // removed: nothing in the index stands for it
    }
    if (last != nullptr && in_index(*last->new_origin)) {
        found.port = index_port_at(package, *last->new_origin, census);
        found.moved_to_port = found.port != nullptr;
    }
    if (found.port == nullptr) {
        found.port = index_port_for(package, installed, census);
    }
    // A port without a version can't be compared: as good as absent.
    const std::optional<standing> status =
        found.port != nullptr ? standing_of(package.version, found.port->version) : std::nullopt;
    if (!status) {
        found.port = nullptr;
        found.moved_to_port = false;
    }
    found.status = status.value_or(standing::unknown);
    return found;
}

// The moves of a chain as the parenthesis of a line says them: "moved to
// ORIGIN on DATE" for the first, ", then to ORIGIN on DATE" for each
// further, "removed on DATE: REASON" (", then removed ...") for a removal.
void put_moves(checked_output& out, std::span<const moved_port* const> steps) {
    bool first = true;
    for (const moved_port* step : steps) {
        if (step->new_origin) {
            out.write(first ? "moved to " : ", then to ");
            out.write(*step->new_origin);
        } else {
            out.write(first ? "removed" : ", then removed");
        }
        if (!step->date.empty()) {
            out.write(" on ");
            out.write(step->date);
        }
        if (!step->new_origin && !step->reason.empty()) {
            out.write(": ");
            out.write(step->reason);
        }
        first = false;
    }
}

// The parenthesis of a line, its newline after it.
void put_standing_note(checked_output& out, const package_status& status) {
    const std::vector<const moved_port*>& steps = status.moves.steps;
    const bool removed = !steps.empty() && !steps.back()->new_origin;
    out.write(" (");
    if (status.port != nullptr) {
        out.write("index has ");
        out.write(status.port->version.value_or(""));
    } else if (!removed) {
        out.write("not in the index");
    }
    if (!steps.empty()) {
        if (!removed || status.port != nullptr) {
            out.write("; ");
        }
        put_moves(out, steps);
    }
    if (status.moved_to_port) {
        out.write("; pkg set -o ");
        out.write(*status.package->origin);
        out.write(':');
        out.write(origin_key(*steps.back()->new_origin));
    }
    out.write(")\n");
}

} // namespace

std::vector<std::string_view> moved_destinations(const installed_packages& installed,
                                                 const moved_table& moved) {
    std::vector<std::string_view> destinations;
    if (!installed.has_origins()) {
        return destinations;
    }
    // Every origin a move goes to, once: a chain can pass any of them, and
    // which chains matter is known only once the census has said which
    // packages' origins the index lacks. Linear in the file, whatever its
    // chains' length.
    std::unordered_set<std::string_view> seen;
    for (const moved_port& entry : moved.entries()) {
        if (entry.new_origin && seen.insert(origin_key(*entry.new_origin)).second) {
            destinations.push_back(*entry.new_origin);
        }
    }
    return destinations;
}

std::vector<package_status> package_statuses(const installed_packages& installed,
                                             const index_census& census,
                                             const search_criteria& criteria,
                                             const search_options& options,
                                             const moved_table* moved) {
    std::vector<package_status> statuses;
    for (const installed_package& package : installed.all()) {
        if (!admits(criteria, field_shape::packages, full_name(package))) {
            continue;
        }
        package_status found = status_of(package, installed, census, moved);
        if (options.only_outdated && found.status != standing::older) {
            continue;
        }
        statuses.push_back(std::move(found));
    }
    std::ranges::stable_sort(statuses, [](const package_status& a, const package_status& b) {
        return std::forward_as_tuple(origin_key(shown_origin(a)), a.package->name) <
               std::forward_as_tuple(origin_key(shown_origin(b)), b.package->name);
    });
    return statuses;
}

void print_status_lines(const std::vector<package_status>& statuses, checked_output& out) {
    std::size_t origin_width = 0;
    std::size_t name_width = 0;
    for (const package_status& status : statuses) {
        const std::size_t origin = shown_origin(status).size();
        const std::size_t name = full_name(*status.package).size();
        origin_width = std::max(origin_width, origin <= widest_column ? origin : 0);
        name_width = std::max(name_width, name <= widest_column ? name : 0);
    }
    for (const package_status& status : statuses) {
        out.write(static_cast<char>(status.status));
        out.write(' ');
        put_padded(out, shown_origin(status), origin_width);
        out.write(' ');
        put_padded(out, full_name(*status.package), name_width);
        put_standing_note(out, status);
    }
}

search_outcome show_status(int index_fd, const installed_packages* installed,
                           const search_options& options, const search_criteria& criteria,
                           moved_file& moved, status_consumer& consumer) {
    static const installed_packages nothing_installed;
    const installed_packages& packages = installed != nullptr ? *installed : nothing_installed;
    const moved_table* moves = moved.entries(true);
    const std::vector<std::string_view> destinations =
        moves != nullptr ? moved_destinations(packages, *moves) : std::vector<std::string_view>{};
    search_outcome outcome;
    const std::optional<index_census> census =
        index_census::take(index_fd, packages, destinations, outcome.error);
    if (!census) {
        outcome.status = scan_status::read_error;
        return outcome;
    }
    outcome.entries = census->entries();
    const std::vector<package_status> statuses =
        package_statuses(packages, *census, criteria, options, moves);
    const bool taken = consumer.statuses(statuses);
    for (const package_status& status : statuses) {
        moved.say_loop(status.moves);
    }
    if (!taken) {
        outcome.status = scan_status::write_error;
    }
    return outcome;
}
