/*
 * Reads settings from the environment and ends the process, with a logged reason, on a value that
 * cannot be used. Check objects put themselves in a registry as they are constructed, and
 * check_all() later runs what has been registered by then. The first check that fails ends the
 * process, so one run reports one bad setting.
 */
#include "machine/core/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "machine/core/event_log.h"

namespace settings {

namespace {

struct Registered {
    // Only the pointer is kept, so the name must outlive the registry, as a string literal does.
    const char* name;
    CheckFn check;
};

std::vector<Registered>& registry() {
    // Built on first use: Check objects in other source files may be constructed before this
    // file's own globals.
    static std::vector<Registered> checks;
    return checks;
}

}  // namespace

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

void unusable_value(const char* name, const std::string& value, const std::string& why) {
    say_on_stderr(std::string(name) + "=" + value + ": " + why);
    set_ending_reason("a bad setting");
    log_ending(BAD_SETTING_EXIT_CODE);
    std::exit(BAD_SETTING_EXIT_CODE);
}

void bad_value(const char* name, const std::string& value, const char* accepts) {
    unusable_value(name, value, std::string("accepts ") + accepts);
}

bool flag(const char* name, bool default_value) {
    auto v = get(name);
    if (!v) return default_value;
    const char* s = v->c_str();
    for (const char* yes : {"1", "yes", "on", "true"})
        if (strcasecmp(s, yes) == 0) return true;
    // Whole words match in any case: "Yes" is true, but "y" is in neither list and ends the
    // process.
    for (const char* no : {"0", "no", "off", "false"})
        if (strcasecmp(s, no) == 0) return false;
    bad_value(name, *v, "1/0, yes/no, on/off, true/false");
}

Check::Check(const char* name, CheckFn check) { registry().push_back(Registered{name, check}); }

void check_flag(const char* name) { (void)flag(name, false); }

void check_all() {
    std::vector<Registered> checks = registry();
    std::sort(checks.begin(), checks.end(),
              [](const Registered& a, const Registered& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Registered& c : checks) c.check(c.name);
}

}  // namespace settings
