// The DOS environment and the host's: PATH, TMP and TEMP name host folders
// on the host and drive paths under DOS (PATH with ";" between entries);
// every other variable is the same text in both.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The DOS form of a host variable's value: a folder no drive holds, or a
// PATH entry, has none and is left out (the variable stays, maybe empty).
std::string dos_form_of_variable(const std::string& name, const std::string& host_value);
// The host environment ("NAME=value") a host program gets for a DOS
// environment: a path variable the program did not change (the same text,
// or that text cut at 255 bytes) is the host's own value again, a changed
// one is mapped back; the machine's own COMSPEC is left out.
std::vector<std::string> host_environment(const std::vector<std::string>& dos_strings);

}  // namespace dos
