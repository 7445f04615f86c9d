#!/usr/bin/python3
"""The sysop's Alt+J on a real terminal (tmux) during a remote call: the door
runs in the pane, a scripted caller is on a socket. First a shell of the
test's own that records what it was given (its prompt, folder, environment,
descriptors, terminal), then a real interactive bash whose .bashrc sets a
prompt of its own, where the sysop types a command, a Ctrl-C and "exit".
Each time the caller sees the two texts, what they typed meanwhile is
dropped, the door's screen comes back whole and the editor goes on; at the
end the terminal is in line mode again."""
import os
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_caller import Caller, Home  # noqa: E402
from tmux_pane import Tmux  # noqa: E402

BUILD = os.environ.get("KORVEN_BUILD", "build")
KORVEN = os.path.abspath(os.path.join(BUILD, "korven"))
CHILD = os.path.abspath(os.path.join(BUILD, "exec_test_child"))
PROMPT_TEXT = 'Type "EXIT" to return to Vexlor Version 2.66'
DOWN = b"\x1b[B"

tmux = Tmux("korven-exec-shell")


def screen():
    return "\n".join(tmux.rows())


def wait_for_text(text, timeout=20.0):
    return "\n".join(tmux.wait_for(lambda rows: text in "\n".join(rows), repr(text), timeout))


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
              "MORVANEHOME=%s VEXLOR_COM1=listen:127.0.0.1:%d SHELL=%s HOME=%s TMPDIR=%s/tmp" % (
                  work, port, shell, sysop_home, work)
        tmux("send-keys", "-t", "t",
             "cd %s; clear; stty -g > before; %s %s; echo EX''IT=$?; stty -g > after" % (work, env, KORVEN), "Enter")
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


def door_came_back(failures, call, gone):
    """The caller heard of the shell, the door's screen is drawn whole again,
    the shell's leftovers are gone and the editor takes keys again."""
    call.caller.wait_for(lambda v: b"Thnx for waiting." in v.received, "the caller told the sysop is back")
    rows = tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the door's screen again")
    if not rows[0].startswith(" Korven v1.1 for Mv/R"):
        failures.append("the settings screen was not drawn again: %r" % rows[0])
    if gone in "\n".join(rows):
        failures.append("what the shell left on the terminal is still there: %r" % gone)
    # What the caller typed during the shell was dropped: item 1 is still
    # highlighted, and Down moves to item 2.
    call.caller.send(DOWN)
    rows = tmux.wait_for(lambda r: r[3].startswith(" 2 [Location Or Group]"), "item 2 highlighted")
    if rows[5].startswith(" 4 ["):
        failures.append("the caller's typing during the shell reached the editor")


def end_door(failures, call):
    work = call.home.dir
    call.caller.send(b"\x1b")
    wait_for_text("EXIT=")
    rows = tmux.rows()
    if not any(r.startswith("EXIT=0") for r in rows):
        failures.append("the door did not end with 0:\n" + "\n".join(rows))
    tmux.wait_for(lambda r: os.path.exists(os.path.join(work, "after")), "the terminal modes")
    if read(os.path.join(work, "before")) != read(os.path.join(work, "after")):
        failures.append("the terminal modes changed")
    if os.listdir(os.path.join(work, "tmp")):
        failures.append("files left in TMPDIR: %s" % os.listdir(os.path.join(work, "tmp")))


def read(path):
    with open(path) as f:
        return f.read()


def recorder_run(call, failures):
    work = call.home.dir
    home = os.path.join(work, "home")
    os.makedirs(home)
    recorder = os.path.join(work, "recorder.sh")
    with open(recorder, "w") as f:
        f.write('#!/bin/sh\n'
                '# The test\'s shell: what it was given, then the rest through the test child.\n'
                'printf "%%s\\n" "$@" > "$HOME/args.txt"\n'
                'cp "$ENV" "$HOME/rc.txt"\n'
                'echo "$ENV" > "$HOME/rc-name.txt"\n'
                '. "$ENV"\n'
                'eval "prompt=\\"$PS1\\""\n'
                'printf "%%s" "$prompt" > "$HOME/prompt.txt"\n'
                'echo "the recorder was here"\n'
                'exec %s report "$HOME/report.txt"\n' % CHILD)
    os.chmod(recorder, 0o755)
    call.start(recorder, home)
    call.type_meanwhile(b"4")
    door_came_back(failures, call, "the recorder was here")
    prompt = read(os.path.join(home, "prompt.txt"))
    if prompt != PROMPT_TEXT + "\n" + work + ">":
        failures.append("recorded prompt %r" % prompt)
    if read(os.path.join(home, "args.txt")) != "-i\n":
        failures.append("shell arguments %r" % read(os.path.join(home, "args.txt")))
    if os.path.exists(read(os.path.join(home, "rc-name.txt")).strip()):
        failures.append("the shell's start-up file was not removed")
    report = read(os.path.join(home, "report.txt")).split("\n")
    # The pane's terminal, as its own shell has it.
    pane_shell = tmux("display", "-p", "-t", "t", "#{pane_pid}").strip()
    device = os.stat("/proc/%s/fd/0" % pane_shell).st_rdev
    for line in ("fds: 0 1 2", "cwd: " + work, "tty-device: %d" % device, "foreground: 1", "canonical: 1",
                 "env: HOME=" + home, "env: SHELL=" + recorder,
                 "env: PROMPT=" + PROMPT_TEXT + "$_$p$g", "env: VEXLOR_PROMPT_1=" + PROMPT_TEXT):
        if line not in report:
            failures.append("the shell's report lacks %r" % line)
    if any(r.startswith("env: COMSPEC=") for r in report):
        failures.append("the machine's COMSPEC reached the shell")
    end_door(failures, call)


def bash_run(call, failures):
    work = call.home.dir
    home = os.path.join(work, "bashhome")
    os.makedirs(home)
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='bashrc-prompt$ '\nexport FROM_BASHRC=yes\n")
    call.start("/bin/bash", home)
    wait_for_text(PROMPT_TEXT)
    rows = tmux.rows()
    at = next(i for i, r in enumerate(rows) if r.startswith(PROMPT_TEXT))
    if not rows[at + 1].startswith(work + ">"):
        failures.append("bash's prompt is not the door's: %r" % rows[at + 1])
    if "bashrc-prompt" in screen():
        failures.append(".bashrc's own prompt is shown")
    tmux("send-keys", "-t", "t", "echo typed-$FROM_BASHRC", "Enter")
    wait_for_text("typed-yes")
    # Ctrl-C reaches the shell's command, not the door.
    tmux("send-keys", "-t", "t", "sleep 30", "Enter")
    tmux("send-keys", "-t", "t", "C-c")
    tmux("send-keys", "-t", "t", "echo after-''interrupt", "Enter")
    wait_for_text("after-interrupt", timeout=10)
    call.type_meanwhile(b"4")
    tmux("send-keys", "-t", "t", "exit", "Enter")
    door_came_back(failures, call, "typed-yes")
    end_door(failures, call)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    failures = []
    for run in (recorder_run, bash_run):
        call = Call(Home(0))
        os.makedirs(os.path.join(call.home.dir, "tmp"))
        try:
            tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "bash --norc --noprofile")
            run(call, failures)
        except AssertionError as e:
            failures.append("%s: %s" % (run.__name__, e))
        finally:
            tmux.kill()
            if call.caller:
                call.caller.close()
            call.home.remove()
    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
