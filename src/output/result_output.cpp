/*
 * Prints results as text: a one-line short form, a long block form, and MOVED entries and chains.
 * result_printer_for picks one of these forms, or the JSON printer, from the options, and
 * fields_printed gives how many index fields that form needs. print_short and print_long adapt the
 * two text forms to result_printer's signature. They ignore the standing, since the entry already
 * holds its installed version.
 */
#include "output/result_output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "output/json_output.h"

namespace {

// Each call is a separate write to the stream.
void put(checked_output& out, std::string_view text) {
    out.write(text);
}

std::string_view or_text(const std::optional<std::string_view>& value, std::string_view fallback) {
    return value ? *value : fallback;
}

std::string_view or_text(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? std::string_view(*value) : fallback;
}

void put_labelled(checked_output& out, std::string_view label, std::string_view value) {
    put(out, label);
    put(out, value);
    put(out, "\n");
}

} // namespace

void print_short_result(const port_entry& entry, bool show_details, checked_output& out) {
    // "+ " marks an installed port, "- " one that is not installed.
    const std::string_view mark = entry.installed_version ? "+ " : "- ";
    const std::string_view full_name = or_text(entry.full_name, "n/a");
    const std::string_view path = or_text(entry.path, "n/a");
    if (!show_details) {
        // One write for a line of ordinary length: a write a part costs more
        // than the parts.
        std::array<char, 512>
            line; // NOLINT(cppcoreguidelines-pro-type-member-init): written before read
        // For example, a 2-byte mark, a 5-byte full name, " (", a 10-byte path and ")\n" make 21
        // bytes, sent as one write.
        const std::array<std::string_view, 5> parts = {mark, full_name, " (", path, ")\n"};
        std::size_t length = 0;
        for (const std::string_view part : parts) {
            length += part.size();
        }
        // A line longer than 512 bytes falls through to the piece-by-piece writes below, which
        // produce the same text.
        if (length <= line.size()) {
            char* at = line.data();
            for (const std::string_view part : parts) {
                std::memcpy(at, part.data(), part.size());
                at += part.size();
            }
            put(out, std::string_view(line.data(), length));
            return;
        }
    }
    put(out, mark);
    put(out, full_name);
    put(out, " (");
    put(out, path);
    // With details, the installed version, maintainer and prefix go inside the parentheses, each
    // "n/a" when absent.
    if (show_details) {
        put(out, ", Version: ");
        put(out, or_text(entry.installed_version, "n/a"));
        put(out, " [");
        put(out, or_text(entry.maintainer, "n/a"));
        put(out, ", ");
        put(out, or_text(entry.prefix, "n/a"));
        put(out, "]");
    }
    put(out, ")\n");
}

// The fallback texts keep their misspellings ("avaiable", "Unkown"): they are
// the texts that users and scripts of this tool know.
void print_long_result(const port_entry& entry, bool show_details, checked_output& out) {
    // The title: the full name, and the maintainer in parentheses when known.
    const std::string_view full_name = or_text(entry.full_name, "");
    // The width counts bytes, so a title with multibyte characters gets a longer rule than it
    // looks.
    std::size_t title_width = full_name.size();
    put(out, "\n");
    put(out, full_name);
    // The maintainer's " (" and ")" add to the rule's width only when a maintainer is present.
    if (entry.maintainer) {
        constexpr std::string_view open = " (";
        constexpr std::string_view close = ")";
        put(out, open);
        put(out, *entry.maintainer);
        put(out, close);
        put(out, "\n");
        title_width += open.size() + entry.maintainer->size() + close.size();
    } else {
        put(out, "\n");
    }
    // The rule under it is as wide as the title in bytes, not in characters.
    put(out, std::string(title_width, '='));

    put(out, "\n\n");
    put(out, or_text(entry.comment, "No description avaiable"));
    put(out, "\n\n");

    put_labelled(out, "        Port name: ", or_text(entry.name, "No name avaiable"));
    put_labelled(out, "     Port version: ", or_text(entry.version, "Unkown port version"));
    put_labelled(out, "Installed version: ", or_text(entry.installed_version, "Not installed"));
    // The "Port:" label shows the categories field.
    put_labelled(out, "             Port: ", or_text(entry.categories, "Not avaiable"));
    put_labelled(out, "        Port path: ", or_text(entry.path, "No port path avaiable"));
    put_labelled(out, "     Install path: ", or_text(entry.prefix, "No install path avaiable"));
    // Only with details are the build and run dependency lists shown.
    if (show_details) {
        put_labelled(
            out, "     Dependencies: ", or_text(entry.build_depends, "No dependencies avaiable"));
        put_labelled(
            out, "   R-Dependencies: ", or_text(entry.run_depends, "No r-dependencies avaiable"));
    }
    put(out, "\n");
}

void print_moved_port(const moved_port& port, checked_output& out) {
    put(out, port.old_origin);
    // A step with no new origin means the port was removed.
    if (port.new_origin) {
        put(out, " moved to ");
        put(out, *port.new_origin);
    } else {
        put(out, " removed");
    }
    // An empty date or reason is left out together with its separator.
    if (!port.date.empty()) {
        put(out, " on ");
        put(out, port.date);
    }
    if (!port.reason.empty()) {
        put(out, ": ");
        put(out, port.reason);
    }
    put(out, "\n");
}

// Each step goes on its own line; every step after the first is indented by two spaces.
void print_moved_chain(std::span<const moved_port* const> steps, checked_output& out) {
    bool first = true;
    for (const moved_port* step : steps) {
        if (!first) {
            put(out, "  ");
        }
        first = false;
        print_moved_port(*step, out);
    }
}

namespace {

// The two forms with -f's details or without, as printers: the entry holds
// its installed version.
template <bool Details>
void print_short(const port_entry& entry, const port_standing_of_entry& /*found*/,
                 checked_output& out) {
    print_short_result(entry, Details, out);
}

template <bool Details>
void print_long(const port_entry& entry, const port_standing_of_entry& /*found*/,
                checked_output& out) {
    print_long_result(entry, Details, out);
}

} // namespace

// JSON and the long form read every field. The detailed short form reads up to maintainer or
// prefix, and the plain short form up to path.
std::size_t fields_printed(const search_options& options) {
    if (options.json_output || options.long_format) {
        return index_field_count;
    }
    if (options.show_details) {
        // The larger count covers both fields, whichever comes later in the line.
        return std::max(fields_through(&port_entry::maintainer),
                        fields_through(&port_entry::prefix));
    }
    return fields_through(&port_entry::path);
}

// With JSON chosen, long_format and show_details don't matter.
result_printer result_printer_for(const search_options& options) {
    if (options.json_output) {
        return print_json_result;
    }
    if (options.long_format) {
        // The template fixes the details flag at compile time, so each form is a plain function
        // that matches result_printer.
        return options.show_details ? print_long<true> : print_long<false>;
    }
    return options.show_details ? print_short<true> : print_short<false>;
}
