// Running another program from the door: the command processor or a
// program found on the disk, with redirections, a copy of the environment
// and the door swapped out, the serial port suspended around it. Results:
// exec/results.h.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// Runs name (a program, a batch file through the command processor, or the
// command processor itself when name is empty) with arguments. The door is
// swapped out by options (SWAP_*, exec/swap.h) unless more than needed
// paragraphs are free; with use_env_copy the child gets env_table.
uint16_t execute_program(PString name, PString arguments, uint16_t options, uint16_t needed, bool use_env_copy);

// The kit's entry point: an empty command line starts the command processor
// for the sysop, any other runs it with "/C" and the line. The door is
// always swapped out (to EMS, XMS or a file, not pre-allocated on a network
// drive); unless in local mode the port is suspended while the child runs.
uint16_t run_command(const PString& command_line);

// The name of a swap file under DOS versions below 3: the last character
// raised by one (past "Z", or at a ".", the one before it) until no file of
// that name exists.
PString unused_swap_name(PString name);
