// Writes a real-sized, realistic ports index and a package database for the
// benchmarks. Deterministic for a given seed.
//
//   generate_index [--lines N] [--seed S] [--installed K] [--desc-bytes B] --index FILE
//                  [--db FILE --schema SQL] [--descr-tree DIR]
//
// The index has the real 13 fields; names carry the real prefixes (py311-,
// p5-, rubygem-, php83-, kf6-, ...), versions carry _N revisions and ,N
// epochs, flavours of one port share its path, and the shells/ ports zsh,
// zsh-autosuggestions, zsh-completions, zsh-syntax-highlighting and
// oh-my-zsh are there, so that a search for "zsh" finds five.
//
// The dependency lists are what `make index` writes: flattened and closed.
// The ports form an acyclic graph: each draws its direct dependencies from
// ports placed before it in a random order, as many as a heavy-tailed target
// allows, among them the base ports many depend on (gettext-runtime,
// libiconv, gmake, pkgconf, python311, perl5, glib, ...; real names and
// origins, in the index as every other port). The build list (field 8) is
// every direct build dependency with everything each needs to run; the run
// list (field 9) every direct run dependency, likewise; the extract, patch and
// fetch lists (fields 11 to 13) name gtar, unzip, gpatch and curl, ports of
// the index too, with what they need to run. So every name in a list is the
// first field of an index line, and a list holds the run list of each port
// it names. As in the real index, most lines have a handful of dependency
// words over fields 8, 9 and 11 to 13 (10 in the median of 36,000 lines),
// one in ten over 150, one in a thousand over 250, and most lines are a few
// hundred bytes (about 1 KB on average: 36,000 lines make 35 MB); about one
// port in 3,000 is a meta-port (NAME-meta, in x11) that runs 500 to 1,000
// others, whose line may exceed 16 KiB. The port www/nginx-full, which
// `--word nginx-full` alone finds, has exactly 190 dependency words (build
// and run lists, none to extract, patch or fetch), for any seed: about 100
// ports, most of them in both lists.
//
// The database holds K of the generated ports as installed packages,
// some at older versions, in the package manager's schema. --descr-tree
// writes a ports tree under DIR with the pkg-descr file of every generated
// port (flavours share their port's), as the index's fifth field names it
// under /usr/ports: DIR/CATEGORY/PORT/pkg-descr, for PORTSDIR=DIR. Their
// sizes are real ones, a few hundred bytes to a few KB, and about 2 in 100
// hold the word "quokka", which nothing else generated does.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace {

struct port {
    std::string name;
    std::string version;
    std::string category;
    std::string directory;
    std::string comment;
    std::string maintainer;
    std::string categories;
    std::string www;
    // Indexes into the port list, each list closed as `make index` closes it.
    std::vector<std::uint32_t> build_depends;
    std::vector<std::uint32_t> run_depends;
    std::vector<std::uint32_t> extract_depends;
    std::vector<std::uint32_t> patch_depends;
    std::vector<std::uint32_t> fetch_depends;
    [[nodiscard]] std::string full_name() const { return name + "-" + version; }
    [[nodiscard]] std::string path() const { return "/usr/ports/" + category + "/" + directory; }
};

constexpr std::string_view categories[] = {
    "accessibility", "archivers",   "astro",      "audio",     "benchmarks", "biology",
    "cad",           "comms",       "converters", "databases", "deskutils",  "devel",
    "dns",           "editors",     "emulators",  "finance",   "ftp",        "games",
    "graphics",      "irc",         "japanese",   "java",      "lang",       "mail",
    "math",          "misc",        "multimedia", "net",       "net-im",     "net-mgmt",
    "net-p2p",       "news",        "print",      "science",   "security",   "shells",
    "sysutils",      "textproc",    "www",        "x11",       "x11-fonts",  "x11-toolkits",
    "x11-wm",        "x11-servers", "ports-mgmt", "polish",    "russian",    "german"};

constexpr std::string_view syllables[] = {
    "lib", "gtk", "net", "ssl", "xml", "tool", "kit", "qt",  "font", "py",   "git",  "web",
    "snd", "vid", "img", "doc", "tex", "db",   "sql", "pg",  "http", "mail", "dns",  "zip",
    "lz",  "x",   "gl",  "cl",  "ev",  "io",   "fs",  "mon", "rpc",  "json", "yaml", "re",
    "ox",  "ar",  "ium", "ic",  "on",  "el",   "ix",  "us",  "or",   "an",   "ra",   "ti",
    "ca",  "mo",  "ne",  "ve",  "sta", "bo",   "lu",  "fi",  "dra",  "go",   "ka",   "pe"};

constexpr std::string_view prefixes[] = {
    "py311-", "py311-", "py311-", "p5-",     "p5-",   "rubygem-",   "rubygem-",
    "php83-", "kf6-",   "kf5-",   "R-cran-", "hs-",   "linux-rl9-", "texlive-",
    "xfce4-", "gnome-", "qt6-",   "lua54-",  "font-", "emacs-"};

