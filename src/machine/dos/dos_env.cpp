/*
 * Translates environment variables between host and DOS form. A name's kind picks the treatment:
 * plain text passes through, a folder is mapped as one path, a list entry by entry. The way back
 * does not simply invert this, because mapping and cutting lose text: host_environment first
 * recomputes what the program was shown of each host variable, then compares the program's strings
 * with that. Matches restore the host's value, other strings are mapped back, and a final pass
 * adds the host variables that were never shown.
 */
#include "machine/dos/dos_env.h"

#include <cstdint>

#include "machine/core/ascii.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"

namespace dos {

namespace {

enum class Kind { PLAIN, FOLDER, LIST };

Kind kind_of(const std::string& name) {
    if (ascii_equal_ignoring_case(name, "PATH")) return Kind::LIST;
    if (ascii_equal_ignoring_case(name, "TMP") || ascii_equal_ignoring_case(name, "TEMP")) return Kind::FOLDER;
    return Kind::PLAIN;
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty string gives one empty part.
// Callers must skip the empty ones themselves.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool dos_folder(const std::string& host, std::string& out) {
    if (host.empty() || host[0] != '/') return false;
    PString p;
    if (!dos_path_for_host(host, p)) return false;
    out = p.str();
    return true;
}

bool host_folder(const std::string& dos_value, std::string& out) {
    uint16_t err;
    return !dos_value.empty() && host_path(PString(dos_value), out, err);
}

// Maps each entry of a list; entries without a form on the other side are left out.
template <class F>
std::string map_list(const std::string& list, char from, char to, F map_one) {
    std::string out;
    for (const std::string& entry : split(list, from)) {
        std::string mapped;
        if (entry.empty() || !map_one(entry, mapped)) continue;
        // The separator goes in only once something has been kept, so skipped entries leave no
        // leading, trailing or doubled separator.
        if (!out.empty()) out += to;
        out += mapped;
    }
    return out;
}

bool is_machine_comspec(const std::string& value) { return is_command_processor(PString(value)); }

}  // namespace

std::string dos_form_of_variable(const std::string& name, const std::string& host_value) {
    std::string dos_value;
    switch (kind_of(name)) {
        case Kind::PLAIN:
            return host_value;
        case Kind::FOLDER:
            // The result can be ignored: on failure dos_value is still empty, and that is the
            // value wanted.
            dos_folder(host_value, dos_value);
            return dos_value;
        case Kind::LIST:
            return map_list(host_value, ':', ';', dos_folder);
    }
    return dos_value;
}

std::vector<std::string> host_environment(const std::vector<std::string>& dos_strings,
                                          const std::vector<std::string>& program_strings) {
    const auto& host = host_variables();
    // What the program saw of each host variable: its DOS string, maybe cut by the block's limit ("" none).
    std::vector<std::string> seen(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        const std::string whole = host[i].first + "=" + dos_form_of_variable(host[i].first, host[i].second);
        // Compares only as many bytes as the program's string has, so "PATH=C:\BI" still matches
        // "PATH=C:\BIN". The name and its "=" must have survived the cut.
        for (const std::string& p : program_strings)
            if (p.size() > host[i].first.size() && p[host[i].first.size()] == '=' && whole.compare(0, p.size(), p) == 0) {
                seen[i] = p;
                break;
            }
    }
    // A string the program passed on unchanged (perhaps cut as a DOS text is) stands for the host's whole one.
    std::vector<bool> taken(host.size());
    auto unchanged = [&](const std::string& s) -> long {
        for (std::size_t i = 0; i < host.size(); ++i) {
            const std::string& p = seen[i];
            // Each host variable is matched at most once; a second identical string is then
            // handled as one set by the program.
            if (taken[i] || p.empty()) continue;
            if (s == p || (s.size() == PString::max_size && p.compare(0, s.size(), s) == 0)) return static_cast<long>(i);
        }
        return -1;
    };
    std::vector<std::string> out;
    for (const std::string& s : dos_strings) {
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = s.substr(0, eq), value = s.substr(eq + 1);
        if (ascii_equal_ignoring_case(name, "COMSPEC") && is_machine_comspec(value) && !host_variable(name)) continue;
        // Tested before any mapping back, since PATH entries without a DOS form would otherwise be
        // lost from a list the program never changed.
        if (const long i = unchanged(s); i >= 0) {
            taken[static_cast<std::size_t>(i)] = true;
            out.push_back(host[static_cast<std::size_t>(i)].first + "=" + host[static_cast<std::size_t>(i)].second);
            continue;
        }
        // Set by the program: the host's variable of that name is replaced.
        for (std::size_t i = 0; i < host.size(); ++i)
            if (ascii_equal_ignoring_case(host[i].first, name)) taken[i] = true;
        const Kind kind = kind_of(name);
        std::string mapped;
        if (kind == Kind::PLAIN) {
            mapped = value;
        } else if (kind == Kind::FOLDER) {
            // The host's variable is already marked taken, so a folder that cannot be mapped
            // removes the variable altogether. A list in the same position stays, perhaps empty.
            if (!host_folder(value, mapped)) continue;
        } else {
            mapped = map_list(value, ';', ':', host_folder);
        }
        out.push_back(name + "=" + mapped);
    }
    // What the program never saw (past what its block holds) it cannot have removed.
    for (std::size_t i = 0; i < host.size(); ++i)
        if (!taken[i] && seen[i].empty()) out.push_back(host[i].first + "=" + host[i].second);
    return out;
}

}  // namespace dos
