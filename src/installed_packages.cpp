#include "installed_packages.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::string_view origin_key(std::string_view origin) {
    if (const std::size_t at = origin.find('@'); at != std::string_view::npos) {
        origin = origin.substr(0, at);
    }
    while (origin.size() > 1 && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    return origin;
}

namespace {

// Text is kept in blocks of this size; a longer text gets a block of its own.
constexpr std::size_t block_size = std::size_t{64} * 1024;

} // namespace

std::string_view installed_packages::keep(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > block_left_) {
        const std::size_t size = std::max(text.size(), block_size);
        blocks_.push_back(std::make_unique<char[]>(size));
        block_free_ = blocks_.back().get();
        block_left_ = size;
    }
    char* const place = block_free_;
    std::memcpy(place, text.data(), text.size());
    block_free_ += text.size();
    block_left_ -= text.size();
    text_size_ += text.size();
    return {place, text.size()};
}

void installed_packages::add(std::string_view name, std::optional<std::string_view> origin,
                             std::string_view version) {
    installed_package row{keep(name), std::nullopt, keep(version)};
    if (origin && has_origins_) {
        row.origin = keep(*origin);
    }
    rows_.push_back(row);
}

void installed_packages::index() const {
    indexed_ = true;
    if (rows_.empty()) {
        return;
    }
    by_name_.assign(std::bit_ceil(rows_.size() * 2), 0);
    const std::size_t mask = by_name_.size() - 1;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const std::string_view name = rows_[row].name;
        std::size_t slot = string_hash{}(name)&mask;
        // The first row of a name stands: a later one finds it and goes.
        while (by_name_[slot] != 0 && rows_[by_name_[slot] - 1].name != name) {
            slot = (slot + 1) & mask;
        }
        if (by_name_[slot] == 0) {
            by_name_[slot] = static_cast<std::uint32_t>(row + 1);
        }
        if (rows_[row].origin) {
            by_origin_[origin_key(*rows_[row].origin)].push_back(&rows_[row]);
        }
    }
}

const installed_package* installed_packages::find_name(std::string_view name) const {
    if (!indexed_) {
        index();
    }
    if (by_name_.empty()) {
        return nullptr;
    }
    const std::size_t mask = by_name_.size() - 1;
    for (std::size_t slot = string_hash{}(name)&mask; by_name_[slot] != 0;
         slot = (slot + 1) & mask) {
        const installed_package& row = rows_[by_name_[slot] - 1];
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

std::span<const installed_package* const>
installed_packages::at_origin(std::string_view origin) const {
    if (!indexed_) {
        index();
    }
    const auto found = by_origin_.find(origin_key(origin));
    if (found == by_origin_.end()) {
        return {};
    }
    return found->second;
}
