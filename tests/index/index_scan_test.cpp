#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "index/candidate_lines.h"
#include "index/index_scan.h"
#include "index/searched_fields.h"
#include "index_lines.h"
#include "output/result_output.h"
#include "search_run.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

constexpr std::string_view zsh_line =
    "zsh-5.9_5|/usr/ports/shells/zsh|/usr/local|Z shell, the shell|/usr/ports/shells/zsh/pkg-descr|"
    "bapt@FreeBSD.org|shells|autoconf-2.72 pcre2-10.44|pcre2-10.44 libiconv-1.17_1|"
    "https://www.zsh.org/|||";

// --- the scan ---

struct scan_run {
    scan_status status = scan_status::complete;
    int error = 0;
    scan_counters counters;
    std::string out;
};

// A package database that knows only tmux, at 3.4_1, from sysutils/tmux.
installed_packages only_tmux() {
    installed_packages table;
    table.add("tmux", "sysutils/tmux", "3.4_1");
    return table;
}

scan_run scan(std::string_view index, const search_options& chosen, const char* term,
              const installed_packages& installed) {
    const fixture::file_handle file = fixture::stream_with(index);
    fixture::memory_stream out;
    scan_run run;
    run.status = fixture::search_to(fileno(file.get()), chosen, fixture::criteria_for(term, chosen),
                                    run.counters, &installed, out.get(), run.error);
    run.out = out.text();
    return run;
}

scan_run scan(std::string_view index, std::string_view options, const char* term,
              const installed_packages& installed = only_tmux()) {
    return scan(index, fixture::options_with(options), term, installed);
}

TEST(search_index, prints_every_match_in_index_order_and_counts) {
    const std::string index = "zsh-5.9|/usr/ports/shells/zsh\n"
                              "\n"
                              "bash-5.2|/usr/ports/shells/bash\n"
                              "zsh-completions-0.35|/usr/ports/shells/zsh-completions\n"
                              "oh-my-zsh-1|/usr/ports/shells/oh-my-zsh"; // no final newline
    const scan_run run = scan(index, "r", "zsh");
    EXPECT_EQ(run.status, scan_status::complete);
    EXPECT_EQ(run.out, "- zsh-5.9 (/usr/ports/shells/zsh)\n"
                       "- zsh-completions-0.35 (/usr/ports/shells/zsh-completions)\n"
                       "- oh-my-zsh-1 (/usr/ports/shells/oh-my-zsh)\n");
    EXPECT_EQ(run.counters.results, 3U);
    EXPECT_EQ(run.counters.matches, 3U);
    EXPECT_EQ(run.counters.entries, 5U);
}

TEST(search_index, counts_field_matches_separately_from_results) {
    const std::string index = std::string(zsh_line) + "\n" + std::string(zsh_line) + "\n";
    const scan_run depends = scan(index, "D", "pcre2");
    EXPECT_EQ(depends.counters.results, 2U);
    EXPECT_EQ(depends.counters.matches, 4U);
    const scan_run maintainer_only = scan(index, "r", "bapt");
    EXPECT_EQ(maintainer_only.counters.results, 0U);
    EXPECT_EQ(maintainer_only.counters.entries, 2U);
    EXPECT_EQ(maintainer_only.out, "");
}

