/*
 * Writes the version line and the help text to a checked_output, taking the option lines from the
 * same command_options table the parser uses. A row added there appears in the help with no change
 * here. print_usage lists only rows with a letter. print_long_options lists rows with a long name,
 * padded to one column.
 */
#include "app/help_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/cli.h"
#include "version.h"

void print_version_line(checked_output& out) {
    out.print("%s %s by %s at %s on %s (first release %s)\n", "vandrel", vandrel_version,
              "The vandrel project (vandrel@example.org)", "The vandrel project",
              vandrel_release_date, "2010-08-30");
}

void print_usage(const char* invocation_name, checked_output& out) {
    out.write("\n");
    print_version_line(out);
    // The rule is as wide as it always was, whatever the version line's width.
    constexpr std::size_t rule_width = 91;
    out.write(std::string(rule_width, '='));
    out.print("\n\nUsage: %s [options] search\n\n", invocation_name);
    out.write("Options:\n----------\n\n"
              "\tWithout options the search only matches the name of the ports\n");
    for (const command_option& option : command_options()) {
        if (option.letter != '\0') {
            // -v has a letter as well as --version, so it is listed here as well as among the long
            // options.
            out.print("\t-%c\t- %s\n", option.letter, option.description);
        }
    }
    out.write("\nPlease be sure you have an actual index file or do\n\n"
              "\t# cd /usr/ports && sudo make index\n"
              "\n");
}

void print_long_options(checked_output& out) {
    // Each option with its argument, padded to the widest.
    std::size_t width = 0;
    // First pass measures each long name plus a space and its placeholder: "exclude TERM" is 7 + 1
    // + 4 = 12, the widest in the table.
    for (const command_option& option : command_options()) {
        if (option.long_name == nullptr) {
            continue;
        }
        const std::size_t argument =
            option.argument != nullptr ? std::strlen(option.argument) + 1 : 0;
        width = std::max(width, std::strlen(option.long_name) + argument);
    }
    out.write("Long options:\n----------\n\n");
    for (const command_option& option : command_options()) {
        if (option.long_name == nullptr) {
            continue;
        }
        std::string usage = option.long_name;
        if (option.argument != nullptr) {
            usage += ' ';
            usage += option.argument;
        }
        // %-*s pads the usage string on the right to width; the width goes in as an int because
        // the * takes an int.
        out.print("\t--%-*s - %s\n", static_cast<int>(width), usage.c_str(), option.description);
    }
    out.write("\n");
}
