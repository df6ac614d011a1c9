// The forms in which a matching port, and a port that MOVED lists, are
// printed, and the choice among them.
#pragma once

#include <cstddef>
#include <span>

#include "installed/port_standing.h"
#include "matching/search_options.h"
#include "platform/checked_output.h"
#include "ports/moved_ports.h"
#include "ports/port_entry.h"

// The form a run prints its matching ports in, chosen once: it prints one
// matching port, the entry with its installed version set, and what stands
// of the package it stands for.
using result_printer = void (*)(const port_entry& entry, const port_standing_of_entry& found,
                                checked_output& out);

// --json's objects, -n's blocks or the short lines, with -f's details in the
// last two.
result_printer result_printer_for(const search_options& options);

// How many of a line's first fields that printer shows (see
// parse_index_line): the name and directory of a short line, with -f its
// maintainer and prefix too, and every field in --json's objects and -n's
// blocks.
std::size_t fields_printed(const search_options& options);

// One line: "+" or "-" for installed or not, the full name and, in
// parentheses, the port path; with show_details (-f) also the installed
// version, maintainer and prefix. An absent value prints as "n/a".
void print_short_result(const port_entry& entry, bool show_details, checked_output& out);

// A titled block of labelled lines, with the two dependency lists added when
// show_details (-f) is set, followed by an empty line.
void print_long_result(const port_entry& entry, bool show_details, checked_output& out);

// A port that MOVED lists, as one line that says where it went or that it was
// removed, then the date and the reason:
//   x11/xserver14 moved to x11/xserver17 on 2016-01-01: Renamed
//   lang/python27 removed on 2020-12-31: Has expired: Upstream support ended
// " on DATE" is left out when the line has no date, ": REASON" when it has
// no reason ("lang/python27 removed"). The fields are shown as they are.
void print_moved_port(const moved_port& port, checked_output& out);

// A chain of MOVED's entries (moved_table.h), its first step as
// print_moved_port prints it and each further step on a line of its own,
// indented by two spaces, in the same form:
//   misc/foo moved to misc/bar on 2010-01-01: Renamed
//     misc/bar moved to misc/baz on 2012-05-01: Moved to a new category
// Nothing for a chain without steps.
void print_moved_chain(std::span<const moved_port* const> steps, checked_output& out);
