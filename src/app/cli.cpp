/*
 * Turns argv into a command_line, taking everything getopt_long needs from one table of
 * command_option rows. The short-option string is built at compile time and the long-option array
 * once, on the first parse. Each answer getopt_long gives is mapped back to its row through
 * code_of, the key shared by building and lookup, and the row's effect is applied. After the loop,
 * version outranks --help, which outranks -h, unknown options and a wrong operand count; only one
 * operand with none of these gives a search. A second table names flag pairs that conflict, each
 * spelled by the row that sets just that flag.
 */
#include "app/cli.h"

#include <array>
#include <getopt.h>
#include <string>
#include <string_view>

namespace {

using o = search_options;

// getopt_long's answer for a long option without a letter: past every
// letter, by its place in the table.
constexpr int first_long_code = 256;

// clang-format off
constexpr auto option_table = std::to_array<command_option>({
    {'a', nullptr, nullptr, option_effect::set_flags,
     {&o::search_description, &o::search_path, &o::search_maintainer, &o::search_depends},
     "Search in all fields"},
    {'d', nullptr, nullptr, option_effect::set_flags, {&o::search_description},
     "Search in name and in description"},
    {'p', nullptr, nullptr, option_effect::set_flags, {&o::search_path},
     "Search in name and in path"},
    {'m', nullptr, nullptr, option_effect::set_flags, {&o::search_maintainer},
     "Search in name and maintainer"},
    {'D', nullptr, nullptr, option_effect::set_flags, {&o::search_depends},
     "Search in name and dependencies"},
    {'f', nullptr, nullptr, option_effect::set_flags, {&o::show_details},
     "Show result with dependencies"},
    {'n', nullptr, nullptr, option_effect::set_flags, {&o::long_format},
     "Show normal version of results (short version is default)"},
    {'r', nullptr, nullptr, option_effect::set_flags, {&o::show_counts},
     "Show result count"},
    {'h', nullptr, nullptr, option_effect::help, {}, "Print this help text"},
    {'\0', "categories", nullptr, option_effect::set_flags, {&o::search_categories},
     "Search in name and categories"},
    {'\0', "www", nullptr, option_effect::set_flags, {&o::search_web_site},
     "Search in name and web site"},
    {'\0', "pkg-descr", nullptr, option_effect::set_flags, {&o::search_pkg_descr},
     "Search in name and the long description (pkg-descr)"},
    {'\0', "word", nullptr, option_effect::set_flags, {&o::whole_word},
     "Match whole words only"},
    {'\0', "regex", nullptr, option_effect::set_flags, {&o::regular_expression},
     "Read the term as an extended regular expression"},
    {'\0', "exclude", "TERM", option_effect::exclude_term, {},
     "Leave out ports that match TERM too (repeatable)"},
    {'\0', "installed", nullptr, option_effect::set_flags, {&o::only_installed},
     "Show only installed ports"},
    {'\0', "outdated", nullptr, option_effect::set_flags, {&o::only_outdated},
     "Show only installed ports older than the index"},
    {'\0', "missing", nullptr, option_effect::set_flags, {&o::only_missing},
     "Show only ports not installed"},
    {'\0', "depends", nullptr, option_effect::set_flags, {&o::list_depends},
     "Show what the found ports need, in install order"},
    {'\0', "run-depends", nullptr, option_effect::set_flags, {&o::run_depends_only},
     "Show what the found ports need to run, in install order"},
    {'\0', "graph", nullptr, option_effect::set_flags, {&o::draw_graph},
     "Draw the found ports and their dependencies (graphviz DOT)"},
    {'\0', "status", nullptr, option_effect::set_flags, {&o::show_status},
     "Show installed packages against the index (<, =, >, ?)"},
    {'\0', "moved", nullptr, option_effect::set_flags, {&o::show_moved},
     "Show ports moved or removed from the tree (MOVED)"},
    {'\0', "json", nullptr, option_effect::set_flags, {&o::json_output},
     "Show results as JSON, one object per line"},
    {'\0', "index", "FILE", option_effect::name_index, {},
     "Read the index from FILE (- for standard input)"},
    {'\0', "help", nullptr, option_effect::help_with_long, {},
     "Print this help text with the long options"},
    {'v', "version", nullptr, option_effect::version, {}, "Print version number"},
});
// clang-format on

constexpr std::span<const command_option> options_in_table{option_table};

// The answer getopt_long gives for the row: its letter, or a code of its own.
constexpr int code_of(std::size_t row) {
    // A letter answers as its own character and a long-only row as 256 plus its row: 'a' gives 97,
    // "categories" in row 9 gives 265.
    const char letter = options_in_table[row].letter;
    // The cast keeps each letter code between 0 and 255, so it can never meet a long code, which
    // starts at 256.
    return letter != '\0' ? static_cast<unsigned char>(letter)
                          : first_long_code + static_cast<int>(row);
}

// The number of long options.
constexpr std::size_t long_option_count() {
    // Rows with both a letter and a long name (-v/--version) count once; the table here has 18, so
    // getopt_long's array holds 19 entries.
    std::size_t count = 0;
    for (const command_option& row : options_in_table) {
        count += row.long_name != nullptr ? 1 : 0;
    }
    return count;
}

// "+" (stop at the first operand, which getopt_long would otherwise not do
// on glibc or the BSDs), then each letter, with ":" when it takes an
// argument, and a closing NUL.
constexpr std::size_t option_string_size = [] {
    // Starts at 2 for the leading '+' and the closing NUL; with ten letters and no letter taking
    // an argument, the size is 12.
    std::size_t size = 2;
    for (const command_option& row : options_in_table) {
        if (row.letter != '\0') {
            size += row.argument != nullptr ? 2 : 1;
        }
    }
    return size;
}();

constexpr std::array<char, option_string_size> option_string = [] {
    // Zero-initialised, so the last slot is already the NUL the loop never writes.
    std::array<char, option_string_size> text{};
    std::size_t at = 0;
    text[at++] = '+';
    for (const command_option& row : options_in_table) {
        if (row.letter != '\0') {
            text[at++] = row.letter;
            if (row.argument != nullptr) {
                text[at++] = ':';
            }
        }
    }
    return text;
}();

// The long options as getopt_long wants them, closed by a zeroed entry.
std::array<option, long_option_count() + 1> getopt_long_options() {
    // Value-initialised, so the entry after the last long option stays all-zero, the terminator
    // getopt_long looks for.
    std::array<option, long_option_count() + 1> options{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < options_in_table.size(); ++row) {
        const command_option& entry = options_in_table[row];
        if (entry.long_name != nullptr) {
            // The flag pointer is nullptr, so getopt_long returns code_of(row) instead of storing
            // it, and the parse loop finds the row by that code.
            options[at++] = {entry.long_name,
                             entry.argument != nullptr ? required_argument : no_argument, nullptr,
                             code_of(row)};
        }
    }
    return options;
}

// The row that getopt_long answered with code; nullptr for '?' and ':'.
const command_option* option_for_code(int code) {
    // A linear search over the rows; no row's letter is '?' or ':', so those answers fall through
    // to nullptr.
    for (std::size_t row = 0; row < options_in_table.size(); ++row) {
        if (code_of(row) == code) {
            return &options_in_table[row];
        }
    }
    return nullptr;
}

// Flags that can't both be set.
struct flag_conflict {
    // Pointers to members of search_options, read through .* against the options a parse produced.
    bool search_options::*first;
    bool search_options::*second;
};

// Checked top to bottom; only the first pair found set is reported.
constexpr auto flag_conflicts = std::to_array<flag_conflict>({
    {&o::draw_graph, &o::show_details},
    {&o::draw_graph, &o::long_format},
    {&o::draw_graph, &o::json_output},
    {&o::draw_graph, &o::show_status},
    {&o::draw_graph, &o::show_counts},
    {&o::draw_graph, &o::show_moved},
    {&o::draw_graph, &o::only_installed},
    {&o::draw_graph, &o::only_outdated},
    {&o::draw_graph, &o::only_missing},
    {&o::show_status, &o::list_depends},
    {&o::show_status, &o::run_depends_only},
    {&o::show_status, &o::only_missing},
    {&o::only_missing, &o::only_installed},
    {&o::only_missing, &o::only_outdated},
});

// The option that sets the flag and nothing else, as given on a command
// line: "-n", "--graph".
std::string option_name(bool search_options::*flag) {
    // Only a set_flags row with exactly one flag qualifies, so -a, which sets four, never names a
    // flag: search_description is named "-d".
    for (const command_option& row : options_in_table) {
        if (row.effect == option_effect::set_flags && row.flags[0] == flag &&
            row.flags[1] == nullptr) {
            // Builds a two-character string from the hyphen and the letter, e.g. "-n" for
            // long_format; long-only rows get "--" before the name, e.g. "--graph".
            return row.letter != '\0' ? std::string{'-', row.letter}
                                      : std::string("--") + row.long_name;
        }
    }
    return {};
}

} // namespace

