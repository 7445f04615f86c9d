// Program end: exit code, the exit-procedure chain and run-time errors.
// halt() runs the chain (each procedure is taken off before it runs; one may
// put a saved previous procedure back, which then runs next), then ends the
// process, or, when a test installed a halt hook, calls the hook (which throws).
#pragma once

#include <cstdint>
#include <functional>

#include "machine/core/pstring.h"

using ExitProc = void (*)();

extern ExitProc exit_proc;        // head of the exit chain (null: none)
extern int exit_code;             // what DOS will see
extern uint8_t runtime_error;     // pending run-time error number, 0 = none
extern bool runtime_error_pending;

[[noreturn]] void halt(int code);
// Ends the program with run-time error n (exit code n unless an exit
// procedure clears the pending error).
[[noreturn]] void run_error(uint8_t n);
// Raises run-time error n when n != 0 (an I/O result the code does not handle).
void io_check(uint16_t dos_error);
// The same for an I/O result on the file named (as the program named it).
void io_check(uint16_t dos_error, const PString& file);
// The file the pending run-time error concerns ("" when none).
PString runtime_error_file();

// Run-time error numbers the machine raises itself.
enum : uint8_t {
    RTE_DISK_READ = 100,
    RTE_DISK_WRITE = 101,
    RTE_FILE_NOT_ASSIGNED = 102,
    RTE_FILE_NOT_OPEN = 103,
    RTE_NOT_OPEN_FOR_INPUT = 104,
    RTE_NOT_OPEN_FOR_OUTPUT = 105,
    RTE_DIVISION_BY_ZERO = 200,
};
// Integer division and remainder that end the program with run-time error
// 200 when the divisor is 0 (as the CPU's divide fault does).
int32_t checked_div(int32_t a, int32_t b);
int32_t checked_mod(int32_t a, int32_t b);

// Tests: called instead of exiting the process, after the chain ran, with the
// final exit code. The hook must not return (throw).
void set_halt_hook(std::function<void(int)> hook);

// Runs at real process end after the chain (the renderer restores the terminal),
// newest first, each once. Not run when a halt hook is installed.
void add_final_cleanup(std::function<void()> fn);
// Runs the final cleanups now (the fatal-signal path does).
void run_final_cleanups();

// The run time's interrupt vectors (00h, 02h, 1Bh, 21h, 23h, 24h, 34h-3Fh,
// 75h): swap_vectors exchanges them with the DOS values kept when the
// machine's services were installed, so that a child starts with DOS's and
// the program gets its own back with a second call.
void keep_dos_vectors();
void swap_vectors();