constexpr std::string_view words[] = {
    "library",  "for",       "the",       "and",       "tool",           "fast",     "simple",
    "parser",   "server",    "client",    "Python",    "Perl",           "Ruby",     "module",
    "bindings", "to",        "of",        "with",      "support",        "utility",  "X11",
    "GTK",      "Qt",        "framework", "interface", "implementation", "protocol", "data",
    "file",     "files",     "network",   "command",   "line",           "manager",  "viewer",
    "editor",   "extension", "plugin",    "based",     "portable",       "small",    "secure",
    "terminal", "graphics",  "audio",     "video",     "game",           "engine",   "system"};

constexpr std::string_view maintainers[] = {
    "ports@FreeBSD.org",   "python@FreeBSD.org",    "perl@FreeBSD.org",      "ruby@FreeBSD.org",
    "kde@FreeBSD.org",     "gnome@FreeBSD.org",     "desktop@FreeBSD.org",   "x11@FreeBSD.org",
    "sunpoet@FreeBSD.org", "yuri@FreeBSD.org",      "bofh@FreeBSD.org",      "tcberner@FreeBSD.org",
    "jbeich@FreeBSD.org",  "diizzy@FreeBSD.org",    "fluffy@FreeBSD.org",    "tijl@FreeBSD.org",
    "mat@FreeBSD.org",     "bapt@FreeBSD.org",      "amdmi3@FreeBSD.org",    "danfe@FreeBSD.org",
    "someone@example.net", "dev@users.example.com", "j.doe@mail.example.org"};

class generator {
public:
    explicit generator(unsigned seed) : random_(seed) {}

    template <std::size_t N> std::string_view pick(const std::string_view (&list)[N]) {
        return list[below(N)];
    }
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    std::string base_name() {
        std::string name;
        const std::size_t parts = 1 + below(3);
        for (std::size_t i = 0; i < parts; ++i) {
            name += pick(syllables);
        }
        if (chance(0.2)) {
            name += std::to_string(below(30));
        }
        if (chance(0.15)) {
            name += "-" + std::string(pick(syllables)) + std::string(pick(syllables));
        }
        return name;
    }

    std::string version() {
        std::string v;
        if (chance(0.05)) {
            v = "20" + std::to_string(10 + below(16)) + two_digits(1 + below(12)) +
                two_digits(1 + below(28));
        } else {
            v = std::to_string(below(12)) + "." + std::to_string(below(40));
            if (chance(0.6)) {
                v += "." + std::to_string(below(30));
            }
        }
        if (chance(0.35)) {
            v += "_" + std::to_string(1 + below(12));
        }
        if (chance(0.08)) {
            v += "," + std::to_string(1 + below(4));
        }
        return v;
    }

    std::string comment() {
        std::string text(pick(words));
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        const std::size_t count = 3 + below(9);
        for (std::size_t i = 0; i < count; ++i) {
            text += " ";
            text += pick(words);
        }
        return text;
    }

    // How many dependency words a port's line should hold, heavy-tailed as
    // in the real index: one in ten none or one, half up to three, one in
    // five over 80, one in ten over 150, the most 240. Read off a piecewise
    // linear quantile function; what a port gets is near it, above it where
    // its language alone brings more.
    std::size_t dependency_target() {
        static constexpr std::pair<double, double> quantiles[] = {
            {0.0, 0.0},  {0.1, 1.0},  {0.3, 2.0},   {0.5, 3.0},    {0.6, 12.0},
            {0.7, 40.0}, {0.8, 80.0}, {0.9, 150.0}, {0.97, 200.0}, {1.0, 240.0}};
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
        for (std::size_t i = 1; i < std::size(quantiles); ++i) {
            const auto [p1, v1] = quantiles[i];
            if (u <= p1) {
                const auto [p0, v0] = quantiles[i - 1];
                return static_cast<std::size_t>(v0 + (v1 - v0) * (u - p0) / (p1 - p0));
            }
        }
        return 240;
    }

    std::mt19937_64& engine() { return random_; }

private:
    static std::string two_digits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    std::mt19937_64 random_;
};

// A base port of the real tree that many others depend on: its origin, name
// and version, and its direct dependencies, by name, among the base ports
// before it.
struct base_port {
    std::string_view category;
    std::string_view directory;
    std::string_view name;
    std::string_view version;
    std::string_view build; // space-separated names
    std::string_view run;
    std::string_view comment;
    std::string_view www;
};

