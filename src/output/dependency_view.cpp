/*
 * Writes the dependency search's result as a graphviz DOT digraph to a checked_output. It starts
 * with a fixed header of graph, node and edge defaults, then writes one node per port in
 * findings.ports, named p and its index, and one edge per dependency_edge, and ends with a legend
 * cluster. Each node's label and fill come from settle_port, which fills a reused port_entry from
 * the port's line and rates it against the installed marks. The style strings are shared by the
 * nodes and the legend, so the two always look alike.
 */
#include "output/dependency_view.h"

#include <string>
#include <string_view>

#include "dependencies/dependency_mode.h"
#include "platform/ascii.h"

namespace {

// Text in a DOT string: quotes and backslashes escaped, control bytes as
// spaces (graphviz reads a backslash before some letters as a directive of
// its own, so a backslash is always escaped).
void put_dot_text(checked_output& out, std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.write('\\');
            out.write(c);
        } else if (is_ascii_unprintable(c)) {
            out.write(' ');
        } else {
            out.write(c);
        }
    }
}

// Each style is written after the label and its comma; the same text is printed again in the
// legend below.
constexpr std::string_view installed_style = R"(style="filled", fillcolor="palegreen")";
constexpr std::string_view outdated_style = R"(style="filled", fillcolor="orange")";
constexpr std::string_view missing_style = R"(style="dashed")";
// Starts with a comma because it is appended after one of the three fill styles above.
constexpr std::string_view found_style = R"(, peripheries=2)";
// Starts with a space because it follows "pA -> pB" directly.
constexpr std::string_view build_edge_style = R"( [style="dashed"])";

} // namespace

void print_dependency_graph(const dependency_findings& findings,
                            std::span<const dependency_edge> edges,
                            const installed_for_entries& marks, checked_output& out) {
    out.write("digraph dependencies {\n"
              "  graph [rankdir=LR, fontname=\"Helvetica\"];\n"
              "  node [shape=box, fontname=\"Helvetica\"];\n"
              "  edge [fontname=\"Helvetica\"];\n");
    // One port_entry serves every port; settle_port fills it from each port's line and returns its
    // standing against marks.
    port_entry entry;
    for (std::size_t number = 0; number < findings.ports.size(); ++number) {
        const dependency_port& port = findings.ports[number];
        const port_standing_of_entry standing = settle_port(entry, port.line, marks);
        // A node is named by its index in findings.ports, so the third port is p2; the edges below
        // name ports by the same numbers.
        out.print("  p%zu [label=\"", number);
        put_dot_text(out, entry.full_name.value_or(""));
        // The escaped "\\n" puts a backslash and n into the DOT text, which graphviz draws as a
        // line break between name-version and origin.
        out.write("\\n");
        put_dot_text(out, origin_of(entry));
        out.write("\", ");
        // No status means not installed, which is dashed; older is filled orange; any other status
        // is filled green.
        out.write(!standing.status                     ? missing_style
                  : standing.status == standing::older ? outdated_style
                                                       : installed_style);
        if (port.found) {
            out.write(found_style);
        }
        out.write("];\n");
    }
    for (const dependency_edge& edge : edges) {
        // The casts make the values match %u whatever the type of from and to.
        out.print("  p%u -> p%u", static_cast<unsigned>(edge.from), static_cast<unsigned>(edge.to));
        // A run dependency gets an empty view and keeps the default solid line.
        out.write(edge.kind == dependency_kind::build ? build_edge_style : std::string_view());
        out.write(";\n");
    }
    // Graphviz draws a subgraph whose name starts with cluster as a box, which keeps the legend
    // apart from the ports.
    out.write("  subgraph cluster_legend {\n"
              "    label=\"Legend\";\n"
              "    legend_found [label=\"found by the search\", style=\"filled\", "
              "fillcolor=\"white\", peripheries=2];\n");
    // Printed with %.*s and the view's size, because a string_view gives no terminator to rely on.
    out.print("    legend_installed [label=\"installed\", %.*s];\n",
              static_cast<int>(installed_style.size()), installed_style.data());
    out.print("    legend_outdated [label=\"installed, older than the index\", %.*s];\n",
              static_cast<int>(outdated_style.size()), outdated_style.data());
    out.print("    legend_missing [label=\"not installed\", %.*s];\n",
              static_cast<int>(missing_style.size()), missing_style.data());
    out.write("    legend_found -> legend_installed [label=\"needs to run\"];\n"
              "    legend_found -> legend_outdated [label=\"needs to build\", style=\"dashed\"];\n"
              "  }\n"
              "}\n");
}
