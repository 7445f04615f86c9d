#!/usr/bin/python3
"""The sysop's status bar on a real terminal (tmux), with the keys the terminal
sends: F1 draws the caller's page in black on light grey with the values in
red and the VIP mark blinking light green; F2 and Shift+PgUp show the level
raised in place; F5 draws a help page; F10 gives the rows back; the level
reaches the drop file."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, door_in_pane  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402


CALLER = """user_name = Night Owl
location = Harbour Town
comment = Pays in cookies
security_level = 20
screen_length = 24
ansi = yes
local_logon = yes
language = 1
protocol_number = 1
time_left = 60
vip_user = yes
"""

BAR = "\x1b[30m\x1b[47m"     # black on light grey
RED = "\x1b[31m"             # the highlight
BLACK = "\x1b[30m"
VIP_MARK = "\x1b[5m\x1b[92m\u2666"   # blinking light green diamond

tmux = Tmux("korven-statusbar")


def coloured_row(n):
    return tmux.rows(escapes=True)[n - 1]


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    home = Home(0, caller=CALLER)
    checks = Checks()
    try:
        door_in_pane(tmux, home)
        tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the settings screen")

        tmux("send-keys", "-t", "t", "F1")
        rows = tmux.wait_for(lambda r: row(r, 1).startswith(" User ["), "page 1")
        checks.check(row(rows, 1).rstrip() == " User [Night Owl%s][Harbour Town%s]  Vip [\u2666]" % (" " * 21, " " * 18),
                     "page 1, row 1: %r" % row(rows, 1))
        checks.check(row(rows, 2).rstrip() == " Comment [Pays in cookies%s]  Help F5-F8   Chat [ ]" % (" " * 30),
                     "page 1, row 2: %r" % row(rows, 2))
        checks.check(row(rows, 3).startswith(" 1 [Your Name/Handle]"),
                     "the settings screen is not below the bar: %r" % row(rows, 3))
        first = coloured_row(1)
        checks.check(first.startswith(BAR + " User [" + RED + "Night Owl"),
                     "page 1 is not black on grey with the name in red: %r" % first[:60])
        checks.check(BLACK + "][" + RED + "Harbour Town" in first, "the location is not in red: %r" % first)
        checks.check(VIP_MARK in first, "the VIP mark is not blinking light green: %r" % first)

        tmux("send-keys", "-t", "t", "F2")
        tmux.wait_for(lambda r: row(r, 1).startswith(" LvL [ 20]"), "page 2")
        tmux("send-keys", "-t", "t", "S-PPage")
        tmux.wait_for(lambda r: row(r, 1).startswith(" LvL [ 25]"), "the level raised on the bar")
        checks.check(coloured_row(1).startswith(BAR + " LvL [" + RED + " 25" + BLACK + "]"),
                     "the raised level is not in red: %r" % coloured_row(1)[:60])

        tmux("send-keys", "-t", "t", "F5")
        rows = tmux.wait_for(lambda r: row(r, 1).startswith(" Alt: [C]hat"), "page 5")
        checks.check(row(rows, 2).rstrip() == "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout",
                     "page 5, row 2: %r" % row(rows, 2))
        checks.check(coloured_row(1).startswith(BAR + " Alt: [" + RED + "C" + BLACK + "]hat"),
                     "page 5 colours: %r" % coloured_row(1)[:60])

        tmux("send-keys", "-t", "t", "F10")
        rows = tmux.wait_for(lambda r: row(r, 1).strip() == "" and row(r, 2).strip() == "", "the bar removed")
        checks.check(row(rows, 3).startswith(" 1 [Your Name/Handle]"), "the screen moved: %r" % row(rows, 3))

        tmux("send-keys", "-t", "t", "Escape")
        rows = tmux.wait_for(lambda r: any(x.startswith("EXIT=") for x in r), "the door to end")
        checks.check("EXIT=0" in rows, "exit code: %r" % [x for x in rows if x.startswith("EXIT=")])
        level = home.fields().get("security_level")
        checks.check(level == "25", "security_level %r in the drop file" % level)
    finally:
        tmux.kill()
        home.remove()
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
