#!/usr/bin/python3
"""The sysop's shell on a real terminal (tmux), run by tests/exec/shell_runner:
first a shell of the test's own that records what it was given (its prompt,
folder, environment, descriptors, terminal), then a real interactive bash
whose .bashrc sets a prompt of its own, where the test types a command, a
Ctrl-C and "exit". Each time the door's screen comes back whole afterwards
and the terminal is in line mode again once the door has ended."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmux_pane import Tmux  # noqa: E402

BUILD = os.environ.get("KORVEN_BUILD", "build")
RUNNER = os.path.abspath(os.path.join(BUILD, "exec_shell_runner"))
CHILD = os.path.abspath(os.path.join(BUILD, "exec_test_child"))
PROMPT_TEXT = 'Type "EXIT" to return to Vexlor Version 2.66'

tmux = Tmux("korven-exec-shell")


def screen():
    return "\n".join(tmux.rows())


def wait_for_text(text, timeout=20.0):
    return "\n".join(tmux.wait_for(lambda rows: text in "\n".join(rows), repr(text), timeout))


def start(work, shell, home):
    env = "env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP -u COMSPEC -u ENV " \
          "SHELL=%s HOME=%s TMPDIR=%s/tmp" % (shell, home, work)
    tmux("send-keys", "-t", "t",
         "cd %s; stty -g > before; %s %s; echo EX''IT=$?; stty -g > after" % (work, env, RUNNER), "Enter")


def read(path):
    with open(path) as f:
        return f.read()


def door_came_back(failures, gone):
    """The door's screen is drawn whole again and the shell's leftovers are gone."""
    rows = tmux.wait_for(lambda r: any("Back in the door" in x for x in r), "the door's screen again")
    text = "\n".join(rows)
    if not rows[0].startswith("SysOp has left the building...Thnx for waiting."):
        failures.append("the two texts are not on the door's first row: %r" % rows[0])
    if "The door's screen, before the shell" not in rows[9]:
        failures.append("the door's screen was not drawn again: %r" % rows[9])
    if gone in text:
        failures.append("what the shell left on the terminal is still there: %r" % gone)


def end_door(failures, work):
    tmux("send-keys", "-t", "t", "x")
    wait_for_text("EXIT=")
    rows = tmux.rows()
    if not any(r.startswith("EXIT=0") for r in rows):
        failures.append("the door did not end with 0:\n" + "\n".join(rows))
    tmux.wait_for(lambda r: os.path.exists(os.path.join(work, "after")), "the terminal modes")
    if read(os.path.join(work, "before")) != read(os.path.join(work, "after")):
        failures.append("the terminal modes changed")
    if os.listdir(os.path.join(work, "tmp")):
        failures.append("files left in TMPDIR: %s" % os.listdir(os.path.join(work, "tmp")))


def recorder_run(work, failures):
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
    start(work, recorder, home)
    door_came_back(failures, "the recorder was here")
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
    end_door(failures, work)


def bash_run(work, failures):
    home = os.path.join(work, "bashhome")
    os.makedirs(home)
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='bashrc-prompt$ '\nexport FROM_BASHRC=yes\n")
    start(work, "/bin/bash", home)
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
    tmux("send-keys", "-t", "t", "exit", "Enter")
    door_came_back(failures, "typed-yes")
    end_door(failures, work)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    failures = []
    for run in (recorder_run, bash_run):
        work = tempfile.mkdtemp(prefix="korven-shell-")
        os.makedirs(os.path.join(work, "tmp"))
        try:
            tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "bash --norc --noprofile")
            run(work, failures)
        except AssertionError as e:
            failures.append("%s: %s" % (run.__name__, e))
        finally:
            tmux.kill()
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
