// Every message vandrel writes on standard error, in err(3)'s form: the
// program's name, a colon and the message, or a subject and its reason
// (warn(3)'s file name and errno's text). Each goes out in one write, so
// that the messages of runs sharing a terminal don't interleave mid-line.
#pragma once

#include <string_view>

// "vandrel: text".
void print_message(std::string_view text);

// "vandrel: subject: reason".
void print_message(std::string_view subject, std::string_view reason);

// "vandrel: subject: " and strerror(3)'s text for error, an errno value.
void print_errno_message(std::string_view subject, int error);

// text as it is, without the program's name: the messages users and scripts
// know from the original tool ("Could not determine release", "Could not
// open PATH", "Could not read PATH: REASON").
void print_plain_message(std::string_view text);