// A search of the name alone passes over the lines whose name can't hold the
// term without splitting them: it must print and count exactly what
// splitting and matching every line gives.
TEST(search_index, a_name_search_finds_what_splitting_every_line_finds) {
    namespace lines = fixture::index_lines;
    const std::vector<std::string> index_lines = {
        std::string(zsh_line), std::string(lines::no_build_depends), std::string(lines::no_depends),
        std::string(lines::no_name), std::string(lines::short_line), "", "zsh", "|zsh|zsh",
        // The term only after a field longer than a read: the line ends in a
        // later read than its name.
        "bash-5.2|/usr/ports/shells/bash|" + std::string(std::size_t{300} * 1024, 'x') + "|zsh-5.9",
        "cabextract\0zsh-1.0|/usr/ports/archivers/cabextract"s, "zsh-5.9|/usr/ports/shells/zsh\r",
        "tmux-3.5|/usr/ports/sysutils/tmux", // the last line, without a newline
    };
    std::string index;
    for (const std::string& line : index_lines) {
        index += line + (&line == &index_lines.back() ? "" : "\n");
    }
    for (const char* term : {"zsh", "ZSH", "", "cab", "x", "-", "5.9", "tmux", "a|b"}) {
        scan_counters expected;
        fixture::memory_stream expected_out;
        for (const std::string& line : index_lines) {
            port_entry entry;
            parse_index_line(entry, line);
            const int found = match_entry(entry, {}, fixture::criteria_for(term));
            expected.matches += static_cast<std::uint64_t>(found);
            if (found > 0) {
                ++expected.results;
                if (entry.name == "tmux" && entry.path == "/usr/ports/sysutils/tmux") {
                    entry.installed_version = "3.4_1";
                }
                print_short_result(entry, false, expected_out.output());
            }
        }
        const scan_run run = scan(index, "r", term);
        EXPECT_EQ(run.out, expected_out.text()) << "'" << term << "'";
        EXPECT_EQ(run.counters.results, expected.results) << "'" << term << "'";
        EXPECT_EQ(run.counters.matches, expected.matches) << "'" << term << "'";
        EXPECT_EQ(run.counters.entries, index_lines.size()) << "'" << term << "'";
    }
}

TEST(search_index, shows_the_installed_version_it_was_given) {
    const scan_run run = scan("tmux-3.5|/usr/ports/sysutils/tmux|/usr/local|Terminal||mat@\n"
                              "tmux-mem-cpu-load-3.8.1|/usr/ports/sysutils/tmux-mem-cpu-load\n",
                              "f", "tmux");
    EXPECT_EQ(run.out, "+ tmux-3.5 (/usr/ports/sysutils/tmux, Version: 3.4_1 [mat@, /usr/local])\n"
                       "- tmux-mem-cpu-load-3.8.1 (/usr/ports/sysutils/tmux-mem-cpu-load, "
                       "Version: n/a [n/a, n/a])\n");
}

// Which installed package each entry stands for, as the index is read once:
// flavours by name, a renamed package by its origin when it is the only
// port there, a package of the entry's name only when the index doesn't
// hold the package's own origin, wherever that falls in the index. Results
// come out in the index's order, each once it is known.
TEST(search_index, marks_each_entry_by_the_package_it_stands_for) {
    installed_packages installed;
    installed.add("ruby", "lang/ruby23", "2.3.0");
    installed.add("py311-foo", "devel/py-foo@py311", "1.0");
    installed.add("python27", "lang/python27/", "2.7.10");
    installed.add("moved", "zzz/moved", "0.9");
    installed.add("early", "aaa/early", "1.0");
    const std::string index = "aaa-1.0|/usr/ports/aaa/early\n"
                              "py311-foo-1.0|/usr/ports/devel/py-foo\n"
                              "py312-foo-1.0|/usr/ports/devel/py-foo\n"
                              "early-2.0|/usr/ports/devel/early\n"
                              "python-2.7.11|/usr/ports/lang/python27\n"
                              "ruby-2.2.4|/usr/ports/lang/ruby22\n"
                              "ruby-2.3.1|/usr/ports/lang/ruby23\n"
                              "moved-1.0|/usr/ports/misc/moved\n";
    const scan_run run = scan(index, "f", "", installed);
    EXPECT_EQ(run.out, "+ aaa-1.0 (/usr/ports/aaa/early, Version: 1.0 [n/a, n/a])\n"
                       "+ py311-foo-1.0 (/usr/ports/devel/py-foo, Version: 1.0 [n/a, n/a])\n"
                       "- py312-foo-1.0 (/usr/ports/devel/py-foo, Version: n/a [n/a, n/a])\n"
                       "- early-2.0 (/usr/ports/devel/early, Version: n/a [n/a, n/a])\n"
                       "+ python-2.7.11 (/usr/ports/lang/python27, Version: 2.7.10 [n/a, n/a])\n"
                       "- ruby-2.2.4 (/usr/ports/lang/ruby22, Version: n/a [n/a, n/a])\n"
                       "+ ruby-2.3.1 (/usr/ports/lang/ruby23, Version: 2.3.0 [n/a, n/a])\n"
                       "+ moved-1.0 (/usr/ports/misc/moved, Version: 0.9 [n/a, n/a])\n");
    search_options outdated;
    outdated.only_outdated = true;
    EXPECT_EQ(scan(index, outdated, "", installed).out,
              "+ python-2.7.11 (/usr/ports/lang/python27)\n"
              "+ ruby-2.3.1 (/usr/ports/lang/ruby23)\n"
              "+ moved-1.0 (/usr/ports/misc/moved)\n");
}

