// Reading a file descriptor line by line through one reused buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

#include "platform/delimiters.h"
#include "platform/regular_file.h"

// Frees what malloc and realloc gave.
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Reads lines from a file descriptor into one buffer that grows to the longest
// line and is reused. Any byte but the newline is line content, NUL and CR
// included; the last line may lack a newline.
class line_reader {
public:
    // How many bytes the buffer holds until a longer line makes it grow.
    static constexpr std::size_t default_capacity = std::size_t{256} * 1024;

    // Reads fd through call (read(2), unless a test stands in for it to have
    // reads fail as it chooses), made again when a signal interrupts it.
    explicit line_reader(int fd, std::size_t initial_capacity = default_capacity,
                         read_call call = ::read);

    // The next line without its newline, valid until the next call; absent
    // at the end of the file or on a read error (error() then tells which).
    std::optional<std::string_view> next();

    // The lines the buffer holds whole from where reading stands, together:
    // each with its newline, but the file's last line when it lacks one.
    // Valid until the next call; absent as next() is. A line longer than the
    // buffer comes alone once the buffer has grown to hold it.
    std::optional<std::string_view> next_lines();

    // errno of the failed read, or 0.
    [[nodiscard]] int error() const { return error_; }

private:
    bool fill();

    int fd_;
    read_call read_;
    std::unique_ptr<char, free_deleter> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;        // first byte of the current line
    std::size_t newline_free_ = 0; // bytes from begin_ up to here hold no newline
    std::size_t end_ = 0;          // end of the bytes read so far
    bool at_eof_ = false;
    int error_ = 0;
};

inline std::optional<std::string_view> line_reader::next() {
    for (;;) {
        if (begin_ < end_) {
            // Each byte is searched once: the search for a line that outgrows
            // the buffer goes on from where the last one ended.
            const char* const bytes = buffer_.get();
            const char* const stop = find_line_end(bytes + newline_free_, bytes + end_);
            // At the end of the file the last line may lack its newline.
            if (stop != bytes + end_ || at_eof_) {
                const auto stop_at = static_cast<std::size_t>(stop - bytes);
                const std::string_view line(bytes + begin_, stop_at - begin_);
                begin_ = std::min(stop_at + 1, end_);
                newline_free_ = begin_;
                return line;
            }
            newline_free_ = end_;
        }
        if (at_eof_ || !fill()) {
            return std::nullopt;
        }
    }
}

inline std::optional<std::string_view> line_reader::next_lines() {
    for (;;) {
        if (begin_ < end_) {
            // Back from the end to the last newline: about a line's length.
            const char* const bytes = buffer_.get();
            const char* const stop = find_line_start(bytes + newline_free_, bytes + end_);
            if (stop != bytes + newline_free_ || at_eof_) {
                const auto stop_at =
                    stop == bytes + newline_free_ ? end_ : static_cast<std::size_t>(stop - bytes);
                const std::string_view lines(bytes + begin_, stop_at - begin_);
                begin_ = stop_at;
                newline_free_ = begin_;
                return lines;
            }
            newline_free_ = end_;
        }
        if (at_eof_ || !fill()) {
            return std::nullopt;
        }
    }
}
