#!/usr/bin/python3
"""The sysop's log (VEXLOR_LOG): a remote call over a socket that changes three
settings, the password among them, and ends with Esc gives its lines in order
(the password's text nowhere in the file, the file made 0640 whatever the
umask, the stamps in the door's local time); each way a call ends gives its
exit code and reason; the sysop's keys give their lines (Alt+Z on a local
call says that nothing was sent); ten doors on one home appending together
keep every line whole and lose none; a log that fails mid-call (removed,
replaced, a full disk) is said once and the call goes on to write its record
back; a bad value stops the door with exit 3."""
import calendar
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import KORVEN, RIGHT, TOOL, Door, Home, Keyboard, door_env, start_call  # noqa: E402

LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) node (\d) pid (\d+): (.*)$")
SHIFT_PGUP, SHIFT_UP = b"\x1b[5;2~", b"\x1b[1;2A"
SHIFT_INSERT, SHIFT_DELETE = b"\x1b[2;2~", b"\x1b[3;2~"
ALT_C, ALT_H, ALT_J, ALT_L, ALT_Q, ALT_T, ALT_Z = (b"\x1bc", b"\x1bh", b"\x1bj", b"\x1bl", b"\x1bq", b"\x1bt",
                                               b"\x1bz")
ZRQINIT = b"**\x18B00"


def log_path(home):
    return os.path.join(home.dir, "logs", "korven.log")


def log_env(home, **more):
    os.makedirs(os.path.dirname(log_path(home)), exist_ok=True)
    env = {"VEXLOR_LOG": log_path(home)}
    env.update(more)
    return env


def read_lines(path):
    """[(stamp, node, pid, text)] of every line; raises on a line that does not parse."""
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        raise AssertionError("the log ends inside a line: %r" % data[-80:])
    out = []
    for raw in data.decode("utf-8").split("\n")[:-1]:
        m = LINE.match(raw)
        if not m:
            raise AssertionError("a line that does not parse: %r" % raw)
        out.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)))
    return out


def texts(path):
    return [t for _, _, _, t in read_lines(path)]


def settings_screen(caller):
    caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")


def edit_text_item(caller, digit, row_number, old_length, new_text):
    row = caller.view.row
    fill = "A" * 5   # the home's fill character, in an open field only
    caller.send(digit + b"\r")
    caller.wait_for(lambda v: fill in row(row_number), "the open input field of row %d" % row_number)
    caller.send(b"\x08" * old_length + new_text + b"\r")
    caller.wait_for(lambda v: fill not in row(row_number), "the closed input field of row %d" % row_number)


def remote_call_in_order(checks):
    """Location, password and screen clears changed, then Esc; the door in UTC."""
    name = "remote call"
    home = Home(0)
    old_mask = os.umask(0o077)
    try:
        before = time.time()
        door, caller, _ = start_call(home, "telnet", extra_env=log_env(home, TZ="UTC0"))
    finally:
        os.umask(old_mask)
    try:
        settings_screen(caller)
        edit_text_item(caller, b"2", 4, len("Harbour Town"), b"Port Royal")
        edit_text_item(caller, b"4", 6, len("LANTERN"), b"GLOWWORM")
        caller.send(b"7")
        caller.read_quiet(0.2)
        caller.send(RIGHT)
        caller.wait_for(lambda v: "YES" in v.row(9), "screen clears on")
        caller.send(b"\x1b")
        code = door.wait()
        after = time.time()
        checks.check(code == 0, "%s: exit code %r" % (name, code))
        lines = read_lines(log_path(home))
        port = door.listening_port()
        want = ["waiting for a caller on 127.0.0.1:%d" % port,
                'start: caller "Night Owl", level 20, 60 minutes left, remote on COM1 '
                '(telnet-listen:127.0.0.1:0, UART), CP437',
                'caller: Location Or Group "Harbour Town" -> "Port Royal"',
                "caller: Password changed",
                'caller: Screen Clears "no" -> "yes"',
                "end: exit code 0, the caller left"]
        got = [t for _, _, _, t in lines]
        checks.check(got == want, "%s: the lines\n%s" % (name, "\n".join(got)))
        checks.check({(n, p) for _, n, p, _ in lines} == {(0, door.proc.pid)},
                     "%s: nodes and pids %r" % (name, {(n, p) for _, n, p, _ in lines}))
        stamps = [calendar.timegm(time.strptime(s, "%Y-%m-%d %H:%M:%S")) for s, _, _, _ in lines]
        checks.check(all(int(before) <= s <= after + 1 for s in stamps),
                     "%s: stamps %r outside %r..%r" % (name, stamps, before, after))
        with open(log_path(home), "rb") as f:
            data = f.read()
        checks.check(b"GLOWWORM" not in data and b"LANTERN" not in data, "%s: a password is in the log" % name)
        mode = os.stat(log_path(home)).st_mode & 0o7777
        checks.check(mode == 0o640, "%s: the log's mode %o" % (name, mode))
        checks.check(home.fields().get("password") == '"GLOWWORM"', "%s: the record %r" % (name, home.fields()))
    finally:
        caller.close()
        door.kill()
        home.remove()