constexpr base_port base_ports[] = {
    {"converters", "libiconv", "libiconv", "1.17_1", "", "", "Character set conversion library",
     "https://www.gnu.org/software/libiconv/"},
    {"devel", "gettext-runtime", "gettext-runtime", "0.22.5", "", "libiconv",
     "GNU gettext runtime libraries and programs", "https://www.gnu.org/software/gettext/"},
    {"devel", "gmake", "gmake", "4.4.1", "", "gettext-runtime", "GNU version of 'make' utility",
     "https://www.gnu.org/software/make/"},
    {"devel", "gettext-tools", "gettext-tools", "0.22.5", "gmake", "gettext-runtime",
     "GNU gettext development and translation tools", "https://www.gnu.org/software/gettext/"},
    {"devel", "pkgconf", "pkgconf", "2.3.0,1", "", "",
     "Utility to help to configure compiler and linker flags",
     "https://gitea.treehouse.systems/ariadne/pkgconf"},
    {"lang", "perl5.36", "perl5", "5.36.3_2", "", "", "Practical Extraction and Report Language",
     "https://www.perl.org/"},
    {"devel", "m4", "m4", "1.4.19_1,1", "gmake", "", "GNU M4", "https://www.gnu.org/software/m4/"},
    {"devel", "autoconf", "autoconf", "2.72", "gmake", "m4 perl5",
     "Generate configure scripts and related files", "https://www.gnu.org/software/autoconf/"},
    {"devel", "automake", "automake", "1.17", "", "autoconf perl5",
     "GNU Standards-compliant Makefile generator", "https://www.gnu.org/software/automake/"},
    {"devel", "libtool", "libtool", "2.4.7_3", "gmake", "m4",
     "Generic shared library support script", "https://www.gnu.org/software/libtool/"},
    {"devel", "libffi", "libffi", "3.4.6", "gmake", "", "Foreign Function Interface",
     "https://sourceware.org/libffi/"},
    {"devel", "readline", "readline", "8.2.13_1", "gmake", "",
     "Library for editing command lines as they are typed",
     "https://tiswww.cwru.edu/php/chet/readline/rltop.html"},
    {"textproc", "expat2", "expat", "2.6.3", "gmake", "", "XML 1.0 parser written in C",
     "https://libexpat.github.io/"},
    {"archivers", "zstd", "zstd", "1.5.6", "gmake", "", "Fast real-time compression algorithm",
     "https://facebook.github.io/zstd/"},
    {"archivers", "liblz4", "liblz4", "1.10.0,1", "gmake", "",
     "LZ4 compression library, lossless and very fast", "https://lz4.github.io/lz4/"},
    {"databases", "sqlite3", "sqlite3", "3.46.1,1", "gmake", "readline",
     "SQL database engine in a C library", "https://www.sqlite.org/"},
    {"lang", "python311", "python311", "3.11.10", "gmake pkgconf",
     "gettext-runtime libffi readline", "Interpreted object-oriented programming language",
     "https://www.python.org/"},
    {"lang", "python312", "python312", "3.12.7", "gmake pkgconf", "gettext-runtime libffi readline",
     "Interpreted object-oriented programming language", "https://www.python.org/"},
    {"devel", "ninja", "ninja", "1.11.1,4", "python311", "",
     "Small build system closest in spirit to Make", "https://ninja-build.org/"},
    {"devel", "meson", "meson", "1.5.2", "", "python311 ninja", "High performance build system",
     "https://mesonbuild.com/"},
    {"ftp", "curl", "curl", "8.10.1", "gmake pkgconf", "zstd",
     "Command line tool and library for transferring data with URLs", "https://curl.se/"},
    {"devel", "cmake-core", "cmake-core", "3.30.5", "ninja", "expat curl",
     "Cross-platform Makefile generator", "https://www.cmake.org/"},
    {"devel", "pcre2", "pcre2", "10.43", "gmake", "readline",
     "Perl Compatible Regular Expressions library, version 2", "https://www.pcre.org/"},
    {"devel", "glib20", "glib", "2.80.5,2", "meson ninja pkgconf python311",
     "gettext-runtime libffi pcre2 libiconv",
     "Some useful routines of C programming (current stable version)", "https://www.gtk.org/"},
    {"textproc", "libxml2", "libxml2", "2.11.9", "gmake pkgconf", "libiconv",
     "XML parser library for GNOME", "https://gitlab.gnome.org/GNOME/libxml2/-/wikis/home"},
    {"graphics", "png", "png", "1.6.44", "gmake", "", "Library for manipulating PNG images",
     "http://www.libpng.org/pub/png/libpng.html"},
    {"graphics", "jpeg-turbo", "jpeg-turbo", "3.0.4", "cmake-core ninja", "",
     "SIMD-accelerated JPEG codec which replaces libjpeg", "https://www.libjpeg-turbo.org/"},
    {"print", "freetype2", "freetype2", "2.13.3", "gmake pkgconf", "png",
     "Free and portable TrueType font rendering engine", "https://www.freetype.org/"},
    {"x11-fonts", "fontconfig", "fontconfig", "2.15.0_3,1", "meson ninja pkgconf gettext-tools",
     "expat freetype2", "XML-based font configuration API for X Windows",
     "https://www.freedesktop.org/wiki/Software/fontconfig/"},
    {"x11", "xorgproto", "xorgproto", "2024.1", "meson ninja", "",
     "X Window System unified protocol definitions",
     "https://gitlab.freedesktop.org/xorg/proto/xorgproto"},
    {"x11", "libXau", "libXau", "1.0.11", "gmake pkgconf", "xorgproto",
     "Authentication Protocol library for X11", "https://www.freedesktop.org/Software/xlibs"},
    {"x11", "libXdmcp", "libXdmcp", "1.1.5", "gmake pkgconf", "xorgproto",
     "X Display Manager Control Protocol library", "https://www.freedesktop.org/Software/xlibs"},
    {"x11", "libxcb", "libxcb", "1.17.0", "gmake pkgconf python311", "libXau libXdmcp",
     "The X protocol C-language Binding (XCB) library", "https://xcb.freedesktop.org/"},
    {"x11", "libX11", "libX11", "1.8.10,1", "gmake pkgconf", "libxcb xorgproto", "X11 library",
     "https://www.freedesktop.org/Software/xlibs"},
    {"graphics", "cairo", "cairo", "1.17.8,3", "meson ninja pkgconf",
     "fontconfig freetype2 glib png libX11",
     "Vector graphics library with cross-device output support", "https://cairographics.org/"},
    {"x11-toolkits", "gtk30", "gtk3", "3.24.43", "meson ninja pkgconf gettext-tools",
     "glib cairo fontconfig libX11 jpeg-turbo gettext-runtime",
     "Gimp Toolkit for X11 GUI (current stable version)", "https://www.gtk.org/"},
    {"devel", "qt6-base", "qt6-base", "6.7.3", "cmake-core ninja pkgconf perl5",
     "glib fontconfig libX11 png pcre2 zstd sqlite3 jpeg-turbo",
     "Qt base (core, gui, widgets, network,...) modules", "https://www.qt.io/"},
    {"lang", "ruby32", "ruby", "3.2.5,1", "gmake pkgconf", "libffi readline",
     "Object-oriented interpreted scripting language", "https://www.ruby-lang.org/en/"},
    {"lang", "php83", "php83", "8.3.12", "gmake pkgconf autoconf", "libxml2 pcre2",
     "PHP Scripting Language (8.3.X branch)", "https://www.php.net/"},
    {"devel", "boost-libs", "boost-libs", "1.85.0", "gmake", "libiconv",
     "Free portable C++ libraries (without Boost.Python)", "https://www.boost.org/"},
    {"archivers", "gtar", "gtar", "1.35_1", "gmake", "libiconv gettext-runtime",
     "GNU version of the tar archiving utility", "https://www.gnu.org/software/tar/"},
    {"archivers", "unzip", "unzip", "6.0_8", "", "",
     "List, test, and extract compressed files from a ZIP archive",
     "https://infozip.sourceforge.net/UnZip.html"},
    {"devel", "gpatch", "gpatch", "2.7.6_3", "", "", "GNU version of patch utility",
     "https://savannah.gnu.org/projects/patch/"},
};

