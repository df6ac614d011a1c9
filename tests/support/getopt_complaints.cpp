// Parses its arguments as vandrel parses its own, and does nothing else:
// what it prints on standard error is what this system's getopt_long says
// about an unknown option or a missing argument, in its own words. The
// end-to-end tests run it with the program's argv[0] (fixture::
// getopt_complaints) for the diagnostics to expect of the program.
#include "app/cli.h"

int main(int argc, char** argv) {
    static_cast<void>(parse_command_line(argc, argv));
    return 0;
}
