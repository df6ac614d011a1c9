/*
 * Takes the major part of a release string and reads a release from a file, trimming it to the
 * text before any NUL.
 */
#include "platform/release.h"

#include <cstring>

#include "platform/regular_file.h"

std::string_view release_major(std::string_view release) {
    // Without a dot, find gives npos and substr keeps the whole string.
    return release.substr(0, release.find('.'));
}

std::optional<std::string> release_from_file(const char* path) {
    const file_descriptor fd = open_regular_file(path);
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read_retrying(fd.get(), chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            // A read error discards whatever was already read.
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // Only one trailing newline goes: "15.1\n\n" keeps one.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // Text after an embedded NUL is dropped; a file starting with NUL gives an empty text and so
    // no release.
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}
