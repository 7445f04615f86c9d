#!/usr/bin/python3
"""A person with the real telnet client: the door waits on a TCP port, telnet
(in a tmux pane) connects, the caller edits settings with digits, the arrow
keys and Enter, leaves with Esc, and the changes are in the drop file.
telnet-listen: negotiates character mode itself; with plain listen: the
person switches telnet to character mode (Ctrl-], "mode character")."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Door, Home  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402



tmux = Tmux("korven-telnet")
pane = tmux.rows


def wait_for(condition, what, timeout=15.0):
    return tmux.wait_for(condition, what, timeout)


def telnet_session(checks, setting, driver):
    name = "%s, serial_driver %d" % (setting, driver)
    home = Home(driver)
    door = Door(home, setting + ":127.0.0.1:0")
    try:
        port = door.listening_port()
        tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "telnet 127.0.0.1 %d" % port)
        wait_for(lambda r: "Enter an option" in row(r, 18), "the settings screen")
        if setting == "listen":
            tmux("send-keys", "-t", "t", "C-]")
            wait_for(lambda r: any(line.startswith("telnet>") for line in r), "the telnet prompt")
            tmux("send-keys", "-t", "t", "mode character", "Enter")
            time.sleep(0.3)
        tmux("send-keys", "-t", "t", "1", "Enter")
        wait_for(lambda r: "Night Owl" + "A" * 21 in row(r, 3), "the open input field")
        tmux("send-keys", "-t", "t", *(["C-h"] * 9), "Lark", "Enter")
        wait_for(lambda r: row(r, 3)[29:33] == "Lark", "the stored name")
        tmux("send-keys", "-t", "t", "Down", "Down")
        wait_for(lambda r: row(r, 5).startswith(" 3 [Phone Number]"), "item 3")
        tmux("send-keys", "-t", "t", "5", "Right")
        wait_for(lambda r: row(r, 7)[29:32] == "25 ", "screen length 25")
        tmux("send-keys", "-t", "t", "Escape")
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r" % (name, code))
        fields = home.fields()
        checks.check(fields.get("user_name") == '"Lark"', "%s: user_name %r" % (name, fields.get("user_name")))
        checks.check(fields.get("screen_length") == "25", "%s: screen_length %r" % (name, fields.get("screen_length")))
    finally:
        tmux.kill()
        door.kill()
        home.remove()


def main():
    if not shutil.which("tmux") or not shutil.which("telnet"):
        print("tmux or telnet missing")
        return 1
    checks = Checks()
    for setting, driver in (("telnet-listen", 3), ("telnet-listen", 0), ("listen", 0)):
        checks.run("%s/%d" % (setting, driver), lambda: telnet_session(checks, setting, driver))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
