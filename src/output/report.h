// Everything a search prints on standard output, in the one form the
// options choose (short lines, long blocks, JSON objects, --status's lines,
// DOT), chosen here once; and the counts of what it printed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dependencies/dependency_mode.h"
#include "matching/search_options.h"
#include "moved/moved_file.h"
#include "output/result_output.h"
#include "platform/checked_output.h"
#include "status/status_view.h"

struct scan_counters {
    std::uint64_t results = 0; // entries that matched
    std::uint64_t matches = 0; // field tests that found the term, over all entries
    std::uint64_t entries = 0; // lines read, empty ones included
};

class report final : public dependency_consumer, public status_consumer, public moved_consumer {
public:
    report(const search_options& options, checked_output& out);

    // A result, printed and counted when --installed, --outdated and
    // --missing leave it in; false once a write failed.
    bool take(const port_entry& entry, const port_standing_of_entry& standing, int found) override;
    [[nodiscard]] std::size_t fields() const override { return fields_; }

    // --graph's DOT text.
    bool graph(const dependency_findings& findings, std::span<const dependency_edge> edges,
               const installed_for_entries& marks) override;

    // --status: the packages' lines (or objects), each counted as a result
    // with one match.
    bool statuses(const std::vector<package_status>& statuses) override;

    // --moved: a chain of MOVED's entries.
    bool moved_chain(std::span<const moved_port* const> steps) override;

    // The index's lines read, for the counts.
    void count_entries(std::uint64_t entries) { counters_.entries = entries; }

    // -r's last line: the counts, as text or as a JSON object.
    void counts();

    [[nodiscard]] const scan_counters& counters() const { return counters_; }

private:
    const search_options& options_;
    checked_output& out_;
    scan_counters counters_;
    result_printer printer_;
    std::size_t fields_;
};
