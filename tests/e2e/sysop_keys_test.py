#!/usr/bin/python3
"""The sysop's keys on a remote call, through the local keyboard source
(VEXLOR_KEYBOARD): Alt+Q throws the caller out (exit 1, the record written
back, an inherited connection still open for the BBS), Alt+L locks them out
(level 0 in the drop file, the LOCKOUT screen, hung up), and Alt+C chats with
the caller (both colours as the host configures them, Backspace erasing one
character on both screens, the caller's Esc ending it, the settings screen
drawn again after it)."""
import contextlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import HOST, Home, Keyboard, start_call, write_record  # noqa: E402

SHIFT_PGUP = b"\x1b[5;2~"
ALT_C, ALT_H, ALT_L, ALT_Q = b"\x1bc", b"\x1bh", b"\x1bl", b"\x1bq"
SYSOP_COLOUR = "\\x1B[1;33m"    # yellow
CALLER_COLOUR = "\\x1B[1;36m"   # light cyan


@contextlib.contextmanager
def sysop_call(home, kind, keep_bbs_copy=False):
    """The door on a caller's line with a local keyboard, at its settings
    screen; yields (door, caller, keyboard, bbs) and cleans everything up."""
    keyboard = Keyboard(home)
    try:
        door, caller, bbs = start_call(home, kind, extra_env=keyboard.env(), keep_bbs_copy=keep_bbs_copy)
        try:
            settings_screen(caller)
            yield door, caller, keyboard, bbs
        finally:
            if bbs is not None:
                bbs.close()
            caller.close()
            door.kill()
    finally:
        keyboard.close()
        home.remove()


def settings_screen(caller):
    caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")


def screen_text(view):
    return "\n".join(view.rows())


def throw_out(checks, driver):
    name = "Alt+Q, serial_driver %d" % driver
    home = Home(driver)
    with sysop_call(home, "fd", keep_bbs_copy=True) as (door, caller, keyboard, bbs):
        keyboard.send(SHIFT_PGUP + ALT_Q)
        code = door.wait()
        checks.check(code == 1, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        caller.read_quiet(0.5)
        text = screen_text(caller.view)
        checks.check("The Sysop is throwing you out of the door!" in text, "%s: the caller sees:\n%s" % (name, text))
        checks.check("Standby as control returns to" in text and "5 4 3 2 1 Poff!" in text,
                     "%s: the countdown:\n%s" % (name, text))
        checks.check(not caller.eof, "%s: the caller's connection was closed" % name)
        bbs.sendall(b"\r\nBack at the BBS")
        caller.wait_for(lambda v: "Back at the BBS" in screen_text(v), "the BBS's text after the door")
        fields = home.fields()
        checks.check(fields.get("security_level") == "25",
                     "%s: the level the sysop gave is written back: %r" % (name, fields.get("security_level")))


def lockout(checks, driver):
    name = "Alt+L, serial_driver %d" % driver
    home = Home(driver)
    with open(os.path.join(home.dir, "LOCKOUT.ANS"), "wb") as f:
        f.write(b"\x1b[1;31mYou are locked out.\r\n")
    with sysop_call(home, "listen") as (door, caller, keyboard, _):
        keyboard.send(ALT_L)
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        checks.check(caller.read_until_eof(5.0), "%s: the line was not hung up" % name)
        text = screen_text(caller.view)
        checks.check("You are locked out." in text, "%s: no LOCKOUT screen:\n%s" % (name, text))
        fields = home.fields()
        checks.check(fields.get("security_level") == "0",
                     "%s: security_level %r in the drop file" % (name, fields.get("security_level")))


def find_row(rows, text):
    return next((i for i, r in enumerate(rows) if text in r), None)


def chat(checks, driver):
    name = "Alt+C, serial_driver %d" % driver
    home = Home(driver)
    write_record("host", os.path.join(home.dir, "MORVANE.CF0"),
                 HOST + "chat_colour_sysop = \"%s\"\nchat_colour_caller = \"%s\"\n" % (SYSOP_COLOUR, CALLER_COLOUR))
    for screen, text in (("CHATSTART.ANS", b"\x1b[2J\x1b[0mChat begins\r\n"), ("CHATEND.ANS", b"\r\nChat ends\r\n")):
        with open(os.path.join(home.dir, screen), "wb") as f:
            f.write(text)
    with sysop_call(home, "listen") as (door, caller, keyboard, _):
        row = caller.view.row
        keyboard.send(ALT_C)
        caller.wait_for(lambda v: row(1).startswith("Chat begins"), "the CHATSTART screen")
        caller.send(b"hi")
        caller.wait_for(lambda v: row(2).startswith("hi"), "the caller's typing")
        keyboard.send(b"yo")
        caller.wait_for(lambda v: row(2).rstrip() == "hiyo", "the sysop's typing")
        caller.send(b"\x08")
        caller.wait_for(lambda v: row(2).rstrip() == "hiy", "the caller's Backspace")
        keyboard.send(b"\x7f")
        caller.wait_for(lambda v: row(2).rstrip() == "hi", "the sysop's Backspace")
        caller.send(b"\r")
        caller.wait_for(lambda v: v.screen.cursor.y == 2, "the caller's Enter")
        keyboard.send(b"ok")
        caller.wait_for(lambda v: row(3).startswith("ok"), "the sysop's line after the caller's Enter")
        screen = caller.view.screen
        checks.check(screen.buffer[1][0].fg == "cyan" and screen.buffer[1][0].bold,
                     "%s: the caller's text is not light cyan: %r" % (name, screen.buffer[1][0]))
        checks.check(screen.buffer[2][0].fg == "brown" and screen.buffer[2][0].bold,
                     "%s: the sysop's text is not yellow: %r" % (name, screen.buffer[2][0]))
        caller.send(b"\x1b")
        caller.wait_for(lambda v: b"Chat ends" in v.received, "the CHATEND screen after Esc")
        caller.wait_for(lambda v: "Enter an option" in v.row(18) and find_row(v.rows(), "Chat") is None,
                        "the settings screen drawn again after the chat")

        # A second chat, ended by the sysop's hang-up: the local screen holds it.
        keyboard.send(ALT_C)
        caller.wait_for(lambda v: row(1).startswith("Chat begins"), "the second CHATSTART screen")
        caller.send(b"hi\r")
        caller.wait_for(lambda v: v.screen.cursor.y == 2, "the caller's line")
        keyboard.send(b"ok")
        caller.wait_for(lambda v: row(3).startswith("ok"), "the sysop's line")
        keyboard.send(ALT_H)
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r after the hang-up" % (name, code))

        cells = home.dump_cells()
        if cells is None:
            raise AssertionError("%s: no screen dump" % name)
        rows, attrs = cells
        top = find_row(rows, "Chat begins")
        checks.check(top is not None, "%s: the local screen has no chat:\n%s" % (name, "\n".join(rows)))
        if top is not None:
            checks.check(rows[top + 1] == "hi" and rows[top + 2].startswith("ok"),
                         "%s: the local screen shows %r, %r" % (name, rows[top + 1], rows[top + 2]))
            checks.check(attrs[top + 1][0] == 0x0B and attrs[top + 2][0] == 0x0E,
                         "%s: local colours %02X, %02X" % (name, attrs[top + 1][0], attrs[top + 2][0]))


def main():
    checks = Checks()
    for driver in (0, 3):
        checks.run("Alt+Q/%d" % driver, lambda: throw_out(checks, driver))
        checks.run("Alt+L/%d" % driver, lambda: lockout(checks, driver))
        checks.run("Alt+C/%d" % driver, lambda: chat(checks, driver))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
