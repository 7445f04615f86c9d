// Load and execute (INT 21h 4B00h) and the child's return code (4Dh).
//
// The child gets an environment block (a copy of the one the parameter
// block names, or of the parent's, with the program's path after it) and
// the largest free block for its PSP, in which the parent's inheritable
// handles are copied; it is the running program until it ends, and at its
// end its handles are closed and its memory freed (all but what it keeps
// when it stays resident).
//
// What runs:
//   - Z:\COMMAND.COM, the machine's command processor: the host's shell
//     ($SHELL of the child's environment, else /bin/sh, also in place of a
//     $SHELL that cannot run), "/C command" as
//     `shell -c command`, otherwise interactive with the DOS PROMPT as its
//     prompt (see dos_command.h);
//   - a program registered with register_native_program: that function, in
//     this process (the machine's own programs, and test children);
//   - any other path: the host file it maps to, with the tail split into
//     arguments.
// A host program runs in the program's current folder with the child's
// environment in host form (dos_env.h) and only its standard handles as
// descriptors 0, 1 and 2, every other descriptor closed. A standard handle
// that is the console is the sysop's terminal: while the child runs, the
// renderer gives the terminal back in its normal mode and the child has it
// as controlling terminal, in a process group of its own in the foreground;
// afterwards the terminal is raw again and redrawn whole. With the console on
// a socket and a sysop attached, the sysop's terminal is a pseudo-terminal
// the machine relays to them while it waits for the child, which leads a
// session of its own with it as controlling terminal (console_socket_relay.h);
// afterwards the screen is drawn whole to them. Without either (no console
// on a terminal, nobody attached to the socket), a host program's console
// handles are the null device, and the command processor cannot be loaded
// for an interactive shell (error 31).
//
// The machine ends a host child (dos_child_wait.h) when the program gets a
// terminating signal, and, on the relayed console, when a caller's line
// hangs up and nobody has been attached for unattended_child_ms since (or
// since the last viewer left): a sysop who went away does not hold the node.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/core/pstring.h"

namespace dos {

// A child on the relayed console, its caller gone, ends when nobody has been attached this long.
constexpr int64_t unattended_child_ms = 180000;

// How a program ended (INT 21h 4Dh AH).
enum : uint8_t { END_NORMAL = 0, END_BREAK = 1, END_CRITICAL = 2, END_RESIDENT = 3 };

struct NativeEnd {
    uint8_t code = 0;
    bool stay_resident = false;       // INT 21h 31h: the PSP block shrinks to keep_paragraphs, the rest stays
    uint16_t keep_paragraphs = 0;
};
// A native program gets its PSP segment; it is the running program while it runs.
using NativeProgram = std::function<NativeEnd(uint16_t psp)>;
void register_native_program(const PString& dos_path, NativeProgram program);

// INT 21h 4B00h: program is a DOS path; the parameter block at seg:off
// holds the environment segment (0: the parent's), the command tail's far
// pointer and the two FCBs' far pointers. Returns a DOS error.
uint16_t load_and_execute(const PString& program, uint16_t block_segment, uint16_t block_offset);
// INT 21h 4Dh: the last child's end (kind in the high byte, exit code in
// the low byte); 0 once read.
uint16_t take_return_code();

}  // namespace dos
