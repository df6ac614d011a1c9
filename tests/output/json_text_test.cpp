#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "output/json_text.h"

using namespace std::string_view_literals;

namespace {

// What the writer must write for a string: nlohmann/json's own dump of it
// whole, with invalid UTF-8 replaced.
std::string library_dump(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The writer's text for one string, written out whenever flush_bytes are
// held; also checks that fewer than flush_bytes were left once put_string
// returned.
std::string written(std::string_view text, std::size_t flush_bytes) {
    fixture::memory_stream out;
    json_text_writer writer(&out.output(), flush_bytes);
    writer.put_string(text);
    const std::size_t written_out = out.text().size();
    writer.flush();
    std::string whole = out.text();
    EXPECT_LT(whole.size() - written_out, flush_bytes) << "held after put_string";
    return whole;
}

// A printable form of a string's bytes, for failure messages.
std::string hex(std::string_view text) {
    std::string shown;
    for (const char byte : text) {
        constexpr const char* digits = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(byte);
        shown += digits[b >> 4];
        shown += digits[b & 15];
        shown += ' ';
    }
    return shown;
}

struct tricky_case {
    const char* label;
    std::string_view text;
    friend void PrintTo(const tricky_case& c, std::ostream* os) { *os << c.label; }
};

class escaping : public testing::TestWithParam<tricky_case> {};

// Each text after 0 to 7 plain bytes and before a few more, written out
// every 1 to 12 bytes and at the default: each result must be the library's
// own.
TEST_P(escaping, writes_what_the_library_writes) {
    const tricky_case& c = GetParam();
    for (std::size_t lead = 0; lead < 8; ++lead) {
        const std::string text = std::string(lead, 'a') + std::string(c.text) + "zz";
        const std::string expected = library_dump(text);
        for (std::size_t chunk = 1; chunk <= 12; ++chunk) {
            ASSERT_EQ(written(text, chunk), expected)
                << c.label << ", " << lead << " bytes before it, written out every " << chunk
                << ": " << hex(text);
        }
        ASSERT_EQ(written(text, json_flush_bytes), expected) << c.label << ": " << hex(text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    inputs, escaping,
    testing::Values(
        tricky_case{"empty", ""sv}, tricky_case{"plain ASCII", "hello, world"sv},
        tricky_case{"two-byte characters", "caf\xc3\xa9 \xc3\xa9\xc3\xa9"sv},
        tricky_case{"three-byte characters", "\xe2\x82\xac\xe2\x82\xac x \xe2\x82\xac"sv},
        tricky_case{"four-byte characters", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80y"sv},
        tricky_case{"a four-byte character cut short by ASCII", "\xf0\x9f\x98z"sv},
        tricky_case{"a three-byte character cut short by a lead byte", "\xe2\x82\xc3\xa9"sv},
        tricky_case{"a two-byte lead at the end", "ab\xc3"sv},
        tricky_case{"a three-byte character cut short at the end", "ab\xe2\x82"sv},
        tricky_case{"a four-byte character cut short at the end", "ab\xf0\x9f\x98"sv},
        tricky_case{"a stray continuation byte", "a\x80z"sv},
        tricky_case{"two stray continuation bytes", "\xbf\x80"sv},
        tricky_case{"a long run of continuation bytes",
                    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"sv},
        tricky_case{"a lead byte, then a long run of continuation bytes",
                    "\xf0\x90\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"sv},
        tricky_case{"a complete character, then more continuation bytes",
                    "\xe2\x82\xac\xac\xac\xac\xac\xac"sv},
        tricky_case{"overlong lead bytes C0 and C1", "\xc0\x80 \xc1\xbf"sv},
        tricky_case{"lead bytes F5 to FF", "\xf5\x80\x80\x80 \xf8 \xfe \xff\xff"sv},
        tricky_case{"an overlong three-byte form", "\xe0\x80\x80"sv},
        tricky_case{"a surrogate encoded in UTF-8", "\xed\xa0\x80"sv},
        tricky_case{"beyond U+10FFFF", "\xf4\x90\x80\x80"sv},
        tricky_case{"the last character of Unicode", "\xf4\x8f\xbf\xbf"sv},
        tricky_case{"control characters", "\x01\x02\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x7f"sv},
        tricky_case{"NUL bytes", "a\0b\0\0"sv},
        tricky_case{"NUL inside a sequence", "\xe2\x82\0\xac"sv},
        tricky_case{"quotes and backslashes", "\"\\\"\\\\\"\"a\\"sv},
        tricky_case{"an escape right after a cut-short sequence", "\xe2\x82\"\xc3\\"sv},
        tricky_case{"a replacement character as it is", "\xef\xbf\xbd\xef\xbf"sv},
        tricky_case{"everything at once",
                    "\xf0\x9f\x98\x80\x80\x80\x80\x80\x80\"\xc3\x01\xe2\x82\xac\\\xff\xf0\x9f"
                    "\0\xc3\xa9"sv}));

// Every byte value alone, and in every place of plain strings of 1 to 17
// bytes (which the writer reads eight bytes at a time, the last eight
// overlapping), written out at the default and every 3 bytes.
TEST(json_text, every_byte_in_every_place_is_written_as_the_library_writes_it) {
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        for (std::size_t size = 1; size <= 17; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'k');
                text[at] = byte;
                const std::string expected = library_dump(text);
                ASSERT_EQ(written(text, json_flush_bytes), expected) << hex(text);
                ASSERT_EQ(written(text, 3), expected) << hex(text);
            }
        }
    }
}

// Random strings from an alphabet rich in what UTF-8 decoding and JSON
// escaping turn on, written out every 1 to 40 bytes; the seed is fixed, so a failure
// repeats.
TEST(json_text, random_strings_are_written_as_the_library_writes_them) {
    std::mt19937 random(20260804); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    constexpr std::string_view alphabet = "aZ \"\\\x01\x1f\x7f\0"
                                          "\x80\x8f\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xef"
                                          "\xf0\xf1\xf4\xf5\xf8\xff"sv;
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> size(0, 200);
    std::uniform_int_distribution<std::size_t> flush_at(1, 40);
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        std::string text(size(random), ' ');
        // Half the strings from the alphabet, half from any bytes at all.
        const bool from_alphabet = round % 2 == 0;
        for (char& byte : text) {
            byte = from_alphabet ? alphabet[letter(random)] : static_cast<char>(any_byte(random));
        }
        const std::size_t flush_bytes = flush_at(random);
        ASSERT_EQ(written(text, flush_bytes), library_dump(text))
            << "round " << round << ", written out every " << flush_bytes << ": " << hex(text);
    }
}

// Strings several times the default flush size: long plain text, text
// with a character of each length every so often, and random bytes.
TEST(json_text, long_strings_are_written_as_the_library_writes_them) {
    std::mt19937 random(1523); // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::string plain(3 * json_flush_bytes + 17, 'p');
    std::string characters;
    while (characters.size() < 3 * json_flush_bytes) {
        characters += "word \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\t\"";
    }
    std::string bytes(2 * json_flush_bytes + 5, ' ');
    for (char& byte : bytes) {
        byte = static_cast<char>(any_byte(random));
    }
    // A run of continuation bytes across the first cut, with a lead before it.
    std::string run(json_flush_bytes - 3, 'r');
    run += "\xf0";
    run += std::string(40, '\x80');
    run += "end";
    for (const std::string* text : {&plain, &characters, &bytes, &run}) {
        ASSERT_EQ(written(*text, json_flush_bytes), library_dump(*text));
    }
}

// A long string is written out as it goes: the stream has all but the last
// few bytes of it before put_string returns, escaped or not.
TEST(json_text, a_long_string_is_written_out_as_it_goes) {
    constexpr std::size_t flush_bytes = 64;
    for (const char byte : {'\x01', 'p', '\xff'}) {
        fixture::memory_stream out;
        json_text_writer writer(&out.output(), flush_bytes);
        const std::string text(100 * flush_bytes, byte);
        writer.put_raw("[");
        writer.put_string(text);
        const std::string expected = "[" + library_dump(text) + "]";
        EXPECT_GT(out.text().size() + flush_bytes, expected.size() - 1) << int{byte};
        writer.put_raw("]");
        writer.flush();
        EXPECT_EQ(out.text(), expected);
    }
}

// Many short strings in a row are written out too, not gathered whole.
TEST(json_text, many_short_strings_are_written_out_as_they_add_up) {
    fixture::memory_stream out;
    constexpr std::size_t chunk = 64;
    json_text_writer writer(&out.output(), chunk);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        writer.put_string("word\xc3\xa9");
        expected += library_dump("word\xc3\xa9");
        EXPECT_LT(expected.size() - out.text().size(), chunk);
    }
    writer.flush();
    EXPECT_EQ(out.text(), expected);
}

// A string_view with no bytes and no pointer is the empty string.
TEST(json_text, a_null_empty_view_is_the_empty_string) {
    fixture::memory_stream out;
    json_text_writer writer(&out.output());
    writer.put_raw(std::string_view());
    writer.put_string(std::string_view());
    writer.flush();
    EXPECT_EQ(out.text(), "\"\"");
}

// Text goes to the stream it was put for; a new stream gets only what came
// after it was set.
TEST(json_text, set_stream_writes_out_what_was_held_for_the_old_stream) {
    fixture::memory_stream first;
    fixture::memory_stream second;
    json_text_writer writer(&first.output());
    writer.put_raw("{\"a\":");
    writer.put_string("x");
    writer.set_stream(&second.output());
    writer.put_string("y");
    writer.flush();
    EXPECT_EQ(first.text(), "{\"a\":\"x\"");
    EXPECT_EQ(second.text(), "\"y\"");
}

} // namespace
