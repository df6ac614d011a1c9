#include "literal_set.h"

#include <algorithm>
#include <cstring>

#include "text_search.h"

namespace {

// Up to this many texts, searching for each on its own costs less than
// building the buckets.
constexpr std::size_t few = 8;

constexpr std::size_t bucket_count = std::size_t{1} << 16;

unsigned char folded_byte(char c) {
    return static_cast<unsigned char>(fold_case(c));
}

std::size_t bucket_of(char first, char second) {
    return (std::size_t{folded_byte(first)} << 8U) | folded_byte(second);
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
    std::ranges::sort(longer, [](const std::string& a, const std::string& b) {
        const std::size_t bucket_a = bucket_of(a[0], a[1]);
        const std::size_t bucket_b = bucket_of(b[0], b[1]);
        return bucket_a != bucket_b ? bucket_a < bucket_b : a.size() < b.size();
    });
    longer.erase(std::unique(longer.begin(), longer.end()), longer.end());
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
        const std::string_view rest = text.substr(i);
        for (std::uint32_t k = bucket_start_[bucket]; k < bucket_start_[bucket + 1]; ++k) {
            const std::string& literal = texts_[k];
            if (literal.size() > rest.size()) {
                break; // the bucket's texts are shortest first
            }
            if (equals_ignoring_case(rest.substr(0, literal.size()), literal)) {
                return true;
            }
        }
    }
    return false;
}
