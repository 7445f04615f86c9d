#!/usr/bin/python3
"""The settings editor on a real terminal (tmux): the screen the terminal
shows, the fill character of an open input field, editing with the arrows,
digits, Enter and Esc, and the changes in the drop file afterwards."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_caller import HOST, INI, KORVEN, show_fields, write_record  # noqa: E402
from checks import Checks  # noqa: E402
from tmux_pane import Tmux, read_written_line, row  # noqa: E402

CALLER = """user_name = Night Owl
location = Harbour Town
password = LANTERN
security_level = 20
screen_length = 24
computer_type = 1
ansi = yes
local_logon = yes
language = 1
protocol_number = 1
mailscan_style = yes
time_left = 60
"""


tmux = Tmux("korven-editor")
screen = tmux.rows
wait_for = tmux.wait_for


def show_field(path, name):
    return show_fields(path).get(name)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    home = tempfile.mkdtemp(prefix="korven-editor-tmux-")
    checks = Checks()
    try:
        drop = os.path.join(home, "MVRDOOR.DA0")
        write_record("caller", drop, CALLER)
        write_record("host", os.path.join(home, "MORVANE.CF0"), HOST)
        write_record("protocol", os.path.join(home, "PROTOCOL.CFG"), "protocol_name.1 = Zmodem\n")
        with open(os.path.join(home, "KORVEN.INI"), "w") as f:
            f.write(INI)

        env_cmd = 'env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP LANG=C.UTF-8 MORVANEHOME="$PWD"'
        tmux.start(home, KORVEN=os.path.abspath(KORVEN))
        tmux("send-keys", "-t", "t",
             "clear; %s \"$KORVEN\"; echo EX''IT=$? > exit-code" % env_cmd, "Enter")

        rows = wait_for(lambda r: "Enter an option" in row(r, 18), "the settings screen")
        checks.check(row(rows, 1).startswith(" Korven v1.1 for Mv/R v1.30+   Copyright (c) 2026 the Korven developers"),
              "title line: %r" % row(rows, 1))
        checks.check(row(rows, 3)[:29] == " 1 [Your Name/Handle]        ", "item 1 highlighted: %r" % row(rows, 3))
        checks.check(row(rows, 3)[29:39] == "Night Owl ", "item 1 value: %r" % row(rows, 3))
        checks.check(row(rows, 6)[29:37] == "??????? ", "password row: %r" % row(rows, 6))
        checks.check(row(rows, 8)[29:35] == "Amiga ", "computer type: %r" % row(rows, 8))
        checks.check(row(rows, 12)[29:38] == "Disabled ", "hidden is closed for level 20: %r" % row(rows, 12))
        checks.check(row(rows, 18)[29:31] == "__", "item-number field: %r" % row(rows, 18))
        checks.check(row(rows, 20).startswith(" Use the option or \u25b2\u25bc to move!  Use ENTER/\u25c4\u25ba to change"),
              "help line with its arrows: %r" % row(rows, 20))

        # Item 1 open for editing: the free part of the field shows the fill character.
        tmux("send-keys", "-t", "t", "1", "Enter")
        rows = wait_for(lambda r: "Night Owl" + "A" * 21 in row(r, 3), "the open input field")
        checks.check(row(rows, 3)[28:29] == "[", "the input's opening bracket: %r" % row(rows, 3))
        tmux("send-keys", "-t", "t", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace",
             "BSpace", "BSpace", "BSpace", "Lark", "Enter")
        rows = wait_for(lambda r: row(r, 3)[28:34] == " Lark " and row(r, 3)[59] == " ", "the stored name")

        # Down twice, then digits 1 and 2, then Right: the language changes.
        tmux("send-keys", "-t", "t", "Down", "Down")
        wait_for(lambda r: row(r, 5).startswith(" 3 [Phone Number]"), "item 3 highlighted")
        tmux("send-keys", "-t", "t", "1")
        wait_for(lambda r: row(r, 18)[29:31] == "1_", "the pending digit")
        tmux("send-keys", "-t", "t", "2")
        wait_for(lambda r: row(r, 14).startswith("12 [Language]") and row(r, 18)[29:31] == "__", "item 12")
        tmux("send-keys", "-t", "t", "Right")
        wait_for(lambda r: row(r, 14)[29:37] == "Deutsch ", "the next language")

        tmux("send-keys", "-t", "t", "Escape")
        checks.check(read_written_line(os.path.join(home, "exit-code")).strip() == "EXIT=0", "exit code")
        checks.check(show_field(drop, "user_name") == '"Lark"', "user_name in the drop file: %r" % show_field(drop, "user_name"))
        checks.check(show_field(drop, "language") == "2", "language in the drop file: %r" % show_field(drop, "language"))
        checks.check(show_field(drop, "location") == '"Harbour Town"', "location kept")
    except AssertionError as e:
        checks.fail(str(e))
    finally:
        tmux.kill()
        shutil.rmtree(home, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
