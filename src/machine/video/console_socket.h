// The local console on a Unix socket (VEXLOR_CONSOLE=unix:PATH), for a
// sysop watching a headless node: the door listens on PATH; whoever attaches
// (korven-console PATH, or socat) gets the whole local screen drawn for an
// xterm-compatible UTF-8 terminal of the screen's size, and the bytes they
// send are local keys, decoded as the local terminal's are. One sysop at a
// time: a second one is told so in one line and closed.
//
// The door never waits for the socket: the viewer's output is written
// without blocking; while a frame is still on its way no new one is built
// (the next one brings the viewer up to date), so the bytes held stay within
// one frame; a viewer that takes nothing for stuck_viewer_ms is dropped.
// Detaching, attaching again, or never attaching change nothing for the door.
// While a program runs with the console as its terminal, the viewer is that
// program's terminal instead (console_socket_relay.h).
//
// The socket is made with mode 0660 (umask set around bind, so it is never
// open to others), and removed when the door ends (exit, halt, a fatal
// signal; SIGTERM and SIGHUP end the door through its waits). A socket left
// by a door that is gone (nobody answers) is replaced; one that answers is
// refused, as is a path that is no socket.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t stuck_viewer_ms = 30000;

// Listens on path. False with the reason (for the setting's error line)
// when it cannot: "a door answers on PATH", "PATH is no socket", ...
bool console_socket_start(const std::string& path, std::string& why);
// The viewer gets the last frame and is closed; the socket is removed (when
// it is still this door's). Safe when not started, and more than once.
void console_socket_stop();
// Accepts, reads nothing (the keyboard reads the viewer's keys), sends what
// changed on the screen. Runs at every idle call once started.
void console_socket_serve();
bool console_viewer_attached();
// The terminal bell for the viewer (the speaker), when one is attached.
void console_socket_bell();
