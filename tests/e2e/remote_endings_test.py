#!/usr/bin/python3
"""How a remote call ends: the caller hanging up mid-session (exit 99, the
record written back), the same with -C (the door goes on until the sysop
leaves), the time limit hanging the caller up after its text reached them
(the inactivity ending takes the same hang-up), a port that cannot be opened
(202 without a line, 134 without a FOSSIL, each naming the missing line's
setting on standard error), no carrier at start (99), a COM line that cannot
be opened (3, its line naming the setting, before the door starts), and an
inherited socket that stays connected to the caller after the door ends; a
bad VEXLOR_FOSSIL value stops start-up with one line."""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import TOOL, Door, Home, Keyboard, end_call, rename_to_lark, start_call  # noqa: E402

EXPIRED = "Your time limit has expired, please call back tomorrow."


def hang_up_mid_session(checks, driver):
    name = "hang-up, serial_driver %d" % driver
    home = Home(driver)
    door, caller, _ = start_call(home, "listen")
    try:
        rename_to_lark(caller)
        caller.close()
        code = door.wait()
        checks.check(code == 99, "%s: exit code %r" % (name, code))
        checks.check(home.fields().get("user_name") == '"Lark"',
                     "%s: record written back: %r" % (name, home.fields().get("user_name")))
    finally:
        end_call(home, door, caller)


def hang_up_without_carrier_check(checks, driver):
    name = "-C, serial_driver %d" % driver
    home = Home(driver)
    keyboard = Keyboard(home)
    door, caller, _ = start_call(home, "listen", args=["-C"], extra_env=keyboard.env())
    try:
        rename_to_lark(caller)
        caller.close()
        time.sleep(1.5)
        checks.check(door.running(), "%s: the door ended when the caller hung up" % name)
        keyboard.send(b"\x1b")   # the sysop leaves with Esc
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r" % (name, code))
        checks.check(home.fields().get("user_name") == '"Lark"', "%s: record written back" % name)
    finally:
        end_call(home, door, caller, keyboard=keyboard)


def time_limit_hangs_up_after_its_text(checks, driver, kind):
    name = "time limit, serial_driver %d, %s" % (driver, kind)
    home = Home(driver)
    subprocess.run([TOOL, "set", "caller", home.drop], input="time_left = 0\n", text=True, check=True)
    door, caller, _ = start_call(home, kind)
    try:
        checks.check(caller.read_until_eof(15.0), "%s: the door did not hang up" % name)
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r (%r)" % (name, code, door.stderr_text()))
        seen = "\n".join(caller.view.rows())
        checks.check(EXPIRED in seen, "%s: the caller sees:\n%s" % (name, seen))
    finally:
        end_call(home, door, caller)


def port_failure(checks, name, driver, com_port, com1, env, message, want, err=None):
    """com1 "socket": an inherited socket whose peer is there; "hung-up
    socket": one whose peer has gone. err: a line standard error must hold."""
    home = Home(driver, com_port=com_port)
    extra = []
    if com1 in ("socket", "hung-up socket"):
        bbs, other = socket.socketpair()
        extra = [bbs, other]
        if com1 == "hung-up socket":
            other.close()
        com1 = "fd:%d" % bbs.fileno()
        door = Door(home, com1, extra_env=env, pass_fds=(bbs.fileno(),))
    else:
        door = Door(home, com1, extra_env=env)
    try:
        code = door.wait()
        out = door.stdout_text()
        checks.check(code == want, "%s: exit code %r (stderr %r)" % (name, code, door.stderr_text()))
        checks.check("\n" + message + "\x07\nError code: %d\n" % want in out, "%s: report %r" % (name, out))
        if err is not None:
            checks.check(err + "\n" in door.stderr_text(), "%s: standard error %r" % (name, door.stderr_text()))
    finally:
        for s in extra:
            s.close()
        door.kill()
        home.remove()


def line_not_opened(checks, name, com1, why, pass_fds=(), closed=()):
    """A COM line that cannot be opened: exit 3 after one line naming the
    setting; the door never starts (no port report, the drop file as it was)."""
    home = Home(0)
    before = open(home.drop, "rb").read()
    door = Door(home, com1, pass_fds=pass_fds, closed=closed)
    try:
        code = door.wait()
        err = door.stderr_text()
        checks.check(code == 3, "%s: exit code %r (stderr %r)" % (name, code, err))
        checks.check(err.startswith("korven: VEXLOR_COM1=%s: " % com1) and why in err and err.count("\n") == 1,
                     "%s: standard error %r" % (name, err))
        checks.check("Failed to open port" not in door.stdout_text(), "%s: %r" % (name, door.stdout_text()))
        checks.check(open(home.drop, "rb").read() == before, "%s: the drop file was written" % name)
    finally:
        door.kill()
        home.remove()