// What a port needs to build it, the tools only (each brings its own run list
// into the build list), and how often a port names each, per thousand.
constexpr std::pair<std::string_view, int> build_tools[] = {
    {"gmake", 400},        {"pkgconf", 300}, {"cmake-core", 120}, {"ninja", 60},
    {"meson", 50},         {"autoconf", 40}, {"automake", 30},    {"libtool", 30},
    {"gettext-tools", 50}, {"perl5", 40},    {"python311", 40}};

// The libraries most ports link with (named in both lists) and how often.
constexpr std::pair<std::string_view, int> popular_libraries[] = {
    {"libiconv", 250},  {"gettext-runtime", 250},
    {"glib", 100},      {"libxml2", 60},
    {"pcre2", 60},      {"png", 60},
    {"jpeg-turbo", 40}, {"freetype2", 50},
    {"fontconfig", 40}, {"libX11", 50},
    {"expat", 40},      {"libffi", 30},
    {"zstd", 30},       {"curl", 40},
    {"sqlite3", 30},    {"readline", 30},
    {"gtk3", 30},       {"qt6-base", 20},
    {"cairo", 30},      {"boost-libs", 20},
    {"perl5", 50},      {"python311", 50}};

// The base port a name's prefix says a port is written in or for: both lists
// name it.
std::string_view language_of(std::string_view name) {
    constexpr std::pair<std::string_view, std::string_view> languages[] = {
        {"py311-", "python311"}, {"py312-", "python312"}, {"p5-", "perl5"},
        {"rubygem-", "ruby"},    {"php83-", "php83"},     {"kf6-", "qt6-base"},
        {"kf5-", "qt6-base"},    {"qt6-", "qt6-base"},    {"gnome-", "gtk3"},
        {"xfce4-", "gtk3"},      {"font-", "fontconfig"}, {"texlive-", "perl5"}};
    for (const auto& [prefix, base] : languages) {
        if (name.starts_with(prefix)) {
            return base;
        }
    }
    return {};
}

