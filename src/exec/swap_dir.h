// Where a swap file may go.
#pragma once

#include "machine/core/pstring.h"

// The first of TMP, TEMP, the current folder and the root that is a folder
// without the read-only attribute, in full form with a trailing backslash.
bool find_swap_dir(PString& dir);
