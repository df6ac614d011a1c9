/*
 * Turns settings read through a setting_reader into the paths the program reads: the index file,
 * the package database, the ports tree and its MOVED file, and the files that index fields name
 * inside the tree, each falling back to a default where the setting is absent.
 */
#include "platform/locations.h"

#include <cstdlib>

#include "platform/release.h"

std::string_view without_trailing_slashes(std::string_view path) {
    // Stops at one byte, so "/" and "//" both become "/" rather than the empty string.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

std::optional<std::string_view> environment_setting(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset, so it falls back to the default just as
    // a missing one does.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string_view(value);
}

std::optional<std::string> index_path(const setting_reader& setting,
                                      const std::function<std::optional<std::string>()>& release) {
    std::string file;
    // An INDEXFILE setting wins; without it the name is built from the running release, and no
    // release means no index path at all.
    if (const auto index_file = setting("INDEXFILE")) {
        file = *index_file;
    } else {
        const std::optional<std::string> running = release();
        if (!running) {
            return std::nullopt;
        }
        file = "INDEX-" + std::string(release_major(*running));
    }
    const std::string_view directory =
        setting("INDEXDIR").value_or(setting("PORTSDIR").value_or(default_ports_tree));
    return join_path(directory, file);
}

std::string package_db_path(const setting_reader& setting) {
    return join_path(setting("PKG_DBDIR").value_or("/var/db/pkg"), "local.sqlite");
}

std::string ports_tree(const setting_reader& setting) {
    return std::string(setting("PORTSDIR").value_or(default_ports_tree));
}

void ports_file_path(std::string_view field, std::string_view ports_tree, std::string& path) {
    path.clear();
    if (field.empty()) {
        return;
    }
    // An absolute field under the default tree is re-rooted in ports_tree; any other absolute path
    // is kept exactly as it is.
    if (field.starts_with('/')) {
        if (!field.starts_with(default_ports_tree)) {
            path.assign(field);
            return;
        }
        const std::string_view rest = field.substr(default_ports_tree.size());
        if (!rest.empty() && !rest.starts_with('/')) {
            path.assign(field); // /usr/portsx/...: another folder
            return;
        }
        field = rest;
    }
    // The tree's trailing slashes dropped ("/" and "//" keep one: the root),
    // the field's leading ones too, and one slash between them.
    if (ports_tree.empty()) {
        ports_tree = default_ports_tree;
    }
    path.assign(without_trailing_slashes(ports_tree));
    // For example, the tree "/usr/local/ports//" and the field "//misc/foo" give
    // "/usr/local/ports/misc/foo".
    const std::size_t first = field.find_first_not_of('/');
    if (first == std::string_view::npos) {
        // /usr/ports itself, or /usr/ports/: the tree, as the field has it.
        if (!field.empty() && !path.ends_with('/')) {
            path.push_back('/');
        }
        return;
    }
    if (!path.ends_with('/')) {
        path.push_back('/');
    }
    path.append(field.substr(first));
}

std::string moved_path(const setting_reader& setting) {
    return join_path(ports_tree(setting), "MOVED");
}

std::string join_path(std::string_view folder, std::string_view name) {
    // An empty folder or an absolute name gives the name unchanged; otherwise "/var/db/pkg/" and
    // "local.sqlite" give "/var/db/pkg/local.sqlite".
    if (folder.empty() || name.starts_with('/')) {
        return std::string(name);
    }
    std::string path(without_trailing_slashes(folder));
    if (!path.ends_with('/')) {
        path.push_back('/');
    }
    path.append(name);
    return path;
}
