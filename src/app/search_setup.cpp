#include "app/search_setup.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locations.h"
#include "platform/messages.h"
#include "platform/system.h"

bool arguments_usable(const command_line& parsed) {
    // With standard output closed, the next file opened would take its place
    // and results would be written into it.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        print_message("standard output is closed");
        return false;
    }
    if (const std::optional<std::string> conflict = conflicting_options(parsed.options)) {
        print_message(*conflict + " can't be used together");
        return false;
    }
    if (parsed.index_file && parsed.index_file->empty()) {
        print_message("--index", "the file name is empty");
        return false;
    }
    // An empty excluded term is in every field: it would leave nothing, and
    // is more likely an unset variable than a wish.
    if (std::ranges::any_of(parsed.excluded_terms,
                            [](const std::string& term) { return term.empty(); })) {
        print_message("--exclude", "the term is empty");
        return false;
    }
    return true;
}

std::optional<search_criteria> criteria_for(const command_line& parsed) {
    std::string error;
    std::optional<term_matcher> term =
        term_matcher::make(parsed.search_term, parsed.options, error);
    if (!term) {
        print_message(error);
        return std::nullopt;
    }
    std::optional<term_set> excluded = term_set::make(parsed.excluded_terms, parsed.options, error);
    if (!excluded) {
        print_message("--exclude", error);
        return std::nullopt;
    }
    return search_criteria{std::move(*term), std::move(*excluded), {}};
}

std::optional<open_index> opened_index(const command_line& parsed) {
    std::optional<std::string> name =
        parsed.index_file ? parsed.index_file : index_path(environment_setting, kernel_release);
    if (!name) {
        print_plain_message("Could not determine release");
        return std::nullopt;
    }
    file_descriptor fd(*name == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                    : ::open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // A directory opens on some systems but can't be read as an index.
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
        print_plain_message("Could not open " + *name);
        return std::nullopt;
    }
    // Results appended to the index being read would be read again, without
    // end; cat and grep refuse this too.
    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&
        output.st_dev == status.st_dev && output.st_ino == status.st_ino) {
        print_message(*name, "input file is output file");
        return std::nullopt;
    }
    return open_index{std::move(*name), std::move(fd)};
}

void search_descriptions(search_criteria& criteria, descr_reader& descriptions) {
    criteria.read_field = [&descriptions](const port_entry& entry) {
        std::optional<on_demand_text> read;
        if (const std::optional<descr_text> text =
                entry.descr_file ? descriptions.read_field(*entry.descr_file) : std::nullopt) {
            read = on_demand_text{text->text, text->whole};
        }
        return read;
    };
}
