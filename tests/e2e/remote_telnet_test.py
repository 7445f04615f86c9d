#!/usr/bin/python3
"""A person with the real telnet client: the door waits on a TCP port, telnet
(in a tmux pane) connects, the caller edits settings with digits, the arrow
keys and Enter, leaves with Esc, and the changes are in the drop file.
telnet-listen: negotiates character mode itself; with plain listen: the
person switches telnet to character mode (Ctrl-], "mode character").
In a UTF-8 terminal (tmux's pane), with the fill character 250 (a middle
dot), the open input field and the whole screen show exactly what the
sysop's screen shows, and the caller's Delete and End keys edit the field."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Door, Home, compare_screens  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402

tmux = Tmux("korven-telnet")
pane = tmux.rows


def wait_for(condition, what, timeout=15.0):
    return tmux.wait_for(condition, what, timeout)


def line_mode(pane):
    """Whether the pane's terminal is in line mode (canonical input)."""
    tty = pane("display", "-p", "-t", "t", "#{pane_tty}").strip()
    modes = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True, check=True).stdout.split()
    return "-icanon" not in modes


def telnet_in_pane(pane, home, setting, port, timeout=15.0):
    """telnet in the pane connected to the door, at the settings screen and
    in character mode. On a plain listen: line the person switches it
    (Ctrl-], "mode character"): done once telnet has taken the pane's
    terminal out of line mode, from then on each key goes out at once."""
    pane.start(home.dir, "telnet 127.0.0.1 %d" % port)
    pane.wait_for(lambda r: "Enter an option" in row(r, 18), "the settings screen", timeout)
    if setting != "listen":
        return
    pane("send-keys", "-t", "t", "C-]")
    pane.wait_for(lambda r: any(line.startswith("telnet>") for line in r), "the telnet prompt", timeout)
    pane("send-keys", "-t", "t", "mode character", "Enter")
    end = time.monotonic() + timeout
    while line_mode(pane):
        if time.monotonic() >= end:
            raise AssertionError("telnet stays in line mode after \"mode character\"")
        time.sleep(0.02)


def telnet_session(checks, setting, driver):
    name = "%s, serial_driver %d" % (setting, driver)
    home = Home(driver)
    door = Door(home, setting + ":127.0.0.1:0")
    try:
        telnet_in_pane(tmux, home, setting, door.listening_port())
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


def utf8_telnet_session(checks, setting, driver, charset_setting):
    name = "UTF-8 terminal, %s, serial_driver %d, VEXLOR_CALLER_CHARSET %s" % (setting, driver,
                                                                            charset_setting or "unset")
    dot = "\u00b7"
    home = Home(driver, fill=250)
    extra = {"VEXLOR_CALLER_CHARSET": charset_setting} if charset_setting else None
    door = Door(home, setting + ":127.0.0.1:0", extra_env=extra)
    utf8 = Tmux("korven-telnet-utf8", utf8=True)
    try:
        telnet_in_pane(utf8, home, setting, door.listening_port())
        rows = utf8.rows()
        checks.check(row(rows, 20).startswith(" Use the option or \u25b2\u25bc to move!  Use ENTER/\u25c4\u25ba"),
                     "%s: help line %r" % (name, row(rows, 20)))
        utf8("send-keys", "-t", "t", "2", "Enter")
        utf8.wait_for(lambda r: row(r, 4)[29:59] == "Harbour Town" + dot * 18, "the open location field")
        # The terminal's own Delete after Home, and End: a VT terminal's keys.
        utf8("send-keys", "-t", "t", "Home", "DC", "End", ", Westshire!")
        rows = utf8.wait_for(lambda r: row(r, 4)[29:59] == "arbour Town, Westshire!" + dot * 7,
                             "the edited location")
        door.terminate()
        code = door.wait()
        checks.check(code == 99, "%s: exit code %r" % (name, code))
        # The telnet client's own prompt line is not the door's.
        compare_screens(checks, name, [row(rows, n) for n in range(1, 26)], home.dump_rows(),
                        foreign=lambda r: r.startswith("telnet>"))
    finally:
        utf8.kill()
        door.kill()
        home.remove()


def main():
    if not shutil.which("tmux") or not shutil.which("telnet"):
        print("tmux or telnet missing")
        return 1
    checks = Checks()
    for setting, driver in (("telnet-listen", 3), ("telnet-listen", 0), ("listen", 0)):
        checks.run("%s/%d" % (setting, driver), lambda: telnet_session(checks, setting, driver))
    # telnet in line mode (a plain listen: line) cannot answer the door's
    # question in time: the setting says what the terminal speaks.
    for setting, driver, charset_setting in (("telnet-listen", 0, None), ("telnet-listen", 3, "utf8"),
                                             ("listen", 0, "utf8")):
        checks.run("UTF-8 %s/%d" % (setting, driver),
                   lambda: utf8_telnet_session(checks, setting, driver, charset_setting))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
