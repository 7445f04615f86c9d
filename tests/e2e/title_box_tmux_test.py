#!/usr/bin/python3
"""A failed start on a real terminal (tmux): a home without KORVEN.INI shows the
title box (frame dark grey, texts bright white) and "KORVEN.INI not found!" in
light grey with the folder it was looked for in below, ends with 0, and leaves
the terminal's modes as they were. Standard error gets the ending's line only
when it is not the terminal that shows the screen."""
import os
import shutil
from shlex import quote
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402

BUILD = os.environ.get("KORVEN_BUILD", "build")
KORVEN = os.path.abspath(os.path.join(BUILD, "korven"))
TOOL = os.path.join(BUILD, "korven-hostfile")
tmux = Tmux("korven-titlebox")

DARK_GREY = "\x1b[90m"
BRIGHT_WHITE = "\x1b[97m"


def write_record(kind, path, description):
    subprocess.run([TOOL, "write", kind, path], input=description, text=True, check=True)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    home = tempfile.mkdtemp(prefix="korven-titlebox-")
    write_record("caller", os.path.join(home, "MVRDOOR.DA0"), "user_name = Test\nsecurity_level = 10\nlocal_logon = yes\n")
    write_record("host", os.path.join(home, "MORVANE.CF0"), "board_name = Test Board\n")
    env_cmd = "env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP -u MORVANEHOME -u VEXLOR_COM1"
    checks = Checks()
    try:
        tmux.start(home, KORVEN=KORVEN)
        # Everything the terminal is sent, to see that standard error, the
        # terminal itself here, gets no line over the screen.
        pane_log = os.path.join(home, "pane.log")
        tmux("pipe-pane", "-t", "t", "cat > %s" % quote(pane_log))
        tmux("send-keys", "-t", "t",
             "stty -g > before; %s \"$KORVEN\"; echo EX''IT=$?; stty -g > after; echo DO''NE" % env_cmd,
             "Enter")
        rows = tmux.wait_for(lambda r: "DONE" in r, "the door to end")
        tmux("pipe-pane", "-t", "t")
        with open(pane_log, "rb") as f:
            sent = f.read()
        if b"korven:" in sent:
            checks.fail("a line on standard error went to the terminal that shows the screen: %r" % sent[-300:])
        text = [row(rows, n) for n in range(1, 26)]
        if any(r.startswith("korven:") for r in text):
            checks.fail("a line for a sysop without a screen shows on the screen: %r" % text)
        box = next((i for i, r in enumerate(text) if r.startswith("\u250c")), None)
        if box is None:
            checks.fail("no title box frame on the screen")
        else:
            if not text[box + 1].startswith("\u2502 KORVEN v1.1 for Mv/R v1.3+"):
                checks.fail("the title is not on the box's middle line: %r" % text[box + 1])
            if "the Korven developers" not in text[box + 1]:
                checks.fail("the copyright line is not on the box's middle line")
            if text[box + 2].rstrip()[-1:] != "\u2518":
                checks.fail("the box's bottom line is not closed")
            if text[box + 3].rstrip() != "  KORVEN.INI not found!":
                checks.fail("the refusal is not below the box: %r" % text[box + 3])
            # A long folder name runs on over the next rows of the screen.
            folder, n = text[box + 4], box + 5
            while len(text[n - 1].rstrip()) == 80 and n < len(text):
                folder, n = folder + text[n], n + 1
            if folder.rstrip() != "  no KORVEN.INI in " + home:
                checks.fail("the folder is not named below the refusal: %r" % folder)
            coloured = tmux.rows(escapes=True)
            middle = next((r for r in coloured if "KORVEN v1.1" in r), "")
            if not middle.startswith(DARK_GREY + "\u2502"):
                checks.fail("the frame is not dark grey: %r" % middle[:20])
            if BRIGHT_WHITE + "KORVEN v1.1" not in middle:
                checks.fail("the title is not bright white")
            refusal = next((r for r in coloured if "KORVEN.INI not found!" in r), "")
            if DARK_GREY in refusal or BRIGHT_WHITE in refusal:
                checks.fail("the refusal is not in light grey: %r" % refusal)
        if "EXIT=0" not in [r.strip() for r in text]:
            checks.fail("exit code is not 0")
        with open(os.path.join(home, "before")) as f, open(os.path.join(home, "after")) as g:
            if f.read() != g.read():
                checks.fail("the terminal's modes changed")

        # Standard error into a log while the screen is on the terminal: the log has the line.
        tmux("send-keys", "-t", "t", "clear; %s \"$KORVEN\" 2> err; echo AG''AIN" % env_cmd, "Enter")
        tmux.wait_for(lambda r: "AGAIN" in r, "the door to end again")
        with open(os.path.join(home, "err")) as f:
            logged = f.read()
        if logged != "korven: no KORVEN.INI in %s\n" % home:
            checks.fail("standard error apart from the screen: %r" % logged)
    finally:
        tmux.kill()
        shutil.rmtree(home, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
