#include "installed/db_files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installed/readonly_vfs.h"
#include "platform/regular_file.h"

namespace {

// SQLite's lock bytes in the database file (os_unix.c): the pending byte,
// the reserved byte, and the range readers lock shared.
constexpr off_t pending_byte = 0x40000000;
constexpr off_t reserved_byte = pending_byte + 1;
constexpr off_t shared_first = pending_byte + 2;
constexpr off_t shared_size = 510;
// The byte of the -shm that every open connection of a WAL database holds
// a shared lock on (UNIX_SHM_DMS).
constexpr off_t shm_in_use_byte = 128;

file_stamp stamp_of(const struct stat& status) {
    return file_stamp{true,           S_ISREG(status.st_mode), status.st_dev,         status.st_ino,
                      status.st_size, status.st_mtim.tv_sec,   status.st_mtim.tv_nsec};
}

// The stamp of a file; the descriptor is returned open in keep when the file
// is a regular one. error is errno when it is there but can't be opened.
file_stamp look_at(const std::string& path, file_descriptor* keep, int* error) {
    struct stat status {};
    int open_error = 0;
    file_descriptor fd = open_regular_file(path.c_str(), status, open_error);
    if (fd.get() < 0) {
        // Not there, or not to be seen (a folder on the way that isn't one,
        // or can't be searched): missing.
        if (status.st_mode == 0) {
            return {};
        }
        if (error != nullptr && open_error != not_a_regular_file) {
            *error = open_error;
        }
        return stamp_of(status);
    }
    if (keep != nullptr) {
        keep->reset(fd.release());
    }
    return stamp_of(status);
}

// Reads up to size bytes from the start of fd; how many came.
std::size_t read_start(int fd, unsigned char* buffer, std::size_t size) {
    const ssize_t got = pread_retrying(fd, buffer, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Whether another process holds a lock on the bytes that conflicts with a
// write lock (any lock at all).
bool locked_by_another(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool lock_range(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

std::uint32_t big_endian_word(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24U) | (std::uint32_t{bytes[1]} << 16U) |
           (std::uint32_t{bytes[2]} << 8U) | std::uint32_t{bytes[3]};
}

std::uint32_t little_endian_word(const unsigned char* bytes) {
    return (std::uint32_t{bytes[3]} << 24U) | (std::uint32_t{bytes[2]} << 16U) |
           (std::uint32_t{bytes[1]} << 8U) | std::uint32_t{bytes[0]};
}

// The WAL header's facts (SQLite's file format, "The WAL File Format").
constexpr std::size_t wal_header_size = 32;
constexpr std::uint32_t wal_magic = 0x377f0682;
constexpr std::uint32_t wal_format = 3007000;

bool valid_wal_header(const unsigned char* header) {
    const std::uint32_t magic = big_endian_word(header);
    if ((magic & ~std::uint32_t{1}) != wal_magic || big_endian_word(header + 4) != wal_format) {
        return false;
    }
    const std::uint32_t page_size = big_endian_word(header + 8);
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
        return false;
    }
    // The checksum of the first 24 bytes, its words read in the order the
    // magic number's low bit gives.
    const bool big_endian = (magic & 1U) != 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    for (std::size_t at = 0; at < 24; at += 8) {
        const unsigned char* words = header + at;
        first += (big_endian ? big_endian_word(words) : little_endian_word(words)) + second;
        second += (big_endian ? big_endian_word(words + 4) : little_endian_word(words + 4)) + first;
    }
    return first == big_endian_word(header + 24) && second == big_endian_word(header + 28);
}

} // namespace

bool db_files::same_database(const db_files& later) const {
    return resolved_path == later.resolved_path && database == later.database &&
           journal == later.journal && change_counter == later.change_counter &&
           wal.exists == later.wal.exists;
}

db_files inspect_db_files(const std::string& path) {
    db_files files;
    files.resolved_path = resolved_db_path(path).value_or(path);
    file_descriptor database(-1);
    files.database = look_at(files.resolved_path, &database, &files.database_error);
    // The header: the magic string, the format bytes at 18 and 19 (2 for
    // WAL, 1 for a rollback journal) and the change counter at 24.
    static constexpr char magic[] = "SQLite format 3";
    std::array<unsigned char, 100> header{};
    if (database.get() >= 0 &&
        read_start(database.get(), header.data(), header.size()) == header.size() &&
        std::memcmp(header.data(), magic, sizeof magic) == 0) {
        if (header[18] == 2 && header[19] == 2) {
            files.journal = journal_mode::wal;
        } else if (header[18] == 1 && header[19] == 1) {
            files.journal = journal_mode::rollback;
        }
        std::memcpy(files.change_counter.data(), &header[24], files.change_counter.size());
    }
    files.wal = look_at(files.resolved_path + "-wal", nullptr, nullptr);
    files.wal_index = look_at(files.resolved_path + "-shm", nullptr, nullptr);
    files.rollback_journal = look_at(files.resolved_path + "-journal", nullptr, nullptr);
    return files;
}

db_reader_lock::db_reader_lock(const std::string& resolved_path)
    : fd_(open_regular_file(resolved_path.c_str())) {
    if (fd_.get() < 0 || !lock_range(fd_.get(), F_RDLCK, pending_byte, 1)) {
        return;
    }
    held_ = lock_range(fd_.get(), F_RDLCK, shared_first, shared_size);
    lock_range(fd_.get(), F_UNLCK, pending_byte, 1);
}

bool db_reader_lock::sees_hot_journal(const db_files& files) const {
    // Looked at afresh, under the lock: a journal left since the files were
    // first looked at counts too.
    file_descriptor journal(-1);
    const file_stamp stamp = look_at(files.resolved_path + "-journal", &journal, nullptr);
    if (!stamp.regular || stamp.size == 0 || files.database.size == 0) {
        return false;
    }
    if (locked_by_another(fd_.get(), reserved_byte, 1)) {
        return false; // a writer at work: its journal is its own business
    }
    unsigned char first = 0;
    return journal.get() >= 0 && read_start(journal.get(), &first, 1) == 1 && first != 0;
}

bool wal_in_use(const db_files& files) {
    const file_descriptor shm = open_regular_file((files.resolved_path + "-shm").c_str());
    return shm.get() >= 0 && locked_by_another(shm.get(), shm_in_use_byte, 1);
}

bool wal_may_hold_commits(const db_files& files) {
    if (!files.wal.regular || files.wal.size <= static_cast<off_t>(wal_header_size)) {
        return false;
    }
    file_descriptor wal(-1);
    look_at(files.resolved_path + "-wal", &wal, nullptr);
    std::array<unsigned char, wal_header_size> header{};
    return wal.get() >= 0 && read_start(wal.get(), header.data(), header.size()) == header.size() &&
           valid_wal_header(header.data());
}
