#!/usr/bin/python3
"""The sysop's Alt+J on a real terminal (tmux) during a remote call: the door
runs in the pane, a scripted caller is on a socket. First a shell of the
test's own that records what it was given (its prompt, folder, environment,
descriptors, terminal), with a PATH and another variable far longer than a
DOS text, then a real interactive bash whose .bashrc sets a prompt of its
own, where the sysop types a command, a Ctrl-C and "exit", and last a bash
killed at its prompt. Each time the caller sees the two texts, what they
typed meanwhile is dropped, the door's screen comes back whole and the
editor goes on; at the end the terminal is in the modes it had before the
door, whatever the shell left on it, and the log has the jump to the shell
and the return from it."""
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sysop_shell import (PROMPT_TEXT, RECORDER_SAYS, bash_home, check_bash_prompt, check_recording,  # noqa: E402
                         door_came_back, holds_the_terminal, run_in_panes, write_recorder)
from tmux_pane import Tmux  # noqa: E402

tmux = Tmux("korven-exec-shell")


def recorder_run(call, checks):
    work = call.home.dir
    recorder, home = write_recorder(work)
    # Folders the shell does not need ahead of those it does: over 700 characters of PATH.
    tools = []
    while len(":".join(tools)) <= 700:
        tools.append(os.path.join(work, "tool-%02d" % len(tools), "bin"))
    long_path = ":".join(tools) + ":" + os.environ["PATH"]
    long_value = "".join("%04d," % n for n in range(300))
    call.start(recorder, home, env={"PATH": long_path, "KORVEN_LONG": long_value})
    call.type_meanwhile(b"4")
    door_came_back(checks, tmux, call.caller, RECORDER_SAYS)
    # The pane's terminal, as its own shell has it.
    pane_shell = tmux("display", "-p", "-t", "t", "#{pane_pid}").strip()
    device = os.stat("/proc/%s/fd/0" % pane_shell).st_rdev
    report = check_recording(checks, work, recorder, home,
                             ["tty-device: %d" % device, "foreground: 1", "canonical: 1"])
    checks.check("env: PATH=" + long_path in report, "the PATH did not arrive whole: %r" % [
        r for r in report if r.startswith("env: PATH=")])
    checks.check("env: KORVEN_LONG=" + long_value in report, "the long variable did not arrive whole")
    call.end(checks)
    call.check_shell_lines(checks, "end: exit code 0, the caller left")


def bash_run(call, checks):
    work = call.home.dir
    call.start("/bin/bash", bash_home(work))
    tmux.wait_for_text(PROMPT_TEXT)
    check_bash_prompt(checks, tmux.rows(), work)
    tmux("send-keys", "-t", "t", "echo typed-$FROM_BASHRC", "Enter")
    tmux.wait_for_text("typed-yes")
    # Ctrl-C reaches the shell's command, not the door.
    tmux("send-keys", "-t", "t", "sleep 30", "Enter")
    pane = os.stat(tmux("display", "-p", "-t", "t", "#{pane_tty}").strip()).st_rdev
    tmux.wait_for(lambda rows: holds_the_terminal("sleep", pane), "the sleep in the terminal's foreground")
    tmux("send-keys", "-t", "t", "C-c")
    tmux("send-keys", "-t", "t", "echo after-''interrupt", "Enter")
    tmux.wait_for_text("after-interrupt", timeout=10)
    call.type_meanwhile(b"4")
    tmux("send-keys", "-t", "t", "exit", "Enter")
    door_came_back(checks, tmux, call.caller, "typed-yes")
    call.end(checks)
    call.check_shell_lines(checks, "end: exit code 0, the caller left")


def killed_bash_run(call, checks):
    """A bash killed at its prompt leaves the terminal in its line editor's
    modes: the door takes the terminal back all the same, and its end puts
    back the modes found at its start."""
    work = call.home.dir
    call.start("/bin/bash", bash_home(work))
    tmux.wait_for_text(PROMPT_TEXT)
    pid = call.shell_pid()
    tmux.wait_for(lambda rows: sum(r.startswith(work + ">") for r in rows) >= 2, "the prompt again")
    call.type_meanwhile(b"4")
    os.kill(pid, signal.SIGKILL)
    door_came_back(checks, tmux, call.caller, PROMPT_TEXT)
    call.end(checks)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    return run_in_panes(tmux, (recorder_run, bash_run, killed_bash_run))


if __name__ == "__main__":
    sys.exit(main())
