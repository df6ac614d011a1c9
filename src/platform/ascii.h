// The C locale's character classes and case, for bytes. The index, versions
// and expressions are bytes, and how they are read must not change with the
// locale a user runs under, as isalpha(3) and tolower(3) do.
#pragma once

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}

constexpr bool is_ascii_letter(char c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}

constexpr bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_letter(c);
}

// A printable character other than the space: isgraph(3) in the C locale.
constexpr bool is_ascii_graph(char c) {
    return c > ' ' && c < '\x7F';
}

// A control character, or a byte past ASCII: what isprint(3) refuses in the
// C locale.
constexpr bool is_ascii_unprintable(char c) {
    return c < ' ' || c >= '\x7F';
}

// A space, tab, line feed, vertical tab, form feed or carriage return.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A-Z as a-z, every other byte as it is.
constexpr char ascii_lower(char c) {
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// a-z as A-Z, every other byte as it is.
constexpr char ascii_upper(char c) {
    return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