// The same scan of an index that can be read only once: a pipe, fed by a
// thread of its own as a decompressor would feed it.
scan_run scan_from_pipe(const std::string& index, const char* term,
                        const installed_packages& installed) {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    std::thread writer([&index, in = ends[1]] {
        for (std::size_t at = 0; at < index.size();) {
            const ssize_t wrote = write(in, index.data() + at, index.size() - at);
            if (wrote <= 0) {
                break;
            }
            at += static_cast<std::size_t>(wrote);
        }
        close(in);
    });
    fixture::memory_stream out;
    scan_run run;
    run.status = fixture::search_to(ends[0], {}, fixture::criteria_for(term), run.counters,
                                    &installed, out.get(), run.error);
    writer.join();
    close(ends[0]);
    run.out = out.text();
    return run;
}

// A result whose package is decided by lines to come: a package "big"
// installed from zzz/big, and a "big" port at aaa/big first, which stands
// for it only if the index doesn't hold zzz/big. From a file the answer is
// exact, the file read again for it; from a pipe the result is held back
// until the index passes zzz/big, and once the held lines pass their bound
// it is decided with what is known, so that memory stays bounded.
TEST(search_index, a_result_waiting_on_later_lines_is_decided_in_bounded_memory) {
    installed_packages installed;
    installed.add("big", "zzz/big", "1.0");
    std::string index = "big-1.0|/usr/ports/aaa/big\n";
    const std::string filler = "bigger-1|/usr/ports/misc/bigger|" + std::string(1000, 'x') + "\n";
    while (index.size() <= most_held_bytes + most_held_bytes / 2) {
        index += filler;
    }
    index += "big-2.0|/usr/ports/zzz/big\n";
    const scan_run piped = scan_from_pipe(index, "big", installed);
    EXPECT_TRUE(piped.out.starts_with("+ big-1.0 (/usr/ports/aaa/big)\n- bigger-1 ("))
        << piped.out.substr(0, 100);
    EXPECT_TRUE(piped.out.ends_with("- bigger-1 (/usr/ports/misc/bigger)\n"
                                    "+ big-2.0 (/usr/ports/zzz/big)\n"));
    const scan_run from_file = scan(index, "", "big", installed);
    EXPECT_TRUE(from_file.out.starts_with("- big-1.0 (/usr/ports/aaa/big)\n- bigger-1 ("))
        << from_file.out.substr(0, 100);
    EXPECT_TRUE(from_file.out.ends_with("+ big-2.0 (/usr/ports/zzz/big)\n"));
    const std::string short_index = "big-1.0|/usr/ports/aaa/big\nbig-2.0|/usr/ports/zzz/big\n";
    const std::string expected = "- big-1.0 (/usr/ports/aaa/big)\n+ big-2.0 (/usr/ports/zzz/big)\n";
    EXPECT_EQ(scan(short_index, "", "big", installed).out, expected);
    EXPECT_EQ(scan_from_pipe(short_index, "big", installed).out, expected);
}

TEST(search_index, counts_an_empty_index_as_no_entries) {
    const scan_run run = scan("", "a", "");
    EXPECT_EQ(run.status, scan_status::complete);
    EXPECT_EQ(run.counters.entries, 0U);
    EXPECT_EQ(run.out, "");
}

TEST(search_index, reads_past_a_nul_byte_to_the_next_line) {
    const scan_run run = scan("a-1|x\0zsh|y\nzsh-5.9|p\n"s, "ar", "zsh");
    EXPECT_EQ(run.counters.entries, 2U);
    EXPECT_EQ(run.counters.results, 1U);
    EXPECT_EQ(run.out, "- zsh-5.9 (p)\n");
}

