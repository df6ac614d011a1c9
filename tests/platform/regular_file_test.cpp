#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/regular_file.h"

namespace {

namespace fs = std::filesystem;

struct stat lstat_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A file looked at by its caller opens only while it is still the file that
// was seen: one swapped in since, or a link put in its place (even to the
// same file), is refused, and nothing is read from it.
TEST(open_seen_regular_file, opens_only_the_file_that_was_seen) {
    const fixture::temp_dir dir;
    const fs::path file = dir / "pkg-descr";
    fixture::write_file(file, "seen");
    struct stat status {};
    int error = 0;

    const struct stat seen = lstat_of(file);
    file_descriptor fd = open_seen_regular_file(file.c_str(), seen, status, error);
    ASSERT_GE(fd.get(), 0) << std::strerror(error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(status.st_ino, seen.st_ino);

    fixture::write_file(dir / "other", "swapped in");
    fs::rename(dir / "other", file);
    fd = open_seen_regular_file(file.c_str(), seen, status, error);
    EXPECT_LT(fd.get(), 0);
    EXPECT_EQ(error, ENXIO);

    const struct stat swapped = lstat_of(file);
    fs::rename(file, dir / "target");
    fs::create_symlink(dir / "target", file);
    fd = open_seen_regular_file(file.c_str(), swapped, status, error);
    EXPECT_LT(fd.get(), 0);
    EXPECT_EQ(error, ELOOP) << std::strerror(error);
}

// A read that a signal interrupts before it read anything is made again;
// any other failure is the caller's, with its errno.
TEST(read_retrying, reads_again_after_an_interruption_and_only_then) {
    static std::vector<int> script; // errno for each call to fail with, 0 to read
    static std::size_t step = 0;
    const read_call scripted = [](int fd, void* buffer, std::size_t size) -> ssize_t {
        const int fail = step < script.size() ? script[step] : 0;
        ++step;
        if (fail != 0) {
            errno = fail;
            return -1;
        }
        return ::read(fd, buffer, size);
    };
    const fixture::file_handle file = fixture::stream_with("text");
    char buffer[16] = {};

    script = {EINTR, EINTR, 0};
    step = 0;
    EXPECT_EQ(read_retrying(fileno(file.get()), buffer, sizeof buffer, scripted), 4);
    EXPECT_EQ(std::string(buffer, 4), "text");
    EXPECT_EQ(step, 3U);

    script = {EINTR, EIO};
    step = 0;
    EXPECT_EQ(read_retrying(fileno(file.get()), buffer, sizeof buffer, scripted), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(step, 2U);
}

} // namespace