def bad_fossil_setting(checks):
    home = Home(3)
    door = Door(home, None, extra_env={"VEXLOR_FOSSIL": "maybe"})
    try:
        code = door.wait()
        checks.check(code == 3, "bad VEXLOR_FOSSIL: exit code %r" % code)
        checks.check("korven: VEXLOR_FOSSIL=maybe: accepts 1/0, yes/no, on/off, true/false" in door.stderr_text(),
                     "bad VEXLOR_FOSSIL: %r" % door.stderr_text())
    finally:
        door.kill()
        home.remove()


def closed_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def caller_stays_connected(checks, kind, driver):
    name = "%s stays connected, serial_driver %d" % (kind, driver)
    home = Home(driver)
    door, caller, bbs = start_call(home, kind, keep_bbs_copy=True)
    try:
        caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
        caller.send(b"\x1b")
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r" % (name, code))
        caller.read_quiet(0.5)
        checks.check(not caller.eof, "%s: the door closed the caller's connection" % name)
        bbs.sendall(b"\r\nBack at the BBS")
        caller.wait_for(lambda v: "Back at the BBS" in "\n".join(v.rows()), "the BBS's text after the door")
    finally:
        end_call(home, door, caller, bbs)


def main():
    checks = Checks()
    for driver in (0, 3):
        checks.run("hang-up/%d" % driver, lambda: hang_up_mid_session(checks, driver))
        checks.run("-C/%d" % driver, lambda: hang_up_without_carrier_check(checks, driver))
        for kind in ("listen", "telnet"):
            checks.run("time limit/%s/%d" % (kind, driver),
                       lambda: time_limit_hangs_up_after_its_text(checks, driver, kind))
        checks.run("no carrier/%d" % driver, lambda: port_failure(
            checks, "no carrier, serial_driver %d" % driver, driver, 1, "hung-up socket", None, "No carrier...", 99))
        for kind in ("fd", "stdio"):
            checks.run("%s/%d" % (kind, driver), lambda: caller_stays_connected(checks, kind, driver))
    no_line = "korven: COM2 has no line: set VEXLOR_COM2, for example VEXLOR_COM2=telnet-fd:5"
    checks.run("COM2", lambda: port_failure(checks, "COM2 without a line", 0, 2, "socket", None,
                                            "Failed to open port...", 202, no_line))
    checks.run("COM2/FOSSIL", lambda: port_failure(checks, "COM2 without a line, FOSSIL", 3, 2, "socket", None,
                                                   "Failed to open port...", 134, no_line))
    checks.run("no FOSSIL", lambda: port_failure(checks, "FOSSIL not loaded", 3, 1, "socket",
                                                 {"VEXLOR_FOSSIL": "0"}, "Failed to open port...", 134))
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    try:
        for name, com1, why, closed in (
                ("a refusing peer", "tcp:127.0.0.1:%d" % closed_tcp_port(), "Connection refused", ()),
                ("a listening port in use", "listen:127.0.0.1:%d" % busy.getsockname()[1], "cannot listen on", ()),
                ("a descriptor that is not open", "fd:987", "descriptor 987 is not open", ()),
                ("a tty that is missing", "tty:/dev/no-such-korven-tty", "cannot open /dev/no-such-korven-tty", ()),
                ("a tty that is no terminal", "tty:/dev/null", "/dev/null is not a terminal", ()),
                # Started with them closed, the door holds the null device there: still no line.
                ("stdio with standard input closed", "stdio", "descriptor 0 is not open", (0,)),
                ("stdio with standard output closed", "stdio", "descriptor 1 is not open", (1,)),
                ("fd:0 closed", "fd:0", "descriptor 0 is not open", (0,))):
            checks.run(name, lambda: line_not_opened(checks, name, com1, why, closed=closed))
    finally:
        busy.close()
    checks.run("bad setting", lambda: bad_fossil_setting(checks))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