def stamps_in_local_time(checks):
    """A zone three hours east of UTC: the stamp is three hours on."""
    home = Home(0)
    try:
        before = time.time()
        door = Door(home, None, args=["-X", "x"], extra_env=log_env(home, TZ="EAST-3"))
        door.wait()
        stamp = read_lines(log_path(home))[-1][0]
        local = calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S")) - 3 * 3600
        checks.check(int(before) <= local <= time.time() + 1, "local time: stamp %s at %r" % (stamp, before))
    finally:
        home.remove()


def ending(checks, name, want_code, want_end, setup=None, args=(), kind="listen", act=None, env=None):
    """One call ended one way; its last line names the exit code and the reason
    (want_end: the reason, or what gives it for the home's folder)."""
    home = Home(0)
    keyboard = Keyboard(home)
    try:
        if setup:
            setup(home)
        extra = log_env(home, **keyboard.env())
        extra.update(env or {})
        if kind is None:
            door, caller = Door(home, None, args=list(args), extra_env=extra), None
        else:
            door, caller, _ = start_call(home, kind, args=args, extra_env=extra)
        try:
            if act:
                act(door, caller, keyboard)
            code = door.wait()
            checks.check(code == want_code, "%s: exit code %r; %r" % (name, code, door.stderr_text()))
            got = texts(log_path(home))
            end = want_end(home.dir) if callable(want_end) else want_end
            checks.check(got and got[-1] == "end: exit code %d, %s" % (want_code, end),
                         "%s: the lines\n%s" % (name, "\n".join(got)))
            checks.check(sum(t.startswith("end: ") for t in got) == 1, "%s: one ending line" % name)
        finally:
            if caller:
                caller.close()
            door.kill()
    finally:
        keyboard.close()
        home.remove()


def at_screen_then(action):
    def act(door, caller, keyboard):
        settings_screen(caller)
        action(door, caller, keyboard)
    return act


