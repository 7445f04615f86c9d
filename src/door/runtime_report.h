// The report of an unexpected run-time error, shown by the exit sequence.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// "DOS ERROR", "I/O ERROR", "CRITICAL ERROR", "FATAL ERROR" or "UNKNOWN ERROR".
PString error_class_text(uint8_t number);
// The error's own text, "Unkown." when it has none.
PString error_text(uint8_t number);
// Prints "  " + class + ": " + text.
void error_line(uint8_t number);
// Prints the whole report.
void report_runtime_error(uint8_t number);
