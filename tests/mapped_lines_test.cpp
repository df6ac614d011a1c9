#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "line_reader.h"
#include "mapped_lines.h"

namespace {

// Every run of lines the reader hands out, joined: the file from start.
template <typename Reader> std::string all_lines(Reader& reader, std::vector<std::size_t>* runs) {
    std::string text;
    while (const std::optional<std::string_view> lines = reader.next_lines()) {
        EXPECT_FALSE(lines->empty());
        // Whole lines: a run ends with a newline, or is the file's end.
        text += *lines;
        if (runs != nullptr) {
            runs->push_back(lines->size());
        }
    }
    return text;
}

std::string text_of_lines(std::size_t count, std::size_t longest_every, std::size_t longest) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "port-" + std::to_string(i) + "|/usr/ports/misc/p" + std::to_string(i);
        if (longest_every != 0 && i % longest_every == 0) {
            text += std::string(longest, 'x');
        }
        text += '\n';
    }
    return text;
}

TEST(mapped_lines, hands_out_whole_lines_of_a_file_from_where_it_stands) {
    const long page = sysconf(_SC_PAGESIZE);
    // Windows of one page, lines longer than several windows, the last line
    // with and without its newline, and reading from the middle of the file.
    const std::string lines = text_of_lines(3000, 250, static_cast<std::size_t>(page) * 5 / 2);
    for (const std::string& text : {lines, lines + "last line", std::string("one line")}) {
        for (const std::size_t start : {std::size_t{0}, std::size_t{1}, text.size() / 2}) {
            const fixture::file_handle file = fixture::stream_with(text);
            std::vector<std::size_t> runs;
            mapped_lines reader(fileno(file.get()), static_cast<off_t>(start),
                                static_cast<off_t>(text.size()), static_cast<std::size_t>(page));
            EXPECT_EQ(all_lines(reader, &runs), text.substr(start));
            EXPECT_EQ(reader.error(), 0);
            for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
                EXPECT_LE(runs[i], static_cast<std::size_t>(page) * 4)
                    << "a window grows only for a line";
            }
            // The same runs of lines, joined, as read(2) through line_reader.
            const fixture::file_handle again = fixture::stream_with(text);
            lseek(fileno(again.get()), static_cast<off_t>(start), SEEK_SET);
            line_reader read(fileno(again.get()), static_cast<std::size_t>(page));
            EXPECT_EQ(all_lines(read, nullptr), text.substr(start));
        }
    }
}

// A file cut short after its window is mapped: the pages past its new end
// can't be read. The run must not die of SIGBUS: those pages read as zeros,
// the lines before the cut are handed out, and the reading ends with EIO, as
// a failed read would.
TEST(mapped_lines, a_file_cut_short_while_mapped_ends_with_an_error) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::string text = text_of_lines(20000, 0, 0);
    const fixture::file_handle file = fixture::stream_with(text);
    const auto cut_at = static_cast<std::size_t>(page) * 3;
    bool cut = false;
    mapped_lines reader(fileno(file.get()), 0, static_cast<off_t>(text.size()),
                        mapped_lines::default_window, [&cut, cut_at](int fd) {
                            if (!cut) {
                                ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut_at)), 0);
                                cut = true;
                            }
                        });
    const std::optional<std::string_view> first = reader.next_lines();
    ASSERT_TRUE(first);
    const std::size_t last_whole_line = text.rfind('\n', cut_at - 1) + 1;
    EXPECT_EQ(*first, std::string_view(text).substr(0, last_whole_line));
    EXPECT_EQ(reader.next_lines(), std::nullopt);
    EXPECT_EQ(reader.error(), EIO);
}

} // namespace
