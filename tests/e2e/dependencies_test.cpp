// --depends, --run-depends, --missing and --graph end to end, on a small index
// whose lists are flattened as make index writes them: a chain (app needs
// libfoo, which needs libbase), a diamond (libfoo and libbar both need
// libbase), a cycle (cyca and cycb need each other), a port that lists
// itself, a name the index doesn't hold, flavours at one origin and build-only
// dependencies; beside a package database in which some are installed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "fixtures.h"
#include "runner.h"
#include "version.h"

namespace {

using e2e::port_line;
using fixture::command;
using fixture::counts;

// Sorted by directory, as make index writes it.
const std::string dependency_index =
    port_line("gmake-4.4", "devel/gmake", "", "") +
    port_line("libbar-2.0", "devel/libbar", "", "libbase-1.0") +
    port_line("libbase-1.0", "devel/libbase", "", "") +
    port_line("libfoo-1.0", "devel/libfoo", "gmake-4.4", "libbase-1.0") +
    port_line("pkgconf-2.0", "devel/pkgconf", "", "") +
    port_line("py311-foo-1.0", "devel/py-foo", "", "python311-3.11") +
    port_line("py312-foo-1.0", "devel/py-foo", "", "python312-3.12") +
    port_line("python311-3.11", "lang/python311", "", "") +
    port_line("admirer-1.0", "misc/admirer", "", "narcissus-1.0") +
    port_line("app-1.0", "misc/app", "gmake-4.4 pkgconf-2.0", "libbar-2.0 libbase-1.0 libfoo-1.0") +
    port_line("cyca-1.0", "misc/cyca", "", "cycb-1.0") +
    port_line("cycb-1.0", "misc/cycb", "", "cyca-1.0") +
    port_line("cycuser-1.0", "misc/cycuser", "", "cyca-1.0 cycb-1.0") +
    port_line("narcissus-1.0", "misc/narcissus", "", "narcissus-1.0") +
    port_line("orphan-1.0", "misc/orphan", "", "gone-3.0 libbase-1.0") +
    port_line("pyapp-1.0", "misc/pyapp", "", "py311-foo-1.0 python311-3.11") +
    port_line("selfish-1.0", "misc/selfish", "", "libbase-1.0 selfish-1.0") +
    port_line("unpacked-1.0", "misc/unpacked", "", "", "gmake-4.4");
constexpr std::uint64_t dependency_lines = 18;

// A ports folder holding the index and a package database with the
// packages' INSERTs; by default the index above, in which gmake is installed
// older than the index, libbase as it is, and of the two flavours at
// devel/py-foo only py312-foo.
class dependency_system {
public:
    explicit dependency_system(
        const std::string& index = dependency_index,
        const std::string& packages = fixture::package_insert("gmake", "4.3", "devel/gmake") +
                                      fixture::package_insert("libbase", "1.0", "devel/libbase") +
                                      fixture::package_insert("py312-foo", "1.0", "devel/py-foo")) {
        std::filesystem::create_directory(dir_ / "ports");
        std::filesystem::create_directory(dir_ / "pkg");
        fixture::write_file(dir_ / "ports" / "INDEX-15", index);
        fixture::make_package_db(dir_ / "pkg" / "local.sqlite", packages);
        fixture::open_to_all(dir_.path());
    }
    [[nodiscard]] fixture::run_setup setup() const {
        fixture::run_setup setup;
        setup.ports = dir_ / "ports";
        setup.pkg = dir_ / "pkg";
        return setup;
    }
    [[nodiscard]] std::filesystem::path index() const { return dir_ / "ports" / "INDEX-15"; }

private:
    fixture::temp_dir dir_;
};

std::string result(char mark, const std::string& name, const std::string& origin) {
    return std::string{mark, ' '} + name + " (/usr/ports/" + origin + ")\n";
}

struct dependency_case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    friend void PrintTo(const dependency_case& c, std::ostream* os) { *os << c.label; }
};

class dependency_test : public testing::TestWithParam<dependency_case> {};

