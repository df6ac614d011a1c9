// FreeBSD's order of package versions, exactly as pkg compares them
// (pkg version, pkg upgrade).
//
// A version is VERSION[_REVISION][,EPOCH]; anything up to a last "-" is a
// package name and is dropped. The revision is read after the last "_", the
// epoch after the last "," that follows it (with no "_", the last ","), each
// as strtoul(3) reads it: white space and a sign allowed, a value too large
// for an unsigned long read as the largest. The epoch decides first, then
// the version, then the revision.
//
// Two versions that differ only in case are equal. Otherwise the version is
// a run of blocks separated by "+", compared in order: the components after
// a "+" meet only those after the other version's "+", and a version that
// has reached its "+" (or its end) counts as 0 until the other reaches its
// own. So 1.0 < 1.0+1 < 1.0.1 and 1+1+1 < 1+2.
//
// A component is a number, a letter and a patch level, compared in that
// order, and is followed by any bytes other than letters, digits, "+" and
// "*", which separate it from the next:
//   - the number: its digits, read up to the largest long long; "*" is -2
//     and everything after it up to the next "+" is passed over
//     (2.* = 2.*.5 < 2pl1); a component that starts with neither is -1
//     (a < 0, 10.a < 10, and ".5" starts with such a component);
//   - the letter: none is 0, a to z 1 to 26, without regard to case, a word
//     counted by its first letter (1.d2 = 1.dev2); the words pl, alpha,
//     beta, pre and rc count as 0, a, b, p and r, and after a number they
//     start a component of their own (10alpha = 10.a < 10, 1.0pl2 < 1.0+2);
//   - the patch level: the digits after the letter, -1 where a letter has
//     none (1.0a < 1.0a0, 2.0rc < 2.0rc0), 0 without a letter.
#pragma once

#include <compare>
#include <string_view>

// How version a compares with version b. Different spellings of one version
// (1.2 and 1.2.0) are equivalent.
std::weak_ordering compare_versions(std::string_view a, std::string_view b);
