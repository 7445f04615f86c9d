// The parts of a DOS path that a file mask is expanded with.
#pragma once

#include "machine/core/pstring.h"

// "/" counts as "\" (this machine's DOS takes both).
// The directory of a path: "" for NAME.EXT, "\" for \NAME, "D:\" for
// D:\NAME, "D:\DIR" for D:\DIR\NAME, "D:" for D:NAME.
PString dir_part(const PString& path);
// The path with a backslash after it, unless it is empty or ends in ":" or "\".
PString add_backslash(const PString& path);
// What follows the last ":" or "\" (the whole path without either), at most 64 characters.
PString name_part(const PString& path);
