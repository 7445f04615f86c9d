#!/usr/bin/python3
"""The attachable console (VEXLOR_CONSOLE=unix:PATH) with the real door, a
remote caller and korven-console in a real terminal (tmux): attach and see the
local screen, type local keys, detach with Ctrl-], attach again; a second
sysop is refused in one line; a viewer that reads nothing does not slow the
caller; the socket's mode; the socket goes at the end (exit, SIGTERM), one left
by a killed door is replaced, one that answers stops a second door."""
import os
from shlex import quote
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import BUILD, DOWN, UP, Door, Home, start_call  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402

CONSOLE = os.path.abspath(os.path.join(BUILD, "korven-console"))
BUSY = b"Another sysop is attached to this console; try again later.\r\n"

tmux = Tmux("korven-console")


def attach_raw(path, rcvbuf=0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(path)
    return s


def read_all(s, timeout=5.0):
    """What a socket delivers until the other side closes it."""
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False


def wait_until(condition, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def highlighted(view, n):
    """Row n (1-based) of the caller's screen is the editor's highlighted item (its label in brackets)."""
    return view.row(n)[3] == "["


def pane_attach(path):
    tmux("send-keys", "-t", "t", "clear; %s %s; echo DE''TACHED" % (quote(CONSOLE), quote(path)), "Enter")


def editor_shown(rows):
    return "Enter an option" in row(rows, 18) and row(rows, 1).startswith(" Korven v1.1 for Mv/R v1.30+")


def watched_call(checks):
    """A remote call watched and steered through the socket."""
    home = Home(0)
    sock_path = os.path.join(home.dir, "node1.sock")
    old_mask = os.umask(0)   # the door's own umask must not open the socket to others
    try:
        door, caller, _ = start_call(home, "listen", extra_env={"VEXLOR_CONSOLE": "unix:" + sock_path})
    finally:
        os.umask(old_mask)
    try:
        crow = caller.view.row
        caller.wait_for(lambda v: "Enter an option" in crow(18), "the caller's settings screen")
        mode = os.lstat(sock_path).st_mode
        checks.check(stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o660, "socket mode %o" % stat.S_IMODE(mode))

        # Attach in a real terminal: the whole local screen.
        tmux.start(home.dir)
        pane_attach(sock_path)
        rows = tmux.wait_for(editor_shown, "the local screen in korven-console")
        checks.check(row(rows, 3)[29:39] == "Night Owl ", "the caller's name on the local screen: %r" % row(rows, 3))
        checks.check(row(rows, 20).startswith(" Use the option or \u25b2\u25bc to move!"),
                     "help line with its arrows: %r" % row(rows, 20))

        # A second sysop: one line, then closed; the first one stays.
        second = attach_raw(sock_path)
        got, closed = read_all(second)
        second.close()
        checks.check(got == BUSY and closed, "second attach: %r closed=%r" % (got, closed))
        # korven-console as the second sysop: only the refusal, exit code 1.
        out = subprocess.run([CONSOLE, sock_path], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        checks.check(out.returncode == 1 and out.stdout == b"" and
                     out.stderr == b"korven-console: Another sysop is attached to this console; try again later.\r\n",
                     "korven-console refused: %r %r %r" % (out.returncode, out.stdout, out.stderr))

        # Local keys from the attached terminal reach the door: both screens follow.
        tmux("send-keys", "-t", "t", "1")
        tmux.wait_for(lambda r: row(r, 18)[29:31] == "1_", "the local digit in the pane")
        caller.wait_for(lambda v: crow(18)[29:31] == "1_", "the local digit at the caller")

        # Detach with Ctrl-]: the client ends, the door and the caller go on.
        tmux("send-keys", "-t", "t", "C-]")
        rows = tmux.wait_for(lambda r: any(x.startswith("DETACHED") for x in r), "korven-console to end")
        checks.check(any("korven-console: detached" in x for x in rows), "the detach line: %r" % rows)
        checks.check(door.running(), "the door ended at the detach")
        caller.send(b"2")
        caller.wait_for(lambda v: crow(18)[29:31] == "__" and highlighted(v, 14), "item 12 by the caller")

        # Attach again: the screen as it is now, drawn in full.
        pane_attach(sock_path)
        rows = tmux.wait_for(lambda r: editor_shown(r) and row(r, 18)[29:31] == "__", "the screen again")
        tmux("send-keys", "-t", "t", "Down")
        caller.wait_for(lambda v: highlighted(v, 15) and not highlighted(v, 14), "Down from the attached terminal")
        tmux("send-keys", "-t", "t", "C-]")
        tmux.wait_for(lambda r: any(x.startswith("DETACHED") for x in r), "detached again")

        # A viewer that never reads: the caller's keys are answered as before.
        stuck = attach_raw(sock_path, rcvbuf=4096)
        for i in range(60):
            caller.send(DOWN)
        caller.send(b"5")
        caller.wait_for(lambda v: highlighted(v, 7) and crow(18)[29:31] == "__", "item 5 while a viewer is stuck",
                        timeout=10)
        stuck.close()

        # A viewer started with its standard input or output closed only
        # watches: its connection to the door is not where its keys come
        # from or its screen goes, so none of the screen comes back as keys.
        for closed in (0, 1):
            viewer = subprocess.Popen([CONSOLE, sock_path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, preexec_fn=lambda: os.close(closed))
            said = viewer.stderr.readline()
            checks.check(said.startswith(b"korven-console: attached to "), "viewer without %d: %r" % (closed, said))
            viewer.send_signal(signal.SIGTERM)
            code = viewer.wait(10)
            rest = viewer.stderr.read()
            viewer.stderr.close()
            checks.check(code == 0 and rest == b"korven-console: stopped\r\n",
                         "viewer without %d: exit code %r, %r" % (closed, code, rest))
            caller.send(DOWN)
            caller.wait_for(lambda v: highlighted(v, 8), "Down after a viewer without %d" % closed)
            caller.send(UP)
            caller.wait_for(lambda v: highlighted(v, 7) and not highlighted(v, 8) and crow(18)[29:31] == "__",
                            "Up after a viewer without %d" % closed)
            checks.check(door.running(), "the door ended after a viewer without %d" % closed)

        # The sysop's bar through the socket: F1 shows the caller's page on the
        # attached terminal only.
        pane_attach(sock_path)
        tmux.wait_for(editor_shown, "the screen once more")
        tmux("send-keys", "-t", "t", "F1")
        rows = tmux.wait_for(lambda r: row(r, 1).startswith(" User [Night Owl"), "page 1 of the bar")
        checks.check(row(rows, 2).startswith(" Comment ["), "the bar's second row: %r" % row(rows, 2))
        caller.read_quiet()
        checks.check(crow(1).startswith(" Korven v1.1"), "the caller sees the bar: %r" % crow(1))
        tmux("send-keys", "-t", "t", "C-]")
        tmux.wait_for(lambda r: any(x.startswith("DETACHED") for x in r), "detached once more")

        # The caller ends the door: exit 0, the socket is gone.
        caller.send(b"\x1b")
        code = door.wait()
        checks.check(code == 0, "exit code %r, stderr %r" % (code, door.stderr_text()))
        checks.check(not os.path.exists(sock_path), "the socket is left after the end")
    finally:
        caller.close()
        door.kill()
        tmux.kill()
        home.remove()


def local_door(home, sock_path):
    """A door on a headless node for a local logon: the socket is its only
    screen and keyboard. Returns it once it draws for whoever attaches."""
    door = Door(home, None, extra_env={"VEXLOR_CONSOLE": "unix:" + sock_path})
    end = time.monotonic() + 10
    while time.monotonic() < end and door.running():
        try:
            probe = attach_raw(sock_path)
        except OSError:
            time.sleep(0.02)
            continue
        probe.settimeout(5)
        first = probe.recv(4096)
        probe.close()
        if first:
            return door
    raise AssertionError("the door did not draw on its socket: %r" % door.stderr_text())


def bad_setting_code(home):
    return Door(home, None, extra_env={"VEXLOR_ADAPTER": "bogus"}).wait()


def socket_lifecycle(checks):
    home = Home(0, local=True)
    sock_path = os.path.join(home.dir, "node1.sock")
    doors = []
    try:
        # Killed outright, a door leaves its socket; the next one replaces it.
        first = local_door(home, sock_path)
        doors.append(first)
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        checks.check(os.path.exists(sock_path), "a killed door's socket is gone (expected it left)")
        second = local_door(home, sock_path)
        doors.append(second)
        viewer = attach_raw(sock_path)
        viewer.settimeout(5)
        checks.check(len(viewer.recv(4096)) > 0, "nothing drawn on the replaced socket")

        # A door answers there: a second door stops at once with one line.
        third = Door(home, None, extra_env={"VEXLOR_CONSOLE": "unix:" + sock_path})
        code = third.wait()
        want = bad_setting_code(home)
        checks.check(code == want and code != 0, "live socket: exit code %r (a bad setting gives %r)" % (code, want))
        line = "korven: VEXLOR_CONSOLE=unix:%s: accepts a socket path no running door listens on " \
               "(a door answers on %s)\n" % (sock_path, sock_path)
        checks.check(third.stderr_text() == line, "live socket line: %r" % third.stderr_text())
        checks.check(second.running() and os.path.exists(sock_path), "the first door was disturbed")

        # SIGTERM ends the door; the socket goes with it, and the viewer sees the end.
        second.proc.send_signal(signal.SIGTERM)
        code = second.wait()
        checks.check(code == 99, "SIGTERM: exit code %r" % code)
        checks.check(not os.path.exists(sock_path), "the socket is left after SIGTERM")
        _, closed = read_all(viewer)
        checks.check(closed, "the viewer's connection stays open after the end")
        viewer.close()

        # A plain file at the path is never removed.
        with open(sock_path, "w") as f:
            f.write("notes")
        fourth = Door(home, None, extra_env={"VEXLOR_CONSOLE": "unix:" + sock_path})
        checks.check(fourth.wait() == want, "a file at the path: not refused")
        checks.check("is no socket" in fourth.stderr_text(), "file line: %r" % fourth.stderr_text())
        with open(sock_path) as f:
            checks.check(f.read() == "notes", "the file was changed")
    finally:
        for d in doors:
            d.kill()
        home.remove()


def client_errors(checks):
    out = subprocess.run([CONSOLE, "/no/such/node.sock"], capture_output=True, text=True)
    checks.check(out.returncode == 2 and "no console at /no/such/node.sock" in out.stderr,
                 "korven-console without a door: %r %r" % (out.returncode, out.stderr))
    # A socket nobody answers on (its door was killed outright).
    folder = tempfile.mkdtemp(prefix="korven-console-")
    try:
        path = os.path.join(folder, "left.sock")
        left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        left.bind(path)
        left.close()
        out = subprocess.run([CONSOLE, path], capture_output=True, text=True)
        checks.check(out.returncode == 2 and "nobody answers at " + path in out.stderr,
                     "korven-console on a socket left behind: %r %r" % (out.returncode, out.stderr))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    out = subprocess.run([CONSOLE], capture_output=True, text=True)
    checks.check(out.returncode == 2 and out.stderr.startswith("usage: korven-console PATH"), "usage: %r" % out.stderr)


def main():
    if not shutil.which("tmux"):
        print("tmux missing")
        return 1
    checks = Checks()
    checks.run("watched call", lambda: watched_call(checks))
    checks.run("socket lifecycle", lambda: socket_lifecycle(checks))
    checks.run("client errors", lambda: client_errors(checks))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
