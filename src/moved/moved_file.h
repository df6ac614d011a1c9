// The ports tree's MOVED file as a run reads it: once, when --status or
// --moved first asks for it, with its trouble and its loops said once each
// on standard error; and --moved, its entries that a search admits.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>

#include "index/searched_fields.h"
#include "moved/moved_table.h"
#include "platform/interface.h"

class moved_file {
public:
    // The file at path; nothing is read until it is asked for.
    explicit moved_file(std::string path) : path_(std::move(path)) {}

    // MOVED's table, read on the first call; nullptr when the file can't be
    // opened. Its trouble is said once: a file that can't be opened, or read
    // to its end (the table then holds what came before), except with
    // quiet_when_missing a file that isn't there (a tree without one), which
    // a later call without it says.
    const moved_table* entries(bool quiet_when_missing);

    // Says once for each origin that a chain came back to it in a loop.
    void say_loop(const moved_chain& chain);

private:
    std::string path_;
    moved_table table_;
    bool tried_ = false;
    int open_error_ = 0; // errno of an open that failed, 0 when it opened
    bool trouble_said_ = false;
    std::set<std::string, std::less<>> loops_said_; // origins whose loop was said
};

// What --moved hands its chains to.
class moved_consumer : public interface {
public:
    // A chain of MOVED's entries, from the one the search admitted; false
    // once a write failed.
    virtual bool moved_chain(std::span<const moved_port* const> steps) = 0;
};

// --moved: the entries of MOVED whose old origin holds the term and no
// excluded term, each with the moves that followed it, handed on in the
// file's order. A file that can't be read is said once on standard error,
// and nothing is handed on. false once the consumer failed.
bool show_moved(const search_criteria& criteria, moved_file& moved, moved_consumer& chains);
