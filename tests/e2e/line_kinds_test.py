#!/usr/bin/python3
"""Every socket line kind a BBS hands the door, through both drivers: the
first screen arrives; the caller's DEL erases and CR LF (CR NUL on telnet)
is one Enter, as the record written back shows; an inherited TCP socket runs
with TCP_NODELAY while the door has it and gets back what the BBS set; at
Alt+H the caller sees the end of the connection, also where the scripted BBS
keeps its own copy, which stays open."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, Keyboard, start_call  # noqa: E402

ALT_H = b"\x1bh"
KINDS = ("listen", "telnet", "fd", "telnet-fd", "stdio", "stdio-socketpair")
INHERITED = ("fd", "telnet-fd", "stdio", "stdio-socketpair")


def nodelay(sock):
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY)


def call_on(checks, kind, driver):
    name = "%s, serial_driver %d" % (kind, driver)
    home = Home(driver)
    keyboard = Keyboard(home)
    door = caller = bbs = None
    try:
        door, caller, bbs = start_call(home, kind, extra_env=keyboard.env(), keep_bbs_copy=kind in INHERITED)
        tcp = bbs is not None and bbs.family == socket.AF_INET
        row = caller.view.row
        caller.wait_for(lambda v: "Enter an option" in row(18), "the settings screen")
        if tcp:
            checks.check(nodelay(bbs) != 0, "%s: TCP_NODELAY is off while the door runs" % name)
        enter = b"\r\0" if kind.startswith("telnet") else b"\r\n"
        caller.send(b"1" + enter)
        caller.wait_for(lambda v: "Night Owl" + "A" * 21 in row(3), "the open input field")
        caller.send(b"\x7f" * 9 + b"Lark" + enter)
        caller.wait_for(lambda v: row(3)[29:33] == "Lark", "the stored name")
        caller.read_quiet(0.3)
        checks.check("Lark" + "A" * 26 not in row(3), "%s: a second Enter opened the field again: %r" % (name, row(3)))
        keyboard.send(ALT_H)
        checks.check(caller.read_until_eof(10.0), "%s: the caller's connection stays up after Alt+H" % name)
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        checks.check(home.fields().get("user_name") == '"Lark"',
                     "%s: user_name %r written back" % (name, home.fields().get("user_name")))
        if bbs is not None:
            checks.check(bbs.fileno() >= 0 and bbs.getsockopt(socket.SOL_SOCKET, socket.SO_TYPE) == socket.SOCK_STREAM,
                         "%s: the BBS's copy is gone" % name)
        if tcp:
            checks.check(nodelay(bbs) == 0, "%s: TCP_NODELAY is not back as the BBS set it" % name)
    finally:
        if bbs is not None:
            bbs.close()
        if caller is not None:
            caller.close()
        if door is not None:
            door.kill()
        keyboard.close()
        home.remove()


def main():
    checks = Checks()
    for driver in (0, 3):
        for kind in KINDS:
            checks.run("%s/%d" % (kind, driver), lambda: call_on(checks, kind, driver))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
