#include "platform/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>
#include <utility>

namespace {

// realloc for the reader's arrays (never to 0 bytes, which may free them);
// throws when memory runs out.
template <typename T> void grow(std::unique_ptr<T, free_deleter>& array, std::size_t bytes) {
    void* larger = std::realloc(array.get(), std::max<std::size_t>(bytes, 1));
    if (larger == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(array.release());
    array.reset(static_cast<T*>(larger));
}

} // namespace

line_reader::line_reader(int fd, std::size_t initial_capacity, read_call call)
    : fd_(fd), read_(std::move(call)), capacity_(std::max<std::size_t>(initial_capacity, 1)) {
    grow(buffer_, capacity_);
}

// Moves the partial line at begin_ to the buffer's start, grows the buffer
// when that line fills it, and reads once.
bool line_reader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        newline_free_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        // A line longer than the buffer: double it. realloc may move the pages
        // rather than copy them, so a huge line costs about its own size.
        const std::size_t grown = capacity_ * 2;
        grow(buffer_, grown);
        capacity_ = grown;
    }
    const ssize_t got = read_retrying(fd_, buffer_.get() + end_, capacity_ - end_, read_);
    if (got < 0) {
        error_ = errno;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    at_eof_ = got == 0;
    return true;
}
