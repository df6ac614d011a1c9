// Many literal texts looked for at once, ASCII letters without regard to case:
// thousands of --exclude terms, or an expression that is an alternation of
// literals (foo|bar|baz), in about the time of one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class literal_set {
public:
    // The set of the given texts; any of them, the empty one included.
    explicit literal_set(const std::vector<std::string>& literals);

    // Whether any of the texts occurs in text, ASCII letters compared without
    // regard to case (as contains_ignoring_case compares). The empty text is
    // in every text. Each position of text costs a look at the texts that
    // begin with its two bytes: each of them when they are few, a binary
    // search of them when they are many; a set of a few texts is searched
    // one text at a time, each in linear time.
    [[nodiscard]] bool found_in(std::string_view text) const;

private:
    bool has_empty_ = false;
    // A few texts: each searched for on its own.
    std::vector<std::string> few_;
    // More: the one-byte texts by their folded byte, and the longer ones,
    // folded and in order, by their first two folded bytes, in buckets:
    // texts_ holds the texts of bucket k from bucket_start_[k] to
    // bucket_start_[k + 1]. A text that begins with another is left out (the
    // other is found wherever it is), so that of the texts in order at most
    // the last one not after a place's text can begin it.
    std::array<bool, 256> single_{};
    std::vector<std::uint32_t> bucket_start_;
    std::vector<std::string> texts_;
};
