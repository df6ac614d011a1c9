// The one pass of --depends and --graph, given a descriptor as main gives it.
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dependencies/dependency_search.h"
#include "fixtures.h"

namespace {

const std::string index_text = "skipped-1.0|/usr/ports/misc/skipped||||||||||||\n"
                               "lib-1.0|/usr/ports/devel/lib||||||||||||\n"
                               "app-1.0|/usr/ports/misc/app|||||||lib-1.0||||\n";

// A regular file whose descriptor has been read past its first line (a
// shell's read from standard input leaves it so): the lines read again are
// found where they are, not at offsets counted from 0.
TEST(dependency_search, a_file_handed_over_part_read) {
    const fixture::file_handle file = fixture::stream_with(index_text);
    const int fd = fileno(file.get());
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(index_text.find('\n') + 1), SEEK_SET),
              static_cast<off_t>(index_text.find('\n') + 1));
    const search_options options = fixture::options_with("");
    installed_for_entries marks(nullptr);
    dependency_findings findings;
    int error = 0;
    ASSERT_EQ(find_dependencies(fd, options, fixture::criteria_for("app", options), {}, marks,
                                findings, error),
              dependency_status::complete);
    ASSERT_EQ(findings.ports.size(), 1U);
    EXPECT_EQ(findings.ports[0].line, "lib-1.0|/usr/ports/devel/lib||||||||||||");
    EXPECT_EQ(findings.ports[0].place, 0U);
    EXPECT_TRUE(findings.unresolved.empty());
    EXPECT_EQ(findings.entries, 2U);
}

} // namespace
