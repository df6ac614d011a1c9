#include "platform/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::string_view program_name = "vandrel";

// The line with its newline, with one write: standard error is unbuffered,
// so that each fputs part would be a write of its own.
void put_line(std::string line) {
    line.push_back('\n');
    // Nothing is left to tell when standard error itself can't be written.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
}

std::string prefixed(std::string_view text) {
    std::string line(program_name);
    line.append(": ").append(text);
    return line;
}

} // namespace

void print_message(std::string_view text) {
    put_line(prefixed(text));
}

void print_message(std::string_view subject, std::string_view reason) {
    std::string line = prefixed(subject);
    line.append(": ").append(reason);
    put_line(std::move(line));
}

void print_errno_message(std::string_view subject, int error) {
    print_message(subject, std::strerror(error));
}

void print_plain_message(std::string_view text) {
    put_line(std::string(text));
}
