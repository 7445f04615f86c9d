/*
 * Splits a DOS path at its last colon or slash; dir_part and name_part share that split point, and
 * add_backslash prepares a directory for joining.
 */
#include "transfer/path_parts.h"

#include "machine/core/ascii.h"

namespace {

constexpr std::size_t NAME_PART_MAX = 64;

// 1-based position of the last ":" or slash, 0 when there is none.
std::size_t last_separator(const PString& path) {
    for (std::size_t p = path.size(); p >= 1; --p)
        if (path[p - 1] == ':' || is_dos_slash(path[p - 1])) return p;
    return 0;
}

}  // namespace

PString dir_part(const PString& path) {
    const std::size_t p = last_separator(path);
    if (p == 0) return {};
    if (p == 1) return path.substr(0, 1);
    // p is at least 2 here. D:\X has p = 3 and keeps its root slash; D:\DIR\X has p = 7 and loses
    // it.
    if (is_dos_slash(path[p - 1])) return path.substr(0, path[p - 2] == ':' ? p : p - 1);
    return path.substr(0, p);
}

PString add_backslash(const PString& path) {
    if (path.empty() || path.back() == ':' || is_dos_slash(path.back())) return path;
    return path + '\\';
}

PString name_part(const PString& path) { return path.substr(last_separator(path), NAME_PART_MAX); }
