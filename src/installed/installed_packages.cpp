#include "installed/installed_packages.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/locations.h"

std::string_view origin_key(std::string_view origin) {
    if (const std::size_t at = origin.find('@'); at != std::string_view::npos) {
        origin = origin.substr(0, at);
    }
    return without_trailing_slashes(origin);
}

namespace {

// Text is kept in blocks of this size; a longer text gets a block of its own.
constexpr std::size_t block_size = std::size_t{64} * 1024;

} // namespace

std::string_view installed_packages::keep(std::string_view text) {
    if (text.empty()) {
        return ""; // never a null pointer: it may be copied from or written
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

namespace {

// An open-addressed table's size for so many entries: a power of two at
// least twice as large.
std::size_t slots_for(std::size_t entries) {
    return std::bit_ceil(std::max<std::size_t>(entries * 2, 2));
}

// The most bytes a sketch is made of.
constexpr std::size_t sketched_bytes = 8;

// A cheap 16-bit summary of the last take bytes of a text (at most
// sketched_bytes), told apart by tag.
std::size_t sketch_of_tail(std::string_view text, std::size_t take, std::uint64_t tag) {
    std::uint64_t tail = 0;
    if (take != 0) { // an empty view may hold no pointer
        std::memcpy(&tail, text.data() + text.size() - take, take);
    }
    tail = (tail ^ (tag << 56U)) * 0x9e3779b97f4a7c15U;
    return static_cast<std::size_t>(tail >> 48U);
}

// A name's: its last eight bytes, or all of a shorter one, and its length.
// Names that end alike (-perl, -font, tools) still differ in length or in
// the bytes before.
std::size_t name_sketch(std::string_view name) {
    return sketch_of_tail(name, std::min(name.size(), sketched_bytes), name.size());
}

// An origin's: its last eight bytes, or all of a shorter one with its
// length. Only what the end of a directory tells: a directory's origin is
// its last two components, so the last eight bytes of the directory are
// those of a long origin, and a short one is all of its last bytes after a
// "/".
std::size_t origin_sketch(std::string_view origin, std::size_t take) {
    return sketch_of_tail(origin, take, take < sketched_bytes ? take : sketched_bytes);
}

template <typename Bits> void set_bit(Bits& bits, std::size_t bit) {
    bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

template <typename Bits> bool has_bit(const Bits& bits, std::size_t bit) {
    return (bits[bit / 64] & (std::uint64_t{1} << (bit % 64))) != 0;
}

} // namespace

void installed_packages::index() const {
    indexed_ = true;
    by_name_.assign(slots_for(rows_.size()), 0);
    by_origin_.assign(slots_for(rows_.size()), 0);
    const std::size_t mask = by_name_.size() - 1;
    std::vector<std::uint32_t> group_of_row(rows_.size(), 0);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const std::string_view name = rows_[row].name;
        set_bit(name_sketches_, name_sketch(name));
        std::size_t slot = string_hash{}(name)&mask;
        // The first row of a name stands: a later one finds it and goes.
        while (by_name_[slot] != 0 && rows_[by_name_[slot] - 1].name != name) {
            slot = (slot + 1) & mask;
        }
        if (by_name_[slot] == 0) {
            by_name_[slot] = static_cast<std::uint32_t>(row + 1);
        }
        if (!rows_[row].origin) {
            continue;
        }
        const std::string_view key = origin_key(*rows_[row].origin);
        const std::size_t take = std::min(key.size(), sketched_bytes);
        set_bit(origin_sketches_, origin_sketch(key, take));
        if (take < sketched_bytes) {
            short_origin_lengths_ |= 1U << take;
        }
        slot = string_hash{}(key)&mask;
        while (by_origin_[slot] != 0 && origins_[by_origin_[slot] - 1].key != key) {
            slot = (slot + 1) & mask;
        }
        if (by_origin_[slot] == 0) {
            origins_.push_back({key, 0, 0});
            by_origin_[slot] = static_cast<std::uint32_t>(origins_.size());
        }
        group_of_row[row] = by_origin_[slot];
        ++origins_[by_origin_[slot] - 1].count;
    }
    // Each origin's rows side by side, in the order added.
    std::uint32_t first = 0;
    for (origin_group& group : origins_) {
        group.first = first;
        first += group.count;
        group.count = 0;
    }
    origin_rows_.resize(first);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (group_of_row[row] != 0) {
            origin_group& group = origins_[group_of_row[row] - 1];
            origin_rows_[group.first + group.count++] = &rows_[row];
        }
    }
}

const installed_package* installed_packages::find_name(std::string_view name) const {
    if (!indexed_) {
        index();
    }
    if (!has_bit(name_sketches_, name_sketch(name))) {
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

bool installed_packages::may_hold_origin(std::string_view key) const {
    if (!indexed_) {
        index();
    }
    const std::size_t take = std::min(key.size(), sketched_bytes);
    if (take < sketched_bytes && (short_origin_lengths_ & (1U << take)) == 0) {
        return false;
    }
    return has_bit(origin_sketches_, origin_sketch(key, take));
}

bool installed_packages::may_hold_origin_ending(std::string_view directory) const {
    if (!indexed_) {
        index();
    }
    if (directory.size() >= sketched_bytes &&
        has_bit(origin_sketches_, origin_sketch(directory, sketched_bytes))) {
        return true;
    }
    for (unsigned lengths = short_origin_lengths_; lengths != 0; lengths &= lengths - 1) {
        const auto take = static_cast<std::size_t>(std::countr_zero(lengths));
        const bool whole_component =
            directory.size() == take ||
            (directory.size() > take && directory[directory.size() - take - 1] == '/');
        if (whole_component && has_bit(origin_sketches_, origin_sketch(directory, take))) {
            return true;
        }
    }
    return false;
}

std::optional<std::size_t> installed_packages::origin_number(std::string_view origin) const {
    const std::string_view key = origin_key(origin);
    if (!may_hold_origin(key)) {
        return std::nullopt;
    }
    const std::size_t mask = by_origin_.size() - 1;
    for (std::size_t slot = string_hash{}(key)&mask; by_origin_[slot] != 0;
         slot = (slot + 1) & mask) {
        if (origins_[by_origin_[slot] - 1].key == key) {
            return by_origin_[slot] - 1;
        }
    }
    return std::nullopt;
}

std::size_t installed_packages::origin_count() const {
    if (!indexed_) {
        index();
    }
    return origins_.size();
}

std::span<const installed_package* const>
installed_packages::at_origin(std::string_view origin) const {
    const std::optional<std::size_t> number = origin_number(origin);
    if (!number) {
        return {};
    }
    const origin_group& group = origins_[*number];
    return {origin_rows_.data() + group.first, group.count};
}
