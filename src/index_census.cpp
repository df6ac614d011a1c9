/*
 * Collects, in one pass over the index, the ports that match an installed package by origin or by
 * name. take builds two lookup sets from the installed packages (and any extra origins), then
 * walks the index with census_visitor. The visitor parses each line only through its directory
 * field and keeps each matching port once, filing it under its origin, its name, or both.
 * at_origin and named then answer lookups from those maps.
 */
#include "index_census.h"

#include <memory>
#include <unordered_set>

#include "index_walk.h"
#include "port_entry.h"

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
        // A line without a name or a directory can't be matched on either key, so it is skipped.
        if (!entry_.name || !entry_.path) {
            return true;
        }
        const std::string_view origin = port_origin(*entry_.path);
        const bool at_installed_origin = origins_.contains(origin_key(origin));
        const bool installed_name = names_.contains(*entry_.name);
        if (!at_installed_origin && !installed_name) {
            return true;
        }
        // A port matched on both keys is one object filed in both maps. ports_ owns it through a
        // unique_ptr, so the pointers in by_origin_ and by_name_ stay valid as ports_ grows.
        auto port = std::make_unique<index_port>(
            index_port{std::string(*entry_.name),
                       entry_.version ? std::optional<std::string>(*entry_.version) : std::nullopt,
                       std::string(origin_key(origin))});
        if (at_installed_origin) {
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
    // With no extra origins, only the installed packages' origins and names select lines.
    return take(fd, installed, {}, error);
}

std::optional<index_census> index_census::take(int fd, const installed_packages& installed,
                                               std::span<const std::string_view> also_at,
                                               int& error) {
    // Extra origins share one set with the installed origins, so a line at either kind is taken
    // the same way.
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
    // Only a read error discards the census; on any other end of the walk, the ports found so far
    // are kept.
    if (walked.end == walk_end::read_error) {
        return std::nullopt;
    }
    return census;
}

const std::vector<const index_port*>& index_census::at_origin(std::string_view origin) const {
    // A static empty list lets a key that isn't found still return a reference that outlives the
    // call.
    static const port_list none;
    const auto found = by_origin_.find(origin);
    return found != by_origin_.end() ? found->second : none;
}

const std::vector<const index_port*>& index_census::named(std::string_view name) const {
    static const port_list none;
    const auto found = by_name_.find(name);
    return found != by_name_.end() ? found->second : none;
}
