// The ports tree's MOVED file read once a run into a table, and the chains
// its entries make: where a port went, and where it went from there.
//
// A move is followed by the first later move of the origin it went to,
// "later" meaning by date, then by place in the file. Dates (YYYY-MM-DD) are
// compared as text, an empty date sorting first; an entry dated before the
// move that led to it is not followed (a file out of date order). So a port
// moved away and back (a->b 2010, b->a 2012, a->c 2015) is no loop and ends
// at c. A removal ends a chain.
//
// Origins are compared as origin_key compares them (devel/py-foo/ is
// devel/py-foo), and a flavour's moves are its own: a move of the port
// (devel/py-foo) moves every flavour of it, and is followed from
// devel/py-foo@py39 too; a move of one flavour (devel/py-foo@py39, removed
// or folded into the port) is followed only from that flavour, not from
// the port, whose other flavours stay. A flavour folded into its port
// (a@qt5 to a) goes on with the port's later moves.
//
// Each step is later than the one before it, so a chain never takes an entry
// twice and has at most as many steps as the file has entries. A chain that
// comes back to an origin it already left on the same date (a->b and b->a the
// same day) goes on with that origin's later moves (a move undone the same
// day, then a real one); one that ends there, with nothing later to move it
// on, went round in a loop whose order only the file decides, and is marked
// as a loop for the caller to say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/moved_ports.h"

class line_reader;

// The entries a chain takes, in order, and how it ended.
struct moved_chain {
    // Entries of the table; empty when there was no move to start from.
    std::vector<const moved_port*> steps;
    // Whether it ended back at an origin it had left on the same date, with
    // no later move of it: the last step's new origin is that origin.
    bool loops = false;
};

// Whether a chain stops at an origin (a new origin as MOVED writes it): it
// ends after the step that went there.
using moved_chain_stop = std::function<bool(std::string_view origin)>;

class moved_table {
public:
    // A table without entries: no MOVED file.
    moved_table() = default;

    // The entries, in the file's order, their text copied into the table.
    explicit moved_table(std::span<const moved_port> entries);

    moved_table(const moved_table&) = delete;
    moved_table& operator=(const moved_table&) = delete;
    moved_table(moved_table&&) noexcept = default;
    moved_table& operator=(moved_table&&) noexcept = default;
    ~moved_table() = default;

    // Reads MOVED from the descriptor (or the reader) to its end, every line
    // that parse_moved_line takes, into table, which must be empty. False
    // when a read failed, with its errno in error: the table then holds the
    // entries before it.
    static bool read(int fd, moved_table& table, int& error);
    static bool read(line_reader& reader, moved_table& table, int& error);

    // Every entry, in the file's order; the fields view the table's text.
    [[nodiscard]] const std::vector<moved_port>& entries() const { return entries_; }

    // The first move of origin (of the port, or of origin's flavour) later
    // than after (an entry of this table; by date, then place), or with
    // after nullptr its first move of all; nullptr when there is none.
    [[nodiscard]] const moved_port* next_move(std::string_view origin,
                                              const moved_port* after = nullptr) const;

    // The chain that starts with first (an entry of this table): first,
    // then each next move of the origin the last step went to, until a
    // removal, an origin without a later move, a loop, or an origin that
    // stop (when given) accepts.
    [[nodiscard]] moved_chain chain_from(const moved_port& first,
                                         const moved_chain_stop& stop = {}) const;

    // The chain of origin from before every entry: its first move and on,
    // as chain_from. Without steps when MOVED has no move of origin.
    [[nodiscard]] moved_chain chain_of(std::string_view origin,
                                       const moved_chain_stop& stop = {}) const;

private:
    void add(const moved_port& port);
    void sort_moves();
    [[nodiscard]] bool earlier(const moved_port& a, const moved_port& b) const;
    [[nodiscard]] std::size_t place(const moved_port& entry) const {
        return static_cast<std::size_t>(&entry - entries_.data());
    }

    // The text of each entry, its four fields one after another; a deque so
    // that adding one never moves the others, which the entries view.
    std::deque<std::string> text_;
    std::vector<moved_port> entries_;
    // The entries' places, ordered by old origin (as origin_key gives it),
    // its flavour, date, then place.
    std::vector<std::uint32_t> by_origin_;
};
