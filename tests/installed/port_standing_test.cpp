#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "installed/installed_packages.h"
#include "installed/port_standing.h"
#include "ports/port_entry.h"
#include "status/index_census.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using text = std::optional<std::string_view>;

std::string index_line(std::string_view name_version, std::string_view origin) {
    const std::string path = "/usr/ports/" + std::string(origin);
    return std::string(name_version) + "|" + path + "|/usr/local|c|" + path +
           "/pkg-descr|ports@FreeBSD.org|misc|||https://example.org/|||\n";
}

// The index the cases below meet: two ports called ruby at two origins, two
// flavors at one origin, a port renamed since its package was built, and a
// port nothing was installed from.
const std::string index_text =
    index_line("ruby-2.2.10,1", "lang/ruby22") + index_line("ruby-2.3.8,1", "lang/ruby23") +
    index_line("py311-foo-1.0", "devel/py-foo") + index_line("py312-foo-1.0", "devel/py-foo") +
    index_line("newname-1.1", "misc/thing") + index_line("zsh-5.9", "shells/zsh") +
    index_line("bash-5.2", "shells/bash");

installed_packages installed_table(bool with_origins) {
    installed_packages table(with_origins);
    table.add("ruby", "lang/ruby23", "2.3.8,1");
    table.add("py311-foo", "devel/py-foo@py311", "1.0");
    table.add("oldname", "misc/thing/", "1.0");
    table.add("zsh", "shells/zsh", "5.9");
    table.add("py39-foo", "devel/py-foo", "0.9");
    table.add("gone", "misc/gone", "1.0");
    return table;
}

