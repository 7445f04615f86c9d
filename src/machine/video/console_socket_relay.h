// The console socket as a program's terminal: while a program the machine
// runs (the sysop's shell) has the console as its terminal, it runs on a
// pseudo-terminal whose other side is relayed to the attached sysop, as ssh
// relays a remote terminal: the sysop's bytes go to the pseudo-terminal
// (its line discipline makes Ctrl-C and Ctrl-\ signals of the program's
// foreground group, never the door's), its output to the sysop's terminal.
//
// The pseudo-terminal is the size the door draws for (the screen's columns,
// at least 80, and rows, at least 25): the protocol is a terminal's own bytes
// and says nothing of the sysop's terminal size.
//
// The relay holds at most relay_room bytes (and one read) for the viewer:
// while they are on their way the program's output waits in the
// pseudo-terminal (the program waits as on a slow terminal); a viewer that
// takes nothing for stuck_viewer_ms is dropped as at any time. With nobody
// attached the output is read and dropped. The sysop may detach and attach again; a new
// viewer gets one line saying a program runs, then what it writes from then
// on. A second one is refused as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t relay_room = 65536;

// Makes the pseudo-terminal and hands the viewer over to it: their terminal
// gets the last frame and its normal colours and cursor, their keys go to
// the pseudo-terminal from now on. False (nothing changed) when no sysop is
// attached or no pseudo-terminal can be had. terminal: its device path.
bool console_relay_open(std::string& terminal);
// One round of the relay: sleeps until something can be moved, wake_fd is
// readable (the wait for the program has something to do: its end, a
// signal, a hang-up), or at most IDLE_CHECK_MS; moves what can be moved;
// returns.
void console_relay_serve(int wake_fd);
// The machine's monotonic time since which nobody has been attached (the
// last viewer detached then); -1 while a viewer is attached.
int64_t console_relay_unattended_since();
// Ends the relay: the pseudo-terminal is closed (what the program left in
// it is dropped), the viewer's keys are local keys again and the whole
// screen is drawn to them. Safe when not open.
void console_relay_close();