TEST(search_index, stops_at_a_read_error) {
    const fixture::temp_dir dir;
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    scan_counters counters;
    fixture::memory_stream out;
    int error = 0;
    const scan_status status =
        fixture::search_to(fd, {}, fixture::criteria_for(""), counters, nullptr, out.get(), error);
    close(fd);
    EXPECT_EQ(status, scan_status::read_error);
    EXPECT_EQ(error, EISDIR);
}

// A result waiting for the lines after it when the index can't be read on
// is printed before the error, decided by the lines read by then; with
// several waiting, the later ones are decided after the reader's buffer is
// gone, by the last line read, kept. A process's memory file read into an
// unmapped page fails part-way, as a failing disk does.
TEST(search_index, a_result_waiting_at_a_read_error_is_printed_as_known) {
    struct read_error_case {
        std::string_view index;
        std::string_view expected;
    };
    for (const read_error_case& row : {
             read_error_case{"old-1.0|/usr/ports/misc/thing\n",
                             // the only port read at misc/thing, so the
                             // package renamed from it
                             "+ old-1.0 (/usr/ports/misc/thing)\n"},
             read_error_case{"old-1.0|/usr/ports/misc/thing\nold-2.0|/usr/ports/misc/thing\n",
                             "- old-1.0 (/usr/ports/misc/thing)\n"
                             "- old-2.0 (/usr/ports/misc/thing)\n"},
         }) {
        const long page = sysconf(_SC_PAGESIZE);
        void* const pages = mmap(nullptr, static_cast<std::size_t>(page) * 2,
                                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        ASSERT_EQ(munmap(static_cast<char*>(pages) + page, static_cast<std::size_t>(page)), 0);
        char* const text = static_cast<char*>(pages) + page - static_cast<long>(row.index.size());
        std::copy(row.index.begin(), row.index.end(), text);
        const int fd = open("/proc/self/mem", O_RDONLY);
        if (fd < 0 || lseek(fd, reinterpret_cast<std::intptr_t>(text), SEEK_SET) < 0) {
            munmap(pages, static_cast<std::size_t>(page));
            GTEST_SKIP() << "needs a process memory file at /proc/self/mem (Linux)";
        }
        installed_packages installed;
        installed.add("new", "misc/thing", "1.0");
        scan_counters counters;
        fixture::memory_stream out;
        int error = 0;
        const scan_status status = fixture::search_to(fd, {}, fixture::criteria_for("old"),
                                                      counters, &installed, out.get(), error);
        close(fd);
        munmap(pages, static_cast<std::size_t>(page));
        EXPECT_EQ(status, scan_status::read_error) << row.index;
        EXPECT_EQ(error, EIO) << row.index;
        EXPECT_EQ(out.text(), row.expected) << row.index;
    }
}

TEST(search_index, stops_at_the_first_failed_write) {
    std::string index;
    for (int i = 0; i < 100000; ++i) {
        index += "port-" + std::to_string(i) + "|/usr/ports/misc/port\n";
    }
    const fixture::file_handle file = fixture::stream_with(index);
    const fixture::file_handle full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    scan_counters counters;
    int error = 0;
    const scan_status status =
        fixture::search_to(fileno(file.get()), {}, fixture::criteria_for("port"), counters, nullptr,
                           full.get(), error);
    EXPECT_EQ(status, scan_status::write_error);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_LT(counters.entries, 100000U);
}

// --- looking only at the lines around the term, against every line ---

// What a scan of every line, split whole, prints and counts: the reference
// the scan must equal whichever lines it looks at.
scan_run every_line_reference(const std::vector<std::string>& lines, const search_options& options,
                              const search_criteria& criteria) {
    scan_run run;
    fixture::memory_stream out;
    for (const std::string& line : lines) {
        ++run.counters.entries;
        port_entry entry;
        parse_index_line(entry, line);
        const int found = match_entry(entry, options, criteria);
        if (found > 0) {
            ++run.counters.results;
            run.counters.matches += static_cast<std::uint64_t>(found);
            print_short_result(entry, false, out.output());
        }
    }
    run.out = out.text();
    return run;
}

// Index lines of every awkward kind, the term's letters among them in every
// place: at a line's start and end, beside and across "|", in every field,
// in either case, after a NUL, before a CR, in lines longer than a read.
std::vector<std::string> awkward_lines(unsigned seed, std::size_t count) {
    std::mt19937 random(seed);
    const std::vector<std::string> pieces = {"zsh",
                                             "ZSH",
                                             "Zsh",
                                             "z",
                                             "sh",
                                             "vim",
                                             "emacs",
                                             "EMACS",
                                             "vi",
                                             "m",
                                             "x11",
                                             "-5.9",
                                             "-",
                                             "py3",
                                             "1",
                                             "|",
                                             "||",
                                             "/usr/ports/shells/",
                                             "@",
                                             ".",
                                             " ",
                                             "\r",
                                             std::string(1, '\0'),
                                             "a@b.org",
                                             "https://www.zsh.org/",
                                             "zsh-5.9",
                                             "shells"};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line;
        const std::size_t parts = random() % 40;
        for (std::size_t part = 0; part < parts; ++part) {
            line += pieces[random() % pieces.size()];
        }
        if (random() % 500 == 0) { // longer than a read of the index
            line += std::string(std::size_t{300} * 1024, 'x') + "|zsh";
        }
        lines.push_back(std::move(line));
    }
    lines.back() += "|last zsh"; // there with or without its newline, the term at its end
    return lines;
}

