#!/usr/bin/python3
"""The endings that hang the caller up (the time limit here; inactivity takes
the same hang-up) reach the caller before the line closes, through the UART
and the FOSSIL driver alike: the caller reads the last text, then the end of
the connection."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import TOOL, Home, start_call  # noqa: E402

EXPIRED = "Your time limit has expired, please call back tomorrow."


def time_limit_ending(checks, driver, kind):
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
        caller.close()
        door.kill()
        home.remove()


def main():
    checks = Checks()
    for driver in (0, 3):
        for kind in ("listen", "telnet"):
            checks.run("%s/%d" % (kind, driver), lambda: time_limit_ending(checks, driver, kind))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
