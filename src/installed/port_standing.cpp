#include "installed/port_standing.h"

#include <algorithm>

#include "installed/version_order.h"
#include "platform/ascii.h"
#include "platform/locations.h"
#include "ports/port_entry.h"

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
    const std::string_view directory = without_trailing_slashes(path);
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
