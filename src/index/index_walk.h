// The one walk over the index: its blocks of whole lines read in turn, each
// line (or only those that may hold a term's literal) handed to a visitor.
// Every pass over the index is this walk with a visitor of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "matching/literal_finder.h"
#include "platform/interface.h"
#include "platform/regular_file.h"

// What a walk hands its lines to.
class line_visitor : public interface {
public:
    // Once, before the first line: whether only the lines that hold a
    // literal come (the others passed over unseen), or every line.
    virtual void begin(bool candidates_only) { static_cast<void>(candidates_only); }

    // A line without its newline, at offset bytes from where the walk
    // started; valid until the next call or end's return. false ends the
    // walk.
    virtual bool visit(std::string_view line, std::uint64_t offset) = 0;

    // Once, after the last line, however the walk ends, while that line's
    // text is still valid: the last moment to keep what is needed of it.
    virtual void end() {}
};

// Which lines a walk hands over.
struct walk_plan {
    // Where not empty and the first block shows their literals in few
    // lines, only the lines that hold one of them; otherwise every line.
    std::span<const literal_finder> finders;
    // Whether the lines passed over unseen are counted too (lines is then
    // every line; otherwise only the lines visited).
    bool count_every_line = true;
};

enum class walk_end {
    complete,   // the index was read to its end
    read_error, // a read failed: error says why
    stopped,    // the visitor ended the walk
};

struct walk_outcome {
    walk_end end = walk_end::complete;
    int error = 0;           // errno of the failed read
    std::uint64_t lines = 0; // lines read, empty ones included (see walk_plan)
};

// Reads fd from where it stands to its end (or a stop), through call, a
// block of whole lines at a time, and hands the visitor its lines in order.
// The descriptor stays open for the caller to close.
walk_outcome walk_index(int fd, line_visitor& visitor, const walk_plan& plan = {},
                        read_call call = ::read);

// Where a regular file's reading starts, to read it again by offset;
// absent for what can be read only once (a pipe, a terminal).
std::optional<off_t> rereadable_from(int fd);

// The call that reads a file again from start, by offset, for a second walk
// (pread(2), the descriptor's own offset left alone).
read_call reading_again_from(off_t start);
