#!/usr/bin/python3
"""A remote caller's key round trip on every unpaced line kind, and
optionally the door's CPU while the caller idles.

For each serial driver (serial_driver 0 = UART, 3 = FOSSIL) and each line
kind (listen:, telnet-listen:, fd: and telnet-fd: on TCP, stdio on TCP, on a
socketpair and on a pty, tty: on a pty pair with VEXLOR_PACE=0, pty) a caller
presses the item digits 2..9 in turn and measures the time from writing the
digit to receiving the whole redrawn rows (up to the cursor parked in the
prompt field): median and 99th percentile. The floor, measured in turns
with the keys: a byte echoed by `cat` over the same kind of connection (a
TCP socket, a socketpair, a pty from its master's side or from its slave's),
read back as the rows are. Goals: median under 0.2 ms and at most twice the
floor. With SECONDS (default 0) the caller then sits idle at the settings
screen that long on the listen: line and the door's CPU time (user +
system, from /proc) is shown as a share of one core. Then, on the listen:
line, a key that changes a setting (Right on item 7), without a log and with
VEXLOR_LOG (a line each key): the run without the log is the floor.

usage: remote_latency.py [KEYS [SECONDS]]   (env KORVEN_BUILD: the build directory)
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from proc_stats import cpu_seconds  # noqa: E402
from remote_caller import Home, TerminalEnd, drain, end_call, socket_pair_over_tcp, start_call  # noqa: E402

PARKED = b"\x1b[18;30H"   # the cursor back in the prompt field: the redraw is out
# Each kind and the wiring its caller talks over.
KINDS = (("listen", "tcp"), ("telnet", "tcp"), ("fd", "tcp"), ("telnet-fd", "tcp"), ("stdio", "tcp"),
         ("stdio-socketpair", "socketpair"), ("stdio-pty", "pty master"), ("tty", "pty master"),
         ("pty", "pty slave"))


def read_until(end, marker, timeout=5.0):
    """Reads until the data ends with marker; returns the time it arrived."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(marker):
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("no redraw: %r" % data[-80:])
        ready, _, _ = select.select([end], [], [], left)
        if ready:
            chunk = end.recv(65536)
            if not chunk:
                raise RuntimeError("the door hung up")
            data += chunk
    return time.perf_counter()


def echo_wiring(wiring):
    """(the caller's end, the echo's descriptor) of a connection of that kind."""
    if wiring == "tcp":
        caller, theirs = socket_pair_over_tcp()
        for s in (caller, theirs):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return caller, theirs
    if wiring == "socketpair":
        return socket.socketpair()
    master, slave = os.openpty()
    tty.setraw(slave)
    if wiring == "pty master":
        return TerminalEnd(master), TerminalEnd(slave)
    return TerminalEnd(slave), TerminalEnd(master)


class Echo:
    """`cat` echoing over a connection of the wiring's kind."""

    def __init__(self, wiring):
        self.end, theirs = echo_wiring(wiring)
        self.cat = subprocess.Popen(["cat"], stdin=theirs.fileno(), stdout=theirs.fileno(),
                                    stderr=subprocess.DEVNULL)
        theirs.close()

    def round_trip(self):
        """One byte there and back, read as the door's rows are: in ms."""
        start = time.perf_counter()
        self.end.sendall(b"k")
        return (read_until(self.end, b"k") - start) * 1000.0

    def close(self):
        self.end.close()
        self.cat.kill()
        self.cat.wait()


def key_times(end, keys, key_of):
    """The times from each key to its redrawn rows, in ms, sorted."""
    times = []
    for i in range(keys):
        start = time.perf_counter()
        end.sendall(key_of(i))
        times.append((read_until(end, PARKED) - start) * 1000.0)
    return sorted(times)


def p99_of(times):
    times = sorted(times)
    return times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]


def measure(kind, wiring, driver, keys, idle_seconds):
    """The door's key round trips and the echo's over the same wiring, taken
    in turns so that both see the machine as it is."""
    home = Home(driver)
    echo = Echo(wiring)
    door = caller = None
    try:
        door, caller, _ = start_call(home, kind, extra_env={"VEXLOR_PACE": "0"} if kind == "tty" else None)
        end = caller.sock
        # The first screen (telnet negotiation answered by the caller's filter).
        caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
        drain(end)
        times, floor = [], []
        for i in range(keys):
            floor.append(echo.round_trip())
            digit = b"%d" % (2 + i % 8)
            start = time.perf_counter()
            end.sendall(digit)
            times.append((read_until(end, PARKED) - start) * 1000.0)
        median, floor_median = statistics.median(times), statistics.median(floor)
        line = "%-16s serial_driver %d: median %.3f ms = %.2f x the echo over a %s (%.3f ms), p99 %.3f ms" % (
            kind, driver, median, median / floor_median, wiring, floor_median, p99_of(times))
        if idle_seconds > 0:
            start_cpu, start = cpu_seconds(door.proc.pid), time.monotonic()
            time.sleep(idle_seconds)
            used, wall = cpu_seconds(door.proc.pid) - start_cpu, time.monotonic() - start
            line += "; idle %.0f s: cpu %.3f s = %.2f%% of one core" % (wall, used, 100.0 * used / wall)
        print(line, flush=True)
        caller.send(b"\x1b")
        door.wait()
    finally:
        echo.close()
        end_call(home, door, caller)


def changing_a_setting(kind, driver, keys, log):
    """The median and p99 from Right on item 7 (screen clears, flipped: one
    change, so one log line, a key) to its redrawn value, in ms; with log, the
    door appends its log to that file."""
    home = Home(driver)
    door, caller, _ = start_call(home, kind, extra_env={"VEXLOR_LOG": os.path.join(home.dir, log)} if log else None)
    sock = caller.sock
    try:
        caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
        caller.send(b"7")
        drain(sock)
        times = key_times(sock, keys, lambda i: b"\x1b[C")
        caller.send(b"\x1b")
        door.wait()
        if log:
            with open(os.path.join(home.dir, log), "rb") as f:
                lines = f.read().count(b"\n")
            if lines < keys:
                raise RuntimeError("%d log lines for %d changes" % (lines, keys))
        return statistics.median(times), p99_of(times)
    finally:
        end_call(home, door, caller)


def log_costs(kind, driver, keys):
    """A changed setting a key, without a log (the floor) and with one, in
    turns so that the machine's drift touches both alike."""
    without, with_log = [], []
    for _ in range(3):
        without.append(changing_a_setting(kind, driver, keys, None))
        with_log.append(changing_a_setting(kind, driver, keys, "korven.log"))
    floor = statistics.median(m for m, _ in without)
    logged = statistics.median(m for m, _ in with_log)
    print(("%-7s serial_driver %d: a changed setting a key, over 3 x %d keys: median %.3f ms without a log (floor), "
           "%.3f ms with a log line each = %.2f x the floor; p99 %.3f / %.3f ms") % (
        kind, driver, keys, floor, logged, logged / floor,
        statistics.median(p for _, p in without), statistics.median(p for _, p in with_log)), flush=True)


def main():
    keys = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    idle_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    print("key to redrawn rows over %d keys, beside a byte echoed by cat over the same wiring "
          "(goals: median < 0.2 ms, at most 2 x the echo)" % keys, flush=True)
    for driver in (0, 3):
        for kind, wiring in KINDS:
            measure(kind, wiring, driver, keys, idle_seconds if kind == "listen" else 0)
    for driver in (0, 3):
        log_costs("listen", driver, keys)


if __name__ == "__main__":
    main()
