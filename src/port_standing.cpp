#include "port_standing.h"

#include <algorithm>

#include "ascii.h"
#include "port_entry.h"
#include "version_order.h"

std::optional<standing> standing_of(std::optional<std::string_view> installed,
                                    std::optional<std::string_view> available) {
    if (!installed || !available) {
        return std::nullopt;
    }
    const auto order = compare_versions(*installed, *available);
    if (std::is_lt(order)) {
        return standing::older;
    }
    return std::is_gt(order) ? standing::newer : standing::same;
}

port_standing_of_entry standing_for(const installed_package* package,
                                    std::optional<std::string_view> available) {
    port_standing_of_entry found;
    if (package != nullptr) {
        found.installed_version = std::string(package->version);
        found.status = standing_of(package->version, available);
    }
    return found;
}

installed_for_entries::installed_for_entries(const installed_packages* table) : table_(table) {
    if (table_ != nullptr && table_->has_origins()) {
        counts_.assign(table_->origin_count(), 0);
    }
}

void installed_for_entries::start_over() {
    std::ranges::fill(counts_, 0);
    current_path_ = {};
    ended_ = false;
}

void installed_for_entries::note_line(std::string_view path, bool names_a_port) {
    current_path_ = path;
    if (!names_a_port || path.empty()) {
        return;
    }
    // Most lines are told apart from every installed origin by a sketch of
    // their directory's last bytes alone, without finding their origin. A
    // directory with "@" is looked up, as origin_key drops what follows it.
    std::string_view directory = path;
    while (directory.size() > 1 && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    if (directory.find('@') == std::string_view::npos &&
        !table_->may_hold_origin_ending(directory)) {
        return;
    }
    if (const std::optional<std::size_t> number = table_->origin_number(port_origin(path))) {
        ++counts_[*number];
    }
}

namespace {

// Whether a sorts after b in one of the orders an index may be sorted in:
// byte by byte or as sort -f sorts (lower-case letters as upper-case ones),
// each with "/" as it is or, as the ports tree's make index sorts, below
// every other byte (so net/foo comes before net-im/bar).
template <bool fold, bool slash_first> bool sorts_after(std::string_view a, std::string_view b) {
    const auto key = [](char c) {
        const auto byte =
            static_cast<unsigned>(static_cast<unsigned char>(fold ? ascii_upper(c) : c));
        return slash_first && byte == '/' ? 0U : byte + 1;
    };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (key(a[i]) != key(b[i])) {
            return key(a[i]) > key(b[i]);
        }
    }
    return a.size() > b.size();
}

} // namespace

bool shown_by_filters(const port_standing_of_entry& found, const search_options& options) {
    if (options.only_installed && !found.installed_version) {
        return false;
    }
    if (options.only_missing && found.installed_version) {
        return false;
    }
    return !options.only_outdated || found.status == standing::older;
}

bool installed_for_entries::passed(std::string_view origin) const {
    if (ended_) {
        return true;
    }
    // Passed only where every order agrees: whichever the index is in, no
    // line at origin can follow.
    const std::string_view current = port_origin(current_path_);
    return sorts_after<false, false>(current, origin) &&
           sorts_after<true, false>(current, origin) && sorts_after<false, true>(current, origin) &&
           sorts_after<true, true>(current, origin);
}

std::size_t installed_for_entries::lines_at(std::string_view origin) const {
    const std::optional<std::size_t> number = table_->origin_number(origin);
    return number ? counts_[*number] : 0;
}

std::optional<const installed_package*>
installed_for_entries::decide(std::string_view origin, std::optional<std::string_view> name,
                              bool settle) const {
    if (table_ == nullptr || !name) {
        return nullptr;
    }
    if (!table_->has_origins()) {
        return table_->find_name(*name);
    }
    const auto from_origin =
        origin.empty() ? std::span<const installed_package* const>() : table_->at_origin(origin);
    if (!from_origin.empty()) {
        for (const installed_package* package : from_origin) {
            if (package->name == *name) {
                return package;
            }
        }
        // Installed from this origin under another name: this entry's if it
        // is the only port there and the only package from there (renamed
        // since it was built); otherwise the entry goes by its name.
        if (!settle && !passed(origin_key(origin))) {
            return std::nullopt;
        }
        if (lines_at(origin_key(origin)) == 1 && from_origin.size() == 1) {
            return from_origin.front();
        }
    }
    const installed_package* named = table_->find_name(*name);
    if (named == nullptr || !named->origin) {
        return named;
    }
    // The package's own port, where the index holds it, is the package's.
    const std::string_view own = origin_key(*named->origin);
    if (lines_at(own) > 0) {
        return nullptr;
    }
    if (!settle && !passed(own)) {
        return std::nullopt;
    }
    return named;
}

const index_port* index_port_for(const installed_package& package,
                                 const installed_packages& installed, const index_census& census) {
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
    return ports.size() == 1 ? ports.front() : nullptr;
}
