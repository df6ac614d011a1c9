#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/file_descriptor.h"
#include "ports/descr_files.h"

namespace {

// The text read for a field, or absent; "(cut)" follows a text cut short.
std::optional<std::string> read_text(descr_reader& reader, std::string_view field) {
    const std::optional<descr_text> read = reader.read_field(field);
    if (!read) {
        return std::nullopt;
    }
    return std::string(read->text) + (read->whole ? "" : "(cut)");
}

// The last line's end is dropped, so that $ holds at the end of the text;
// the other line ends and white space are spaces, one line of words.
TEST(descr_files, the_text_is_one_line_ending_where_the_file_does) {
    const fixture::temp_dir tree;
    struct text_case {
        std::string_view file;
        std::string_view text;
    };
    for (const text_case& c :
         {text_case{"The Z shell.\n", "The Z shell."}, text_case{"branch.\n\n\n", "branch."},
          text_case{"dos\r\n", "dos"}, text_case{"a\nb\tc\vd\fe\r\nf", "a b c d e  f"},
          text_case{"  spaced  \n", "  spaced  "}, text_case{"", ""}, text_case{"\n", ""}}) {
        fixture::write_file(tree / "pkg-descr", c.file);
        descr_reader reader(tree.path());
        EXPECT_EQ(read_text(reader, "pkg-descr"), std::string(c.text)) << c.file;
        EXPECT_TRUE(reader.found_any());
    }
}

// An index line's field, /usr/ports/..., is read in the tree the reader was
// given (PORTSDIR), whatever its trailing slashes.
TEST(descr_files, a_field_is_read_in_the_ports_tree) {
    const fixture::temp_dir dir;
    std::filesystem::create_directories(dir / "shells" / "zsh");
    fixture::write_file(dir / "shells" / "zsh" / "pkg-descr", "The Z shell.\n");
    for (const std::string& tree : {dir.path().string(), dir.path().string() + "/"}) {
        descr_reader reader(tree);
        EXPECT_EQ(reader.ports_tree(), tree);
        EXPECT_EQ(read_text(reader, "/usr/ports/shells/zsh/pkg-descr"), "The Z shell.") << tree;
        EXPECT_EQ(read_text(reader, "/usr/portsx/shells/zsh/pkg-descr"), std::nullopt);
        EXPECT_EQ(read_text(reader, "shells/zsh/pkg-descr"), "The Z shell.");
        EXPECT_TRUE(reader.found_any());
    }
    descr_reader no_tree((dir / "no-tree").string());
    EXPECT_EQ(read_text(no_tree, "/usr/ports/shells/zsh/pkg-descr"), std::nullopt);
    EXPECT_TRUE(no_tree.tried_any());
    EXPECT_FALSE(no_tree.found_any());
}

// Whatever the index says, nothing outside the tree is read: not a path
// named outright, not one that climbs out with .., not a link that points
// out. A link that stays in the tree, and a tree reached through a link,
// are read.
TEST(descr_files, nothing_outside_the_tree_is_read) {
    const fixture::temp_dir dir;
    const std::filesystem::path tree = dir / "ports";
    std::filesystem::create_directories(tree / "shells" / "zsh");
    fixture::write_file(tree / "shells" / "zsh" / "pkg-descr", "inside");
    fixture::write_file(dir / "secret", "root:x:0:0");
    fixture::write_file(dir / "ports-other", "beside");
    std::filesystem::create_symlink(dir / "secret", tree / "shells" / "out");
    std::filesystem::create_symlink("zsh/pkg-descr", tree / "shells" / "in");
    std::filesystem::create_symlink(tree, dir / "link-to-tree");

    descr_reader reader(tree.string());
    EXPECT_EQ(read_text(reader, (dir / "secret").string()), std::nullopt);
    EXPECT_EQ(read_text(reader, "/usr/ports/../secret"), std::nullopt);
    EXPECT_EQ(read_text(reader, "../ports-other"), std::nullopt);
    EXPECT_EQ(read_text(reader, "/usr/ports/shells/out"), std::nullopt);
    EXPECT_EQ(read_text(reader, "/usr/ports"), std::nullopt); // the tree itself
    EXPECT_FALSE(reader.found_any());
    EXPECT_EQ(read_text(reader, "/usr/ports/shells/in"), "inside");
    EXPECT_EQ(read_text(reader, "/usr/ports/shells/../shells/zsh/pkg-descr"), "inside");

    descr_reader through_link((dir / "link-to-tree").string());
    EXPECT_EQ(read_text(through_link, "/usr/ports/shells/zsh/pkg-descr"), "inside");
    EXPECT_EQ(read_text(through_link, "/usr/ports/shells/out"), std::nullopt);
}

// A FIFO in the tree is never opened, so never read: what a writer put in it
// is still there for its reader, and the search doesn't wait for one.
TEST(descr_files, a_fifo_is_never_opened) {
    const fixture::temp_dir tree;
    const std::filesystem::path fifo = tree / "pkg-descr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    descr_reader no_writer(tree.path());
    EXPECT_EQ(read_text(no_writer, "pkg-descr"), std::nullopt);
    EXPECT_FALSE(no_writer.found_any());

    const file_descriptor reader_end(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    const file_descriptor writer_end(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GE(reader_end.get(), 0);
    ASSERT_GE(writer_end.get(), 0);
    ASSERT_EQ(write(writer_end.get(), "abc", 3), 3);
    descr_reader writer_has_written(tree.path());
    EXPECT_EQ(read_text(writer_has_written, "pkg-descr"), std::nullopt);
    char left[4] = {};
    EXPECT_EQ(read(reader_end.get(), left, sizeof left), 3) << "the FIFO's data was used up";
}

// A device in the tree is never opened (a terminal's would be allocated, or
// become the controlling one): only root can make one to show it.
TEST(descr_files, a_device_in_the_tree_is_skipped) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root makes device nodes";
    }
    const fixture::temp_dir tree;
    struct stat zero {};
    ASSERT_EQ(stat("/dev/zero", &zero), 0);
    if (mknod((tree / "pkg-descr").c_str(), S_IFCHR | 0600, zero.st_rdev) != 0) {
        GTEST_SKIP() << "this file system takes no device nodes";
    }
    descr_reader reader(tree.path());
    EXPECT_EQ(read_text(reader, "pkg-descr"), std::nullopt);
    EXPECT_FALSE(reader.found_any());
}

TEST(descr_files, what_cannot_be_read_is_skipped) {
    const fixture::temp_dir tree;
    std::filesystem::create_directories(tree / "folder");
    fixture::write_file(tree / "pkg-descr", "text");
    descr_reader reader(tree.path());
    EXPECT_EQ(read_text(reader, ""), std::nullopt);
    EXPECT_EQ(read_text(reader, "folder"), std::nullopt);
    EXPECT_EQ(read_text(reader, "missing"), std::nullopt);
    EXPECT_TRUE(reader.tried_any());
    EXPECT_FALSE(reader.found_any());
    if (geteuid() != 0) {
        ASSERT_EQ(chmod((tree / "pkg-descr").c_str(), 0), 0);
        EXPECT_EQ(read_text(reader, "pkg-descr"), std::nullopt);
        ASSERT_EQ(chmod((tree / "pkg-descr").c_str(), 0644), 0);
        EXPECT_EQ(read_text(reader, "folder"), std::nullopt);
    }
    EXPECT_EQ(read_text(reader, "pkg-descr"), "text");
}

// A file is read whole however large, up to the limit; past it the text is
// cut there, and says so, so that $ doesn't hold at the cut. The buffer is
// reused: a shorter file after a long one shows nothing of it.
TEST(descr_files, a_file_is_read_up_to_the_limit) {
    const fixture::temp_dir tree;
    const auto text_of = [](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        return text;
    };
    constexpr std::size_t limit = std::size_t{200} * 1024;
    descr_reader reader(tree.path(), limit);
    for (const std::size_t size :
         {std::size_t{5}, std::size_t{64} * 1024, std::size_t{100} * 1024, limit - 1, limit}) {
        fixture::write_file(tree / ("f" + std::to_string(size)), text_of(size));
        EXPECT_EQ(read_text(reader, "f" + std::to_string(size)), text_of(size)) << size;
        fixture::write_file(tree / "short", "xyz");
        EXPECT_EQ(read_text(reader, "short"), "xyz");
    }
    fixture::write_file(tree / "over", text_of(limit + 1));
    EXPECT_EQ(read_text(reader, "over"), text_of(limit) + "(cut)");
    // A cut text keeps its line ends: the cut is no end of a line.
    fixture::write_file(tree / "lines", std::string(limit - 1, 'x') + "\n\nmore");
    EXPECT_EQ(read_text(reader, "lines"), std::string(limit - 1, 'x') + " (cut)");
    // Only line ends past the limit: the file's text is all there.
    fixture::write_file(tree / "ends", std::string(limit - 1, 'x') + "\n\n");
    EXPECT_EQ(read_text(reader, "ends"), std::string(limit - 1, 'x'));
    fixture::write_file(tree / "crlf", text_of(limit) + "\r\n");
    EXPECT_EQ(read_text(reader, "crlf"), text_of(limit));

    // The real limit against a 3 MiB file.
    fixture::write_file(tree / "huge", std::string(std::size_t{3} * 1024 * 1024, 'h'));
    descr_reader real(tree.path());
    const std::optional<descr_text> cut = real.read_field("huge");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text.size(), descr_reader::default_limit);
    EXPECT_FALSE(cut->whole);
}

// Flavours of a port share its pkg-descr and stand side by side: the same
// path twice in a row is read once, whatever it gave.
TEST(descr_files, the_same_path_twice_in_a_row_is_read_once) {
    const fixture::temp_dir tree;
    fixture::write_file(tree / "a", "first");
    fixture::write_file(tree / "b", "second");
    descr_reader reader(tree.path());
    EXPECT_EQ(read_text(reader, "a"), "first");
    fixture::write_file(tree / "a", "changed");
    EXPECT_EQ(read_text(reader, "a"), "first");
    EXPECT_EQ(read_text(reader, "missing"), std::nullopt);
    fixture::write_file(tree / "missing", "there now");
    EXPECT_EQ(read_text(reader, "missing"), std::nullopt);
    EXPECT_EQ(read_text(reader, "b"), "second");
    EXPECT_EQ(read_text(reader, "a"), "changed");
}

TEST(descr_files_message, names_the_tree) {
    EXPECT_EQ(no_descr_files_message("/usr/ports"),
              "no pkg-descr file could be read under /usr/ports; descriptions not searched");
    EXPECT_EQ(no_descr_files_message("/home/me/ports/"),
              "no pkg-descr file could be read under /home/me/ports/; descriptions not searched");
}

} // namespace
