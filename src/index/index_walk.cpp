/*
 * Drives every pass over the index. It reads blocks of whole lines through line_reader and, on the
 * first block, decides whether to visit only the lines that hold the plan's literals. Each line
 * goes to a visitor with its offset, and begin and end are each called once however the walk ends.
 * Two helpers tell whether a descriptor can be read again, and build a pread-based read call that
 * keeps its own offset.
 */
#include "index/index_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include "index/candidate_lines.h"
#include "platform/line_reader.h"

namespace {

// Whether so few of the run's lines hold one of the literals that looking
// for them in the whole run costs less than taking each line: at most one
// line in eight. libc's memchr finds line ends faster than the literals are
// found, and a line taken costs about what a line found does.
bool rarely_holds(std::span<const literal_finder> finders, std::string_view run) {
    constexpr std::uint64_t lines_per_candidate = 8;
    candidate_lines candidates(finders, run);
    std::uint64_t found = 0;
    while (candidates.next()) {
        ++found;
    }
    // For 800 lines, 100 lines found gives 800 <= 800, so the candidates are used; 101 found gives
    // 808, so every line is taken.
    return found * lines_per_candidate <= lines_in(run);
}

std::uint64_t offset_in(std::string_view block, std::string_view line, std::uint64_t block_at) {
    // The line points into the block, so its distance from the block's start plus the bytes of
    // earlier blocks gives its offset from where the walk began.
    return block_at + static_cast<std::uint64_t>(line.data() - block.data());
}

} // namespace

walk_outcome walk_index(int fd, line_visitor& visitor, const walk_plan& plan, read_call call) {
    walk_outcome outcome;
    line_reader reader(fd, line_reader::default_capacity, std::move(call));
    bool first_block = true;
    bool by_candidates = false;
    std::uint64_t block_at = 0;
    while (const std::optional<std::string_view> block = reader.next_lines()) {
        if (first_block) {
            // The choice is made once from the first block and kept for the whole walk, even if
            // later blocks would choose otherwise.
            by_candidates = !plan.finders.empty() && rarely_holds(plan.finders, *block);
            visitor.begin(by_candidates);
            first_block = false;
        }
        if (by_candidates) {
            if (plan.count_every_line) {
                // Lines passed over are counted with one newline count per block, and only when
                // the plan asks for them.
                outcome.lines += lines_in(*block);
            }
            candidate_lines candidates(plan.finders, *block);
            while (const std::optional<std::string_view> line = candidates.next()) {
                if (!visitor.visit(*line, offset_in(*block, *line, block_at))) {
                    outcome.end = walk_end::stopped;
                    visitor.end();
                    return outcome;
                }
            }
        } else {
            every_line lines(*block);
            while (const std::optional<std::string_view> line = lines.next()) {
                ++outcome.lines;
                if (!visitor.visit(*line, offset_in(*block, *line, block_at))) {
                    outcome.end = walk_end::stopped;
                    visitor.end();
                    return outcome;
                }
            }
        }
        // Blocks are consecutive runs of whole lines, so adding each block's size keeps block_at
        // at the next block's first byte.
        block_at += block->size();
    }
    if (first_block) {
        // With empty input no block arrives, yet begin is still called before end, as the
        // visitor's contract requires.
        visitor.begin(false);
    }
    // A read error after some blocks keeps the lines already visited and their count; only the end
    // and error are set.
    if (reader.error() != 0) {
        outcome.end = walk_end::read_error;
        outcome.error = reader.error();
    }
    visitor.end();
    return outcome;
}

std::optional<off_t> rereadable_from(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    return offset < 0 ? std::nullopt : std::optional(offset);
}

read_call reading_again_from(off_t start) {
    return [at = start](int file, void* buffer, std::size_t size) mutable {
        const ssize_t got = ::pread(file, buffer, size, at);
        // The offset moves only by bytes actually read, so -1 or 0 leaves it in place, and got
        // goes back to the caller unchanged.
        at += got > 0 ? got : 0;
        return got;
    };
}