def every_ending(checks):
    set_caller = lambda text: lambda home: subprocess.run(  # noqa: E731
        [TOOL, "set", "caller", home.drop], input=text, text=True, check=True)
    no_protocols = lambda home: os.remove(os.path.join(home.dir, "PROTOCOL.CFG"))  # noqa: E731
    no_drop = lambda home: os.remove(home.drop)  # noqa: E731
    esc = at_screen_then(lambda d, c, k: c.send(b"\x1b"))

    def read_only_then_esc(door, caller, keyboard):
        # The BBS made the drop file read-only while the caller was on.
        settings_screen(caller)
        os.chmod(os.path.join(os.path.dirname(door.stdout_path), "MVRDOOR.DA0"), 0o444)
        caller.send(b"\x1b")
    cases = [
        ("Esc", 0, "the caller left", {"act": esc}),
        ("time limit", 0, "the caller's time limit", {"setup": set_caller("time_left = 0\n")}),
        ("carrier lost", 99, "carrier lost", {"act": at_screen_then(lambda d, c, k: c.close())}),
        ("SIGTERM", 99, "ended by SIGTERM", {"act": at_screen_then(lambda d, c, k: d.terminate())}),
        ("SIGHUP", 99, "the host hung up (SIGHUP)",
         {"act": at_screen_then(lambda d, c, k: d.proc.send_signal(signal.SIGHUP))}),
        ("SIGUSR1", 99, "ended by SIGUSR1",
         {"act": at_screen_then(lambda d, c, k: d.proc.send_signal(signal.SIGUSR1))}),
        ("thrown out", 1, "the sysop threw the caller out", {"act": at_screen_then(lambda d, c, k: k.send(ALT_Q))}),
        ("hung up", 0, "the sysop hung up", {"act": at_screen_then(lambda d, c, k: k.send(ALT_H))}),
        ("locked out", 0, "the sysop locked the caller out", {"act": at_screen_then(lambda d, c, k: k.send(ALT_L))}),
        ("bad switch", 1, "a bad switch on the command line", {"kind": None, "args": ["x"]}),
        ("bad -N", 2, "a bad -N switch", {"kind": None, "args": ["-N:5"]}),
        ("switch help", 0, "the help on the switches was asked for", {"kind": None, "args": ["-?"]}),
        ("bad setting", 3, "a bad setting", {"kind": None, "env": {"VEXLOR_UART": "16750"}}),
        ("port", 202, "the port did not start: Failed to open port... (error code 202)",
         {"kind": None, "setup": set_caller("com_port = 2\n"), "env": {"VEXLOR_COM1": "stdio"}}),
    ]
    for name, code, end, options in cases:
        checks.run(name, lambda: ending(checks, name, code, end, **options))

    # Endings whose reason names a file of the home.
    home_cases = [
        ("write-back", 4, lambda d: "a write-back failed: %s\\MVRDOOR.DA0 (error 5: File access denied), while "
                                    "ending with exit code 0 (the caller left)" % d, {"act": read_only_then_esc}),
        ("run-time error", 0, lambda d: "run-time error 2 (File not found): %s/PROTOCOL.CFG" % d, {"setup": no_protocols}),
        ("no drop file", 0, lambda d: "no drop file MVRDOOR.DA0 in %s" % d, {"setup": no_drop, "kind": None}),
        ("read-only drop file", 4, lambda d: "the drop file %s/MVRDOOR.DA0 is read-only: not started" % d,
         {"setup": lambda home: os.chmod(home.drop, 0o444), "kind": None}),
    ]
    for name, code, end, options in home_cases:
        checks.run(name, lambda: ending(checks, name, code, end, **options))


def home_with_a_non_ascii_name(checks):
    """The BBS home in a folder named "Köln": the endings that name a file of it
    give the folder's name as it stands, on standard error and in the log."""
    home = Home(0, local=True)
    koeln = os.path.join(home.dir, "K\u00f6ln")
    os.mkdir(koeln)

    def ready(name):
        for f in os.listdir(koeln):
            os.remove(os.path.join(koeln, f))
        for f in ("MVRDOOR.DA0", "MORVANE.CF0", "PROTOCOL.CFG", "KORVEN.INI"):
            shutil.copy(os.path.join(home.dir, f), koeln)
        drop = os.path.join(koeln, "MVRDOOR.DA0")
        if name == "no drop file":
            os.remove(drop)
        elif name == "read-only drop file":
            os.chmod(drop, 0o444)
        else:
            os.remove(os.path.join(koeln, "PROTOCOL.CFG"))
    cases = [
        ("no drop file", 0, "no drop file MVRDOOR.DA0 in %s" % koeln, None),
        ("read-only drop file", 4, "The drop file %s/MVRDOOR.DA0 is read-only: the caller's changes could not be "
                                   "written back; not started." % koeln,
         "the drop file %s/MVRDOOR.DA0 is read-only: not started" % koeln),
        ("run-time error", 0, "run-time error 2 (File not found): %s/PROTOCOL.CFG" % koeln, None),
    ]
    try:
        for name, want_code, want_err, want_end in cases:
            ready(name)
            env = door_env(home, None, log_env(home, MORVANEHOME=koeln))
            r = subprocess.run([KORVEN], env=env, cwd=koeln, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=20)
            err = r.stderr.decode("utf-8", "replace")
            checks.check(r.returncode == want_code, "%s: exit code %r, %r" % (name, r.returncode, err))
            checks.check(err == "korven: %s\n" % want_err, "Köln, %s: standard error %r" % (name, err))
            got = texts(log_path(home))
            checks.check(got[-1] == "end: exit code %d, %s" % (want_code, want_end or want_err),
                         "Köln, %s: the log's ending %r" % (name, got[-1]))
    finally:
        home.remove()


