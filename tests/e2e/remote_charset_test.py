#!/usr/bin/python3
"""A caller whose terminal speaks UTF-8 and one whose terminal speaks CP437,
each chosen by VEXLOR_CALLER_CHARSET or found by asking the terminal (auto,
the default): with the location's input field open (fill character 250, a
middle dot), what the caller's terminal shows must equal the sysop's screen
row for row, the cursor must stand where the sysop's does, and the caller's
VT keys (Home, Delete, End) must edit the field. A UTF-8 terminal given CP437
shows the fault this mends."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, compare_screens, start_call  # noqa: E402

DOT = "\u00b7"
VT_HOME, VT_DELETE, VT_END = b"\x1b[1~", b"\x1b[3~", b"\x1bOF"


def open_location(caller):
    row = caller.view.row
    caller.wait_for(lambda v: "Enter an option" in row(18) and row(3)[29:39] == "Night Owl ", "the settings screen")
    caller.send(b"2\r")
    caller.wait_for(lambda v: row(4)[29:59] == "Harbour Town" + DOT * 18, "the open location field")


def field_session(checks, kind, driver, charset, answers, setting):
    name = "%s/%d, a %s terminal%s, setting %s" % (kind, driver, charset, "" if answers else " that does not answer",
                                                    setting or "unset")
    home = Home(driver, fill=250)
    extra = {"VEXLOR_CALLER_CHARSET": setting} if setting else None
    door, caller, _ = start_call(home, kind, extra_env=extra, charset=charset, answers=answers)
    try:
        row = caller.view.row
        open_location(caller)
        checks.check(row(20).startswith(" Use the option or \u25b2\u25bc to move!  Use ENTER/\u25c4\u25ba"),
                     "%s: help line %r" % (name, row(20)))
        caller.send(b", Westshire!")
        caller.wait_for(lambda v: row(4)[29:59] == "Harbour Town, Westshire!" + DOT * 6, "the typed location")
        cursor = (caller.view.screen.cursor.x, caller.view.screen.cursor.y)
        checks.check(cursor == (53, 3), "%s: the caller's cursor at %r, not after the text" % (name, cursor))
        remote = caller.view.rows()
        checks.check(not any("\ufffd" in r for r in remote), "%s: bytes the terminal cannot show" % name)
        if charset == "utf8":
            try:
                caller.view.received.decode("utf-8")
            except UnicodeDecodeError as e:
                checks.fail("%s: the caller got bytes that are not UTF-8: %s" % (name, e))
        else:
            checks.check(b"\xfa" in caller.view.received, "%s: the fill went out as CP437" % name)
        door.terminate()
        code = door.wait()
        checks.check(code == 99, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        compare_screens(checks, name, remote, home.dump_rows())
    finally:
        caller.close()
        door.kill()
        home.remove()


def cp437_to_a_utf8_terminal(checks):
    """The fault: CP437 text on a UTF-8 terminal loses the fill dots and the cursor."""
    home = Home(0, fill=250)
    door, caller, _ = start_call(home, "telnet", extra_env={"VEXLOR_CALLER_CHARSET": "cp437"}, charset="utf8")
    try:
        row = caller.view.row
        caller.wait_for(lambda v: "Enter an option" in row(18), "the settings screen")
        checks.check("\u25b2" not in row(20), "cp437 to UTF-8: the arrows show: %r" % row(20))
        caller.send(b"2\r")
        caller.read_quiet()
        checks.check(row(4)[29:59] != "Harbour Town" + DOT * 18, "cp437 to UTF-8: the field shows right: %r" % row(4))
    finally:
        caller.close()
        door.kill()
        home.remove()


def vt_keys_session(checks, kind, driver, charset):
    name = "VT keys, %s/%d, a %s terminal" % (kind, driver, charset)
    home = Home(driver, fill=250)
    door, caller, _ = start_call(home, kind, charset=charset)
    try:
        row = caller.view.row
        open_location(caller)
        caller.send(VT_HOME + VT_DELETE * 8)
        caller.wait_for(lambda v: row(4)[29:59] == "Town" + DOT * 26, "Home and eight Deletes")
        caller.send(VT_END + b", Westshire!\r")
        caller.wait_for(lambda v: row(4)[28:46] == " Town, Westshire! ", "the stored location")
        caller.send(b"\x1b")
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        caller.read_until_eof(5.0)
        compare_screens(checks, name, caller.view.rows(), home.dump_rows())
        location = home.fields().get("location")
        checks.check(location == '"Town, Westshire!"', "%s: location %r in the drop file" % (name, location))
    finally:
        caller.close()
        door.kill()
        home.remove()


def main():
    checks = Checks()
    for kind, driver, charset, answers, setting in (
            ("telnet", 0, "utf8", True, None),
            ("listen", 3, "utf8", True, "auto"),
            ("fd", 0, "utf8", False, "utf8"),
            ("telnet", 3, "cp437", True, None),
            ("stdio", 0, "cp437", False, None),
            ("listen", 0, "cp437", True, "cp437")):
        checks.run("%s/%d/%s" % (kind, driver, charset),
                   lambda: field_session(checks, kind, driver, charset, answers, setting))
    checks.run("cp437 to UTF-8", lambda: cp437_to_a_utf8_terminal(checks))
    for kind, driver, charset in (("telnet", 0, "utf8"), ("listen", 3, "cp437")):
        checks.run("VT %s/%d/%s" % (kind, driver, charset), lambda: vt_keys_session(checks, kind, driver, charset))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