TEST(search_index, looks_only_where_the_term_is_yet_finds_what_every_line_gives) {
    for (const unsigned seed : {1U, 2U, 3U}) {
        const std::vector<std::string> lines = awkward_lines(seed, 3000);
        for (const bool final_newline : {true, false}) {
            std::string index;
            for (const std::string& line : lines) {
                index += line;
                if (&line != &lines.back() || final_newline) {
                    index += '\n';
                }
            }
            for (const char* letters : {"r", "rd", "rp", "rm", "rD", "ra"}) {
                for (const char* extra : {"", "--word", "--regex", "--www", "--categories"}) {
                    search_options options = fixture::options_with(letters);
                    if (extra == std::string_view("--word")) {
                        options.whole_word = true;
                    } else if (extra == std::string_view("--regex")) {
                        options.regular_expression = true;
                    } else if (extra == std::string_view("--www")) {
                        options.search_web_site = true;
                    } else if (extra == std::string_view("--categories")) {
                        options.search_categories = true;
                    }
                    std::vector<const char*> terms = {"zsh", "ZS",  "h|z", "sh-",       "z",
                                                      "|",   "x11", "5.9", "shells/zsh"};
                    if (options.regular_expression) {
                        terms.insert(terms.end(), {"(vim|emacs)", "^zsh", "zsh$", "vi(m|x)", "zs+h",
                                                   "(vim|emacs|sh|x11|py3)"});
                    }
                    for (const char* term : terms) {
                        const search_criteria criteria = fixture::criteria_for(term, options);
                        const scan_run expected = every_line_reference(lines, options, criteria);
                        const scan_run run = scan(index, options, term, installed_packages());
                        const std::string what = std::string(letters) + " " + extra + " '" + term +
                                                 "' seed " + std::to_string(seed);
                        ASSERT_EQ(run.status, scan_status::complete) << what;
                        EXPECT_EQ(run.out, expected.out) << what;
                        EXPECT_EQ(run.counters.results, expected.counters.results) << what;
                        EXPECT_EQ(run.counters.matches, expected.counters.matches) << what;
                        EXPECT_EQ(run.counters.entries, expected.counters.entries) << what;
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// The finder's cost is a literal's length at each place its two bytes
// stand: a long literal is left to the line by line test, which is linear.
TEST(candidate_lines, a_long_literal_is_left_to_the_line_by_line_test) {
    const search_options options;
    const std::string longest(longest_literal, 'a');
    EXPECT_EQ(finders_for(options, fixture::criteria_for(longest, options)).size(), 1U);
    EXPECT_TRUE(finders_for(options, fixture::criteria_for(longest + "b", options)).empty());
    search_options expressions;
    expressions.regular_expression = true;
    EXPECT_TRUE(
        finders_for(expressions, fixture::criteria_for("x|" + longest + "b", expressions)).empty());
    EXPECT_EQ(finders_for(expressions, fixture::criteria_for("(vim|emacs)", expressions)).size(),
              2U);
    EXPECT_TRUE(finders_for(expressions, fixture::criteria_for("^[0-9]", expressions)).empty());
}

} // namespace
