#!/usr/bin/python3
"""The transfer window on a real terminal: the test door runs in a tmux pane
and sends a file over an inherited socket line (fd:) through a slow relay to rz; mid-transfer
the pane shows the window's frame, the title "DownLoading", the file's name
and size, the errors and a bar that grows; when the transfer is over the
screen under the window is back. Over a socket pair with small buffers, as
a modem line has, and over a TCP connection, whose kernel buffers hold far
more than the caller has: there too the Transferred figure is never more
than what reached the caller and one window."""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, door_env, socket_pair_over_tcp  # noqa: E402
from tmux_pane import Tmux, row  # noqa: E402
from zmodem_peer import (DOOR_SEND, ZONE, Relay, dos_path, make_files, random_data, remove, small_pair,  # noqa: E402
                         temp_dir)

SIZE = 600000
RATE = 60000   # bytes a second through the relay: ten seconds of transfer
WINDOW = 32768   # VEXLOR_ZMODEM_WINDOW unset


def bar_cells(rows):
    return row(rows, 8)[3:77].count("\u2588")


def exec_with_received_fd(path, argv):
    """In the pane: takes the line's descriptor from the test over a Unix
    socket, names it in VEXLOR_COM1 and becomes the door."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        _, fds, _, _ = socket.recv_fds(s, 16, 1)
    os.set_inheritable(fds[0], True)
    os.environ["VEXLOR_COM1"] = "fd:%d" % fds[0]
    os.execv(argv[0], argv)


def window_session(checks, wiring):
    tmux = Tmux("korven-zwin")
    home = Home(0)
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    make_files(src, [("SLOW.BIN", random_data(SIZE, 21), 1700000001)])
    err = os.path.join(home.dir, "door.err")
    env = door_env(home, None, {"KORVEN_SEND": dos_path(os.path.join(src, "SLOW.BIN")), "TZ": ZONE,
                                "VEXLOR_CONSOLE": "terminal", "TERM": "xterm-256color",
                                "KORVEN_SEND_HOLD": "10000"})
    door_end, relay_door = small_pair() if wiring == "modem" else socket_pair_over_tcp()
    handover = os.path.join(home.dir, "line.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(handover)
    listener.listen(1)
    script = os.path.join(home.dir, "run.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ncd %s\n" % shlex.quote(home.dir))
        f.write("exec env -i %s /usr/bin/python3 %s --exec-with-fd %s %s -C 2>%s\n" % (
            " ".join(shlex.quote("%s=%s" % kv) for kv in env.items()), shlex.quote(os.path.abspath(__file__)),
            shlex.quote(handover), shlex.quote(DOOR_SEND), shlex.quote(err)))
    os.chmod(script, 0o755)
    rz = None
    relay = None
    try:
        tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", shlex.quote(script))
        listener.settimeout(10)
        conn, _ = listener.accept()
        socket.send_fds(conn, [b"l"], [door_end.fileno()])
        conn.close()
        door_end.close()
        relay_end, rz_end = small_pair()
        relay = Relay(relay_door, relay_end, rate=RATE)
        relay.start()
        rz = subprocess.Popen(["rz", "-q"], cwd=dst, stdin=rz_end.fileno(), stdout=rz_end.fileno(),
                              stderr=subprocess.DEVNULL)
        rz_end.close()

        # Every screen seen while the file goes: Transferred against what the
        # relay has handed to rz by then (the screen was drawn before).
        seen = []

        def noting(condition):
            def check(r):
                if "DownLoading" in row(r, 1) and row(r, 5)[37:45].strip().isdigit():
                    shown, held = int(row(r, 5)[37:45]), relay.to_rz
                    seen.append((shown, held))
                    if shown > held + WINDOW:
                        raise AssertionError("Transferred shows %d while the caller has %d" % (shown, held))
                return condition(r)
            return check

        first = tmux.wait_for(noting(lambda r: "DownLoading" in row(r, 1) and bar_cells(r) >= 5),
                              "the window with a bar")
        checks.check(row(first, 1).startswith(" " + "\u2500" * 64 + "[DownLoading]-"), "title row %r" % row(first, 1))
        checks.check(row(first, 2).startswith(" FileName-: SLOW.BIN"), "file name row %r" % row(first, 2))
        checks.check(row(first, 4)[37:45] == "  600000", "file size %r" % row(first, 4))
        checks.check(row(first, 6)[68:73] == "    0", "errors %r" % row(first, 6))
        checks.check(row(first, 7).startswith(" \u250c" + "\u2500" * 76 + "\u2510"), "bar frame %r" % row(first, 7))
        checks.check("Vexlor V2.66 INTERNAL Z-MODEM TRANSFER WINDOW" in row(first, 10), "credit row %r" % row(first, 10))
        transferred = int(row(first, 5)[37:45])
        checks.check(0 < transferred < SIZE, "transferred %r" % row(first, 5))
        cells = bar_cells(first)
        later = tmux.wait_for(noting(lambda r: bar_cells(r) >= cells + 10), "a longer bar")
        checks.check(int(row(later, 5)[37:45]) > transferred, "transferred grows: %r" % row(later, 5))
        checks.check(int(row(later, 4)[68:73]) > 0, "throughput %r" % row(later, 4))
        tmux.wait_for(noting(lambda r: bar_cells(r) >= 70 or "DownLoading" not in row(r, 1)), "a bar near its end",
                      timeout=30)
        checks.check(len(seen) > 10, "%d screens seen while the file went" % len(seen))
        # The screen under the window comes back.
        back = tmux.wait_for(lambda r: "Korven test screen, row 1 #" in row(r, 1), "the screen under the window",
                             timeout=30)
        checks.check(all(row(back, n).startswith("Korven test screen, row %d %s" % (n, "#" * n)) for n in range(1, 11)),
                     "the rows under the window: %r" % back[:10])
        rz.wait(30)
        checks.check(rz.returncode == 0, "rz exit code %r" % rz.returncode)
        with open(os.path.join(dst, "slow.bin"), "rb") as f:
            checks.check(len(f.read()) == SIZE, "the file arrived")
    finally:
        if relay:
            relay.stop = True
        if rz and rz.poll() is None:
            rz.kill()
        tmux.kill()
        listener.close()
        home.remove()
        remove(src, dst)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--exec-with-fd":
        exec_with_received_fd(sys.argv[2], sys.argv[3:])
    if not shutil.which("tmux") or not shutil.which("rz"):
        print("tmux or rz missing")
        return 1
    checks = Checks()
    for wiring in ("modem", "tcp"):
        checks.run("window over %s" % wiring, lambda: window_session(checks, wiring))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
