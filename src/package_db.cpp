/*
 * Reads the installed-packages table lazily, at most once per object, and answers packages() and
 * require() from that one result, whichever of them is asked first.
 */
#include "package_db.h"

#include <cerrno>
#include <cstring>
#include <utility>

package_db::package_db(std::string path, read_bounds bounds, db_trouble_report report)
    : path_(std::move(path)), bounds_(std::move(bounds)), report_(std::move(report)) {}

void package_db::read() {
    if (!read_) {
        read_ = true;
        table_ = read_installed_packages(path_, bounds_);
    }
}

const installed_packages* package_db::packages() {
    read();
    if (table_.packages) {
        return &*table_.packages;
    }
    if (!reported_ && report_) {
        reported_ = true;
        report_(table_.failure);
    }
    return nullptr;
}

bool package_db::require(std::string& reason) {
    read();
    if (table_.missing) {
        reason = std::strerror(ENOENT);
        return false;
    }
    if (!table_.packages) {
        // A failure that require has already handed to its caller is marked reported, so a later
        // packages() returns nullptr without calling report_ again.
        reported_ = true;
        reason = table_.failure;
        return false;
    }
    return true;
}
