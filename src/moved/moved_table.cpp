#include "moved/moved_table.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "installed/installed_packages.h"
#include "platform/line_reader.h"
#include "platform/locations.h"

moved_table::moved_table(std::span<const moved_port> entries) {
    for (const moved_port& port : entries) {
        add(port);
    }
    sort_moves();
}

bool moved_table::read(line_reader& reader, moved_table& table, int& error) {
    int read_error = 0;
    const bool read = read_moved_ports(
        reader,
        [&table](const moved_port& port) {
            table.add(port);
            return true;
        },
        read_error);
    table.sort_moves();
    if (!read) {
        error = read_error;
    }
    return read;
}

bool moved_table::read(int fd, moved_table& table, int& error) {
    line_reader reader(fd);
    return read(reader, table, error);
}

void moved_table::add(const moved_port& port) {
    std::string& text = text_.emplace_back();
    text.reserve(port.old_origin.size() + port.new_origin.value_or("").size() + port.date.size() +
                 port.reason.size());
    text += port.old_origin;
    text += port.new_origin.value_or("");
    text += port.date;
    text += port.reason;
    // The text is never changed again: views of it stay valid.
    const std::string_view all(text);
    std::size_t at = 0;
    const auto take = [&all, &at](std::size_t size) {
        const std::string_view field = all.substr(at, size);
        at += size;
        return field;
    };
    moved_port copy;
    copy.old_origin = take(port.old_origin.size());
    if (port.new_origin) {
        copy.new_origin = take(port.new_origin->size());
    }
    copy.date = take(port.date.size());
    copy.reason = take(port.reason.size());
    entries_.push_back(copy);
}

namespace {

// The flavour of an origin, the part after its "@" (trailing slashes left
// out), empty for an origin without one.
std::string_view origin_flavour(std::string_view origin) {
    origin = without_trailing_slashes(origin);
    const std::size_t at = origin.find('@');
    return at == std::string_view::npos ? std::string_view() : origin.substr(at + 1);
}

// How the moves are ordered: by old origin as origin_key gives it, its
// flavour, date, then place.
auto move_order(const moved_port& port, std::uint32_t place) {
    return std::tuple(origin_key(port.old_origin), origin_flavour(port.old_origin), port.date,
                      place);
}

} // namespace

bool moved_table::earlier(const moved_port& a, const moved_port& b) const {
    return std::tuple(a.date, place(a)) < std::tuple(b.date, place(b));
}

void moved_table::sort_moves() {
    by_origin_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        by_origin_[i] = static_cast<std::uint32_t>(i);
    }
    std::ranges::sort(by_origin_, [this](std::uint32_t a, std::uint32_t b) {
        return move_order(entries_[a], a) < move_order(entries_[b], b);
    });
}

const moved_port* moved_table::next_move(std::string_view origin, const moved_port* after) const {
    const std::string_view key = origin_key(origin);
    // The first move later than after among those of the port itself, and
    // among those of origin's flavour when it names one; the earlier of the
    // two.
    const auto first_of = [this, key, after](std::string_view flavour) -> const moved_port* {
        const auto of_origin = [this, key, flavour](std::uint32_t i) {
            const std::string_view old = entries_[i].old_origin;
            return std::tuple(origin_key(old), origin_flavour(old)) < std::tuple(key, flavour);
        };
        const auto begin = std::ranges::partition_point(by_origin_, of_origin);
        const auto end = std::partition_point(begin, by_origin_.end(), [&](std::uint32_t i) {
            const std::string_view old = entries_[i].old_origin;
            return origin_key(old) == key && origin_flavour(old) == flavour;
        });
        const auto next = after == nullptr
                              ? begin
                              : std::partition_point(begin, end, [this, after](std::uint32_t i) {
                                    return !earlier(*after, entries_[i]);
                                });
        return next != end ? &entries_[*next] : nullptr;
    };
    const moved_port* next = first_of({});
    if (const std::string_view flavour = origin_flavour(origin); !flavour.empty()) {
        const moved_port* of_flavour = first_of(flavour);
        if (next == nullptr || (of_flavour != nullptr && earlier(*of_flavour, *next))) {
            next = of_flavour;
        }
    }
    return next;
}

moved_chain moved_table::chain_from(const moved_port& first, const moved_chain_stop& stop) const {
    moved_chain chain;
    // The origins the chain has left on the date of its last step: only
    // they can make a loop, as the dates never go back.
    std::string_view day = first.date;
    std::unordered_set<std::string_view> left_that_day;
    for (const moved_port* step = &first; step != nullptr;) {
        chain.steps.push_back(step);
        if (step->date != day) {
            day = step->date;
            left_that_day.clear();
        }
        if (!step->new_origin || (stop && stop(*step->new_origin))) {
            break;
        }
        // A step's own origin is no loop: a flavour folded into its port
        // (a@qt5 to a) goes on with the port's later moves.
        const bool came_back = left_that_day.contains(origin_key(*step->new_origin));
        left_that_day.insert(origin_key(step->old_origin));
        const moved_port* next = next_move(*step->new_origin, step);
        // Back where it was that day, and nothing moves it on: the day's
        // moves went round.
        chain.loops = next == nullptr && came_back;
        step = next;
    }
    return chain;
}

moved_chain moved_table::chain_of(std::string_view origin, const moved_chain_stop& stop) const {
    const moved_port* first = next_move(origin);
    return first != nullptr ? chain_from(*first, stop) : moved_chain{};
}
