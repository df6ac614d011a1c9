#include "status_view.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "json_output.h"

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

} // namespace

std::vector<package_status> package_statuses(const installed_packages& installed,
                                             const index_census& census,
                                             const search_criteria& criteria,
                                             const search_options& options) {
    std::vector<package_status> statuses;
    for (const installed_package& package : installed.all()) {
        if (!admits(criteria, field_shape::packages, full_name(package))) {
            continue;
        }
        const index_port* port = index_port_for(package, installed, census);
        // A port without a version can't be compared: as good as absent.
        const std::optional<standing> status =
            port != nullptr ? standing_of(package.version, port->version) : std::nullopt;
        if (options.only_outdated && status != standing::older) {
            continue;
        }
        statuses.push_back({&package, status ? port : nullptr, status.value_or(standing::unknown)});
    }
    std::ranges::stable_sort(statuses, [](const package_status& a, const package_status& b) {
        return std::forward_as_tuple(origin_key(shown_origin(a)), a.package->name) <
               std::forward_as_tuple(origin_key(shown_origin(b)), b.package->name);
    });
    return statuses;
}

void print_package_statuses(const std::vector<package_status>& statuses,
                            const search_options& options, checked_output& out) {
    if (options.json_output) {
        for (const package_status& status : statuses) {
            print_json_status(*status.package, status.port, status.status, out);
        }
        return;
    }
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
        if (status.port != nullptr) {
            out.write(" (index has ");
            out.write(status.port->version.value_or(""));
            out.write(")\n");
        } else {
            out.write(" (not in the index)\n");
        }
    }
}
