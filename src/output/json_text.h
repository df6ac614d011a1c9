// JSON text written out as it is made: punctuation as given, strings escaped
// here, and the whole written out whenever enough of it is held, so that a
// field of any size costs a fixed amount of memory on top of the line that
// holds it.
//
// A string is written as RFC 8259 asks, and as nlohmann/json's
// dump(-1, ' ', false, error_handler_t::replace) writes it (the tests hold
// the two to the same bytes): '"', '\\' and the control characters below
// 0x20 escaped (\b \t \n \f \r by name, the rest as \u00xx), well-formed
// UTF-8 as it is, and each byte that can't begin a character, or each
// character cut short (its lead byte and the continuation bytes it took
// before one it couldn't), written as U+FFFD. The byte that cut a character
// short is read again, as the start of what comes next.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/checked_output.h"

// How many bytes a writer holds before it writes them out, unless it is told
// otherwise.
inline constexpr std::size_t json_flush_bytes = std::size_t{64} * 1024;

// Builds JSON text in a buffer and writes it to a stream: whenever the
// buffer holds flush_bytes or more after a piece of a string, and at
// flush(). So once put_string returns, fewer than flush_bytes bytes are held,
// and while it runs at most twice that: memory doesn't grow with the size of
// a string, nor with the number of strings on a line.
class json_text_writer {
public:
    // Writes to out (which may be nullptr until set_stream names one: then
    // nothing may be written out), holding up to flush_bytes (at least 1).
    explicit json_text_writer(checked_output* out, std::size_t flush_bytes = json_flush_bytes)
        : out_(out), flush_bytes_(flush_bytes) {}

    // Writes what is held to the current stream (see flush), then makes out
    // the stream that later text goes to.
    void set_stream(checked_output* out);

    // Appends text as it is: keys, punctuation, numbers, literals, all of
    // which the caller makes valid JSON.
    void put_raw(std::string_view text) {
        if (!text.empty()) { // memcpy wants pointers even for no bytes
            std::memcpy(room(text.size()), text.data(), text.size());
            size_ += text.size();
        }
    }

    // Appends text as a JSON string, in quotes, escaped as the file comment
    // says, writing out what is held whenever it reaches flush_bytes.
    void put_string(std::string_view text);

    // Writes everything held to the stream with one write. Write errors are
    // kept by the stream, for its owner to check.
    void flush();

private:
    // Where the next n bytes go, at data_ + size_, with room made for them.
    char* room(std::size_t n) { return capacity_ - size_ >= n ? data_.get() + size_ : grow(n); }
    char* grow(std::size_t n);

    // Appends text, which needs no escaping, a piece at a time, writing out
    // what is held between the pieces once it reaches flush_bytes.
    void put_unescaped(std::string_view text);

    // Appends the escaped form of what starts text[at], a byte that can't be
    // written as it is; returns where what follows it starts.
    std::size_t put_escaped(std::string_view text, std::size_t at);

    void flush_if_full() {
        if (size_ >= flush_bytes_) {
            flush();
        }
    }

    checked_output* out_;
    std::size_t flush_bytes_;
    // What is held: a buffer that grows and is reused (a std::string's
    // appends cost more than the copies of the short strings of a line).
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
