/*
 * Splits index lines into port_entry fields. field_end_walk finds each "|"-separated field, and
 * each field's place maps to a member pointer in line_fields. That one table gives the field order
 * to parse_index_line, port_entry_reset and fields_through alike. The other helpers pick out the
 * first two fields without a full split, and derive a port's name, version and origin from them.
 */
#include "ports/port_entry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/delimiters.h"
#include "platform/locations.h"

namespace {

// Every field that views the line, in the order of the line's fields.
constexpr std::array<std::optional<std::string_view> port_entry::*, index_field_count> line_fields =
    {&port_entry::full_name,       &port_entry::path,
     &port_entry::prefix,          &port_entry::comment,
     &port_entry::descr_file,      &port_entry::maintainer,
     &port_entry::categories,      &port_entry::build_depends,
     &port_entry::run_depends,     &port_entry::web_site,
     &port_entry::extract_depends, &port_entry::patch_depends,
     &port_entry::fetch_depends};

} // namespace

void port_entry_reset(port_entry& entry) {
    for (const auto field : line_fields) {
        (entry.*field).reset();
    }
    entry.name.reset();
    entry.version.reset();
    entry.installed_version.reset();
    entry.long_description.reset();
}

name_and_version split_name_version(std::string_view full_name) {
    // Searching from the end finds the last hyphen, so "py311-foo-1.2" splits into "py311-foo" and
    // "1.2". A hyphen only at the first byte, as in "-x", keeps the whole field as the name.
    const auto* hyphen = static_cast<const char*>(memrchr(full_name.data(), '-', full_name.size()));
    if (hyphen == nullptr || hyphen == full_name.data()) {
        return {full_name, std::nullopt};
    }
    const auto at = static_cast<std::size_t>(hyphen - full_name.data());
    return {full_name.substr(0, at), full_name.substr(at + 1)};
}

std::string_view port_origin(std::string_view path) {
    path = without_trailing_slashes(path);
    const std::size_t last = path.rfind('/');
    // With no slash, or only a leading one, the path comes back whole. "/usr/ports/x11/foo" gives
    // "x11/foo", and "x11/foo" has no earlier slash, so it is returned as it stands.
    if (last == std::string_view::npos || last == 0) {
        return path;
    }
    const std::size_t before = path.rfind('/', last - 1);
    return before == std::string_view::npos ? path : path.substr(before + 1);
}

std::string_view first_index_field(std::string_view line) {
    const char* const begin = line.data();
    const char* const end = field_end_walk(begin, begin + line.size()).next();
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::string_view index_line_path(std::string_view line, std::string_view first_field) {
    // A second field exists only when the first field ended at a "|", not at a NUL or at the
    // line's end.
    if (first_field.size() >= line.size() || line[first_field.size()] != '|') {
        return {};
    }
    const std::string_view rest = line.substr(first_field.size() + 1);
    return first_index_field(rest);
}

std::size_t fields_through(std::optional<std::string_view> port_entry::*field) {
    // The result is field's place in line_fields plus one: &port_entry::path is second in the
    // table, so it needs 2 fields.
    return static_cast<std::size_t>(std::ranges::find(line_fields, field) - line_fields.begin()) +
           1;
}

void parse_index_line(port_entry& entry, std::string_view line, std::size_t fields) {
    port_entry_reset(entry);
    const char* start = line.data();
    field_end_walk walk(start, start + line.size());
    // The count a caller asks for is clamped to the table's size, so no member pointer past its
    // end is used.
    for (const auto field : std::span(line_fields).first(std::min(fields, line_fields.size()))) {
        const char* const stop = walk.next();
        if (stop != start) { // an empty field stays absent, and keeps its place
            entry.*field = std::string_view(start, static_cast<std::size_t>(stop - start));
        }
        // Reaching the end of the line, or a NUL, ends the split and leaves the later fields
        // absent. Otherwise the next field starts just past the "|".
        if (stop == walk.end() || *stop != '|') { // the line's end, or a NUL
            break;
        }
        start = stop + 1;
    }
    // Name and version are derived only after the walk and only from a present first field, so an
    // empty first field leaves both absent.
    if (entry.full_name) {
        const name_and_version split = split_name_version(*entry.full_name);
        entry.name = split.name;
        entry.version = split.version;
    }
}
