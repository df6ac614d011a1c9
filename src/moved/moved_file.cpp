/*
 * Opens and reads MOVED only on the first call to entries, keeping the open's errno so later calls
 * can still report it once. show_moved builds a chain from each admitted entry, in file order, and
 * hands it on.
 */
#include "moved/moved_file.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/file_descriptor.h"
#include "platform/messages.h"
#include "platform/regular_file.h"

const moved_table* moved_file::entries(bool quiet_when_missing) {
    if (!tried_) {
        tried_ = true;
        // A device or FIFO in its place (/dev/zero, /dev/urandom) would be
        // read without end, or hold the run up: never opened.
        struct stat status {};
        int error = 0;
        const file_descriptor fd = open_regular_file(path_.c_str(), status, error);
        if (fd.get() < 0) {
            open_error_ = error;
        } else if (!moved_table::read(fd.get(), table_, error)) {
            print_errno_message(path_, error);
            trouble_said_ = true;
        }
    }
    if (open_error_ == 0) {
        return &table_;
    }
    // A missing file is held back when quiet, so a later call without quiet still says it;
    // trouble_said_ keeps any report to one.
    if (!trouble_said_ && !(quiet_when_missing && open_error_ == ENOENT)) {
        print_message(path_, open_error_text(open_error_));
        trouble_said_ = true;
    }
    return nullptr;
}

void moved_file::say_loop(const moved_chain& chain) {
    if (!chain.loops) {
        return;
    }
    const std::string_view origin = *chain.steps.back()->new_origin;
    if (loops_said_.insert(std::string(origin)).second) {
        print_message(path_ + ": " + std::string(origin), "its moves go round in a loop");
    }
}

bool show_moved(const search_criteria& criteria, moved_file& moved, moved_consumer& chains) {
    const moved_table* moves = moved.entries(false);
    if (moves == nullptr) {
        return true;
    }
    for (const moved_port& port : moves->entries()) {
        if (!admits(criteria, field_shape::path, port.old_origin)) {
            continue;
        }
        const moved_chain chain = moves->chain_from(port);
        const bool taken = chains.moved_chain(chain.steps);
        // The loop is said even when the consumer failed, before false is returned.
        moved.say_loop(chain);
        if (!taken) {
            return false;
        }
    }
    return true;
}
