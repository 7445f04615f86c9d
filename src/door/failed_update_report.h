// The report of host-file updates the door could not make (failed_updates.h):
// one line each on standard error and the local screen, naming the file and
// the ending it interrupted.
#pragma once

#include <cstdint>
#include <string>

#include "call/failed_updates.h"

// The line for one failed update. ending_error is the run-time error that
// ended the door (0: none), ending_code the exit code the ending gave.
std::string failed_update_line(const FailedUpdate& update, int ending_code, uint8_t ending_error);
// Writes the line of every failed update; true when there was any.
bool report_failed_updates(int ending_code, uint8_t ending_error);