// The build and run lists of one port as they grow, closed all the while: a
// port added to a list brings its run list along (the ports added are made
// before, so theirs is final). One mark per port and list says what the list
// holds; a new stamp empties them all at once.
class closed_lists {
public:
    explicit closed_lists(std::size_t ports) : in_build_(ports, 0), in_run_(ports, 0) {}

    void start() {
        ++stamp_;
        build_.clear();
        run_.clear();
    }
    [[nodiscard]] std::size_t words() const { return build_.size() + run_.size(); }

    // The words adding `added` to the build list, the run list or both adds.
    [[nodiscard]] std::size_t cost(const std::vector<port>& ports, std::uint32_t added, bool build,
                                   bool run) const {
        std::size_t count = 0;
        const auto count_in = [&](const std::vector<std::uint32_t>& marks) {
            count += marks[added] != stamp_ ? 1 : 0;
            for (const std::uint32_t d : ports[added].run_depends) {
                count += marks[d] != stamp_ ? 1 : 0;
            }
        };
        if (build) {
            count_in(in_build_);
        }
        if (run) {
            count_in(in_run_);
        }
        return count;
    }

    void add(const std::vector<port>& ports, std::uint32_t added, bool build, bool run) {
        const auto add_to = [&](std::vector<std::uint32_t>& marks,
                                std::vector<std::uint32_t>& list) {
            const auto one = [&](std::uint32_t d) {
                if (marks[d] != stamp_) {
                    marks[d] = stamp_;
                    list.push_back(d);
                }
            };
            one(added);
            for (const std::uint32_t d : ports[added].run_depends) {
                one(d);
            }
        };
        if (build) {
            add_to(in_build_, build_);
        }
        if (run) {
            add_to(in_run_, run_);
        }
    }

    void finish(port& p) {
        std::sort(build_.begin(), build_.end());
        std::sort(run_.begin(), run_.end());
        p.build_depends = build_;
        p.run_depends = run_;
    }

private:
    std::vector<std::uint32_t> in_build_;
    std::vector<std::uint32_t> in_run_;
    std::uint32_t stamp_ = 0;
    std::vector<std::uint32_t> build_;
    std::vector<std::uint32_t> run_;
};

// The space-separated names of a list of the base ports' table.
std::vector<std::string_view> names_in(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        if (space != 0) {
            found.push_back(text.substr(0, space));
        }
        if (space == std::string_view::npos) {
            break;
        }
        text.remove_prefix(space + 1);
    }
    return found;
}

// One port and its run list, sorted: a closed extract, patch or fetch list.
std::vector<std::uint32_t> closed_list_of(const std::vector<port>& ports, std::uint32_t named) {
    std::vector<std::uint32_t> list = ports[named].run_depends;
    list.push_back(named);
    std::sort(list.begin(), list.end());
    return list;
}

port make_base_port(generator& gen, const base_port& base) {
    port p;
    p.name = base.name;
    p.version = base.version;
    p.category = base.category;
    p.directory = base.directory;
    p.comment = base.comment;
    p.maintainer = std::string(gen.pick(maintainers));
    p.categories = base.category;
    p.www = base.www;
    return p;
}