TEST_P(dependency_test, lists_what_the_found_ports_need) {
    const dependency_case& c = GetParam();
    const dependency_system system;
    RUN_OR_SKIP(got, system.setup(), command(c.args));
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    dependency_index, dependency_test,
    testing::Values(
        // Each after what it needs; where the lists leave a choice, in the
        // index's order. The found port itself is no result.
        dependency_case{
            "every_kind_in_an_order_to_install",
            {"-r", "--depends", "--word", "app"},
            result('+', "gmake-4.4", "devel/gmake") + result('+', "libbase-1.0", "devel/libbase") +
                result('-', "libbar-2.0", "devel/libbar") +
                result('-', "libfoo-1.0", "devel/libfoo") +
                result('-', "pkgconf-2.0", "devel/pkgconf") + counts(5, 5, dependency_lines),
            ""},
        dependency_case{"run_dependencies_alone",
                        {"--run-depends", "--word", "app"},
                        result('+', "libbase-1.0", "devel/libbase") +
                            result('-', "libbar-2.0", "devel/libbar") +
                            result('-', "libfoo-1.0", "devel/libfoo"),
                        ""},
        dependency_case{
            "missing_what_make_missing_lists",
            {"-r", "--depends", "--missing", "--word", "app"},
            result('-', "libbar-2.0", "devel/libbar") + result('-', "libfoo-1.0", "devel/libfoo") +
                result('-', "pkgconf-2.0", "devel/pkgconf") + counts(3, 3, dependency_lines),
            ""},
        dependency_case{"installed_and_outdated_filter_the_dependencies",
                        {"--depends", "--outdated", "--word", "app"},
                        result('+', "gmake-4.4", "devel/gmake"),
                        ""},
        dependency_case{"extract_dependencies_are_build_dependencies",
                        {"--depends", "unpacked"},
                        result('+', "gmake-4.4", "devel/gmake"),
                        ""},
        dependency_case{"nothing_to_run_for_a_build_only_list",
                        {"-r", "--run-depends", "unpacked"},
                        counts(0, 0, dependency_lines),
                        ""},
        // Found ports are results only where another found port needs them.
        dependency_case{"found_ports_that_need_each_other",
                        {"--depends", "lib"},
                        result('+', "gmake-4.4", "devel/gmake") +
                            result('+', "libbase-1.0", "devel/libbase"),
                        ""},
        // The flavour installed is py312-foo: its sibling at the same
        // origin is not installed, and comes after the python it needs
        // though the index has it first.
        dependency_case{"flavours_by_name_and_needs_before_index_order",
                        {"--depends", "--word", "pyapp"},
                        result('-', "python311-3.11", "lang/python311") +
                            result('-', "py311-foo-1.0", "devel/py-foo"),
                        ""},
        dependency_case{"a_cycle_is_broken_and_said",
                        {"--depends", "cycuser"},
                        result('-', "cyca-1.0", "misc/cyca") + result('-', "cycb-1.0", "misc/cycb"),
                        "vandrel: cyca-1.0: its dependencies go round in a cycle; shown before "
                        "some it needs\n"},
        dependency_case{"a_port_listing_itself_is_said_and_left_out",
                        {"--depends", "selfish"},
                        result('+', "libbase-1.0", "devel/libbase"),
                        "vandrel: selfish-1.0: lists itself as a dependency; left out\n"},
        dependency_case{"a_dependency_listing_itself_is_said",
                        {"--depends", "admirer"},
                        result('-', "narcissus-1.0", "misc/narcissus"),
                        "vandrel: narcissus-1.0: lists itself as a dependency; left out\n"},
        dependency_case{"a_name_the_index_lacks_is_said",
                        {"-r", "--depends", "orphan"},
                        result('+', "libbase-1.0", "devel/libbase") +
                            counts(1, 1, dependency_lines),
                        "vandrel: gone-3.0: a dependency the index doesn't hold; left out\n"},
        dependency_case{"missing_without_depends_filters_a_search",
                        {"--missing", "lib"},
                        result('-', "libbar-2.0", "devel/libbar") +
                            result('-', "libfoo-1.0", "devel/libfoo"),
                        ""},
        dependency_case{"details_of_a_dependency",
                        {"-f", "--run-depends", "--word", "libfoo"},
                        "+ libbase-1.0 (/usr/ports/devel/libbase, Version: 1.0 [ports@FreeBSD.org, "
                        "/usr/local])\n",
                        ""}));

