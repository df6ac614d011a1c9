// A search run as the program runs one: its results printed through the
// report the options choose, to a stream, and counted.
#pragma once

#include <cstdio>

#include "index/index_scan.h"
#include "output/report.h"

namespace fixture {

// Searches the index at fd, prints to out and counts; error is the failed
// read's errno, or the failed write's.
scan_status search_to(int fd, const search_options& options, const search_criteria& criteria,
                      scan_counters& counters, const installed_packages* installed, std::FILE* out,
                      int& error);

} // namespace fixture
