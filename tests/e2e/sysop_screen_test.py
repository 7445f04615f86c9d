#!/usr/bin/python3
"""The sysop's screen on a remote call, keys from the local keyboard source
(VEXLOR_KEYBOARD), the caller's view rendered by pyte: with the status bar
up, the caller's moves on the settings screen land on the local screen's
rows 3 to 25 as on the caller's, the bar keeps rows 1 and 2; after a chat,
a typed file and the shell, the settings screen is drawn again on both
sides."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import DOWN, RIGHT, Home, Keyboard, start_call  # noqa: E402

F1 = b"\x1bOP"
ALT_C, ALT_J, ALT_T = b"\x1bc", b"\x1bj", b"\x1bt"


def settings_screen(view):
    return "Enter an option" in view.row(18) and view.row(1).startswith(" Korven v1.1")


def call_with_keyboard(home):
    keyboard = Keyboard(home)
    door, caller, _ = start_call(home, "listen", extra_env=keyboard.env())
    caller.wait_for(settings_screen, "the settings screen")
    return door, caller, keyboard


def leave(checks, name, door, caller, home):
    """The caller's Esc ends the call; returns the local screen's rows (the dump)."""
    caller.send(b"\x1b")
    code = door.wait()
    checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
    caller.read_until_eof(5.0)
    return home.dump_rows() or []


def differing_rows(remote, local, first):
    remote = ([r.rstrip() for r in remote] + [""] * 25)[:25]
    local = ([r.rstrip() for r in local] + [""] * 25)[:25]
    return [r + 1 for r in range(first - 1, 25) if remote[r] != local[r]], remote, local


def rows_below_the_bar(checks):
    name = "the bar up"
    home = Home(0)
    door, caller, keyboard = call_with_keyboard(home)
    try:
        row = caller.view.row
        # F1, then a digit from the same keyboard: once the caller sees item 2
        # highlighted, the bar is up.
        keyboard.send(F1 + b"2")
        caller.wait_for(lambda v: row(4).startswith(" 2 [Location Or Group]"), "item 2 from the sysop's digit")
        caller.send(DOWN + DOWN + DOWN)
        caller.wait_for(lambda v: row(7).startswith(" 5 [Length Of Screen]"), "item 5 highlighted")
        caller.send(RIGHT)
        caller.wait_for(lambda v: row(7)[29:32] == "25 ", "screen length 25")
        local = leave(checks, name, door, caller, home)
        bad, remote, local = differing_rows(caller.view.rows(), local, 3)
        checks.check(not bad, "%s: rows %s differ:\n%s" % (name, bad, "\n".join(
            "caller %r\nlocal  %r" % (remote[r - 1], local[r - 1]) for r in bad)))
        checks.check(local[0].startswith(" User [Night Owl"), "%s: the bar's first row: %r" % (name, local[0]))
        checks.check(local[1].startswith(" Comment ["), "%s: the bar's second row: %r" % (name, local[1]))
        checks.check(remote[6].startswith(" 5 [Length Of Screen]") and remote[6][29:31] == "25",
                     "%s: the compared rows hold the change: %r" % (name, remote[6]))
    finally:
        caller.close()
        door.kill()
        keyboard.close()
        home.remove()


def drawn_again(checks, name, action, shown, first_row=1):
    """The sysop's action writes shown on the caller's screen; afterwards the
    settings screen is there again, item 3 still highlighted, on both sides
    (from first_row on: the file prompt leaves the bar's rows up)."""
    home = Home(0)
    for screen, text in (("CHATSTART.ASC", b"\x1b[2JChat begins\r\n" + b"chat\r\n" * 30),
                         ("CHATEND.ASC", b"Chat ends\r\n"),
                         ("NEWS.ASC", b"\x1b[2J" + b"".join(b"News line %d\r\n" % i for i in range(1, 21)))):
        with open(os.path.join(home.dir, screen), "wb") as f:
            f.write(text)
    door, caller, keyboard = call_with_keyboard(home)
    try:
        row = caller.view.row
        caller.send(b"3")
        caller.wait_for(lambda v: row(5).startswith(" 3 [Phone Number]"), "item 3 highlighted")
        action(caller, keyboard)
        caller.wait_for(lambda v: shown in v.received.decode("cp437"), "%s: %r" % (name, shown))
        caller.wait_for(lambda v: settings_screen(v) and shown not in "\n".join(v.rows()) and
                        row(5).startswith(" 3 [Phone Number]"), "%s: the settings screen drawn again" % name)
        local = leave(checks, name, door, caller, home)
        bad, remote, local = differing_rows(caller.view.rows(), local, first_row)
        checks.check(not bad, "%s: rows %s differ:\n%s" % (name, bad, "\n".join(
            "caller %r\nlocal  %r" % (remote[r - 1], local[r - 1]) for r in bad)))
    finally:
        caller.close()
        door.kill()
        keyboard.close()
        home.remove()


def chat(caller, keyboard):
    keyboard.send(ALT_C)
    caller.wait_for(lambda v: b"Chat begins" in v.received, "the chat")
    caller.send(b"hello")
    caller.wait_for(lambda v: "hello" in "\n".join(v.rows()), "the caller's typing")
    caller.send(b"\x1b")


def typed_file(caller, keyboard):
    keyboard.send(ALT_T + b"NEWS.ASC\r")


def shell(caller, keyboard):
    keyboard.send(ALT_J)   # no local screen: the shell cannot start, the caller gets both texts


def main():
    checks = Checks()
    checks.run("the bar up", lambda: rows_below_the_bar(checks))
    checks.run("chat", lambda: drawn_again(checks, "chat", chat, "Chat ends"))
    checks.run("typed file", lambda: drawn_again(checks, "typed file", typed_file, "News line 20", 3))
    checks.run("shell", lambda: drawn_again(checks, "shell", shell, "Thnx for waiting."))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