// The ports in the order their dependencies are drawn in, each from the ones
// before it: the base ports, the shells, the rest shuffled, then
// nginx-full and the meta-ports.
std::vector<port> make_ports(std::size_t lines, unsigned seed) {
    generator gen(seed);
    std::vector<port> ports;
    std::set<std::string> names;
    std::map<std::string, std::uint32_t, std::less<>> by_name;
    const auto append = [&](port p) {
        by_name.emplace(p.name, static_cast<std::uint32_t>(ports.size()));
        names.insert(p.name);
        ports.push_back(std::move(p));
    };
    // A few real ports, so that a name search for "zsh" finds a handful.
    for (const char* name : {"zsh", "zsh-autosuggestions", "zsh-completions", "oh-my-zsh",
                             "zsh-syntax-highlighting"}) {
        port p;
        p.name = name;
        p.version = gen.version();
        p.category = "shells";
        p.directory = name;
        p.comment = "Z shell " + gen.comment();
        p.maintainer = std::string(gen.pick(maintainers));
        p.categories = "shells";
        p.www = "https://www.zsh.org/";
        append(p);
    }
    constexpr std::size_t shells = 5;
    for (const base_port& base : base_ports) {
        append(make_base_port(gen, base));
    }
    const std::size_t bases_end = ports.size();
    {
        port p;
        p.name = "nginx-full";
        p.version = "1.26.2_5,3";
        p.category = "www";
        p.directory = "nginx-full";
        p.comment = "Robust and small WWW server (full package)";
        p.maintainer = "joneum@FreeBSD.org";
        p.categories = "www";
        p.www = "https://nginx.org/";
        append(p);
    }
    const auto nginx_full = static_cast<std::uint32_t>(ports.size() - 1);
    const std::size_t meta_count = std::max<std::size_t>(1, lines / 3000);
    while (ports.size() < nginx_full + 1 + meta_count) {
        port p;
        p.name = gen.base_name() + "-meta";
        if (names.contains(p.name)) {
            continue;
        }
        p.version = gen.version();
        p.category = "x11";
        p.directory = p.name;
        p.comment = "Meta-port of the " + gen.comment();
        p.maintainer = std::string(gen.pick(maintainers));
        p.categories = "x11";
        p.www = "https://" + p.name + ".example.org/";
        append(p);
    }
    const std::size_t regular_begin = ports.size();
    while (ports.size() < lines) {
        port p;
        std::string base = gen.base_name();
        std::string prefix = gen.chance(0.35) ? std::string(gen.pick(prefixes)) : "";
        p.name = prefix + base;
        if (names.contains(p.name)) {
            continue;
        }
        p.version = gen.version();
        p.category = std::string(gen.pick(categories));
        p.directory = prefix.rfind("py3", 0) == 0 ? "py-" + base : prefix + base;
        p.comment = gen.comment();
        p.maintainer = std::string(gen.pick(maintainers));
        p.categories = p.category;
        if (gen.chance(0.4)) {
            p.categories += " " + std::string(gen.pick(categories));
        }
        p.www = "https://" + base + ".example.org/";
        append(p);
        // Flavours: the same port for another Python shares the path.
        if (prefix == "py311-" && gen.chance(0.5) && ports.size() < lines) {
            port flavour = ports.back();
            flavour.name = "py312-" + base;
            if (!names.contains(flavour.name)) {
                append(flavour);
            }
        }
    }
    const auto index_of = [&](std::string_view name) { return by_name.find(name)->second; };

    // The base ports' own lists, from the table.
    closed_lists lists(ports.size());
    for (std::size_t i = shells; i < bases_end; ++i) {
        lists.start();
        for (const std::string_view build : names_in(base_ports[i - shells].build)) {
            lists.add(ports, index_of(build), true, false);
        }
        for (const std::string_view run : names_in(base_ports[i - shells].run)) {
            lists.add(ports, index_of(run), false, true);
        }
        lists.finish(ports[i]);
    }
    // Nothing but its own plugins depends on the shell.
    for (std::size_t i = 0; i < shells; ++i) {
        lists.start();
        lists.add(ports, index_of("gmake"), true, false);
        if (i > 0) {
            lists.add(ports, 0, false, true);
        }
        lists.finish(ports[i]);
    }

    std::vector<std::uint32_t> order;
    for (auto i = static_cast<std::uint32_t>(regular_begin); i < ports.size(); ++i) {
        order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), gen.engine());
    std::vector<std::uint32_t> tools;
    std::vector<int> tool_weights;
    for (const auto& [name, weight] : build_tools) {
        tools.push_back(index_of(name));
        tool_weights.push_back(weight);
    }
    std::vector<std::uint32_t> libraries;
    std::vector<int> library_weights;
    for (const auto& [name, weight] : popular_libraries) {
        libraries.push_back(index_of(name));
        library_weights.push_back(weight);
    }
    std::discrete_distribution<std::size_t> pick_tool(tool_weights.begin(), tool_weights.end());
    std::discrete_distribution<std::size_t> pick_library(library_weights.begin(),
                                                         library_weights.end());
    // A port made before the one at `position` of the order, or a base port.
    const auto earlier = [&](std::size_t position) {
        const std::size_t choice = gen.below(position + bases_end - shells);
        return choice < position ? order[choice]
                                 : static_cast<std::uint32_t>(shells + choice - position);
    };
    const std::uint32_t gtar = index_of("gtar");
    const std::uint32_t unzip = index_of("unzip");
    const std::uint32_t gpatch = index_of("gpatch");
    const std::uint32_t curl = index_of("curl");
    for (std::size_t position = 0; position < order.size(); ++position) {
        port& p = ports[order[position]];
        lists.start();
        if (const std::string_view language = language_of(p.name); !language.empty()) {
            lists.add(ports, index_of(language), true, true);
        }
        const std::size_t target = gen.dependency_target();
        const std::size_t slack = std::max<std::size_t>(2, target / 10);
        for (std::size_t attempt = 0; attempt < 30 + target && lists.words() < target; ++attempt) {
            std::uint32_t added = 0;
            bool build = true;
            bool run = true;
            const std::size_t kind = gen.below(10);
            if (kind < 3) {
                added = tools[pick_tool(gen.engine())];
                run = false;
            } else if (kind < 6) {
                added = libraries[pick_library(gen.engine())];
            } else {
                added = earlier(position);
                const std::size_t use = gen.below(20);
                build = use < 15;
                run = use < 12 || use >= 15;
            }
            if (lists.words() + lists.cost(ports, added, build, run) <= target + slack) {
                lists.add(ports, added, build, run);
            }
        }
        lists.finish(p);
        if (gen.chance(0.05)) {
            p.extract_depends = closed_list_of(ports, gen.chance(0.5) ? gtar : unzip);
        }
        if (gen.chance(0.01)) {
            p.patch_depends = closed_list_of(ports, gpatch);
        }
        if (gen.chance(0.005)) {
            p.fetch_depends = closed_list_of(ports, curl);
        }
    }

    // nginx-full: exactly 190 words, its modules' libraries and then ports
    // that bring no run list along, one word each.
    constexpr std::size_t nginx_words = 190;
    lists.start();
    lists.add(ports, index_of("gmake"), true, false);
    lists.add(ports, index_of("pcre2"), true, true);
    lists.add(ports, index_of("libxml2"), true, true);
    for (std::size_t attempt = 0; attempt < 2000 && lists.words() < nginx_words - 10; ++attempt) {
        const std::uint32_t added = earlier(order.size());
        if (lists.words() + lists.cost(ports, added, true, true) <= nginx_words - 10) {
            lists.add(ports, added, true, true);
        }
    }
    for (std::size_t choice = 0; choice < order.size() + bases_end - shells; ++choice) {
        const std::uint32_t added =
            choice < order.size() ? order[choice]
                                  : static_cast<std::uint32_t>(shells + choice - order.size());
        for (const bool build : {false, true}) {
            if (lists.words() < nginx_words && lists.cost(ports, added, build, !build) == 1) {
                lists.add(ports, added, build, !build);
            }
        }
    }
    lists.finish(ports[nginx_full]);

    // The meta-ports: hundreds of ports to run, nothing to build.
    for (std::uint32_t meta = nginx_full + 1; meta < regular_begin; ++meta) {
        lists.start();
        const std::size_t target = 500 + gen.below(500);
        for (std::size_t attempt = 0; attempt < 4 * target && lists.words() < target; ++attempt) {
            const std::uint32_t added = earlier(order.size());
            if (lists.words() + lists.cost(ports, added, false, true) <= target) {
                lists.add(ports, added, false, true);
            }
        }
        lists.finish(ports[meta]);
    }
    return ports;
}

