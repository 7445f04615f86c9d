// The DOS environment: the process environment as the program found it at
// start (read once per machine) in DOS form: PATH, TMP and TEMP as drive
// paths (see dos/dos_env.h), COMSPEC the machine's own command processor
// unless the host environment names one. Its DOS block form: "NAME=value"
// strings, each ended by a zero byte, an empty string, a word 1 and the
// program path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/core/pstring.h"

// The value of a variable ("" when unset). An exact name is looked for
// first, then one that differs only in case. The value is cut at 255 bytes.
PString dos_getenv(const PString& name);
// The same value whole (a host path may be longer than a DOS text).
std::string dos_getenv_whole(const PString& name);
// The environment block as DOS lays it out.
std::vector<uint8_t> dos_environment_block();
// Reads the process environment again (tests that change it); the
// program's environment block follows.
void reload_dos_environment();
// A variable as the host environment had it at start (exact name).
std::optional<std::string> host_variable(const std::string& name);
// Every variable of the host environment at start, in its order: name and value, whole.
const std::vector<std::pair<std::string, std::string>>& host_variables();
// Path of the running program, as DOS gives it (a DOS path): the host's
// path of the program in DOS form, set_program_path's (tests), or
// C:\KORVEN.EXE when the program stands on no drive.
const char* program_path();
void set_program_path(const char* path);
// DOS version as INT 21h AH=30h gives it in AX: major in the low byte (6), minor in the high byte (22).
uint16_t dos_version();