// The index in a file, open for reading.
class index_file {
public:
    explicit index_file(const std::string& content) {
        fixture::write_file(path_, content);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~index_file() { ::close(fd_); }
    index_file(const index_file&) = delete;
    index_file& operator=(const index_file&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    fixture::temp_dir dir_;
    std::filesystem::path path_ = dir_ / "INDEX-15";
    int fd_ = -1;
};

index_census census_of(const installed_packages& installed) {
    const index_file index(index_text);
    int error = 0;
    std::optional<index_census> census = index_census::take(index.fd(), installed, error);
    if (!census) {
        throw std::runtime_error("census failed: " + std::to_string(error));
    }
    return std::move(*census);
}

// An entry's package as the lines of a sorted index go by: known at once
// where its name is installed from its origin, or where nothing is
// installed from the origin nor under the name; otherwise known once the
// index has passed the origin the answer depends on, or has ended.
TEST(installed_for_entries, knows_each_answer_once_the_index_has_passed_what_it_needs) {
    const installed_packages installed = installed_table(true);
    installed_for_entries marks(&installed);
    ASSERT_TRUE(marks.follows_lines());
    const auto answer = [&marks](std::string_view origin, std::string_view name) {
        const auto package = marks.decide(origin, name);
        if (!package) {
            return "(waits)"s;
        }
        return *package != nullptr ? std::string((*package)->name) : "(none)"s;
    };
    marks.note_line("/usr/ports/devel/py-foo", true);
    EXPECT_EQ(answer("devel/py-foo", "py311-foo"), "py311-foo");
    EXPECT_EQ(answer("devel/py-foo", "py312-foo"), "(waits)") << "another flavour may follow";
    marks.note_line("/usr/ports/devel/py-foo/", true);
    marks.note_line("/usr/ports/lang/ruby22", true);
    EXPECT_EQ(answer("devel/py-foo", "py312-foo"), "(none)") << "two ports at the origin";
    EXPECT_EQ(answer("lang/ruby22", "ruby"), "(waits)") << "lang/ruby23 may follow";
    EXPECT_EQ(answer("shells/bash", "bash"), "(none)") << "nothing of either";
    EXPECT_EQ(answer("x11/zsh", "zsh"), "(waits)") << "shells/zsh, zsh's own, may follow";
    marks.note_line("/usr/ports/lang/ruby23//", true);
    EXPECT_EQ(answer("lang/ruby22", "ruby"), "(none)") << "the index holds ruby's own origin";
    EXPECT_EQ(answer("lang/ruby23", "ruby"), "ruby");
    marks.note_line("misc/thing", true);
    EXPECT_EQ(answer("misc/thing", "newname"), "(waits)");
    EXPECT_EQ(answer("aaa/gone", "gone"), "gone") << "misc/gone would have come by now";
    marks.note_line("Misc/thinG2", true);
    EXPECT_EQ(answer("misc/thing", "newname"), "(waits)")
        << "passed in byte order, not ignoring case";
    marks.note_line("misc/zzz", true);
    EXPECT_EQ(answer("misc/thing", "newname"), "oldname") << "renamed: the only port there";
    EXPECT_EQ(answer("x11/zsh", "zsh"), "(waits)");
    marks.note_line("shells/zsh", true);
    EXPECT_EQ(answer("x11/zsh", "zsh"), "(none)") << "the index holds zsh's own origin";
    EXPECT_EQ(answer("devel/py-foo", std::string_view()), "(none)");

    installed_for_entries ending(&installed);
    ending.note_line("misc/thing", true);
    EXPECT_FALSE(ending.decide("misc/thing", "newname"));
    EXPECT_EQ(ending.decide("misc/thing", "newname", true).value_or(nullptr)->name, "oldname")
        << "settled with what is known";
    ending.note_end();
    EXPECT_EQ(ending.decide("misc/thing", "newname").value_or(nullptr)->name, "oldname");

    const installed_packages by_name = installed_table(false);
    installed_for_entries names(&by_name);
    EXPECT_FALSE(names.follows_lines());
    EXPECT_EQ(names.decide("lang/ruby22", "ruby").value_or(nullptr)->name, "ruby");
    installed_for_entries nothing(nullptr);
    EXPECT_EQ(nothing.decide("shells/zsh", "zsh"), nullptr);
}

// The ports tree's make index sorts "/" below every other byte, so net/bar
// comes before net-im/foo: a line at net/bar hasn't passed net-im/foo. A
// flavor with no package of its name at its origin, where its origin has
// several ports or several packages, goes by its name, to a package whose
// own origin the index lacks (moved); a line without a name is no port.
TEST(installed_for_entries, waits_for_every_order_and_falls_back_to_the_name) {
    installed_packages installed;
    installed.add("foo", "net-im/foo", "1.0");
    installed.add("py311-foo", "olddir/py-foo", "0.9");
    installed.add("py312-foo", "devel/py-foo", "1.0");
    installed.add("one", "misc/two", "1.0");
    installed.add("other", "misc/two", "1.0");
    installed.add("thing", "misc/named", "1.0");
    installed_for_entries marks(&installed);
    const auto answer = [&marks](std::string_view origin, std::string_view name) {
        const auto package = marks.decide(origin, name);
        if (!package) {
            return "(waits)"s;
        }
        return *package != nullptr ? std::string((*package)->origin.value_or("")) : "(none)"s;
    };
    marks.note_line("/usr/ports/devel/py-foo", true);
    marks.note_line("/usr/ports/devel/py-foo", true);
    marks.note_line("/usr/ports/mail/foo", true);
    EXPECT_EQ(answer("devel/py-foo", "py311-foo"), "(waits)") << "olddir/py-foo may follow";
    EXPECT_EQ(answer("mail/foo", "foo"), "(waits)") << "net-im/foo may follow";
    marks.note_line("/usr/ports/misc/named", false);
    marks.note_line("/usr/ports/misc/two", true);
    marks.note_line("/usr/ports/net/bar", true);
    EXPECT_EQ(answer("mail/foo", "foo"), "(waits)") << "net-im/ comes after net/";
    EXPECT_EQ(answer("misc/named", "renamed"), "(none)") << "a line without a name is no port";
    EXPECT_EQ(answer("misc/two", "three"), "(none)") << "two packages there: neither renamed";
    marks.note_line("/usr/ports/net-im/foo", true);
    marks.note_line("/usr/ports/net-mgmt/x", true);
    EXPECT_EQ(answer("mail/foo", "foo"), "(none)") << "foo's own origin is in the index";
    marks.note_line("/usr/ports/x11/y", true);
    EXPECT_EQ(answer("devel/py-foo", "py311-foo"), "olddir/py-foo") << "moved: by its name";
}

// Lines are told apart from installed origins by a sketch first: an origin
// of a few bytes, a directory with a trailing slash, and one whose "@"
// origins drop, must still be counted.
TEST(installed_for_entries, counts_short_origins_and_flavoured_directories) {
    installed_packages installed;
    installed.add("old", "a/b", "1.0");
    installed.add("before", "devel/foo", "1.0");
    installed_for_entries marks(&installed);
    marks.note_line("/usr/ports/a/b/", true);
    marks.note_line("/usr/ports/devel/foo@py311", true);
    marks.note_end();
    EXPECT_EQ(marks.decide("a/b", "new").value_or(nullptr), installed.all().data());
    EXPECT_EQ(marks.decide("devel/foo@py311", "after").value_or(nullptr), &installed.all()[1]);
}

// The other way round: the index port an installed package belongs to.
TEST(index_port_for, finds_the_port_a_package_belongs_to) {
    struct port_case {
        const char* package;
        bool by_origin;
        const char* port; // name and origin, or nullptr for none
    };
    const std::vector<port_case> cases = {
        {"ruby", true, "ruby lang/ruby23"},
        {"py311-foo", true, "py311-foo devel/py-foo"},
        {"oldname", true, "newname misc/thing"},
        {"zsh", true, "zsh shells/zsh"},
        {"py39-foo", true, nullptr},
        {"gone", true, nullptr},
        {"ruby", false, "ruby lang/ruby22"},
        {"oldname", false, nullptr},
        {"zsh", false, "zsh shells/zsh"},
    };
    for (const port_case& c : cases) {
        const installed_packages installed = installed_table(c.by_origin);
        const index_census census = census_of(installed);
        const installed_package* package = installed.find_name(c.package);
        ASSERT_NE(package, nullptr) << c.package;
        const index_port* port = index_port_for(*package, installed, census);
        EXPECT_EQ(port != nullptr ? port->name + " " + port->origin : "(none)"s,
                  c.port != nullptr ? c.port : "(none)")
            << c.package << (c.by_origin ? ", by origin" : ", by name");
    }
}

// --status looks from the packages' side, every other answer from the
// entries': for each installed package the port --status compares it with
// is the first entry that decides to it, or none where no entry does. Tried
// on tables that give every rule work: two branches of one name, a renamed
// package, flavors, a moved package beside a sibling flavor, two packages
// at one origin, no origin, a trailing slash and @flavor.
TEST(index_port_for, agrees_with_the_entries_answers) {
    const std::string index = index_text + index_line("foo-2.0", "mail/foo") +
                              index_line("bar-1.0", "net/bar") +
                              index_line("foo-1.0", "net-im/foo") + index_line("three-1", "x/two");
    const std::vector<std::vector<std::array<const char*, 2>>> tables = {
        {{"ruby", "lang/ruby23"}, {"oldname", "misc/thing/"}, {"py311-foo", "devel/py-foo@py311"}},
        {{"py311-foo", "olddir/py-foo"}, {"py312-foo", "devel/py-foo"}, {"zsh", nullptr}},
        {{"one", "x/two"}, {"other", "x/two"}, {"foo", "net-im/foo"}, {"bash", "gone/bash"}},
        {{"newname", "misc/elsewhere"}, {"x", "misc/thing"}, {"ruby", "lang/ruby99"}},
    };
    for (const auto& rows : tables) {
        installed_packages installed;
        for (const auto& [name, origin] : rows) {
            installed.add(
                name, origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt,
                "1.0");
        }
        const index_file file(index);
        int error = 0;
        const std::optional<index_census> census = index_census::take(file.fd(), installed, error);
        ASSERT_TRUE(census) << error;
        installed_for_entries marks(&installed);
        std::vector<std::pair<std::string, std::string>> entries; // name, origin
        std::size_t from = 0;
        while (from < index.size()) {
            const std::size_t end = index.find('\n', from);
            const std::string_view line(index.data() + from, end - from);
            port_entry entry;
            parse_index_line(entry, line);
            entries.emplace_back(*entry.name, port_origin(*entry.path));
            from = end + 1;
        }
        for (const auto& [name, origin] : entries) {
            marks.note_line("/usr/ports/" + origin, true);
        }
        marks.note_end();
        for (const installed_package& package : installed.all()) {
            std::string first = "(none)";
            for (const auto& [name, origin] : entries) {
                if (marks.decide(origin, name).value_or(nullptr) == &package) {
                    first = name;
                    first += " ";
                    first += origin;
                    break;
                }
            }
            const index_port* port = index_port_for(package, installed, *census);
            EXPECT_EQ(port != nullptr ? port->name + " " + port->origin : "(none)"s, first)
                << package.name << " from " << package.origin.value_or("(no origin)");
        }
    }
}

TEST(standing_of, compares_as_pkg_version_does) {
    struct standing_case {
        std::optional<std::string_view> installed;
        std::optional<std::string_view> available;
        std::optional<standing> expected;
    };
    const std::vector<standing_case> cases = {
        {"1.0"sv, "1.1"sv, standing::older},      {"1.1"sv, "1.1"sv, standing::same},
        {"1.1"sv, "1.1.0"sv, standing::same},     {"1.10"sv, "1.9"sv, standing::newer},
        {"5.9_4"sv, "5.9_10"sv, standing::older}, {"1.0,1"sv, "2.0"sv, standing::newer},
        {"1.0a"sv, "1.0a0"sv, standing::older},   {"1.0"sv, std::nullopt, std::nullopt},
        {std::nullopt, "1.0"sv, std::nullopt},
    };
    for (const standing_case& c : cases) {
        EXPECT_EQ(standing_of(c.installed, c.available), c.expected)
            << c.installed.value_or("(none)") << " against " << c.available.value_or("(none)");
    }
    EXPECT_EQ(static_cast<char>(standing::older), '<');
    EXPECT_EQ(static_cast<char>(standing::same), '=');
    EXPECT_EQ(static_cast<char>(standing::newer), '>');
}

// The census keeps the ports at installed origins and under installed
// names, in the index's order, from a file or a pipe alike.
TEST(index_census, takes_the_ports_of_installed_origins) {
    const installed_packages installed = installed_table(true);
    const index_file index(index_text);
    int error = -1;
    const std::optional<index_census> census = index_census::take(index.fd(), installed, error);
    ASSERT_TRUE(census) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(census->entries(), 7U);
    const auto names = [](const std::vector<const index_port*>& ports) {
        std::string out;
        for (const index_port* port : ports) {
            out += (out.empty() ? "" : " ") + port->name + "-" + port->version.value_or("?") + "@" +
                   port->origin;
        }
        return out;
    };
    EXPECT_EQ(names(census->at_origin("devel/py-foo")),
              "py311-foo-1.0@devel/py-foo py312-foo-1.0@devel/py-foo");
    EXPECT_EQ(names(census->at_origin("lang/ruby23")), "ruby-2.3.8,1@lang/ruby23");
    EXPECT_EQ(names(census->at_origin("lang/ruby22")), "") << "nothing installed from it";
    EXPECT_EQ(names(census->at_origin("shells/bash")), "");
    EXPECT_EQ(names(census->named("ruby")), "ruby-2.2.10,1@lang/ruby22 ruby-2.3.8,1@lang/ruby23")
        << "by the names installed too, at any origin";
    EXPECT_EQ(names(census->named("newname")), "") << "no package of that name";

    const installed_packages by_name = installed_table(false);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], index_text.data(), index_text.size()),
              static_cast<ssize_t>(index_text.size()));
    close(pipe_ends[1]);
    const std::optional<index_census> from_pipe = index_census::take(pipe_ends[0], by_name, error);
    close(pipe_ends[0]);
    ASSERT_TRUE(from_pipe) << error;
    EXPECT_EQ(from_pipe->entries(), 7U);
    EXPECT_EQ(names(from_pipe->named("ruby")),
              "ruby-2.2.10,1@lang/ruby22 ruby-2.3.8,1@lang/ruby23");
    EXPECT_EQ(names(from_pipe->named("bash")), "");
    EXPECT_EQ(names(from_pipe->at_origin("misc/thing")), "") << "newname isn't installed";

    const fixture::temp_dir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_FALSE(index_census::take(folder, installed, error));
    EXPECT_EQ(error, EISDIR);
    ::close(folder);
}

} // namespace
