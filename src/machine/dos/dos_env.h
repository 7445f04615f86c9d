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
// The host environment ("NAME=value") a host program gets for the DOS
// environment dos_strings, when the program's own environment was made of
// program_strings: the host's strings, whole, with the changes the program
// made. A string it passed on as it saw it (or cut to a DOS text's 255
// bytes) is the host's own again; a changed or new one is taken as it
// stands, its paths mapped back (PATH, TMP, TEMP); a host variable the
// program saw and left out is left out; one its environment block could not
// hold is kept. The machine's own COMSPEC is left out.
std::vector<std::string> host_environment(const std::vector<std::string>& dos_strings,
                                          const std::vector<std::string>& program_strings);

}  // namespace dos
