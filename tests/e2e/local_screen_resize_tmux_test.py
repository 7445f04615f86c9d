#!/usr/bin/python3
"""The local screen on a real terminal (tmux) that is resized while the door
waits: drawn again at once for the new size; a terminal shorter or narrower
than the screen shows the part around the cursor and says in its last row
that the screen is cut; made large again, it shows the whole screen."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, door_in_pane  # noqa: E402
from tmux_pane import Tmux, read_written_line, row  # noqa: E402

tmux = Tmux("korven-resize")


def resize(cols, rows):
    tmux("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    home = Home(0, local=True)
    checks = Checks()
    try:
        door_in_pane(tmux, home, exit_code_file=True)
        tmux.wait_for(lambda r: "Enter an option" in row(r, 18), "the settings screen")

        # Shorter: rows 7-25 around the cursor (on row 18), the note in row 20.
        resize(80, 20)
        rows = tmux.wait_for(lambda r: row(r, 20).startswith("Screen cut to the terminal: rows 7-25 of 25"),
                             "the cut view")
        checks.check(row(rows, 1).startswith(" 5  Length Of Screen"), "first row shown: %r" % row(rows, 1))
        checks.check("Enter an option" in row(rows, 12), "the cursor's row: %r" % row(rows, 12))
        checks.check(row(rows, 14).startswith(" Use the option or"), "the help line: %r" % row(rows, 14))

        # Still the door's screen: a key typed shows where it belongs.
        tmux("send-keys", "-t", "t", "1")
        tmux.wait_for(lambda r: row(r, 12)[29:31] == "1_", "the digit on the cut view")

        # Narrower: the columns around the cursor.
        resize(60, 30)
        rows = tmux.wait_for(lambda r: row(r, 30, 60).startswith("Screen cut to the terminal: columns 1-60 of 80"),
                             "the columns cut")
        checks.check(row(rows, 1, 60).startswith(" Korven v1.1 for Mv/R v1.30+"), "title: %r" % row(rows, 1, 60))

        # Large again: the whole screen, no note.
        resize(80, 30)
        rows = tmux.wait_for(lambda r: row(r, 1).startswith(" Korven v1.1 for Mv/R v1.30+") and
                             "Enter an option" in row(r, 18) and not any("Screen cut" in x for x in r),
                             "the whole screen")
        checks.check(row(rows, 18)[29:31] == "1_", "the pending digit: %r" % row(rows, 18))

        tmux("send-keys", "-t", "t", "Escape")
        checks.check(read_written_line(os.path.join(home.dir, "exit-code")).strip() == "EXIT=0", "exit code")
    except AssertionError as e:
        checks.fail(str(e))
    finally:
        tmux.kill()
        home.remove()
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
