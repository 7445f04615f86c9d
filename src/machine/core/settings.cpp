#include "machine/core/settings.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace settings {

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

void bad_value(const char* name, const std::string& value, const char* accepts) {
    std::fprintf(stderr, "korven: %s=%s: accepts %s\n", name, value.c_str(), accepts);
    std::fflush(stderr);
    std::exit(255);
}

bool flag(const char* name, bool default_value) {
    auto v = get(name);
    if (!v) return default_value;
    const char* s = v->c_str();
    for (const char* yes : {"1", "yes", "on", "true"})
        if (strcasecmp(s, yes) == 0) return true;
    for (const char* no : {"0", "no", "off", "false"})
        if (strcasecmp(s, no) == 0) return false;
    bad_value(name, *v, "1/0, yes/no, on/off, true/false");
}

}  // namespace settings
