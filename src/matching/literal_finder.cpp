#include "matching/literal_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "matching/text_search.h"
#include "platform/ascii.h"
#include "platform/delimiters.h"

namespace {

// The bytes of the ports index from the most common down, letters folded (as
// counted in a real index); any other byte is rarer than all of them.
constexpr std::string_view common_in_index =
    ".-i1 lerotbps0an2/cxg|mdu34f5kh6879wvy@\n:jzq+_,()'~&=\"?*#%$";

// How rare a folded byte is in an index: higher is rarer.
constexpr std::array<unsigned short, 256> make_rarity() {
    std::array<unsigned short, 256> rarity{};
    rarity.fill(static_cast<unsigned short>(common_in_index.size()));
    for (std::size_t i = 0; i < common_in_index.size(); ++i) {
        rarity[static_cast<unsigned char>(common_in_index[i])] = static_cast<unsigned short>(i);
    }
    return rarity;
}
constexpr std::array<unsigned short, 256> rarity = make_rarity();

unsigned short rarity_at(std::string_view folded, std::size_t place) {
    return rarity[static_cast<unsigned char>(folded[place])];
}

// A letter's case bit: set in the text's byte, it makes either case the
// lower-case one.
unsigned char case_bit(unsigned char folded) {
    return is_ascii_lower(static_cast<char>(folded)) ? 0x20 : 0;
}

} // namespace

literal_finder::literal_finder(std::string_view literal) {
    folded_.reserve(literal.size());
    std::ranges::transform(literal, std::back_inserter(folded_), fold_case);
    // The rarest byte, then the rarest at another place: ties go to the
    // later place, whose byte is less often the first of a run of them.
    for (std::size_t place = 0; place < folded_.size(); ++place) {
        if (rarity_at(folded_, place) >= rarity_at(folded_, first_)) {
            first_ = place;
        }
    }
    second_ = first_;
    for (std::size_t place = 0; place < folded_.size(); ++place) {
        if (place != first_ &&
            (second_ == first_ || rarity_at(folded_, place) >= rarity_at(folded_, second_))) {
            second_ = place;
        }
    }
    first_byte_ = static_cast<unsigned char>(folded_[first_]);
    first_set_ = case_bit(first_byte_);
    second_byte_ = static_cast<unsigned char>(folded_[second_]);
    second_set_ = case_bit(second_byte_);
}

bool literal_finder::found_at(const char* place) const noexcept {
    return equals_ignoring_case(std::string_view(place, folded_.size()), folded_);
}

const char* literal_finder::find(const char* from, const char* end) const noexcept {
    const std::size_t length = folded_.size();
    if (static_cast<std::size_t>(end - from) < length) {
        return end;
    }
    // A block of places whose literal, begun at the last of them, still
    // ends before end: both looks read inside the buffer.
    const auto whole_block = static_cast<std::ptrdiff_t>(delimiter_block_size + length - 1);
    // The looks and their places as locals, so that the loop keeps them in
    // registers rather than reading them again after each comparison.
    const delimiter_masks::best::pair looks({first_byte_, first_set_}, {second_byte_, second_set_});
    const std::size_t first = first_;
    const std::size_t second = second_;
    const char* place = from;
    for (; end - place >= whole_block; place += delimiter_block_size) {
        const std::uint64_t mask = looks.mask(place + first, place + second);
        for (std::uint64_t left = mask; left != 0; left &= left - 1) {
            const char* const candidate = place + std::countr_zero(left);
            if (found_at(candidate)) {
                return candidate;
            }
        }
    }
    const char* const last = end - length;
    for (; place <= last; ++place) {
        if (found_at(place)) {
            return place;
        }
    }
    return end;
}
