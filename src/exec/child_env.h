// The environment the door's children get: env_table, a private copy of the
// door's DOS environment made at its first change. A removed variable leaves
// an empty slot, skipped everywhere. Changes stay for every later child.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/core/pstring.h"

// The slots of env_table, each "NAME=value" or empty; no table until the first change.
extern std::vector<std::optional<PString>> env_table;
extern bool env_table_made;

// Sets (NAME=value) or removes (NAME=) one variable of env_table; NAME is
// upper-cased. Without "=" nothing happens.
void set_child_env(const PString& assignment);
// The value of a variable: from env_table once it exists, else from the door's DOS environment.
PString env_get(const PString& name);
// The environment block of env_table: each string ended by a zero byte, and
// a final zero byte. Empty when there is no table.
std::vector<uint8_t> child_env_block();

// Back to no table (program start; tests).
void reset_child_env();
