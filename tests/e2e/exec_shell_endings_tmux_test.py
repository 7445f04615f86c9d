#!/usr/bin/python3
"""The sysop's Alt+J in a tmux pane during a remote call, when the shell is
not what it should be or the node is ended meanwhile. Each kind of unusable
$SHELL (missing, not executable, a folder, a relative name) gives /bin/sh,
with one line on the sysop's screen naming the shell and why; the call goes
on afterwards. SIGTERM and SIGHUP to the door while an interactive sh runs
(a BBS ending the node) end the shell and the door with 99: the caller's
record written back, no process of the shell left, no start-up file, the
terminal in its modes from before the door, the signal in the log's end."""
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_caller import rename_to_lark  # noqa: E402
from sysop_shell import PROMPT_TEXT, door_came_back, ended, run_in_panes  # noqa: E402
from tmux_pane import Tmux  # noqa: E402

tmux = Tmux("korven-exec-endings")


def joined_rows():
    """The pane's rows with lines the terminal wrapped joined again."""
    return tmux("capture-pane", "-p", "-J", "-t", "t")


def unusable_shell_run(kind):
    def run(call, checks):
        work = call.home.dir
        home = os.path.join(work, "home")
        os.makedirs(home)
        shell, why = {
            "missing": (os.path.join(work, "no-such-shell"), "no such file"),
            "not_executable": (os.path.join(work, "plain-file"), "not executable"),
            "folder": (os.path.join(work, "a-folder"), "a folder"),
            "relative": ("sh", "not an absolute path"),
        }[kind]
        if kind == "not_executable":
            with open(shell, "w") as f:
                f.write("#!/bin/sh\n")
        if kind == "folder":
            os.makedirs(shell)
        call.start(shell, home)
        tmux.wait_for_text(PROMPT_TEXT)
        notice = "The shell %s cannot run (%s); /bin/sh runs instead." % (shell, why)
        checks.check(notice in joined_rows(), "%s: no line %r in the pane:\n%s" % (kind, notice, joined_rows()))
        tmux("send-keys", "-t", "t", "echo shell-is-$SHELL", "Enter")
        tmux.wait_for_text("shell-is-/bin/sh")
        call.type_meanwhile(b"4")
        tmux("send-keys", "-t", "t", "exit", "Enter")
        door_came_back(checks, tmux, call.caller, "shell-is-")
        call.end(checks)
        checks.check(notice in call.log_texts(), "%s: the log has %r" % (kind, call.log_texts()))
    run.__name__ = "unusable_shell_" + kind
    return run


def node_ended_run(sig):
    def run(call, checks):
        work = call.home.dir
        home = os.path.join(work, "home")
        os.makedirs(home)
        call.start("/bin/sh", home, before_shell=rename_to_lark)
        tmux.wait_for_text(PROMPT_TEXT)
        shell = call.shell_pid()
        os.kill(call.door_pid(), sig)
        call.check_end(checks, "99")
        checks.check(ended(shell), "the shell is still running")
        checks.check(call.home.fields().get("user_name") == '"Lark"',
                     "the record was not written back: %r" % call.home.fields().get("user_name"))
        call.check_shell_lines(checks, "end: exit code 99, " + (
            "the host hung up (SIGHUP)" if sig == signal.SIGHUP else "ended by SIGTERM"),
            back=r"sysop: back from the shell")
    run.__name__ = "node_ended_by_" + signal.Signals(sig).name
    return run


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    runs = [unusable_shell_run(k) for k in ("missing", "not_executable", "folder", "relative")]
    runs += [node_ended_run(s) for s in (signal.SIGTERM, signal.SIGHUP)]
    return run_in_panes(tmux, runs)


if __name__ == "__main__":
    sys.exit(main())
