#!/usr/bin/python3
"""The sysop's Alt+J on a real terminal (tmux) during a remote call: the door
runs in the pane, a scripted caller is on a socket. First a shell of the
test's own that records what it was given (its prompt, folder, environment,
descriptors, terminal), then a real interactive bash whose .bashrc sets a
prompt of its own, where the sysop types a command, a Ctrl-C and "exit".
Each time the caller sees the two texts, what they typed meanwhile is
dropped, the door's screen comes back whole and the editor goes on; at the
end the terminal is in line mode again, and the log has the shell and the
return from it."""
import os
from shlex import quote
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import KORVEN, Caller, Home  # noqa: E402
from sysop_shell import (PROMPT_TEXT, RECORDER_SAYS, bash_home, check_bash_prompt, check_recording,  # noqa: E402
                         door_came_back, read, write_recorder)
from tmux_pane import Tmux, read_written_line  # noqa: E402

tmux = Tmux("korven-exec-shell")


def log_of(work):
    return os.path.join(work, "korven.log")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Call:
    """The door in the pane on a listen: line, and its caller."""

    def __init__(self, home):
        self.home = home
        self.caller = None

    def start(self, shell, sysop_home):
        work = self.home.dir
        port = free_port()
        env = "env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP -u COMSPEC -u ENV LANG=C.UTF-8 " \
              "MORVANEHOME=%s VEXLOR_COM1=listen:127.0.0.1:%d SHELL=%s HOME=%s TMPDIR=%s VEXLOR_LOG=%s" % (
                  quote(work), port, quote(shell), quote(sysop_home), quote(work + "/tmp"), quote(log_of(work)))
        tmux("send-keys", "-t", "t", "clear; stty -g > before; %s %s; echo EX''IT=$?; stty -g > after" % (
            env, quote(os.path.abspath(KORVEN))), "Enter")
        end = time.monotonic() + 20
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > end:
                    raise AssertionError("the door does not take the call")
                time.sleep(0.05)
        self.caller = Caller(sock)
        self.caller.wait_for(lambda v: "Enter an option" in "\n".join(v.rows()), "the settings screen")
        tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the settings screen locally")
        tmux("send-keys", "-t", "t", "M-j")
        self.caller.wait_for(lambda v: b"SysOp has left the building..." in v.received, "the caller told")

    def type_meanwhile(self, data):
        self.caller.send(data)


def end_door(checks, call):
    work = call.home.dir
    call.caller.send(b"\x1b")
    tmux.wait_for_text("EXIT=")
    rows = tmux.rows()
    checks.check(any(r.startswith("EXIT=0") for r in rows), "the door did not end with 0:\n" + "\n".join(rows))
    checks.check(read(os.path.join(work, "before")) == read_written_line(os.path.join(work, "after")),
                 "the terminal modes changed")
    left = os.listdir(os.path.join(work, "tmp"))
    checks.check(not left, "files left in TMPDIR: %s" % left)
    # The log (whose descriptor the shell did not get: it had 0, 1 and 2 only).
    with open(log_of(work), encoding="utf-8") as f:
        texts = [line.rstrip("\n").split(": ", 1)[1] for line in f]
    shell = [t for t in texts if "shell" in t]
    checks.check(shell == ["sysop: to the shell", "sysop: back from the shell"], "the log's shell lines: %r" % texts)


def recorder_run(call, checks):
    work = call.home.dir
    recorder, home = write_recorder(work)
    call.start(recorder, home)
    call.type_meanwhile(b"4")
    door_came_back(checks, tmux, call.caller, RECORDER_SAYS)
    # The pane's terminal, as its own shell has it.
    pane_shell = tmux("display", "-p", "-t", "t", "#{pane_pid}").strip()
    device = os.stat("/proc/%s/fd/0" % pane_shell).st_rdev
    check_recording(checks, work, recorder, home, ["tty-device: %d" % device, "foreground: 1", "canonical: 1"])
    end_door(checks, call)


def bash_run(call, checks):
    work = call.home.dir
    call.start("/bin/bash", bash_home(work))
    tmux.wait_for_text(PROMPT_TEXT)
    check_bash_prompt(checks, tmux.rows(), work)
    tmux("send-keys", "-t", "t", "echo typed-$FROM_BASHRC", "Enter")
    tmux.wait_for_text("typed-yes")
    # Ctrl-C reaches the shell's command, not the door.
    tmux("send-keys", "-t", "t", "sleep 30", "Enter")
    tmux("send-keys", "-t", "t", "C-c")
    tmux("send-keys", "-t", "t", "echo after-''interrupt", "Enter")
    tmux.wait_for_text("after-interrupt", timeout=10)
    call.type_meanwhile(b"4")
    tmux("send-keys", "-t", "t", "exit", "Enter")
    door_came_back(checks, tmux, call.caller, "typed-yes")
    end_door(checks, call)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    checks = Checks()
    for run in (recorder_run, bash_run):
        call = Call(Home(0))
        os.makedirs(os.path.join(call.home.dir, "tmp"))
        try:
            tmux.start(call.home.dir)
            checks.run(run.__name__, lambda: run(call, checks))
        finally:
            tmux.kill()
            if call.caller:
                call.caller.close()
            call.home.remove()
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