def sysop_actions(checks):
    """The sysop's keys on a remote call, each with its line."""
    name = "sysop's keys"
    home = Home(0)
    keyboard = Keyboard(home)
    news = os.path.join(home.dir, "NEWS.TXT")
    # The chat's screens tell the test where the chat stands, whatever the machine's speed.
    for file_name, text in (("NEWS.TXT", b"News of the day.\r\n"), ("CHATSTART.ASC", b"Chat begins\r\n"),
                        ("CHATEND.ASC", b"Chat ends\r\n")):
        with open(os.path.join(home.dir, file_name), "wb") as f:
            f.write(text)
    try:
        door, caller, _ = start_call(home, "fd", extra_env=log_env(home, **keyboard.env()))
        try:
            settings_screen(caller)
            keyboard.send(SHIFT_PGUP + SHIFT_UP + SHIFT_INSERT + SHIFT_DELETE + SHIFT_INSERT)
            keyboard.send(ALT_T + news.encode() + b"\r")
            caller.wait_for(lambda v: b"News of the day." in v.received, "the typed file")
            keyboard.send(ALT_Z + news.encode() + b"\r")
            caller.wait_for(lambda v: ZRQINIT in v.received, "the sender's first header")
            keyboard.send(b"\x1b")
            end = time.monotonic() + 30   # the sender's end is in the log
            while not any(t.startswith("sysop: Zmodem batch") for t in texts(log_path(home))):
                checks.check(time.monotonic() < end, "%s: the batch never ended" % name)
                if time.monotonic() >= end:
                    break
                time.sleep(0.05)
            keyboard.send(ALT_C)
            caller.wait_for(lambda v: b"Chat begins" in v.received, "the chat's start")
            caller.send(b"\x1b")
            caller.wait_for(lambda v: b"Chat ends" in v.received, "the chat's end")
            keyboard.send(ALT_J)
            caller.wait_for(lambda v: b"Thnx for waiting." in v.received, "the shell's texts")
            keyboard.send(ALT_H)
            code = door.wait()
            checks.check(code == 0, "%s: exit code %r" % (name, code))
            got = texts(log_path(home))[1:]
            want = [
                "sysop: level 25",
                re.compile(r"sysop: time limit 61 minutes, 6[01] left$"),
                "sysop: VIP mark on",
                "sysop: kill mark on",
                "sysop: VIP mark off",
                "sysop: typing %s (18 bytes) to the caller" % news,
                "sysop: sending %s with Zmodem" % news,
                "sysop: Zmodem batch %s failed (status 9902)" % news,
                "sysop: chat started",
                "sysop: chat ended",
                "sysop: to the shell",
                re.compile(r"sysop: back from the shell \(result [0-9A-F]{4}h\)$"),
                "sysop: hung up",
                "end: exit code 0, the sysop hung up",
            ]
            same = len(got) == len(want) and all(
                w.match(g) if hasattr(w, "match") else w == g for g, w in zip(got, want))
            checks.check(same, "%s: the lines\n%s" % (name, "\n".join(got)))
            checks.check(home.fields().get("security_level") == "25", "%s: the level written back" % name)
        finally:
            caller.close()
            door.kill()
    finally:
        keyboard.close()
        home.remove()


