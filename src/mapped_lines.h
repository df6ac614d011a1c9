// Reading a regular file's lines through a window of it mapped into memory,
// a run of whole lines at a time: what read(2) would copy is read where the
// kernel keeps it. The window slides along the file, so that memory stays
// that of the window whatever the file's size.
//
// A file cut short while it is mapped would end the run with SIGBUS at the
// first page past its new end. While a mapped_lines exists, such a fault in
// its window puts zeros in place of the lost pages, and the reading ends
// with EIO, as a failed read(2) would; a fault anywhere else is left to end
// the run as it would have. One mapped_lines at a time: the signal's
// handling is the process's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

class mapped_lines {
public:
    // How much of the file a window maps, unless a longer line needs more.
    static constexpr std::size_t default_window = std::size_t{4} << 20;

    // Reads the regular file fd from start to size (its size when it was
    // looked at). after_mapping, where given, is called with the file once a
    // window is mapped and before it is read: a test cuts the file there.
    mapped_lines(int fd, off_t start, off_t size, std::size_t window = default_window,
                 std::function<void(int fd)> after_mapping = {});
    mapped_lines(const mapped_lines&) = delete;
    mapped_lines& operator=(const mapped_lines&) = delete;
    mapped_lines(mapped_lines&&) = delete;
    mapped_lines& operator=(mapped_lines&&) = delete;
    ~mapped_lines();

    // The whole lines of the next window from where reading stands, each
    // with its newline but the file's last line when it lacks one; valid
    // until the next call. Absent at the end, or once mapping failed or the
    // file was found cut short (error() then tells).
    std::optional<std::string_view> next_lines();

    // errno of the failed mmap(2), EIO when the file was cut short, or 0.
    [[nodiscard]] int error() const;

private:
    // The window of length bytes at base, mapped, or read where the file
    // can't be mapped; nullptr with error_ set when neither is possible.
    const char* map(off_t base, std::size_t length);
    void unmap();

    int fd_;
    off_t next_; // where the next run of lines starts
    off_t size_;
    std::size_t window_;
    std::function<void(int fd)> after_mapping_;
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    std::vector<char> copy_; // the window, where the file can't be mapped
    int error_ = 0;
};
