/*
 * Splits MOVED lines into their four fields and hands each entry to a visitor as a line_reader
 * yields lines. The descriptor overload only wraps the descriptor in a reader, so both overloads
 * share one loop. Entries view the reader's current line, so they are valid only for that visit.
 */
#include "ports/moved_ports.h"

#include "platform/line_reader.h"

std::optional<moved_port> parse_moved_line(std::string_view line) {
    // The line is cut at the NUL before the CR check, so "a|b|c|d\r\0x" loses both the bytes after
    // the NUL and the CR.
    line = line.substr(0, line.find('\0'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.starts_with('#')) {
        return std::nullopt;
    }
    const std::size_t first = line.find('|');
    if (first == 0 || first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t third = line.find('|', second + 1);
    if (third == std::string_view::npos) {
        return std::nullopt;
    }
    moved_port port;
    port.old_origin = line.substr(0, first);
    // A second field that is empty, as in "lang/python27||2020-12-31|...", has second == first + 1
    // and leaves new_origin absent.
    if (second > first + 1) {
        port.new_origin = line.substr(first + 1, second - first - 1);
    }
    port.date = line.substr(second + 1, third - second - 1);
    port.reason = line.substr(third + 1);
    return port;
}

bool read_moved_ports(line_reader& reader, const moved_port_visitor& visit, int& error) {
    while (const std::optional<std::string_view> line = reader.next()) {
        const std::optional<moved_port> port = parse_moved_line(*line);
        // When the visitor returns false, the read stops and counts as a success, and error is
        // left as it was.
        if (port && !visit(*port)) {
            return true;
        }
    }
    // Once the lines run out, the reader's errno decides the result: 0 means the end was reached
    // cleanly.
    error = reader.error();
    return error == 0;
}

bool read_moved_ports(int fd, const moved_port_visitor& visit, int& error) {
    line_reader reader(fd);
    return read_moved_ports(reader, visit, error);
}
