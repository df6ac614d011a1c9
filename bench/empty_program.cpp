// An empty C++ program linked as vandrel is: the C++ library, SQLite and
// PCRE2, loaded and relocated at start as vandrel's are. What vandrel -v
// costs beyond it is vandrel's own start.
#include <cstdio>
#include <string>

#include <sqlite3.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

int main(int argc, char** argv) {
    // Never taken when timed: each library is linked by a call it can't
    // prove unused, and none of them runs.
    if (argc > 1000) {
        const std::string name(argv[0]);
        std::printf("%s %d %d\n", name.c_str(), sqlite3_libversion_number(),
                    pcre2_config(PCRE2_CONFIG_JIT, nullptr));
    }
    return 0;
}
