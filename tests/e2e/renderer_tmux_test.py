#!/usr/bin/python3
"""The door's local screen on a real terminal (tmux): the help screen drawn by
the renderer stays readable after exit, the shell's next line follows it, and
the terminal's modes and cursor are as they were before the door ran."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from tmux_pane import Tmux  # noqa: E402

BUILD = os.environ.get("KORVEN_BUILD", "build")
KORVEN = os.path.abspath(os.path.join(BUILD, "korven"))


tmux = Tmux("korven-renderer")


def wait_for_row(text, timeout=20.0):
    """Waits until a row of the pane is exactly text; returns the screen."""
    return "\n".join(tmux.wait_for(lambda rows: text in rows, repr(text), timeout))


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    work = tempfile.mkdtemp(prefix="korven-tmux-")
    env_cmd = "env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP -u MORVANEHOME"
    checks = Checks()
    try:
        tmux.start(work, KORVEN=KORVEN)
        tmux("send-keys", "-t", "t",
             "stty -g > before; %s \"$KORVEN\" -?; echo EX''IT=$?; stty -g > after; echo DO''NE" % env_cmd,
             "Enter")
        screen = wait_for_row("DONE")
        rows = screen.split("\n")
        if not any(r.startswith(" -D  Force no direct screen writes switch") for r in rows):
            checks.fail("the help screen is not shown")
        if sum(1 for r in rows if "Valid command line switches" in r) != 1:
            checks.fail("the help is shown more than once (also on standard output?)")
        exit_row = next((i for i, r in enumerate(rows) if r.startswith("EXIT=")), None)
        if exit_row is None or rows[exit_row] != "EXIT=0":
            checks.fail("exit code line missing or not 0")
        else:
            # The shell goes on right below the last line of the help screen.
            above = rows[exit_row - 1]
            if "Vexlor 2.66" not in above:
                checks.fail("the shell's next line is not right below the help: %r" % above)
        with open(os.path.join(work, "before")) as f:
            before = f.read()
        with open(os.path.join(work, "after")) as f:
            after = f.read()
        if before != after:
            checks.fail("terminal modes changed: %s -> %s" % (before.strip(), after.strip()))
        if tmux("display", "-p", "-t", "t", "#{cursor_flag}").strip() != "1":
            checks.fail("the cursor is hidden after exit")
        # Typing still echoes: the terminal is back in its line mode.
        tmux("send-keys", "-t", "t", "echo typed-''ok", "Enter")
        wait_for_row("typed-ok")
    finally:
        tmux.kill()
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
