// DOS wildcard matching of a file name, without regard to case.
// A name of 8.3 form is matched as DOS does it: the pattern fills the
// eight name and three extension places, "*" fills the rest of its part
// with "?", and "?" matches any character or the padding. So "*" alone
// matches only names without an extension and "*.*" matches every name.
// A longer host name has its part before the last dot and its extension
// matched apart as globs ("*" any run, "?" one character), with the same
// meaning: "*" matches it only without an extension, "*.*" always.
#pragma once

#include <string>

namespace dos {
bool dos_wildcard_match(const std::string& pattern, const std::string& name);
bool has_wildcards(const std::string& pattern);
}  // namespace dos
