// The ports an index holds at the origins (or under the names) of installed
// packages: what it takes to tell which index entry an installed package
// belongs to, found in one pass over the index.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "installed/installed_packages.h"

// One index entry, as an installed package is compared with it.
struct index_port {
    std::string name;
    std::optional<std::string> version;
    std::string origin;
};

class index_census {
public:
    // The ports of the index at fd, read to its end, whose origin is that of
    // an installed package (by origin_key), or whose name is an installed
    // package's. Absent on a read error, with its errno in error.
    static std::optional<index_census> take(int fd, const installed_packages& installed,
                                            int& error);

    // The same, with the ports at the origins of also_at too (compared by
    // origin_key): where ports that installed packages came from
    // went since (MOVED), still in one pass.
    static std::optional<index_census> take(int fd, const installed_packages& installed,
                                            std::span<const std::string_view> also_at, int& error);

    // The index's ports at origin (as origin_key gives it) where a package is
    // installed from there (or it was asked for), in the index's order.
    [[nodiscard]] const std::vector<const index_port*>& at_origin(std::string_view origin) const;

    // The index's ports called name where a package is called so, in the
    // index's order.
    [[nodiscard]] const std::vector<const index_port*>& named(std::string_view name) const;

    // Index lines read.
    [[nodiscard]] std::size_t entries() const { return entries_; }

private:
    class census_visitor;
    using port_list = std::vector<const index_port*>;
    std::vector<std::unique_ptr<index_port>> ports_;
    std::unordered_map<std::string_view, port_list, string_hash, std::equal_to<>> by_origin_;
    std::unordered_map<std::string_view, port_list, string_hash, std::equal_to<>> by_name_;
    std::size_t entries_ = 0;
};

// The index port that an installed package (a row of installed) belongs to,
// as installed_for_entries (port_standing.h) decides from the entries' side, or nullptr when
// the index has none (removed, or a port of the user's own).
const index_port* index_port_for(const installed_package& package,
                                 const installed_packages& installed, const index_census& census);

// The index port at origin, where a package's port went since it was built
// (MOVED), that the package belongs to: the one of its name where several
// share the origin (flavours), the only one there whatever its name;
// nullptr when there is none.
const index_port* index_port_at(const installed_package& package, std::string_view origin,
                                const index_census& census);
