// Reading ports' long descriptions (pkg-descr) for --pkg-descr: the file each
// index line names, read from the ports tree through one reused buffer.
//
// Only a regular file whose real path (symbolic links and .. resolved) lies
// in the ports tree's real path is read: an index, from a pipe perhaps, that
// names /etc/passwd or a link out of the tree reads nothing, and a FIFO or a
// device in the tree is never opened (see open_regular_file). A description
// is at most 1 MiB: the rest of a larger file is not read, so a huge file
// costs a bounded time, and the buffer, kept for the next file, never grows
// past that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// A description as read: its text, and whether the text stops where the
// file does (false when the file was cut at the limit, where $ must not
// hold).
struct descr_text {
    std::string_view text;
    bool whole = true;
};

class descr_reader {
public:
    static constexpr std::size_t default_limit = std::size_t{1024} * 1024;

    // Reads the files the index names as under ports_tree (PORTSDIR, or
    // /usr/ports: see ports_tree and ports_file_path in locations.h), and no
    // file outside it. limit is the most read of one file.
    explicit descr_reader(std::string ports_tree, std::size_t limit = default_limit);

    // The text of the description file an index line's fifth field names,
    // found in the ports tree: its last line ends dropped and its other
    // line ends, tabs and other white space made spaces (one line of words,
    // like the index's fields, so that words wrapped onto the next line are
    // found, and $ holds at the end of the text); valid until the next
    // read. The same file twice in a row is read once: the flavours of a
    // port (py311-foo, py312-foo) share its pkg-descr and stand side by side
    // in the index. Absent when there is no such file in the tree or it
    // can't be read (missing, outside the tree, a folder, a FIFO, a device,
    // permission denied, a read error).
    std::optional<descr_text> read_field(std::string_view field);

    // Whether any read was asked for, and whether any gave a text (an
    // empty file's included). When reads were asked for and none gave a
    // text, say so once, at the end: no_descr_files_message.
    [[nodiscard]] bool tried_any() const { return tried_any_; }
    [[nodiscard]] bool found_any() const { return found_any_; }

    [[nodiscard]] const std::string& ports_tree() const { return ports_tree_; }

private:
    // The file's length as read into the buffer, or absent; cut_ says
    // whether there was more.
    std::optional<std::size_t> read_file(const char* path);
    // Whether path, resolved, lies in the tree; resolved_ then holds it.
    bool resolve_in_tree(const char* path);
    // Whether path is the tree's path and below it only folders that are
    // no links, then a regular file, which seen_ then describes: the common
    // case, cheaper than realpath(3), which asks after every folder from
    // the root.
    bool plainly_in_tree(const std::string& path);

    std::string ports_tree_;
    std::optional<std::string> tree_root_; // the tree's real path
    std::size_t limit_;
    std::vector<char> buffer_;
    std::string path_;                // the path read_field maps to, its room reused
    std::string resolved_;            // its real path
    std::string checked_folder_;      // a folder plainly_in_tree found plain, with those above it
    std::optional<struct stat> seen_; // the file resolved_ names, when plainly_in_tree saw it
    std::string last_path_;           // the path read last, and what it gave
    std::optional<std::size_t> last_size_;
    bool cut_ = false;
    bool tried_any_ = false;
    bool found_any_ = false;
};

// The message (for print_message) when a search asked for descriptions and
// could read none, naming the tree:
//   no pkg-descr file could be read under /usr/ports; descriptions not searched
// Printed once, at the end; the search went on without them.
std::string no_descr_files_message(std::string_view ports_tree);
