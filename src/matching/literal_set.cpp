#include "matching/literal_set.h"

#include <algorithm>
#include <cstring>

#include "matching/text_search.h"

namespace {

// Up to this many texts, searching for each on its own costs less than
// building the buckets.
constexpr std::size_t few = 8;

constexpr std::size_t bucket_count = std::size_t{1} << 16;

// Up to this many texts in a bucket, each is compared; past it, the bucket
// is searched in halves.
constexpr std::uint32_t few_in_bucket = 8;

unsigned char folded_byte(char c) {
    return static_cast<unsigned char>(fold_case(c));
}

std::size_t bucket_of(char first, char second) {
    return (std::size_t{folded_byte(first)} << 8U) | folded_byte(second);
}

// How literal (folded) stands against the text at a place, folded as it is
// read: 0 when literal begins it, negative when literal comes before it in
// byte order, positive when after.
int compare_at(std::string_view literal, std::string_view rest) {
    const std::size_t common = std::min(literal.size(), rest.size());
    for (std::size_t k = 0; k < common; ++k) {
        const unsigned char a = folded_byte(literal[k]);
        const unsigned char b = folded_byte(rest[k]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return literal.size() <= rest.size() ? 0 : 1;
}

} // namespace

literal_set::literal_set(const std::vector<std::string>& literals) {
    has_empty_ =
        std::ranges::any_of(literals, [](const std::string& text) { return text.empty(); });
    if (has_empty_) {
        return;
    }
    if (literals.size() <= few) {
        few_ = literals;
        return;
    }
    std::vector<std::string> longer;
    for (const std::string& text : literals) {
        if (text.size() == 1) {
            single_[folded_byte(text[0])] = true;
        } else {
            std::string folded(text);
            std::ranges::transform(folded, folded.begin(), fold_case);
            longer.push_back(std::move(folded));
        }
    }
    // In byte order, which is the buckets' order too; a text that begins
    // with the one kept before it goes (those between a text and one that
    // begins with it all begin with it too).
    std::ranges::sort(longer);
    std::vector<std::string> kept;
    for (std::string& text : longer) {
        if (kept.empty() || !text.starts_with(kept.back())) {
            kept.push_back(std::move(text));
        }
    }
    longer = std::move(kept);
    bucket_start_.assign(bucket_count + 1, 0);
    for (const std::string& text : longer) {
        ++bucket_start_[bucket_of(text[0], text[1]) + 1];
    }
    for (std::size_t k = 1; k <= bucket_count; ++k) {
        bucket_start_[k] += bucket_start_[k - 1];
    }
    texts_ = std::move(longer);
}

bool literal_set::found_in(std::string_view text) const {
    if (has_empty_) {
        return true;
    }
    if (bucket_start_.empty()) {
        return std::ranges::any_of(few_, [text](const std::string& literal) {
            return contains_ignoring_case(text, literal);
        });
    }
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        if (single_[folded_byte(text[i])]) {
            return true;
        }
        if (i + 1 == length) {
            break;
        }
        const std::size_t bucket = bucket_of(text[i], text[i + 1]);
        const std::uint32_t first = bucket_start_[bucket];
        const std::uint32_t last = bucket_start_[bucket + 1];
        if (first == last) {
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (last - first <= few_in_bucket) {
            for (std::uint32_t k = first; k < last; ++k) {
                if (compare_at(texts_[k], rest) == 0) {
                    return true;
                }
            }
            continue;
        }
        // The last text not after rest is the only one that can begin it.
        const auto begin = texts_.begin() + first;
        const auto after =
            std::partition_point(begin, texts_.begin() + last, [rest](const std::string& literal) {
                return compare_at(literal, rest) <= 0;
            });
        if (after != begin && compare_at(*(after - 1), rest) == 0) {
            return true;
        }
    }
    return false;
}
