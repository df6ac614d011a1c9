#include "ports/descr_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <utility>

#include "platform/ascii.h"
#include "platform/locations.h"
#include "platform/regular_file.h"

namespace {

constexpr std::size_t first_buffer = std::size_t{64} * 1024; // any real pkg-descr

// realpath(3) of path, or absent.
std::optional<std::string> real_path(const char* path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

bool is_space_but_blank(char c) {
    return is_ascii_space(c) && c != ' ';
}

} // namespace

descr_reader::descr_reader(std::string ports_tree, std::size_t limit)
    : ports_tree_(std::move(ports_tree)),
      tree_root_(real_path(ports_tree_.empty() ? std::string(default_ports_tree).c_str()
                                               : ports_tree_.c_str())),
      limit_(std::max<std::size_t>(limit, 1)) {}

bool descr_reader::plainly_in_tree(const std::string& path) {
    // The tree as path_ spells it, its trailing slashes dropped.
    const std::string_view tree =
        without_trailing_slashes(ports_tree_.empty() ? default_ports_tree : ports_tree_);
    if (tree.empty() || path.size() <= tree.size() + 1 || !path.starts_with(tree) ||
        path[tree.size()] != '/') {
        return false;
    }
    // Each folder below the tree a folder, not a link, and the file a regular
    // one: the path is then its own real path under the tree's. The folders
    // the last file's path went through are known already.
    std::size_t slash = tree.size();
    while (slash != std::string::npos) {
        const std::size_t next = path.find('/', slash + 1);
        const std::string_view component = std::string_view(path).substr(
            slash + 1, next == std::string::npos ? next : next - slash - 1);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (next == std::string::npos) {
            break;
        }
        const std::string_view folder = std::string_view(path).substr(0, next);
        const bool known =
            checked_folder_.starts_with(folder) &&
            (checked_folder_.size() == folder.size() || checked_folder_[folder.size()] == '/');
        struct stat status {};
        if (!known &&
            (::lstat(std::string(folder).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
            checked_folder_.clear();
            return false;
        }
        slash = next;
    }
    checked_folder_.assign(path, 0, slash);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    seen_ = status;
    return true;
}

bool descr_reader::resolve_in_tree(const char* path) {
    seen_.reset();
    if (!tree_root_) {
        return false;
    }
    if (plainly_in_tree(path_)) {
        resolved_ = path_;
        return true;
    }
    std::optional<std::string> resolved = real_path(path);
    if (!resolved) {
        return false;
    }
    const std::string& root = *tree_root_;
    const bool inside = root == "/"
                            ? true
                            : resolved->size() > root.size() && resolved->starts_with(root) &&
                                  (*resolved)[root.size()] == '/';
    resolved_ = std::move(*resolved);
    return inside;
}

std::optional<descr_text> descr_reader::read_field(std::string_view field) {
    ports_file_path(field, ports_tree_, path_);
    if (!tried_any_ || last_path_ != path_) {
        tried_any_ = true;
        last_path_ = path_;
        cut_ = false;
        last_size_ = !path_.empty() && resolve_in_tree(path_.c_str()) ? read_file(resolved_.c_str())
                                                                      : std::nullopt;
        found_any_ = found_any_ || last_size_.has_value();
        if (last_size_) {
            // The last line's end is the text's: $ holds there, as grep's
            // does on that line.
            while (!cut_ && *last_size_ > 0 && is_line_end(buffer_[*last_size_ - 1])) {
                --*last_size_;
            }
            // One line of space-separated words, as the index's fields are.
            const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(*last_size_);
            std::replace_if(buffer_.begin(), end, is_space_but_blank, ' ');
        }
    }
    if (!last_size_) {
        return std::nullopt;
    }
    return descr_text{std::string_view(buffer_.data(), *last_size_), !cut_};
}

std::optional<std::size_t> descr_reader::read_file(const char* path) {
    struct stat status {};
    int error = 0;
    const file_descriptor fd = seen_ ? open_seen_regular_file(path, *seen_, status, error)
                                     : open_regular_file(path, status, error);
    if (fd.get() < 0) {
        return std::nullopt; // missing, not a regular file, or not to be opened
    }
    // Room for the whole file and a byte more, so that the read reaching its
    // end comes back short; doubled should the file grow meanwhile.
    const auto file_size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    std::size_t room = std::min(limit_, std::max(first_buffer, file_size + 1));
    std::size_t size = 0;
    for (;;) {
        if (buffer_.size() < room) {
            buffer_.resize(room);
        }
        const ssize_t got = read_retrying(fd.get(), buffer_.data() + size, room - size);
        if (got < 0) {
            return std::nullopt; // EISDIR, EIO
        }
        if (got == 0) {
            return size;
        }
        size += static_cast<std::size_t>(got);
        // A regular file's read comes back short at its end: with all that
        // fstat counted read, there is nothing to ask again for.
        if (size < room && size >= file_size) {
            return size;
        }
        if (size == room) {
            if (room == limit_) {
                // More than line ends past the limit: the text is cut. Those
                // alone (a file of the limit and its last line's end) are
                // dropped anyway.
                std::array<char, 3> more{};
                const ssize_t past = read_retrying(fd.get(), more.data(), more.size());
                cut_ = past == static_cast<ssize_t>(more.size()) ||
                       (past > 0 && !std::all_of(more.begin(), more.begin() + past, is_line_end));
                return size;
            }
            room = std::min(limit_, room * 2);
        }
    }
}

std::string no_descr_files_message(std::string_view ports_tree) {
    std::string message = "no pkg-descr file could be read under ";
    message.append(ports_tree).append("; descriptions not searched");
    return message;
}
