// Finding a literal text in a whole buffer, ASCII letters without regard to
// case, so that a search looks at the lines around the places it occurs and
// at no other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class literal_finder {
public:
    // The finder of a literal that isn't empty.
    explicit literal_finder(std::string_view literal);

    // The first place in [from, end) where the literal begins and ends before
    // end, compared as contains_ignoring_case compares; end when there is
    // none. Blocks of 64 places are ruled out at once by the literal's two
    // bytes least common in an index, so that the whole literal is compared
    // only where both are in place.
    [[nodiscard]] const char* find(const char* from, const char* end) const noexcept;

private:
    [[nodiscard]] bool found_at(const char* place) const noexcept;

    std::string folded_; // the literal with A-Z folded to a-z
    std::size_t first_ = 0;
    std::size_t second_ = 0;
    // The looked-at bytes, and the bits turned on in the text's byte before
    // comparing (0x20 for a letter, which then matches in either case).
    unsigned char first_byte_ = 0;
    unsigned char first_set_ = 0;
    unsigned char second_byte_ = 0;
    unsigned char second_set_ = 0;
};
