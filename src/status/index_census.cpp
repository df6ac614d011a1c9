/*
 * Takes the census in one pass over the index. take gathers the installed packages' names and
 * origins, plus any extra origins, into sets. walk_index then hands each line to census_visitor,
 * which splits only the first two fields and keeps a port whose origin or name is in a set. Each
 * kept port is owned once in ports_ and listed by pointer under by_origin_ and by_name_. Their
 * string_view keys view strings inside the heap-held port, which stay put when ports_ grows or the
 * census is moved. index_port_for and index_port_at match an installed package against these
 * lists.
 */
#include "status/index_census.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "index/index_walk.h"
#include "ports/port_entry.h"

using name_set = std::unordered_set<std::string_view, string_hash, std::equal_to<>>;

// Takes into the census each line whose port is at one of the origins, or
// has one of the names.
class index_census::census_visitor : public line_visitor {
public:
    census_visitor(index_census& census, const name_set& origins, const name_set& names)
        : census_(census), origins_(origins), names_(names) {}

    bool visit(std::string_view line, std::uint64_t /*offset*/) override {
        // A port's name, version and directory: its first two fields.
        parse_index_line(entry_, line, fields_through(&port_entry::path));
        // A line without a name or directory can't be matched and is skipped. Returning true keeps
        // the walk going.
        if (!entry_.name || !entry_.path) {
            return true;
        }
        const std::string_view origin = port_origin(*entry_.path);
        // Both sides are compared through origin_key, as take stored them.
        const bool at_installed_origin = origins_.contains(origin_key(origin));
        const bool installed_name = names_.contains(*entry_.name);
        if (!at_installed_origin && !installed_name) {
            return true;
        }
        // The port copies what it needs out of the line, because entry_ views the line only during
        // this visit.
        auto port = std::make_unique<index_port>(
            index_port{std::string(*entry_.name),
                       entry_.version ? std::optional<std::string>(*entry_.version) : std::nullopt,
                       std::string(origin_key(origin))});
        if (at_installed_origin) {
            // The key is a view of port->origin in the heap object, not of the line, so it
            // outlives the visit.
            census_.by_origin_[port->origin].push_back(port.get());
        }
        if (installed_name) {
            census_.by_name_[port->name].push_back(port.get());
        }
        census_.ports_.push_back(std::move(port));
        return true;
    }

private:
    index_census& census_;
    const name_set& origins_;
    const name_set& names_;
    port_entry entry_;
};

std::optional<index_census> index_census::take(int fd, const installed_packages& installed,
                                               int& error) {
    return take(fd, installed, {}, error);
}

std::optional<index_census> index_census::take(int fd, const installed_packages& installed,
                                               std::span<const std::string_view> also_at,
                                               int& error) {
    name_set origins;
    for (const std::string_view origin : also_at) {
        origins.insert(origin_key(origin));
    }
    name_set names;
    for (const installed_package& package : installed.all()) {
        names.insert(package.name);
        if (package.origin) {
            origins.insert(origin_key(*package.origin));
        }
    }
    index_census census;
    census_visitor visitor(census, origins, names);
    const walk_outcome walked = walk_index(fd, visitor);
    census.entries_ = walked.lines;
    error = walked.error;
    // Only a read error drops the census. Any other end of the walk still returns everything
    // gathered, with the line count set.
    if (walked.end == walk_end::read_error) {
        return std::nullopt;
    }
    return census;
}

const std::vector<const index_port*>& index_census::at_origin(std::string_view origin) const {
    // A shared empty list lets callers take a reference whether or not anything was kept at that
    // origin.
    static const port_list none;
    const auto found = by_origin_.find(origin);
    return found != by_origin_.end() ? found->second : none;
}

const std::vector<const index_port*>& index_census::named(std::string_view name) const {
    static const port_list none;
    const auto found = by_name_.find(name);
    return found != by_name_.end() ? found->second : none;
}

const index_port* index_port_for(const installed_package& package,
                                 const installed_packages& installed, const index_census& census) {
    // Without origins in the package database, a package takes the first index port of its name.
    if (!installed.has_origins()) {
        const auto& named = census.named(package.name);
        return named.empty() ? nullptr : named.front();
    }
    // As installed_for_entries decides from the entries' side: the port of
    // its name at its origin, or the only port there where it is the only
    // package from there.
    if (package.origin) {
        const std::string_view origin = origin_key(*package.origin);
        const auto& ports = census.at_origin(origin);
        for (const index_port* port : ports) {
            if (port->name == package.name) {
                return port;
            }
        }
        if (!ports.empty()) {
            // A port with another name at the origin counts as a rename only when it is the only
            // port there and one package is installed from there. For example, one port "foo2" and
            // one package "foo" at x/foo gives foo2.
            const bool renamed = ports.size() == 1 && installed.at_origin(origin).size() == 1;
            return renamed ? ports.front() : nullptr;
        }
    }
    // An origin the index lacks: the first port of its name that goes by
    // its name, if the package is the first of that name.
    if (installed.find_name(package.name) != &package) {
        return nullptr;
    }
    for (const index_port* port : census.named(package.name)) {
        // A port is passed over when it already belongs to the packages installed at its own
        // origin, either by name or as the lone port there for a lone package.
        const auto there = installed.at_origin(port->origin);
        const bool theirs = std::ranges::any_of(there,
                                                [port](const installed_package* other) {
                                                    return other->name == port->name;
                                                }) ||
                            (there.size() == 1 && census.at_origin(port->origin).size() == 1);
        if (!theirs) {
            return port;
        }
    }
    return nullptr;
}

const index_port* index_port_at(const installed_package& package, std::string_view origin,
                                const index_census& census) {
    const auto& ports = census.at_origin(origin_key(origin));
    for (const index_port* port : ports) {
        if (port->name == package.name) {
            return port;
        }
    }
    // With no port of the package's name, a lone port at the origin is taken whatever its name.
    // Several ports there give nullptr.
    return ports.size() == 1 ? ports.front() : nullptr;
}
