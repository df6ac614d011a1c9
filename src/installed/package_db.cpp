#include "installed/package_db.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/locations.h"
#include "platform/messages.h"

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
        reported_ = true;
        reason = table_.failure;
        return false;
    }
    return true;
}

bool needs_database(const search_options& options) {
    return options.only_installed || options.only_outdated || options.only_missing ||
           options.show_status;
}

package_db database_for(const search_options& options) {
    std::string path = package_db_path(environment_setting);
    // A plain search keeps read_bounds' own: a commit's moment, so that a
    // writer at work costs it little. A search that can't answer without
    // the database waits long enough for a pkg transaction to commit, yet
    // short enough that a lock never released is seen soon.
    constexpr std::chrono::milliseconds needed_wait{5000};
    constexpr std::chrono::milliseconds needed_run{1000};
    read_bounds bounds;
    if (needs_database(options)) {
        bounds.wait = needed_wait;
        bounds.run = needed_run;
    }
    db_trouble_report report = [path](const std::string& reason) {
        print_message(path, reason + "; installed ports are not marked");
    };
    return {std::move(path), bounds, std::move(report)};
}

bool ready_for(package_db& database, const search_options& options) {
    std::string reason;
    if (needs_database(options) && !database.require(reason)) {
        print_message(database.path(), reason);
        return false;
    }
    return true;
}
