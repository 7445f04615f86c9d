/*
 * Holds the process environment twice for each machine, in DOS form and as the host gave it.
 * load() fills both lists in one pass; DOS lookups and the environment block read the first, host
 * lookups the second. The program path is kept apart, worked out at the first request and then
 * reused.
 */
#include "machine/dos/env.h"

#include <string>
#include <unistd.h>
#include <utility>

#include "machine/core/ascii.h"
#include "machine/core/machine.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_env.h"

extern char** environ;

namespace {

struct Environment {
    explicit Environment(Machine&) { load(); }
    void load() {
        vars.clear();
        host.clear();
        bool comspec = false;
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            // An entry without "=" or with nothing before it has no name to look up: "=C:=C:\X" is
            // skipped.
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
            host.emplace_back(name, value);
            if (ascii_equal_ignoring_case(name, "COMSPEC")) comspec = true;
            vars.emplace_back(name, dos::dos_form_of_variable(name, value));
        }
        // Since COMSPEC is added when missing, the list is never empty after a load, and the
        // single zero byte in dos_environment_block() is enough to end it.
        if (!comspec) vars.emplace_back("COMSPEC", dos::COMMAND_PROCESSOR);
    }
    std::vector<std::pair<std::string, std::string>> vars;   // DOS form
    std::vector<std::pair<std::string, std::string>> host;   // as the host gave them
};

Environment& environment() { return machine_part<Environment>(); }

struct ProgramPath {
    explicit ProgramPath(Machine&) {}
    std::string path;
};

}  // namespace

PString dos_getenv(const PString& name) { return PString(dos_getenv_whole(name)); }

std::string dos_getenv_whole(const PString& name) {
    if (name.empty()) return {};
    auto& vars = environment().vars;
    // The exact pass runs first because a host may hold both "Path" and "PATH"; each then finds
    // its own value.
    for (auto& [n, v] : vars)
        if (n == name.view()) return v;
    for (auto& [n, v] : vars)
        if (ascii_equal_ignoring_case(n, name.view())) return v;
    return {};
}

std::vector<uint8_t> dos_environment_block() {
    std::vector<uint8_t> block;
    for (auto& [n, v] : environment().vars) {
        block.insert(block.end(), n.begin(), n.end());
        block.push_back('=');
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(0);
    }
    block.push_back(0);   // the empty string that ends the list
    // The word 1, low byte first.
    block.push_back(1);
    block.push_back(0);
    std::string path = program_path();
    block.insert(block.end(), path.begin(), path.end());
    block.push_back(0);
    return block;
}

void reload_dos_environment() {
    // The lists must be new before the program's block is refreshed from them.
    environment().load();
    dos::refresh_program_environment();
}

std::optional<std::string> host_variable(const std::string& name) {
    for (auto& [n, v] : environment().host)
        if (n == name) return v;
    return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& host_variables() { return environment().host; }
const char* program_path() {
    std::string& path = machine_part<ProgramPath>().path;
    if (path.empty()) {
        char buf[4096];
        // readlink adds no ending zero, so the text is built from the length n.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        PString dos_path;
        if (n > 0 && dos::dos_path_for_host(std::string(buf, static_cast<std::size_t>(n)), dos_path))
            path = dos_path.str();
        else
            path = "C:\\KORVEN.EXE";
    }
    return path.c_str();
}

// Null or "" makes the next program_path() work the path out again.
void set_program_path(const char* path) { machine_part<ProgramPath>().path = path ? path : ""; }

uint16_t dos_version() { return static_cast<uint16_t>((22 << 8) | 6); }
