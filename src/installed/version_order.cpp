#include "installed/version_order.h"

#include <array>
#include <climits>
#include <cstddef>

#include "matching/text_search.h"
#include "platform/ascii.h"

namespace {

// A revision or an epoch, as strtoul(3) reads the text in the C locale.
unsigned long read_unsigned(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_ascii_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    unsigned long value = 0;
    for (; at < text.size() && is_ascii_digit(text[at]); ++at) {
        const auto digit = static_cast<unsigned long>(text[at] - '0');
        if (value > (ULONG_MAX - digit) / 10) {
            return ULONG_MAX; // out of range, whatever the sign
        }
        value = value * 10 + digit;
    }
    return negative ? 0UL - value : value;
}

// The digits at the front of text from at, as a long long up to the
// largest; at is moved past them.
long long read_number(std::string_view text, std::size_t& at) {
    long long value = 0;
    for (; at < text.size() && is_ascii_digit(text[at]); ++at) {
        const long long digit = text[at] - '0';
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    return value;
}

struct component {
    long long number = 0;
    int letter = 0;
    long long patch = 0;
};

// The words with a letter value of their own.
struct stage_word {
    std::string_view word;
    int letter;
};
constexpr std::array<stage_word, 5> stage_words = {{
    {"pl", 0},
    {"alpha", 'a' - 'a' + 1},
    {"beta", 'b' - 'a' + 1},
    {"pre", 'p' - 'a' + 1},
    {"rc", 'r' - 'a' + 1},
}};

// The stage word that starts text at at and is not followed by a letter.
const stage_word* stage_at(std::string_view text, std::size_t at) {
    for (const stage_word& stage : stage_words) {
        const std::size_t end = at + stage.word.size();
        if (end <= text.size() &&
            equals_ignoring_case(text.substr(at, stage.word.size()), stage.word) &&
            (end == text.size() || !is_ascii_letter(text[end]))) {
            return &stage;
        }
    }
    return nullptr;
}

// Reads the component at at (before the end of text, not at a "+") into
// taken, and returns the place after it and the separators that follow.
std::size_t read_component(std::string_view text, std::size_t at, component& taken) {
    bool starts_with_letter = false;
    if (is_ascii_digit(text[at])) {
        taken.number = read_number(text, at);
    } else if (text[at] == '*') {
        taken.number = -2;
        do {
            ++at;
        } while (at < text.size() && text[at] != '+');
    } else {
        taken.number = -1;
        starts_with_letter = true;
    }
    bool has_patch = false;
    if (at < text.size() && is_ascii_letter(text[at])) {
        has_patch = true;
        const stage_word* stage =
            at + 1 < text.size() && is_ascii_letter(text[at + 1]) ? stage_at(text, at) : nullptr;
        if (stage == nullptr) {
            // A word counts by its first letter.
            taken.letter = ascii_lower(text[at]) - 'a' + 1;
            do {
                ++at;
            } while (at < text.size() && is_ascii_letter(text[at]));
        } else if (starts_with_letter) {
            taken.letter = stage->letter;
            at += stage->word.size();
        } else {
            // After a number the word starts the next component.
            has_patch = false;
        }
    }
    if (has_patch) {
        taken.patch = at < text.size() && is_ascii_digit(text[at]) ? read_number(text, at) : -1;
    }
    while (at < text.size() && !is_ascii_digit(text[at]) && !is_ascii_letter(text[at]) &&
           text[at] != '+' && text[at] != '*') {
        ++at;
    }
    return at;
}

std::weak_ordering compare_components(const component& a, const component& b) {
    if (a.number != b.number) {
        return a.number <=> b.number;
    }
    if (a.letter != b.letter) {
        return a.letter <=> b.letter;
    }
    return a.patch <=> b.patch;
}

// Compares the versions without revision and epoch, block by block.
std::weak_ordering compare_main_versions(std::string_view a, std::string_view b) {
    if (equals_ignoring_case(a, b)) {
        return std::weak_ordering::equivalent;
    }
    std::size_t at_a = 0;
    std::size_t at_b = 0;
    while (at_a < a.size() || at_b < b.size()) {
        const bool block_end_a = at_a == a.size() || a[at_a] == '+';
        const bool block_end_b = at_b == b.size() || b[at_b] == '+';
        if (block_end_a && block_end_b) {
            at_a += at_a < a.size() ? 1 : 0;
            at_b += at_b < b.size() ? 1 : 0;
            continue;
        }
        // A version at the end of its block counts as 0 there.
        component next_a;
        component next_b;
        if (!block_end_a) {
            at_a = read_component(a, at_a, next_a);
        }
        if (!block_end_b) {
            at_b = read_component(b, at_b, next_b);
        }
        if (const auto order = compare_components(next_a, next_b); std::is_neq(order)) {
            return order;
        }
    }
    return std::weak_ordering::equivalent;
}

struct version_parts {
    std::string_view version;
    unsigned long revision = 0;
    unsigned long epoch = 0;
};

version_parts split_version(std::string_view text) {
    if (const std::size_t dash = text.rfind('-'); dash != std::string_view::npos) {
        text.remove_prefix(dash + 1);
    }
    version_parts parts;
    const std::size_t underscore = text.rfind('_');
    const std::size_t epoch_from = underscore == std::string_view::npos ? 0 : underscore + 1;
    if (underscore != std::string_view::npos) {
        parts.revision = read_unsigned(text.substr(underscore + 1));
    }
    // The last "," after the revision's "_", if any.
    std::size_t comma = text.rfind(',');
    if (comma != std::string_view::npos && comma < epoch_from) {
        comma = std::string_view::npos;
    }
    if (comma != std::string_view::npos) {
        parts.epoch = read_unsigned(text.substr(comma + 1));
    }
    std::size_t end = text.size();
    if (underscore != std::string_view::npos) {
        end = underscore;
    } else if (comma != std::string_view::npos) {
        end = comma;
    }
    parts.version = text.substr(0, end);
    return parts;
}

} // namespace

std::weak_ordering compare_versions(std::string_view a, std::string_view b) {
    const version_parts parts_a = split_version(a);
    const version_parts parts_b = split_version(b);
    if (parts_a.epoch != parts_b.epoch) {
        return parts_a.epoch <=> parts_b.epoch;
    }
    if (const auto order = compare_main_versions(parts_a.version, parts_b.version);
        std::is_neq(order)) {
        return order;
    }
    return parts_a.revision <=> parts_b.revision;
}
