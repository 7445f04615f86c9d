// The start of a program built on the kit: the machine's parts and the
// kit's start values in their order, then the door's start-up.
#pragma once

#include "machine/core/pstring.h"

// Checks the settings, puts the kit's state at its start values, installs
// the machine's services, the FOSSIL and the driver table (default, FOSSIL,
// UART), reads the command line, sets the status bar's credit line and runs
// door_start; returns with the call open.
void start_door_program(int argc, char** argv, const PString& credit_line);