// The same answer whether the index is a file, read again at the
// dependencies' offsets, or a pipe, whose lines are kept.
TEST(dependencies, from_a_pipe_as_from_the_file) {
    const dependency_system system;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "--depends", "app"},
          std::vector<std::string>{"--json", "--depends", "--missing", "a"},
          std::vector<std::string>{"--graph", "pyapp"}}) {
        RUN_OR_SKIP(file, system.setup(), command(args));
        fixture::run_setup piped = system.setup();
        piped.stdin_file = system.index();
        std::vector<std::string> from_stdin = {"--index", "-"};
        from_stdin.insert(from_stdin.end(), args.begin(), args.end());
        RUN_OR_SKIP(pipe, piped, command(from_stdin));
        EXPECT_EQ(pipe.out, file.out) << args[1];
        EXPECT_NE(file.out, "");
        EXPECT_EQ(pipe.status, 0) << pipe.err;
    }
}

// The drawing: installed state by style, the found port doubly framed, and
// only the edges no other path implies (app's own need of libbase and of
// gmake goes through libfoo).
const std::string app_graph =
    "digraph dependencies {\n"
    "  graph [rankdir=LR, fontname=\"Helvetica\"];\n"
    "  node [shape=box, fontname=\"Helvetica\"];\n"
    "  edge [fontname=\"Helvetica\"];\n"
    "  p0 [label=\"gmake-4.4\\ndevel/gmake\", style=\"filled\", fillcolor=\"orange\"];\n"
    "  p1 [label=\"libbar-2.0\\ndevel/libbar\", style=\"dashed\"];\n"
    "  p2 [label=\"libbase-1.0\\ndevel/libbase\", style=\"filled\", fillcolor=\"palegreen\"];\n"
    "  p3 [label=\"libfoo-1.0\\ndevel/libfoo\", style=\"dashed\"];\n"
    "  p4 [label=\"pkgconf-2.0\\ndevel/pkgconf\", style=\"dashed\"];\n"
    "  p5 [label=\"app-1.0\\nmisc/app\", style=\"dashed\", peripheries=2];\n"
    "  p1 -> p2;\n"
    "  p3 -> p2;\n"
    "  p3 -> p0 [style=\"dashed\"];\n"
    "  p5 -> p1;\n"
    "  p5 -> p3;\n"
    "  p5 -> p4 [style=\"dashed\"];\n"
    "  subgraph cluster_legend {\n"
    "    label=\"Legend\";\n"
    "    legend_found [label=\"found by the search\", style=\"filled\", fillcolor=\"white\", "
    "peripheries=2];\n"
    "    legend_installed [label=\"installed\", style=\"filled\", fillcolor=\"palegreen\"];\n"
    "    legend_outdated [label=\"installed, older than the index\", style=\"filled\", "
    "fillcolor=\"orange\"];\n"
    "    legend_missing [label=\"not installed\", style=\"dashed\"];\n"
    "    legend_found -> legend_installed [label=\"needs to run\"];\n"
    "    legend_found -> legend_outdated [label=\"needs to build\", style=\"dashed\"];\n"
    "  }\n"
    "}\n";

// A program on the PATH, by its full name; empty where there is none.
std::filesystem::path on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        std::filesystem::path candidate =
            std::filesystem::path(folders.substr(at, end - at)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return {};
}

TEST(dependencies, draws_a_graph_graphviz_reads) {
    const dependency_system system;
    RUN_OR_SKIP(got, system.setup(), command({"--graph", "--word", "app"}));
    EXPECT_EQ(got.out, app_graph);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);

    const std::filesystem::path dot = on_path("dot");
    if (dot.empty()) {
        GTEST_SKIP() << "graphviz's dot is not installed (scripts/install-deps test): the "
                        "graph is not parsed";
    }
    const fixture::temp_dir dir;
    fixture::write_file(dir / "app.gv", got.out);
    fixture::run_setup setup = system.setup();
    setup.program = dot;
    // dot's canonical form: it parsed the graph, and holds the nodes and
    // edges drawn.
    RUN_OR_SKIP(parsed, setup, {"dot", "-Tcanon", (dir / "app.gv").string()});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");
    for (const char* edge :
         {"p1 -> p2", "p3 -> p2", "p3 -> p0", "p5 -> p1", "p5 -> p3", "p5 -> p4"}) {
        EXPECT_NE(parsed.out.find(edge), std::string::npos) << edge;
    }
    EXPECT_EQ(parsed.out.find("p5 -> p2"), std::string::npos);
    RUN_OR_SKIP(drawn, setup, {"dot", "-Tsvg", (dir / "app.gv").string()});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_NE(drawn.out.find("<svg"), std::string::npos);
}