def sysop_sends_on_a_local_call(checks):
    """Alt+Z on a local call sends nothing and says why, in one line."""
    name = "Alt+Z on a local call"
    home = Home(0, local=True)
    keyboard = Keyboard(home)
    news = os.path.join(home.dir, "NEWS.TXT")
    with open(news, "wb") as f:
        f.write(b"News of the day.\r\n")
    try:
        door = Door(home, None, extra_env=log_env(home, VEXLOR_SCREEN_DUMP="", **keyboard.env()))
        keyboard.send(ALT_Z + news.encode() + b"\r\x1b")
        code = door.wait(60)
        checks.check(code == 0, "%s: exit code %r" % (name, code))
        got = texts(log_path(home))[1:]
        want = ["sysop: Zmodem batch %s not sent: no caller on the line" % news, "end: exit code 0, the caller left"]
        checks.check(got == want, "%s: the lines\n%s" % (name, "\n".join(got)))
    finally:
        keyboard.close()
        home.remove()


def ten_nodes_together(checks, rounds=3, flips=40):
    """Ten local doors, nodes 0-9, on one home and one log, each flipping a
    setting flips times a round: every line whole, each door's lines in order."""
    name = "ten nodes"
    home = Home(0, local=True)
    for node in range(1, 10):
        shutil.copy(home.drop, os.path.join(home.dir, "MVRDOOR.DA%d" % node))
        shutil.copy(os.path.join(home.dir, "MORVANE.CF0"), os.path.join(home.dir, "MORVANE.CF%d" % node))
    keys = b"7" + RIGHT * flips + b"\x1b"
    try:
        pids = {}
        for r in range(rounds):
            doors = []
            for node in range(10):
                fifo = os.path.join(home.dir, "keys%d" % node)
                if not os.path.exists(fifo):
                    os.mkfifo(fifo)
                fd = os.open(fifo, os.O_RDWR)
                door = Door(home, None, args=["-N%d" % node],
                            extra_env=log_env(home, VEXLOR_KEYBOARD=fifo, VEXLOR_SCREEN_DUMP=""))
                doors.append((node, door, fd))
            for node, door, fd in doors:
                os.write(fd, keys)
            for node, door, fd in doors:
                code = door.wait(60)
                os.close(fd)
                checks.check(code == 0, "%s: round %d node %d: exit code %r" % (name, r, node, code))
                pids[door.proc.pid] = node
        lines = read_lines(log_path(home))
        checks.check(len(lines) == rounds * 10 * (flips + 2),
                     "%s: %d lines, %d expected" % (name, len(lines), rounds * 10 * (flips + 2)))
        for pid, node in pids.items():
            own = [t for _, n, p, t in lines if p == pid and n == node]
            want = (["start: caller \"Night Owl\", level 20, 60 minutes left, local"] +
                    ['caller: Screen Clears "%s" -> "%s"' % (("no", "yes") if i % 2 == 0 else ("yes", "no"))
                     for i in range(flips)] + ["end: exit code 0, the caller left"])
            checks.check(own == want, "%s: node %d pid %d has\n%s" % (name, node, pid, "\n".join(own[:5])))
    finally:
        home.remove()


