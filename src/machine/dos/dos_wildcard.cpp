#include "machine/dos/dos_wildcard.h"

#include <cstddef>

#include "machine/core/ascii.h"

namespace dos {

namespace {

// A name in DOS 8.3 form: up to 8 characters, an optional dot and up to 3 more.
bool short_form(const std::string& name, std::string& eleven) {
    if (name.empty() || name[0] == '.') return false;
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    eleven = std::string(11, ' ');
    for (std::size_t i = 0; i < base.size(); ++i) eleven[i] = ascii_upper(base[i]);
    for (std::size_t i = 0; i < ext.size(); ++i) eleven[8 + i] = ascii_upper(ext[i]);
    return true;
}

// The pattern as DOS fills a file control block from it.
std::string pattern_template(const std::string& pattern) {
    std::string t(11, ' ');
    std::size_t i = 0, place = 0;
    auto fill_part = [&](std::size_t end_place) {
        while (i < pattern.size() && pattern[i] != '.') {
            char c = pattern[i++];
            if (c == '*') {
                while (place < end_place) t[place++] = '?';
            } else if (place < end_place) {
                t[place++] = ascii_upper(c);
            }
        }
    };
    fill_part(8);
    if (i < pattern.size() && pattern[i] == '.') {
        ++i;
        place = 8;
        fill_part(11);
    }
    return t;
}

bool glob(const char* p, const char* n) {
    // Iterative match with one backtrack point for the last "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '?' || (*p && *p != '*' && ascii_upper(*p) == ascii_upper(*n))) {
            ++p;
            ++n;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

}  // namespace

bool has_wildcards(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

bool dos_wildcard_match(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || name.empty()) return false;
    std::string eleven;
    if (short_form(name, eleven)) {
        std::string t = pattern_template(pattern);
        for (std::size_t i = 0; i < 11; ++i)
            if (t[i] != '?' && t[i] != eleven[i]) return false;
        return true;
    }
    // A longer name: the parts before and after the dots are matched apart,
    // so "*" still means "no extension" and "*.*" means every name.
    std::size_t pdot = pattern.find('.');
    std::string pbase = pattern.substr(0, pdot);
    std::string pext = pdot == std::string::npos ? "" : pattern.substr(pdot + 1);
    std::size_t ndot = name.rfind('.');
    std::string nbase = ndot == std::string::npos ? name : name.substr(0, ndot);
    std::string next = ndot == std::string::npos ? "" : name.substr(ndot + 1);
    if (pext == "*") return glob(pbase.c_str(), nbase.c_str());
    return glob(pbase.c_str(), nbase.c_str()) && glob(pext.c_str(), next.c_str());
}

}  // namespace dos
