"""The sysop's Alt+J as the end-to-end tests drive it, wherever the sysop's
terminal is (the door's own in a tmux pane, or korven-console attached to
the door's socket in one): a shell of the test's own that records what it
was given, a home with a .bashrc of its own for a real bash, the door in a
pane on a listen: line with its caller (and its log), and the checks of what
the caller and the sysop see once the shell has ended."""
import os
import re
from shlex import quote
import socket
import time

from checks import Checks
from remote_caller import BUILD, DOWN, KORVEN, Caller, Home
from tmux_pane import read_written_line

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_table():
    """Every process as (pid, parent pid, command name)."""
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        table.append((int(entry), int(stat[stat.rindex(")") + 2:].split()[1]), name))
    return table


def holds_the_terminal(name, device):
    """A process of that name leads the foreground group of the terminal
    device (st_rdev), so a Ctrl-C typed now reaches it (a job that started
    but was not yet given the terminal would miss it)."""
    for pid, _, command in process_table():
        if command != name:
            continue
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields after the name: state, ppid, pgrp, session, tty, tpgid.
        if int(fields[4]) == device and int(fields[2]) == pid and int(fields[5]) == pid:
            return True
    return False


def ended(pid):
    """The process is gone (or a zombie nobody reaped yet)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class PaneCall:
    """The door in the pane of tmux on a listen: line, and its caller; the
    pane's shell notes the terminal's modes before and after the door."""

    def __init__(self, tmux, home):
        self.tmux = tmux
        self.home = home
        self.caller = None

    def start(self, shell, sysop_home, env=None, before_shell=None):
        """The door with SHELL=shell and HOME=sysop_home (and env); the
        caller on the settings screen (before_shell(caller) then), then Alt+J."""
        work = self.home.dir
        port = free_port()
        settings = dict({"LANG": "C.UTF-8", "MORVANEHOME": work, "VEXLOR_COM1": "listen:127.0.0.1:%d" % port,
                         "SHELL": shell, "HOME": sysop_home, "TMPDIR": work + "/tmp", "VEXLOR_LOG": self.log_path()},
                        **(env or {}))
        command = "env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP -u COMSPEC -u ENV %s %s" % (
            " ".join("%s=%s" % (k, quote(v)) for k, v in settings.items()), quote(os.path.abspath(KORVEN)))
        self.tmux("send-keys", "-t", "t", "clear; stty -g > before; %s; echo EX''IT=$?; stty -g > after" % command,
                  "Enter")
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
        self.tmux.wait_for(lambda r: any("Enter an option" in x for x in r), "the settings screen locally")
        if before_shell:
            before_shell(self.caller)
        self.tmux("send-keys", "-t", "t", "M-j")
        self.caller.wait_for(lambda v: b"SysOp has left the building..." in v.received, "the caller told")

    def door_pid(self):
        """The door's process: korven, a child of the pane's shell."""
        pane_shell = int(self.tmux("display", "-p", "-t", "t", "#{pane_pid}").strip())
        return next(pid for pid, parent, name in process_table() if parent == pane_shell and name == "korven")

    def shell_pid(self):
        """The shell's process id, as the sysop has it typed into the shell."""
        path = os.path.join(self.home.dir, "shell.pid")
        self.tmux("send-keys", "-t", "t", "echo $$ > %s" % quote(path), "Enter")
        return int(read_written_line(path))

    def type_meanwhile(self, data):
        self.caller.send(data)

    def log_path(self):
        return os.path.join(self.home.dir, "korven.log")

    def log_texts(self):
        """The texts of the door's log lines (without stamp, node and pid)."""
        with open(self.log_path(), encoding="utf-8") as f:
            return [line.rstrip("\n").split(": ", 1)[1] for line in f]

    def check_shell_lines(self, checks, last, back=r"sysop: back from the shell$"):
        """The log has the jump to the shell, the return from it next (matching
        back), and last as its last line."""
        texts = self.log_texts()
        at = texts.index("sysop: to the shell") if "sysop: to the shell" in texts else -1
        ok = at >= 0 and at + 1 < len(texts) and re.match(back, texts[at + 1]) and texts[-1] == last
        checks.check(ok, "the log's lines: %r" % texts)

    def wait_for_end(self):
        """The door's exit code as the pane's shell saw it."""
        rows = self.tmux.wait_for_text("EXIT=")
        return next(r for r in rows if r.startswith("EXIT="))[len("EXIT="):].strip()

    def check_end(self, checks, code="0"):
        """The door ended with code, the terminal's modes as before it, nothing left in TMPDIR."""
        work = self.home.dir
        got = self.wait_for_end()
        checks.check(got == code, "the door ended with %r, not %s:\n%s" % (got, code, "\n".join(self.tmux.rows())))
        checks.check(read(os.path.join(work, "before")) == read_written_line(os.path.join(work, "after")),
                     "the terminal modes changed")
        left = os.listdir(os.path.join(work, "tmp"))
        checks.check(not left, "files left in TMPDIR: %s" % left)

    def end(self, checks):
        """The caller leaves with Esc: the door ends with 0."""
        self.caller.send(b"\x1b")
        self.check_end(checks)


def run_in_panes(tmux, runs):
    """Each run(call, checks) with a call of its own on a fresh home and pane; the report's exit code."""
    checks = Checks()
    for run in runs:
        call = PaneCall(tmux, Home(0))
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
