// The packages table of the package manager's database, held in memory for
// a run: found by name, or by origin as pkg compares origins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// One installed package. The views point into the table that holds it.
struct installed_package {
    std::string_view name;
    std::optional<std::string_view> origin; // category/port as pkg stores it; absent where none
    std::string_view version;
};

// An origin as origins are compared: a "@flavour" suffix and trailing
// slashes dropped (devel/py-foo@py311 and devel/py-foo/ are devel/py-foo).
std::string_view origin_key(std::string_view origin);

struct string_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

class installed_packages {
public:
    // A table whose rows have origins or, from a database before origins
    // were kept, don't.
    explicit installed_packages(bool has_origins = true) : has_origins_(has_origins) {}
    installed_packages(const installed_packages&) = delete;
    installed_packages& operator=(const installed_packages&) = delete;
    installed_packages(installed_packages&&) noexcept = default;
    installed_packages& operator=(installed_packages&&) noexcept = default;
    ~installed_packages() = default;

    // Adds a row, its text copied into the table. Only while the table is
    // being filled: the first lookup ends that.
    void add(std::string_view name, std::optional<std::string_view> origin,
             std::string_view version);

    // The package called name (without its version); where rows share a
    // name, the first added. nullptr when none is.
    [[nodiscard]] const installed_package* find_name(std::string_view name) const;

    // The packages installed from origin (compared by origin_key), in the
    // order added; empty for a table without origins.
    [[nodiscard]] std::span<const installed_package* const>
    at_origin(std::string_view origin) const;

    // False when no package is installed from key, an origin as origin_key
    // gives it; true says only that one may be: about one key in a hundred
    // passes by chance. Far cheaper than a lookup.
    [[nodiscard]] bool may_hold_origin(std::string_view key) const;

    // The same for any origin that directory (trailing slashes dropped, no
    // "@" in it) ends with after a "/": its last two components, for one.
    [[nodiscard]] bool may_hold_origin_ending(std::string_view directory) const;

    // The distinct origins packages are installed from, numbered from 0 in
    // the order first added: the number of origin_key(origin), absent for
    // an origin nothing is installed from.
    [[nodiscard]] std::optional<std::size_t> origin_number(std::string_view origin) const;
    [[nodiscard]] std::size_t origin_count() const;

    // Every package, in the order added.
    [[nodiscard]] const std::vector<installed_package>& all() const { return rows_; }

    [[nodiscard]] bool has_origins() const { return has_origins_; }

    // Bytes of text the rows hold.
    [[nodiscard]] std::size_t text_size() const { return text_size_; }

private:
    std::string_view keep(std::string_view text);
    void index() const;

    std::vector<installed_package> rows_;
    bool has_origins_ = true;
    std::size_t text_size_ = 0;
    // The rows' text, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_free_ = nullptr; // the free part of the last block
    std::size_t block_left_ = 0;
    // Made at the first lookup, as flat arrays: a search pays a page fault
    // for every page of memory it first touches. Rows by name and origins,
    // each open addressing: a slot holds a place plus one, 0 where empty,
    // the size a power of two at least twice the entries'.
    struct origin_group {
        std::string_view key;
        std::uint32_t first = 0; // in origin_rows_
        std::uint32_t count = 0;
    };
    // A bit for each name's and each origin's sketch: a lookup of text
    // whose bit is clear ends there, as most do.
    using sketch_bits = std::array<std::uint64_t, 1024>;
    mutable sketch_bits name_sketches_{};
    mutable sketch_bits origin_sketches_{};
    mutable unsigned short_origin_lengths_ = 0; // a bit for each length under 8 there is
    mutable std::vector<std::uint32_t> by_name_;
    mutable std::vector<std::uint32_t> by_origin_;
    mutable std::vector<origin_group> origins_;
    // The rows with origins, grouped by origin, each group in the order added.
    mutable std::vector<const installed_package*> origin_rows_;
    mutable bool indexed_ = false;
};
