/*
 * Implements the test helpers for files, temporary folders, in-memory and temporary streams,
 * SQLite package databases, command-line parsing and the program's expected text. Failures throw
 * exceptions instead of asserting, so the helpers also work in constructors. The database helpers
 * build on exec and open_for_writing. run_sql opens, runs and closes in one expression, while
 * begin_exclusive_write hands back a connection whose transaction stays open until it is
 * destroyed.
 */
#include "fixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sqlite3.h>

#include "getopt_restart.h"

namespace fixture {

std::filesystem::path source_dir() {
    // The macro comes from the build, so source files are found by absolute path.
    return VANDREL_SOURCE_DIR;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_source_file(std::string_view relative) {
    return read_file(source_dir() / relative);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A failed open leaves the stream failed, so the single check after the write covers both the
    // open and the write.
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

temp_dir::temp_dir() {
    // mkdtemp replaces the XXXXXX in place, which is why the buffer must be writable. It creates
    // the folder with mode 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

memory_stream::memory_stream() : file_(open_memstream(&data_, &size_)), output_(file_) {
    if (file_ == nullptr) {
        throw std::system_error(errno, std::generic_category(), "open_memstream");
    }
}

memory_stream::~memory_stream() {
    // After fclose the buffer belongs to the caller, so it is freed here.
    std::fclose(file_);
    std::free(data_);
}

std::string memory_stream::text() {
    // Flushing first makes data_ and size_ reflect everything written so far.
    std::fflush(file_);
    return {data_, size_};
}

file_handle stream_with(std::string_view content) {
    file_handle file(std::tmpfile());
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "tmpfile");
    }
    std::fwrite(content.data(), 1, content.size(), file.get());
    std::fflush(file.get());
    // Rewinds so that a reader starts at the first byte written.
    std::rewind(file.get());
    return file;
}

void connection_closer::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it. Without error text, it falls back to
    // the generic text for rc.
    const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        // Only the first 200 bytes of the SQL are quoted, so a long schema does not flood the
        // failure message.
        throw std::runtime_error("SQL failed (" + message + "): " + sql.substr(0, 200));
    }
}

connection open_for_writing(const std::filesystem::path& database) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(database.c_str(), &raw);
    // The handle is owned before rc is checked, because sqlite3_open can return a handle even on
    // failure, and that handle must still be closed.
    connection db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + database.string() + ": " + sqlite3_errstr(rc));
    }
    return db;
}

void run_sql(const std::filesystem::path& database, const std::string& sql) {
    // The connection is a temporary and closes at the end of this statement.
    exec(open_for_writing(database).get(), sql);
}

connection begin_exclusive_write(const std::filesystem::path& database,
                                 std::string_view new_version) {
    connection writer = open_for_writing(database);
    // The exclusive transaction is left open, so writer keeps the database locked until the caller
    // destroys it.
    exec(writer.get(),
         "BEGIN EXCLUSIVE; UPDATE packages SET version = '" + std::string(new_version) + "';");
    return writer;
}

void make_package_db(const std::filesystem::path& database, const std::string& inserts) {
    run_sql(database, read_source_file("tests/data/pkg-schema.sql") + inserts);
}

std::string package_insert(std::string_view name, std::string_view version,
                           std::string_view origin) {
    // Doubles each single quote, as SQL literals require: it's becomes 'it''s'.
    const auto quoted = [](std::string_view text) {
        std::string out = "'";
        for (const char c : text) {
            out += c;
            if (c == '\'') {
                out += '\'';
            }
        }
        return out + "'";
    };
    return "INSERT INTO packages (origin, name, version, comment, desc, arch, maintainer, prefix, "
           "flatsize, automatic, licenselogic) VALUES (" +
           quoted(origin.empty() ? "misc/" + std::string(name) : std::string(origin)) + ", " +
           quoted(name) + ", " + quoted(version) +
           ", 'c', 'd', 'FreeBSD:15:amd64', 'ports@FreeBSD.org', '/usr/local', 1, 0, 1);\n";
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // The extra slot holds the null pointer that ends an argv array.
    pointers.reserve(strings.size() + 1);
    for (std::string& string : strings) {
        // The pointers point into strings, so they stay valid only while strings lives and its
        // elements are not changed.
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

command_line parse_arguments(std::vector<std::string> args) {
    // Prepends the program name as argv[0]. args is taken by value, so its strings outlive argv
    // during the parse.
    args.insert(args.begin(), "vandrel");
    std::vector<char*> argv = c_strings(args);
    // Resets getopt's global state, which an earlier parse would otherwise leave part way.
    restart_getopt();
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

search_options options_with(std::string_view letters) {
    // No letters means no arguments at all, while "ad" becomes the single argument -ad.
    if (letters.empty()) {
        return parse_arguments({}).options;
    }
    return parse_arguments({"-" + std::string(letters)}).options;
}

search_criteria criteria_for(std::string term, const search_options& options,
                             const std::vector<std::string>& excluded) {
    std::string error;
    std::optional<term_matcher> matcher = term_matcher::make(std::move(term), options, error);
    if (!matcher) {
        throw std::invalid_argument(error);
    }
    std::optional<term_set> excluded_terms = term_set::make(excluded, options, error);
    if (!excluded_terms) {
        throw std::invalid_argument(error);
    }
    return search_criteria{std::move(*matcher), std::move(*excluded_terms), {}};
}

void open_to_all(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const auto add = [](const fs::path& p, fs::perms perms) {
        fs::permissions(p, perms, fs::perm_options::add);
    };
    // The root gets read and search for group and others. Entries below it get others only: read
    // and search for folders, read for files.
    add(path, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                  fs::perms::group_exec);
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            add(entry.path(), entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                   : fs::perms::others_read);
        }
    }
}

std::string expected_version_line() {
    return "vandrel " VANDREL_VERSION " by The vandrel project (vandrel@example.org) at The "
           "vandrel project on " VANDREL_RELEASE_DATE " (first release 2010-08-30)\n";
}

std::string expected_help(std::string_view invocation_name) {
    // The help starts with a blank line, the version line and a rule of 91 '=' characters, then
    // the usage line with the invocation name.
    return "\n" + expected_version_line() + std::string(91, '=') +
           "\n\nUsage: " + std::string(invocation_name) +
           " [options] search\n\n"
           "Options:\n"
           "----------\n"
           "\n"
           "\tWithout options the search only matches the name of the ports\n"
           "\t-a\t- Search in all fields\n"
           "\t-d\t- Search in name and in description\n"
           "\t-p\t- Search in name and in path\n"
           "\t-m\t- Search in name and maintainer\n"
           "\t-D\t- Search in name and dependencies\n"
           "\t-f\t- Show result with dependencies\n"
           "\t-n\t- Show normal version of results (short version is default)\n"
           "\t-r\t- Show result count\n"
           "\t-h\t- Print this help text\n"
           "\t-v\t- Print version number\n"
           "\n"
           "Please be sure you have an actual index file or do\n"
           "\n"
           "\t# cd /usr/ports && sudo make index\n"
           "\n";
}

} // namespace fixture
