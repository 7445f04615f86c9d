"""The sysop's Alt+J as the end-to-end tests drive it, wherever the sysop's
terminal is (the door's own in a tmux pane, or korven-console attached to
the door's socket in one): a shell of the test's own that records what it
was given, a home with a .bashrc of its own for a real bash, and the checks
of what the caller and the sysop see once the shell has ended."""
import os
from shlex import quote

from remote_caller import BUILD, DOWN

CHILD = os.path.abspath(os.path.join(BUILD, "exec_test_child"))
PROMPT_TEXT = 'Type "EXIT" to return to Vexlor Version 2.66'
RECORDER_SAYS = "the recorder was here"


def read(path):
    with open(path) as f:
        return f.read()


def write_recorder(work):
    """The recording shell in work, and the home it records into; returns (shell, home)."""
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
                'echo "%s"\n'
                'exec %s report "$HOME/report.txt"\n' % (RECORDER_SAYS, quote(CHILD)))
    os.chmod(recorder, 0o755)
    return recorder, home


def check_recording(checks, work, recorder, home, terminal_lines):
    """What the recording shell was given: its prompt, arguments, folder,
    environment, descriptors; terminal_lines the report's lines on its
    terminal. Returns the report's lines."""
    prompt = read(os.path.join(home, "prompt.txt"))
    checks.check(prompt == PROMPT_TEXT + "\n" + work + ">", "recorded prompt %r" % prompt)
    args = read(os.path.join(home, "args.txt"))
    checks.check(args == "-i\n", "shell arguments %r" % args)
    checks.check(not os.path.exists(read(os.path.join(home, "rc-name.txt")).strip()),
                 "the shell's start-up file was not removed")
    report = read(os.path.join(home, "report.txt")).split("\n")
    for line in ["fds: 0 1 2", "cwd: " + work, "env: HOME=" + home, "env: SHELL=" + recorder,
                 "env: PROMPT=" + PROMPT_TEXT + "$_$p$g", "env: VEXLOR_PROMPT_1=" + PROMPT_TEXT] + terminal_lines:
        checks.check(line in report, "the shell's report lacks %r" % line)
    checks.check(not any(r.startswith("env: COMSPEC=") for r in report), "the machine's COMSPEC reached the shell")
    return report


def bash_home(work):
    """A home whose .bashrc sets a prompt of its own and a variable."""
    home = os.path.join(work, "bashhome")
    os.makedirs(home)
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='bashrc-prompt$ '\nexport FROM_BASHRC=yes\n")
    return home


def check_bash_prompt(checks, rows, work):
    """The door's prompt on the two rows from PROMPT_TEXT on, not .bashrc's."""
    at = next(i for i, r in enumerate(rows) if r.startswith(PROMPT_TEXT))
    checks.check(rows[at + 1].startswith(work + ">"), "bash's prompt is not the door's: %r" % rows[at + 1])
    checks.check(not any("bashrc-prompt" in r for r in rows), ".bashrc's own prompt is shown")


def door_came_back(checks, tmux, caller, gone):
    """The caller heard of the shell, the door's screen is drawn whole again
    in the pane, the shell's leftovers are gone and the editor takes keys
    again; what the caller typed during the shell (a "4") was dropped."""
    caller.wait_for(lambda v: b"Thnx for waiting." in v.received, "the caller told the sysop is back")
    rows = tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the door's screen again")
    checks.check(rows[0].startswith(" Korven v1.1 for Mv/R"), "the settings screen was not drawn again: %r" % rows[0])
    checks.check(gone not in "\n".join(rows), "what the shell left on the terminal is still there: %r" % gone)
    # Item 1 is still highlighted, and Down moves to item 2.
    caller.send(DOWN)
    rows = tmux.wait_for(lambda r: r[3].startswith(" 2 [Location Or Group]"), "item 2 highlighted")
    checks.check(not rows[5].startswith(" 4 ["), "the caller's typing during the shell reached the editor")
