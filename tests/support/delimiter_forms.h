// Each form of the delimiter masks the build has, as functions, for the
// tests that hold them to the definition, the check that runs on other
// processors and the benchmarks that compare them. The program itself uses
// only the best form, through delimiters.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/delimiters.h"

// One form of the masks, named for failures and benchmarks: every field end
// in [begin, end) in order, the first newline in it or end, and the mask of
// the places where two bytes given at run time both stand.
struct delimiter_search {
    const char* name;
    std::vector<const char*> (*field_ends)(const char* begin, const char* end);
    const char* (*line_end)(const char* begin, const char* end) noexcept;
    std::uint64_t (*both)(const char* first, delimiter_masks::byte_look a, const char* second,
                          delimiter_masks::byte_look b) noexcept;
};

// Every form this build has: the portable one first, then the vector one,
// which field_end_walk and find_line_end use, where there is one.
std::span<const delimiter_search> delimiter_searches() noexcept;