def fails_mid_call(checks, how):
    """The log spoiled once the call runs: one notice on the status bar's rows
    and on standard error (no terminal shows the local screen here), the call
    goes on and writes the record back."""
    name = "log %s mid-call" % how
    home = Home(0)
    env = log_env(home)
    if how == "on a full disk":
        env["VEXLOR_LOG"] = "/dev/full"
    try:
        door, caller, _ = start_call(home, "listen", extra_env=env)
        try:
            settings_screen(caller)
            path = log_path(home)
            if how == "removed":
                os.remove(path)
            elif how == "replaced by a folder":
                os.remove(path)
                os.mkdir(path)
            edit_text_item(caller, b"2", 4, len("Harbour Town"), b"Lee Shore")
            caller.send(b"\x1b")
            code = door.wait()
            checks.check(code == 0, "%s: exit code %r" % (name, code))
            checks.check(home.fields().get("location") == '"Lee Shore"', "%s: record %r" % (name, home.fields()))
            err = door.stderr_text()
            notices = [line for line in err.splitlines() if "cannot be written" in line]
            why = {"removed": "the file was removed", "replaced by a folder": "Is a directory",
                   "on a full disk": "No space left on device"}[how]
            want = "korven: VEXLOR_LOG=%s: cannot be written (%s); going on without the log" % (env["VEXLOR_LOG"], why)
            checks.check(notices == [want], "%s: standard error %r" % (name, err))
            rows = home.dump_rows() or []
            checks.check(rows[:2] == [" The log cannot be written: the call goes on without it.", (" " + want[8:87]).rstrip()],
                         "%s: the local screen's top rows %r" % (name, rows[:2]))
            if how == "removed":
                checks.check(not os.path.exists(path), "%s: the log was made again" % name)
        finally:
            caller.close()
            door.kill()
    finally:
        home.remove()


def bad_values(checks):
    home = Home(0)
    try:
        os.mkdir(os.path.join(home.dir, "folder"))
        for value, why in ((os.path.join(home.dir, "folder"), "accepts syslog, or the path of a file to append to"),
                           (os.path.join(home.dir, "none", "korven.log"),
                            "cannot be opened for appending (No such file or directory)")):
            door = Door(home, None, extra_env={"VEXLOR_LOG": value})
            code = door.wait()
            checks.check(code == 3, "VEXLOR_LOG=%s: exit code %r" % (value, code))
            checks.check(door.stderr_text() == "korven: VEXLOR_LOG=%s: %s\n" % (value, why),
                         "VEXLOR_LOG=%s: %r" % (value, door.stderr_text()))
        # Another bad setting reaches the log, with the node of -N.
        door = Door(home, None, args=["-N4"], extra_env=log_env(home, VEXLOR_UART="16750"))
        door.wait()
        got = [(n, t) for _, n, _, t in read_lines(log_path(home))]
        checks.check(got == [(4, "VEXLOR_UART=16750: accepts 8250, 16450, 16550 or 16550a"),
                             (4, "end: exit code 3, a bad setting")], "a bad setting in the log: %r" % got)
    finally:
        home.remove()


def no_log(checks):
    """Unset: the door writes no file and says nothing more."""
    home = Home(0)
    try:
        door, caller, _ = start_call(home, "listen")
        settings_screen(caller)
        caller.send(b"\x1b")
        checks.check(door.wait() == 0, "no log: exit code")
        checks.check(sorted(os.listdir(home.dir)) == ["KORVEN.INI", "MORVANE.CF0", "MVRDOOR.DA0", "PROTOCOL.CFG",
                                                       "door.out", "screen.dump"],
                     "no log: the home holds %r" % sorted(os.listdir(home.dir)))
        caller.close()
    finally:
        home.remove()


def main():
    checks = Checks()
    checks.run("remote call", lambda: remote_call_in_order(checks))
    checks.run("local time", lambda: stamps_in_local_time(checks))
    every_ending(checks)
    checks.run("sysop", lambda: sysop_actions(checks))
    checks.run("sysop, local", lambda: sysop_sends_on_a_local_call(checks))
    checks.run("Köln", lambda: home_with_a_non_ascii_name(checks))
    checks.run("ten nodes", lambda: ten_nodes_together(checks))
    for how in ("removed", "replaced by a folder", "on a full disk"):
        checks.run(how, lambda: fails_mid_call(checks, how))
    checks.run("bad values", lambda: bad_values(checks))
    checks.run("no log", lambda: no_log(checks))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
