#include "output/json_text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

bool is_plain_byte(unsigned char b) {
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// Eight bytes at a time: each test below is nonzero exactly when some byte of
// the word passes it (the bits it sets may be wrong, through borrows, but
// never all of them zero when a byte passes), so their union is zero exactly
// when every byte of the word is plain ASCII: not a control character, '"',
// '\\' or a byte from 0x80 on.
constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highs = ones * 0x80;

constexpr std::uint64_t some_byte_zero(std::uint64_t w) {
    return (w - ones) & ~w & highs;
}

constexpr std::uint64_t unplain_bytes(std::uint64_t w) {
    return ((w - ones * 0x20) & ~w & highs) // a byte below 0x20 (of those below 0x80)
           | (w & highs)                    // a byte from 0x80 on
           | some_byte_zero(w ^ (ones * '"')) | some_byte_zero(w ^ (ones * '\\'));
}

std::uint64_t load8(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The first byte of text from at on that is not plain ASCII, or text.size().
std::size_t end_of_plain_ascii(std::string_view text, std::size_t at) {
    const std::size_t size = text.size();
    const char* const p = text.data();
    if (size - at >= 8) {
        while (size - at >= 8 && unplain_bytes(load8(p + at)) == 0) {
            at += 8;
        }
        // Fewer than eight left: the last eight bytes, overlapping those
        // looked at, rather than a byte at a time.
        if (size - at < 8 && unplain_bytes(load8(p + size - 8)) == 0) {
            return size;
        }
    }
    while (at < size && is_plain_byte(static_cast<unsigned char>(p[at]))) {
        ++at;
    }
    return at;
}

// What a byte from 0x80 on begins: a well-formed UTF-8 character of length
// bytes, or (well_formed false) a byte that can't begin one or a character
// cut short, length bytes long: its lead byte and the continuation bytes it
// took before one it couldn't take or the end of the text. Well-formed is
// Unicode's table 3-7: no overlong form, no surrogate, nothing past U+10FFFF.
struct utf8_unit {
    std::size_t length;
    bool well_formed;
};

utf8_unit utf8_unit_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t continuations = 0;
    // The range of the first continuation byte; the others take 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false}; // a continuation byte, C0, C1 or F5 to FF
    }
    for (std::size_t taken = 1; taken <= continuations; ++taken) {
        if (at + taken == text.size()) {
            return {taken, false};
        }
        const auto b = static_cast<unsigned char>(text[at + taken]);
        if (b < low || b > high) {
            return {taken, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true};
}

// The end of the run of text from at on that is written as it is: plain
// ASCII and well-formed UTF-8.
std::size_t end_of_unescaped(std::string_view text, std::size_t at) {
    for (;;) {
        at = end_of_plain_ascii(text, at);
        if (at == text.size() || static_cast<unsigned char>(text[at]) < 0x80) {
            return at;
        }
        const utf8_unit unit = utf8_unit_at(text, at);
        if (!unit.well_formed) {
            return at;
        }
        at += unit.length;
    }
}

} // namespace

char* json_text_writer::grow(std::size_t n) {
    const std::size_t capacity = std::max({std::size_t{4096}, size_ + n, capacity_ * 2});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) {
        std::memcpy(data.get(), data_.get(), size_);
    }
    data_ = std::move(data);
    capacity_ = capacity;
    return data_.get() + size_;
}

void json_text_writer::set_stream(checked_output* out) {
    flush();
    out_ = out;
}

void json_text_writer::put_unescaped(std::string_view text) {
    while (!text.empty()) {
        const std::size_t piece = std::min(text.size(), flush_bytes_);
        put_raw(text.substr(0, piece));
        text.remove_prefix(piece);
        flush_if_full();
    }
}

std::size_t json_text_writer::put_escaped(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b >= 0x80) {
        put_raw("\xEF\xBF\xBD"); // U+FFFD REPLACEMENT CHARACTER
        return at + utf8_unit_at(text, at).length;
    }
    switch (b) {
    case '"':
        put_raw("\\\"");
        break;
    case '\\':
        put_raw("\\\\");
        break;
    case '\b':
        put_raw("\\b");
        break;
    case '\t':
        put_raw("\\t");
        break;
    case '\n':
        put_raw("\\n");
        break;
    case '\f':
        put_raw("\\f");
        break;
    case '\r':
        put_raw("\\r");
        break;
    default: {
        constexpr std::string_view digits = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', digits[b >> 4U], digits[b & 15U]};
        put_raw(std::string_view(escaped, sizeof escaped));
    }
    }
    return at + 1;
}

void json_text_writer::put_string(std::string_view text) {
    std::size_t at = end_of_unescaped(text, 0);
    // Nearly every string of an index: written as it is, quotes and all, in
    // one go.
    if (at == text.size() && text.size() < flush_bytes_) {
        char* to = room(text.size() + 2);
        *to++ = '"';
        if (!text.empty()) { // memcpy wants pointers even for no bytes
            std::memcpy(to, text.data(), text.size());
        }
        to[text.size()] = '"';
        size_ += text.size() + 2;
        flush_if_full();
        return;
    }
    put_raw("\"");
    put_unescaped(text.substr(0, at));
    while (at < text.size()) {
        at = put_escaped(text, at);
        flush_if_full();
        const std::size_t end = end_of_unescaped(text, at);
        put_unescaped(text.substr(at, end - at));
        at = end;
    }
    put_raw("\"");
    flush_if_full();
}

void json_text_writer::flush() {
    if (size_ > 0) {
        out_->write(std::string_view(data_.get(), size_));
        size_ = 0;
    }
}
