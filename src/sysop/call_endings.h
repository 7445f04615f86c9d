// The sysop's ways to end the call besides the hang-up.
#pragma once

#include <cstdint>

// The exit code that tells the host the sysop threw the caller out.
constexpr uint8_t THROWN_OUT_EXIT = 1;

// Tells the caller, counts down and ends the program with THROWN_OUT_EXIT;
// the modem is not hung up, so the caller goes back to the BBS.
[[noreturn]] void throw_caller_out();
// Level 0 (written back at exit), the host's LOCKOUT screen, hang-up once
// the screen has gone out.
[[noreturn]] void lock_caller_out();
// Alt+H: the hang-up, exit code 0.
[[noreturn]] void sysop_hang_up();
