/*
 * Wraps a stdio stream so that each write, print and flush is checked as soon as it is made, and
 * the first failure's errno is kept; failed() and error() also see stream errors from writes made
 * outside this object.
 */
#include "platform/checked_output.h"

#include <cerrno>
#include <cstdarg>

void checked_output::keep_error() noexcept {
    if (error_ == 0) {
        // Only the first failure is kept, and a stdio call that failed without setting errno
        // counts as EIO.
        error_ = errno != 0 ? errno : EIO;
    }
}

void checked_output::write(std::string_view bytes) noexcept {
    if (bytes.empty()) { // an empty view may hold no pointer, which fwrite must not get
        return;
    }
    // Cleared before the call so that a stale errno left by earlier work is not taken as the cause
    // of this write's failure.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        keep_error();
    }
}

void checked_output::write(char byte) noexcept {
    errno = 0;
    if (std::fputc(static_cast<unsigned char>(byte), file_) == EOF) {
        keep_error();
    }
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
void checked_output::print(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    errno = 0;
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    if (std::vfprintf(file_, format, arguments) < 0) {
        keep_error();
    }
    va_end(arguments);
}

bool checked_output::flush() noexcept {
    errno = 0;
    if (std::fflush(file_) != 0) {
        keep_error();
    }
    return !failed();
}

bool checked_output::failed() const noexcept {
    return error_ != 0 || std::ferror(file_) != 0;
}

int checked_output::error() const noexcept {
    if (error_ != 0) {
        return error_;
    }
    return std::ferror(file_) != 0 ? EIO : 0;
}
