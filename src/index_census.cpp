#include "index_census.h"

#include <memory>
#include <unordered_set>

#include "candidate_lines.h"
#include "line_reader.h"
#include "port_entry.h"

std::optional<index_census> index_census::take(int fd, const installed_packages& installed,
                                               int& error) {
    return take(fd, installed, {}, error);
}

std::optional<index_census> index_census::take(int fd, const installed_packages& installed,
                                               std::span<const std::string_view> also_at,
                                               int& error) {
    using name_set = std::unordered_set<std::string_view, string_hash, std::equal_to<>>;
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
    line_reader reader(fd);
    port_entry entry;
    while (const std::optional<std::string_view> lines = reader.next_lines()) {
        every_line each(*lines);
        while (const std::optional<std::string_view> line = each.next()) {
            ++census.entries_;
            // A port's name, version and directory: its first two fields.
            parse_index_line(entry, *line, fields_through(&port_entry::path));
            if (!entry.name || !entry.path) {
                continue;
            }
            const std::string_view origin = port_origin(*entry.path);
            const bool at_installed_origin = origins.contains(origin_key(origin));
            const bool installed_name = names.contains(*entry.name);
            if (!at_installed_origin && !installed_name) {
                continue;
            }
            auto port = std::make_unique<index_port>(index_port{
                std::string(*entry.name),
                entry.version ? std::optional<std::string>(*entry.version) : std::nullopt,
                std::string(origin_key(origin))});
            if (at_installed_origin) {
                census.by_origin_[port->origin].push_back(port.get());
            }
            if (installed_name) {
                census.by_name_[port->name].push_back(port.get());
            }
            census.ports_.push_back(std::move(port));
        }
    }
    error = reader.error();
    if (error != 0) {
        return std::nullopt;
    }
    return census;
}

const std::vector<const index_port*>& index_census::at_origin(std::string_view origin) const {
    static const port_list none;
    const auto found = by_origin_.find(origin);
    return found != by_origin_.end() ? found->second : none;
}

const std::vector<const index_port*>& index_census::named(std::string_view name) const {
    static const port_list none;
    const auto found = by_name_.find(name);
    return found != by_name_.end() ? found->second : none;
}
