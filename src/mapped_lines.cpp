#include "mapped_lines.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "regular_file.h"

namespace {

// The window being read, for the signal handler: lock-free atomics are
// what a handler may look at.
std::atomic<char*> window_begin{nullptr};
std::atomic<std::size_t> window_length{0};
std::atomic<std::size_t> page_size{4096};
std::atomic<bool> cut_short{false};

struct sigaction previous_handling {};

// A fault in the window: the file was cut short under it. Zeros, mapped in
// place of the window from the faulting page on, let the reading go on to
// where it notices; any other fault is the run's end, as without this.
void on_bus_error(int /*signal*/, siginfo_t* info, void* /*context*/) {
    char* const begin = window_begin.load();
    const std::size_t length = window_length.load();
    auto* const at = static_cast<char*>(info->si_addr);
    if (begin != nullptr && at >= begin && at < begin + length) {
        const std::size_t page = page_size.load();
        char* const from = begin + static_cast<std::size_t>(at - begin) / page * page;
        const std::size_t rest = static_cast<std::size_t>(begin + length - from);
        if (mmap(from, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            cut_short.store(true);
            return;
        }
    }
    static_cast<void>(std::signal(SIGBUS, SIG_DFL)); // the fault comes again
}

} // namespace

mapped_lines::mapped_lines(int fd, off_t start, off_t size, std::size_t window,
                           std::function<void(int fd)> after_mapping)
    : fd_(fd), next_(start), size_(size), window_(window),
      after_mapping_(std::move(after_mapping)) {
    const long page = sysconf(_SC_PAGESIZE);
    page_size.store(page > 0 ? static_cast<std::size_t>(page) : 4096);
    cut_short.store(false);
    struct sigaction handling {};
    handling.sa_sigaction = on_bus_error;
    handling.sa_flags = SA_SIGINFO;
    sigemptyset(&handling.sa_mask);
    sigaction(SIGBUS, &handling, &previous_handling);
}

mapped_lines::~mapped_lines() {
    unmap();
    sigaction(SIGBUS, &previous_handling, nullptr);
}

void mapped_lines::unmap() {
    window_begin.store(nullptr);
    window_length.store(0);
    if (mapping_ != nullptr) {
        munmap(mapping_, mapped_);
        mapping_ = nullptr;
    }
}

int mapped_lines::error() const {
    return error_ != 0 ? error_ : cut_short.load() ? EIO : 0;
}

const char* mapped_lines::map(off_t base, std::size_t length) {
    void* const mapping = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, base);
    if (mapping == MAP_FAILED) {
        // A file system that can't map files: the window is read instead.
        copy_.resize(length);
        std::size_t got = 0;
        while (got < length) {
            const ssize_t read = pread_retrying(fd_, copy_.data() + got, length - got,
                                                base + static_cast<off_t>(got));
            if (read <= 0) {
                error_ = read < 0 ? errno : EIO; // cut short
                return nullptr;
            }
            got += static_cast<std::size_t>(read);
        }
        return copy_.data();
    }
    mapping_ = mapping;
    mapped_ = length;
    window_begin.store(static_cast<char*>(mapping));
    window_length.store(length);
    if (after_mapping_) {
        after_mapping_(fd_);
    }
    return static_cast<const char*>(mapping);
}

std::optional<std::string_view> mapped_lines::next_lines() {
    unmap();
    if (error() != 0 || next_ >= size_) {
        return std::nullopt;
    }
    const auto page = static_cast<off_t>(page_size.load());
    const off_t base = next_ / page * page;
    for (;;) {
        const auto left = static_cast<std::size_t>(size_ - base);
        const std::size_t length = left < window_ ? left : window_;
        const char* const bytes = map(base, length);
        if (bytes == nullptr) {
            return std::nullopt;
        }
        const char* const from = bytes + (next_ - base);
        const char* const end = bytes + length;
        const void* const newline = memrchr(from, '\n', static_cast<std::size_t>(end - from));
        if (newline != nullptr || length == left) {
            const char* const stop =
                newline == nullptr ? end : static_cast<const char*>(newline) + 1;
            next_ = base + (stop - bytes);
            return std::string_view(from, static_cast<std::size_t>(stop - from));
        }
        // A line longer than the window: a window twice as long.
        unmap();
        window_ *= 2;
    }
}
