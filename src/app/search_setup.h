// What a search starts from, settled before the index is read: the
// arguments checked, the term and excluded terms made into criteria, the
// index opened, and --pkg-descr's reader of description files.
#pragma once

#include <optional>
#include <string>

#include "app/cli.h"
#include "index/searched_fields.h"
#include "platform/file_descriptor.h"
#include "ports/descr_files.h"

// What a search can't start with, said before anything is read: false after
// a message (standard output closed, options that can't go together, an
// empty --index or --exclude).
bool arguments_usable(const command_line& parsed);

// The term and the excluded terms, as the options say to match them; absent
// when one is an invalid expression, which is reported.
std::optional<search_criteria> criteria_for(const command_line& parsed);

// The index to search, open.
struct open_index {
    std::string name; // as the messages name it
    file_descriptor fd;
};

// Opens the index named by --index, or else by the environment and the
// release; "-" is standard input, as a descriptor of its own that can be
// closed like any other. Absent after a message when there is none, it
// can't be opened, or it is standard output.
std::optional<open_index> opened_index(const command_line& parsed);

// --pkg-descr: each entry's long description, read from the ports tree
// through descriptions when the line leaves it undecided.
void search_descriptions(search_criteria& criteria, descr_reader& descriptions);