std::string depends_text(const std::vector<port>& ports, std::span<const std::uint32_t> list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const std::uint32_t i : list) {
        names.push_back(ports[i].full_name());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += ' ';
        }
        text += name;
    }
    return text;
}

void write_index(const std::vector<port>& ports, const std::string& file) {
    std::vector<std::size_t> order(ports.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ports[a].path() < ports[b].path();
    });
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const std::size_t i : order) {
        const port& p = ports[i];
        out << p.full_name() << '|' << p.path() << "|/usr/local|" << p.comment << '|' << p.path()
            << "/pkg-descr|" << p.maintainer << '|' << p.categories << '|'
            << depends_text(ports, p.build_depends) << '|' << depends_text(ports, p.run_depends)
            << '|' << p.www << '|' << depends_text(ports, p.extract_depends) << '|'
            << depends_text(ports, p.patch_depends) << '|' << depends_text(ports, p.fetch_depends)
            << '\n';
    }
    if (!out) {
        std::cerr << "generate_index: cannot write " << file << "\n";
        std::exit(1);
    }
}

// A port's long description: paragraphs of the generated words, wrapped at
// 72 columns like real pkg-descr files. Sizes as in the real tree, log-normal:
// a median of 600 bytes, one in twenty under 200 bytes and one over 1.9 KB,
// the largest of 36,000 about 8 KB.
std::string descr_text(generator& gen, const port& p) {
    const double size = std::lognormal_distribution<double>(std::log(600.0), 0.7)(gen.engine());
    const auto bytes = static_cast<std::size_t>(std::clamp(size, 80.0, 16000.0));
    std::string text = p.comment + ".";
    std::size_t column = text.size();
    const bool quokka = gen.chance(0.02);
    while (text.size() < bytes) {
        std::string word(gen.pick(words));
        if (quokka && text.size() > bytes / 2 && text.find("quokka") == std::string::npos) {
            word = "quokka";
        }
        if (gen.chance(0.04)) {
            text += ".\n\n";
            column = 0;
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        } else if (column + 1 + word.size() > 72) {
            text += '\n';
            column = 0;
        } else {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    text += ".\n";
    return text;
}

void write_descr_tree(const std::vector<port>& ports, const std::string& folder, unsigned seed) {
    generator gen(seed + 2);
    std::set<std::string> written;
    for (const port& p : ports) {
        const std::filesystem::path directory =
            std::filesystem::path(folder) / p.category / p.directory;
        if (!written.insert(directory.string()).second) {
            continue; // a flavour: its port's file is written
        }
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        std::ofstream out(directory / "pkg-descr", std::ios::binary | std::ios::trunc);
        out << descr_text(gen, p);
        if (error || !out) {
            std::cerr << "generate_index: cannot write " << (directory / "pkg-descr").string()
                      << "\n";
            std::exit(1);
        }
    }
}

struct db_closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::cerr << "generate_index: " << (error != nullptr ? error : "sqlite error") << "\n";
        std::exit(1);
    }
}

