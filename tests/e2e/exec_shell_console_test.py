#!/usr/bin/python3
"""The sysop's Alt+J on a headless node: the door's console is a socket
(VEXLOR_CONSOLE=unix:PATH), the sysop is korven-console in a real terminal
(tmux), a scripted caller is on a socket. The shell runs on a pseudo-terminal
the door relays to the sysop. First a shell of the test's own that records
what it was given (its prompt, folder, environment, descriptors, a terminal
of its own as leader of its session, in the foreground, of the screen's
size), then a real interactive bash where the sysop types a command, a
Ctrl-C, detaches and attaches again, and types "exit". Each time the caller
sees the two texts, what they typed meanwhile is dropped, the door's screen
is drawn again for the sysop and the editor goes on. Last, Alt+J with nobody
attached: the shell is not started and the call goes on at once."""
import os
from shlex import quote
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import BUILD, DOWN, Home, Keyboard, start_call  # noqa: E402
from sysop_shell import (PROMPT_TEXT, RECORDER_SAYS, bash_home, check_bash_prompt, check_recording,  # noqa: E402
                         door_came_back, holds_the_terminal, process_table, write_recorder)
from tmux_pane import Tmux  # noqa: E402

CONSOLE = os.path.abspath(os.path.join(BUILD, "korven-console"))
RELAY_NOTE = "A program runs on this console now; its output follows."

tmux = Tmux("korven-exec-console")


def attach(sock_path):
    tmux("send-keys", "-t", "t", "clear; %s %s; echo DE''TACHED" % (quote(CONSOLE), quote(sock_path)), "Enter")


class Node:
    """The door on a listen: line with its console on a socket, its caller,
    and korven-console attached in the pane."""

    def __init__(self, home):
        self.home = home
        self.sock = os.path.join(home.dir, "node1.sock")
        self.door = None
        self.caller = None

    def start_door(self, shell, sysop_home, **env):
        env.update({"VEXLOR_CONSOLE": "unix:" + self.sock, "SHELL": shell, "HOME": sysop_home,
                    "TMPDIR": os.path.join(self.home.dir, "tmp")})
        self.door, self.caller, _ = start_call(self.home, "listen", extra_env=env)
        self.caller.wait_for(lambda v: "Enter an option" in "\n".join(v.rows()), "the settings screen")

    def start(self, shell, sysop_home):
        self.start_door(shell, sysop_home)
        tmux.start(self.home.dir)
        attach(self.sock)
        tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the settings screen in korven-console")
        tmux("send-keys", "-t", "t", "M-j")
        self.caller.wait_for(lambda v: b"SysOp has left the building..." in v.received, "the caller told")

    def end(self, checks, attached=True):
        self.caller.send(b"\x1b")
        code = self.door.wait()
        checks.check(code == 0, "the door ended with %r: %r" % (code, self.door.stderr_text()))
        checks.check(not os.path.exists(self.sock), "the socket is left after the end")
        if attached:
            tmux.wait_for(lambda r: any(x.startswith("DETACHED") for x in r), "korven-console to end")
        tmp = os.path.join(self.home.dir, "tmp")
        checks.check(not os.listdir(tmp), "files left in TMPDIR: %s" % os.listdir(tmp))

    def stop(self):
        if self.caller:
            self.caller.close()
        if self.door:
            self.door.kill()


def recorder_run(node, checks):
    work = node.home.dir
    recorder, home = write_recorder(work)
    node.start(recorder, home)
    node.caller.send(b"4")
    door_came_back(checks, tmux, node.caller, RECORDER_SAYS)
    report = check_recording(checks, work, recorder, home, [
        "foreground: 1", "canonical: 1", "session-leader: 1", "controlling: 1", "tty-size: 80x25"])
    checks.check(any(r.startswith("tty: /dev/pts/") for r in report),
                 "the shell's standard input is no pseudo-terminal: %r" % report)
    # Not the sysop's own terminal: one of the door's.
    pane_shell = tmux("display", "-p", "-t", "t", "#{pane_pid}").strip()
    checks.check("tty-device: %d" % os.stat("/proc/%s/fd/0" % pane_shell).st_rdev not in report,
                 "the shell ran on the sysop's own terminal")
    node.end(checks)


def bash_run(node, checks):
    work = node.home.dir
    node.start("/bin/bash", bash_home(work))
    check_bash_prompt(checks, tmux.wait_for_text(PROMPT_TEXT), work)
    tmux("send-keys", "-t", "t", "echo typed-$FROM_BASHRC; stty size", "Enter")
    tmux.wait_for_text("typed-yes")
    tmux.wait_for_text("25 80")
    # Ctrl-C reaches the shell's command, not the door.
    tmux("send-keys", "-t", "t", "sleep 30", "Enter")
    # The shell's terminal: the pseudo-terminal of the door's child.
    shell = next(pid for pid, parent, _ in process_table() if parent == node.door.proc.pid)
    with open("/proc/%d/stat" % shell) as f:
        relayed = int(f.read().rsplit(")", 1)[1].split()[4])
    tmux.wait_for(lambda rows: holds_the_terminal("sleep", relayed), "the sleep in the terminal's foreground")
    tmux("send-keys", "-t", "t", "C-c")
    tmux("send-keys", "-t", "t", "echo after-''interrupt", "Enter")
    tmux.wait_for_text("after-interrupt", timeout=10)
    checks.check(node.door.running(), "the door ended at the Ctrl-C")
    # Detach and attach again: the shell goes on, and is seen from then on.
    tmux("send-keys", "-t", "t", "C-]")
    tmux.wait_for(lambda r: any(x.startswith("DETACHED") for x in r), "korven-console to detach")
    attach(node.sock)
    tmux.wait_for_text(RELAY_NOTE)
    tmux("send-keys", "-t", "t", "echo back-''again", "Enter")
    tmux.wait_for_text("back-again")
    node.caller.send(b"4")
    tmux("send-keys", "-t", "t", "exit", "Enter")
    door_came_back(checks, tmux, node.caller, "back-again")
    node.end(checks)


def nobody_attached_run(node, checks):
    """Alt+J (from VEXLOR_KEYBOARD) with nobody attached: the shell is not
    started, the caller gets both texts at once and the call goes on."""
    work = node.home.dir
    recorder, home = write_recorder(work)
    keyboard = Keyboard(node.home)
    try:
        node.start_door(recorder, home, **keyboard.env())
        keyboard.send(b"\x1bj")
        node.caller.wait_for(lambda v: b"Thnx for waiting." in v.received, "the caller told the sysop is back")
        checks.check(b"SysOp has left the building..." in node.caller.view.received,
                     "the caller was not told the sysop left")
        checks.check(not os.path.exists(os.path.join(home, "args.txt")), "the shell ran with nobody attached")
        node.caller.send(DOWN)
        node.caller.wait_for(lambda v: v.row(4).startswith(" 2 [Location Or Group]"), "item 2 highlighted")
        node.end(checks, attached=False)
    finally:
        keyboard.close()


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    for name in ("COMSPEC", "ENV"):
        os.environ.pop(name, None)
    checks = Checks()
    for run in (recorder_run, bash_run, nobody_attached_run):
        home = Home(0)
        os.makedirs(os.path.join(home.dir, "tmp"))
        node = Node(home)
        try:
            checks.run(run.__name__, lambda: run(node, checks))
        finally:
            node.stop()
            tmux.kill()
            home.remove()
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
