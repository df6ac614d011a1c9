// Which installed package an index entry stands for, decided as the index
// is read once, and how the two versions stand, as pkg version -v marks it.
//
// An entry stands for a package installed from its origin (category/port,
// compared as origin_key compares): where the index holds several ports at
// one origin (flavours: py311-foo and py312-foo both from devel/py-foo) the
// name decides among them; where it holds one, that port is the package's
// whatever its name now (a package renamed since it was built). A package
// whose origin the index doesn't hold (a port that moved, until
// pkg set -o records the move) stands for the entries of its name. A table
// without origins matches by name alone.
//
// The first rule needs the number of index lines at the entry's origin, the
// second whether the index holds the package's origin anywhere: both are
// known once the index has been read past that origin. The index is sorted
// by port directory, so an origin is passed once a line's origin sorts
// after it, byte by byte and ignoring case alike; until then the answer
// waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installed/installed_packages.h"
#include "matching/search_options.h"

// How an installed version stands against the index's, as pkg version -v
// marks it.
enum class standing : char {
    older = '<',   // the index has a newer version
    same = '=',    // up to date
    newer = '>',   // newer than the index
    unknown = '?', // the index has no port for it
};

// What a search found of the package an index entry stands for.
struct port_standing_of_entry {
    std::optional<std::string> installed_version; // absent when not installed
    std::optional<standing> status;               // absent when not installed
};

// The standing of an installed version against the index's; absent when
// either is absent.
std::optional<standing> standing_of(std::optional<std::string_view> installed,
                                    std::optional<std::string_view> available);

// The standing of an entry whose package is this one (nullptr: none).
port_standing_of_entry standing_for(const installed_package* package,
                                    std::optional<std::string_view> available);

// --installed, --outdated and --missing: whether a result whose package's
// standing is found is shown (and counted).
bool shown_by_filters(const port_standing_of_entry& found, const search_options& options);

// The index's lines as they are read, and what they tell of the installed
// packages.
class installed_for_entries {
public:
    // table may be nullptr: nothing is installed.
    explicit installed_for_entries(const installed_packages* table);

    // Whether note_line must hear of every line: only a table with origins
    // needs the index's origins.
    [[nodiscard]] bool follows_lines() const { return !counts_.empty(); }

    // The directory (the second field) of the line just read, empty for a
    // line without one, and whether the line names a port (its first field
    // isn't empty): every line, in order, before its entry is decided. Only
    // a line with both counts as a port at its origin. The text stays where
    // it is until the next line is noted or the index ends: decide looks at
    // it.
    void note_line(std::string_view path, bool names_a_port);

    // The text of the line last noted is about to go (the reader that held
    // it stops, on an error or at a stop): a copy of what decide looks at is
    // kept in its place.
    void keep_last_line() {
        kept_path_.assign(current_path_);
        current_path_ = kept_path_;
    }

    // The index has ended: every answer is known, and the last line's text
    // is looked at no more.
    void note_end() {
        ended_ = true;
        current_path_ = {};
    }

    // Whether the index has ended.
    [[nodiscard]] bool ended() const { return ended_; }

    // Forgets every line noted, for the index to be noted again from its
    // start.
    void start_over();

    // The package the entry at origin with this name stands for (nullptr
    // for none), or absent while that can't be known yet. With settle, what
    // is still unknown is taken as known as far as it goes (an origin not
    // yet met is taken as one the index doesn't hold).
    [[nodiscard]] std::optional<const installed_package*>
    decide(std::string_view origin, std::optional<std::string_view> name,
           bool settle = false) const;

private:
    [[nodiscard]] bool passed(std::string_view origin) const;
    [[nodiscard]] std::size_t lines_at(std::string_view origin) const;

    const installed_packages* table_;
    // Index lines seen at each origin something is installed from, by the
    // table's origin number.
    std::vector<std::uint32_t> counts_;
    std::string_view current_path_; // the directory of the line last read
    std::string kept_path_;         // its copy, once its line's text is gone
    bool ended_ = false;
};
