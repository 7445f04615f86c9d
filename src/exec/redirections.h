// Redirections at the end of a command line: "<" FILE for standard input,
// ">" FILE or ">>" FILE (appended) for standard output, ">&" FILE or ">&>"
// FILE (appended) for standard error; blanks may follow each sign and each
// name, and a name ends at a delimiter.
#pragma once

#include <cstddef>
#include <optional>

#include "machine/core/pstring.h"

struct Redirections {
    // Each name a file is to be opened as; a leading ">" means appended to.
    std::optional<PString> input, output, error;
};

// Reads the redirections from start to the end of line into out. An empty
// name, a stream redirected twice or anything else there fails (line and
// out stay as they were); on success line is cut before start.
bool parse_redirections(PString& line, std::size_t start, Redirections& out);