// What --graph can't be combined with, and what it needs.
TEST(dependencies, refuses_options_that_dont_go_together) {
    const dependency_system system;
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--graph", "-n", "app"}, "--graph and -n"},
             {{"-f", "--graph", "app"}, "--graph and -f"},
             {{"--graph", "--json", "app"}, "--graph and --json"},
             {{"--status", "--graph", "app"}, "--graph and --status"},
             {{"-r", "--graph", "app"}, "--graph and -r"},
             {{"--graph", "--missing", "app"}, "--graph and --missing"},
             {{"--status", "--depends", "app"}, "--status and --depends"},
             {{"--missing", "--installed", "app"}, "--missing and --installed"},
             {{"--outdated", "--missing", "app"}, "--missing and --outdated"},
         }) {
        RUN_OR_SKIP(got, system.setup(), command(args));
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "vandrel: " + message + " can't be used together\n");
        EXPECT_EQ(got.status, 1);
    }
}

// A list of 10,000 names is answered in full, once each, whether the index
// holds them or not; the graph of it is refused.
TEST(dependencies, a_list_of_ten_thousand) {
    std::string index;
    std::string listed;
    std::string unknown;
    for (int number = 0; number < 10000; ++number) {
        const std::string name = "dep" + std::to_string(number);
        index += port_line(name + "-1.0", "misc/" + name, "", "");
        for (int twice = 0; twice < 2; ++twice) { // each named twice: once in the answer
            listed.append(name).append("-1.0 ");
        }
        unknown.append(name).append("-9.9 ");
    }
    index += port_line("huge-1.0", "misc/huge", listed, listed) +
             port_line("vague-1.0", "misc/vague", "", unknown);
    const dependency_system system(index, "");
    const fixture::run_setup setup = system.setup();
    RUN_OR_SKIP(every, setup, command({"-r", "--depends", "--word", "huge"}));
    EXPECT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(every.err, "");
    EXPECT_TRUE(every.out.starts_with(result('-', "dep0-1.0", "misc/dep0")));
    EXPECT_TRUE(every.out.ends_with(result('-', "dep9999-1.0", "misc/dep9999") +
                                    counts(10000, 10000, 10002)));
    RUN_OR_SKIP(none, setup, command({"-r", "--depends", "--word", "vague"}));
    EXPECT_EQ(none.out, counts(0, 0, 10002));
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 10000);
    EXPECT_TRUE(none.err.ends_with(
        "vandrel: dep9999-9.9: a dependency the index doesn't hold; left out\n"));
    RUN_OR_SKIP(drawn, setup, command({"--graph", "--word", "huge"}));
    EXPECT_EQ(drawn.out, "");
    EXPECT_EQ(drawn.status, 1);
}

// A graph too large to read at a glance is refused before it is drawn, at
// the size the build sets and the README names.
TEST(dependencies, refuses_a_graph_past_its_size) {
    const std::string most = std::to_string(vandrel_most_graph_ports);
    EXPECT_NE(fixture::read_source_file("README.md").find("more than " + most + " ports"),
              std::string::npos);
    std::string index;
    for (std::size_t number = 0; number <= vandrel_most_graph_ports; ++number) {
        index += port_line("big" + std::to_string(number) + "-1.0",
                           "misc/big" + std::to_string(number), "", "");
    }
    const dependency_system system(index, "");
    const fixture::run_setup setup = system.setup();
    RUN_OR_SKIP(refused, setup, command({"--graph", "big"}));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "vandrel: the graph would have more than " + most +
                               " ports: search for fewer (a longer term, --word, --exclude)\n");
    EXPECT_EQ(refused.status, 1);
    RUN_OR_SKIP(drawn, setup, command({"--graph", "--exclude", "big" + most, "big"}));
    EXPECT_EQ(drawn.status, 0) << drawn.err;
}

} // namespace