std::optional<std::string> conflicting_options(const search_options& options) {
    for (const flag_conflict& conflict : flag_conflicts) {
        // With draw_graph and long_format both set, this gives "--graph and -n".
        if (options.*conflict.first && options.*conflict.second) {
            return option_name(conflict.first) + " and " + option_name(conflict.second);
        }
    }
    return std::nullopt;
}

std::span<const command_option> command_options() noexcept {
    return options_in_table;
}

command_line parse_command_line(int argc, char** argv) {
    // Static: built on the first call from the fixed table and reused after that.
    static const auto long_options = getopt_long_options();
    command_line parsed;
    bool version = false;
    bool help = false;
    bool long_options_too = false;
    int code = 0;
    // No long-index pointer is passed; the returned code alone identifies the row.
    while ((code = getopt_long(argc, argv, option_string.data(), long_options.data(), nullptr)) !=
           -1) {
        const command_option* given = option_for_code(code);
        // getopt_long has already printed its diagnostic; the loop continues so later options are
        // still applied.
        if (given == nullptr) { // unknown, or without its argument
            help = true;
            continue;
        }
        switch (given->effect) {
        case option_effect::set_flags:
            // Unused slots of flags are null and skipped; -a fills all four.
            for (bool search_options::*flag : given->flags) {
                if (flag != nullptr) {
                    parsed.options.*flag = true;
                }
            }
            break;
        case option_effect::help:
            help = true;
            break;
        case option_effect::help_with_long:
            help = long_options_too = true;
            break;
        case option_effect::version:
            version = true;
            break;
        case option_effect::name_index:
            // optarg is copied into a std::string; a later --index overwrites an earlier one, so
            // the last one wins.
            parsed.index_file = optarg;
            break;
        case option_effect::exclude_term:
            parsed.excluded_terms.emplace_back(optarg);
            break;
        }
    }
    // The '+' in the option string makes getopt_long stop at the first operand, so optind is that
    // operand's position and everything from there on counts.
    const int operand_count = argc - optind;
    // Precedence example: "-v -h a b" gives version, although -h and two operands would each give
    // help.
    if (version) {
        parsed.mode = run_mode::version;
    } else if (long_options_too) {
        parsed.mode = run_mode::help_with_long_options;
    } else if (help || operand_count != 1) {
        parsed.mode = run_mode::help;
    } else {
        parsed.mode = run_mode::search;
        // argv[optind] exists here because operand_count is exactly 1.
        parsed.search_term = argv[optind];
    }
    return parsed;
}