// desc_bytes pads each description to about that size, as pkg stores the
// port's whole pkg-descr (about 1.1 KB on average); 0 keeps it one line.
void write_db(const std::vector<port>& ports, std::size_t installed, std::size_t desc_bytes,
              const std::string& file, const std::string& schema_file, unsigned seed) {
    std::ifstream schema_in(schema_file);
    std::stringstream schema;
    schema << schema_in.rdbuf();
    std::remove(file.c_str());
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) {
        std::cerr << "generate_index: cannot create " << file << "\n";
        std::exit(1);
    }
    const std::unique_ptr<sqlite3, db_closer> db(raw);
    exec(db.get(), schema.str());
    generator gen(seed + 1);
    std::vector<std::size_t> order(ports.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), gen.engine());
    order.resize(std::min(installed, order.size()));
    sqlite3_stmt* raw_statement = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "INSERT INTO packages (origin, name, version, comment, desc, arch, "
                       "maintainer, www, prefix, flatsize, automatic, licenselogic, time) "
                       "VALUES (?, ?, ?, ?, ?, 'FreeBSD:15:amd64', ?, ?, '/usr/local', ?, ?, 1, ?)",
                       -1, &raw_statement, nullptr);
    exec(db.get(), "BEGIN");
    for (const std::size_t i : order) {
        const port& p = ports[i];
        // Some installed packages lag behind the index.
        const std::string version = gen.chance(0.2) ? gen.version() : p.version;
        const std::string origin = p.category + "/" + p.directory;
        sqlite3_bind_text(raw_statement, 1, origin.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 2, p.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 3, version.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 4, p.comment.c_str(), -1, SQLITE_TRANSIENT);
        std::string desc = p.comment + ".";
        while (desc.size() < desc_bytes) {
            desc += "\n" + p.comment + ", as the port's description says at length.";
        }
        sqlite3_bind_text(raw_statement, 5, desc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 6, p.maintainer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(raw_statement, 7, p.www.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(raw_statement, 8, static_cast<sqlite3_int64>(gen.below(5000000)) + 1000);
        sqlite3_bind_int(raw_statement, 9, gen.chance(0.7) ? 1 : 0);
        sqlite3_bind_int64(raw_statement, 10,
                           static_cast<sqlite3_int64>(gen.below(80000000)) + 1700000000);
        if (sqlite3_step(raw_statement) != SQLITE_DONE) {
            std::cerr << "generate_index: insert failed: " << sqlite3_errmsg(db.get()) << "\n";
            std::exit(1);
        }
        sqlite3_reset(raw_statement);
    }
    sqlite3_finalize(raw_statement);
    exec(db.get(), "COMMIT");
}

[[noreturn]] void usage() {
    std::cerr << "usage: generate_index [--lines N] [--seed S] [--installed K] [--desc-bytes B] "
                 "--index FILE "
                 "[--db FILE --schema SQL] [--descr-tree DIR]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t lines = 36000;
    std::size_t installed = 1500;
    std::size_t desc_bytes = 0;
    unsigned seed = 1;
    std::string index;
    std::string db;
    std::string schema;
    std::string descr_tree;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            usage();
        }
        const char* value = argv[++i];
        if (arg == "--lines") {
            lines = std::strtoull(value, nullptr, 10);
        } else if (arg == "--seed") {
            seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--installed") {
            installed = std::strtoull(value, nullptr, 10);
        } else if (arg == "--desc-bytes") {
            desc_bytes = std::strtoull(value, nullptr, 10);
        } else if (arg == "--index") {
            index = value;
        } else if (arg == "--db") {
            db = value;
        } else if (arg == "--schema") {
            schema = value;
        } else if (arg == "--descr-tree") {
            descr_tree = value;
        } else {
            usage();
        }
    }
    if (index.empty() || lines < 100 || (!db.empty() && schema.empty())) {
        usage();
    }
    const std::vector<port> ports = make_ports(lines, seed);
    write_index(ports, index);
    if (!db.empty()) {
        write_db(ports, installed, desc_bytes, db, schema, seed);
    }
    if (!descr_tree.empty()) {
        write_descr_tree(ports, descr_tree, seed);
    }
    return 0;
}
