#include "port_standing.h"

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

void installed_for_entries::note_line(std::string_view path) {
    current_path_ = path;
    // Most lines are told apart from every installed origin by their last
    // bytes alone. A directory with "@" is looked up, as origin_key drops
    // what follows it.
    std::string_view tail = path;
    while (tail.size() > 1 && tail.back() == '/') {
        tail.remove_suffix(1);
    }
    if (tail.find('@') == std::string_view::npos && !table_->may_hold_origin_ending(tail)) {
        return;
    }
    if (const std::optional<std::size_t> number = table_->origin_number(port_origin(path))) {
        ++counts_[*number];
    }
}

namespace {

// sort -f's order: lower-case letters as upper-case ones.
int compare_folded(std::string_view a, std::string_view b) {
    const auto upper = [](char c) {
        return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return upper(a[i]) < upper(b[i]) ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

bool installed_for_entries::passed(std::string_view origin) const {
    if (ended_) {
        return true;
    }
    const std::string_view current = port_origin(current_path_);
    return current > origin && compare_folded(current, origin) > 0;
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
        // is the only port there.
        if (!settle && !passed(origin_key(origin))) {
            return std::nullopt;
        }
        return lines_at(origin_key(origin)) == 1 ? from_origin.front() : nullptr;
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

const index_port* index_port_for(const installed_package& package, const index_census& census,
                                 bool by_origin) {
    if (!by_origin) {
        const auto& named = census.named(package.name);
        return named.empty() ? nullptr : named.front();
    }
    if (!package.origin) {
        return nullptr;
    }
    const auto& ports = census.at_origin(origin_key(*package.origin));
    for (const index_port* port : ports) {
        if (port->name == package.name) {
            return port;
        }
    }
    return ports.size() == 1 ? ports.front() : nullptr;
}
