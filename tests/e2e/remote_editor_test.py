#!/usr/bin/python3
"""A remote caller edits their settings with digits and ANSI cursor keys,
on every kind of caller's line (listen:, an inherited socket, telnet, stdio)
and through both serial drivers (UART and FOSSIL). What the caller's terminal
shows must match the local screen row for row, the door must end with 0, and
the changes must be in the drop file. Keys a caller typed ahead all at once
are drawn once: the screens end as the keys make them, with a bounded
number of bytes sent."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import DOWN, LEFT, RIGHT, UP, Home, compare_screens, start_call  # noqa: E402


def edit_session(checks, kind, driver):
    name = "%s, serial_driver %d" % (kind, driver)
    home = Home(driver)
    door, caller, _ = start_call(home, kind)
    try:
        row = caller.view.row
        caller.wait_for(lambda v: "Enter an option" in row(18) and row(3)[29:39] == "Night Owl ",
                        "the settings screen")
        checks.check(row(1).startswith(" Korven v1.1 for Mv/R v1.30+"), "%s: title %r" % (name, row(1)))
        checks.check(row(20).startswith(" Use the option or \u25b2\u25bc to move!  Use ENTER/\u25c4\u25ba"),
                     "%s: help line %r" % (name, row(20)))

        # Item 1 by its digit, Enter opens the input; the name is retyped.
        caller.send(b"1")
        caller.wait_for(lambda v: row(18)[29:31] == "1_", "the pending digit")
        caller.send(b"\r")
        caller.wait_for(lambda v: "Night Owl" + "A" * 21 in row(3), "the open input field")
        caller.send(b"\x08" * 9 + b"Lark\r")
        caller.wait_for(lambda v: row(3)[28:34] == " Lark ", "the stored name")

        # Down twice: item 3.
        caller.send(DOWN + DOWN)
        caller.wait_for(lambda v: row(5).startswith(" 3 [Phone Number]"), "item 3 highlighted")

        # Item 5 by its digit; Right, Right, Left: one line more.
        caller.send(b"5")
        caller.wait_for(lambda v: row(7).startswith(" 5 [Length Of Screen]"), "item 5 highlighted")
        caller.send(RIGHT + RIGHT)
        caller.wait_for(lambda v: row(7)[29:32] == "26 ", "screen length 26")
        caller.send(LEFT)
        caller.wait_for(lambda v: row(7)[29:32] == "25 ", "screen length 25")

        # Up: item 4.
        caller.send(UP)
        caller.wait_for(lambda v: row(6).startswith(" 4 [Password]"), "item 4 highlighted")

        # Digits 1 and 2: item 12; Right picks the next language.
        caller.send(b"12")
        caller.wait_for(lambda v: row(14).startswith("12 [Language]") and row(18)[29:31] == "__", "item 12")
        caller.send(RIGHT)
        caller.wait_for(lambda v: row(14)[29:37] == "Deutsch ", "the next language")

        # Item 7, Enter: screen clears on.
        caller.send(b"7\r")
        caller.wait_for(lambda v: row(9)[29:35] == "YES/no", "screen clears on")

        caller.send(b"\x1b")
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        caller.read_until_eof(5.0)

        remote = caller.view.rows()
        compare_screens(checks, name, remote, home.dump_rows())
        checks.check(remote[2][29:33] == "Lark", "%s: the compared screen holds the edits: %r" % (name, remote[2]))

        fields = home.fields()
        for field, want in (("user_name", '"Lark"'), ("screen_length", "25"), ("language", "2"),
                            ("screen_clears", "yes"), ("location", '"Harbour Town"'),
                            ("serial_driver", str(driver))):
            checks.check(fields.get(field) == want, "%s: %s = %r in the drop file" % (name, field, fields.get(field)))
    finally:
        caller.close()
        door.kill()
        home.remove()


def selection_after(keys):
    """The item highlighted and the digit pending after the keys, as the
    settings screen's rules make them."""
    item, pending = 1, ""
    for k in keys:
        if k == UP:
            item, pending = 14 if item == 1 else item - 1, ""
        elif k == DOWN:
            item, pending = 1 if item == 14 else item + 1, ""
        elif k == b"\x08":
            pending = ""
        elif pending and k in b"01234":
            item, pending = 10 + int(k), ""
        elif not pending and k != b"0":
            item, pending = int(k), "1" if k == b"1" else ""
    return item, pending


def typed_ahead(checks, kind, driver):
    name = "typed ahead, %s, serial_driver %d" % (kind, driver)
    home = Home(driver)
    door, caller, _ = start_call(home, kind)
    try:
        row = caller.view.row
        caller.wait_for(lambda v: "Enter an option" in row(18), "the settings screen")
        caller.read_quiet(0.3)
        pattern = [b"1", UP, b"1", b"2", DOWN, b"3", b"1", b"\x08", b"9", DOWN, DOWN, b"1", b"5", UP, b"0", b"1"]
        keys = pattern * 2000
        typed = b"".join(keys)
        before = len(caller.view.received)
        caller.send(typed)
        item, pending = selection_after(keys)
        field = pending + "_" * (2 - len(pending))
        caller.wait_for(lambda v: row(item + 2)[3] == "[" and row(18)[29:31] == field, "item %d selected" % item)
        caller.read_quiet(0.5)
        sent = len(caller.view.received) - before
        # Drawn as often as the door found no more keys waiting, not once a key.
        checks.check(sent < len(typed) // 4, "%s: %d bytes for %d bytes of keys" % (name, sent, len(typed)))
        highlighted = [r for r in range(1, 15) if row(r + 2)[3] == "["]
        checks.check(highlighted == [item], "%s: highlighted %r" % (name, highlighted))
        checks.check(caller.view.screen.cursor.x == 29 + len(pending) and caller.view.screen.cursor.y == 17,
                     "%s: cursor %r" % (name, (caller.view.screen.cursor.x, caller.view.screen.cursor.y)))
        caller.send(b"\x1b")
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        caller.read_until_eof(5.0)
        compare_screens(checks, name, caller.view.rows(), home.dump_rows())
    finally:
        caller.close()
        door.kill()
        home.remove()


def main():
    checks = Checks()
    for kind in ("listen", "fd", "telnet", "stdio"):
        for driver in (0, 3):
            checks.run("%s/%d" % (kind, driver), lambda: edit_session(checks, kind, driver))
    for kind in ("listen", "telnet"):
        for driver in (0, 3):
            checks.run("typed ahead %s/%d" % (kind, driver), lambda: typed_ahead(checks, kind, driver))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
