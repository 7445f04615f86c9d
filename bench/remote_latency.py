#!/usr/bin/python3
"""A remote caller's key round trip, and optionally the door's CPU while the caller idles.

For each serial driver (serial_driver 0 = UART, 3 = FOSSIL) and each line kind
(listen: and telnet-listen:), the door runs on a socket; a caller presses the
item digits 2..9 in turn and measures the time from writing the digit on the
socket to receiving the whole redrawn rows (up to the cursor parked in the
prompt field): median and 99th percentile (goal: median under 0.2 ms). The
floor, measured in the same run: a byte echoed by `cat` over the same kind of
socket. Then the same for a key that changes a setting (Right on item 7),
without a log and with VEXLOR_LOG (a line each key): the run without the log
is the floor. With SECONDS (default 0) the caller then sits idle at the settings
screen that long and the door's CPU time (user + system, from /proc) is shown
as a share of one core.

usage: remote_latency.py [KEYS [SECONDS]]   (env KORVEN_BUILD: the build directory)
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from proc_stats import cpu_seconds  # noqa: E402
from remote_caller import Home, drain, start_call  # noqa: E402

PARKED = b"\x1b[18;30H"   # the cursor back in the prompt field: the redraw is out


def read_until(sock, marker, timeout=5.0):
    """Reads until the data ends with marker; returns the time it arrived."""
    data = b""
    end = time.monotonic() + timeout
    while not data.endswith(marker):
        left = end - time.monotonic()
        if left <= 0:
            raise RuntimeError("no redraw: %r" % data[-80:])
        ready, _, _ = select.select([sock], [], [], left)
        if ready:
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("the door hung up")
            data += chunk
    return time.perf_counter()


def echo_floor(keys):
    """Round trips of one byte through `cat` echoing on a TCP socket: median in ms."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    sock = socket.create_connection(listener.getsockname())
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    theirs, _ = listener.accept()
    listener.close()
    theirs.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    echo = subprocess.Popen(["cat"], stdin=theirs, stdout=theirs)
    theirs.close()
    times = []
    try:
        for _ in range(keys):
            start = time.perf_counter()
            sock.sendall(b"k")
            if not sock.recv(1):
                break
            times.append((time.perf_counter() - start) * 1000.0)
    finally:
        sock.close()
        echo.wait()
    return statistics.median(times)


def key_times(sock, keys, key_of):
    """The times from each key to its redrawn rows, in ms, sorted."""
    times = []
    for i in range(keys):
        start = time.perf_counter()
        sock.sendall(key_of(i))
        times.append((read_until(sock, PARKED) - start) * 1000.0)
    return sorted(times)


def p99_of(times):
    return times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]


def measure(kind, driver, keys, idle_seconds, floor):
    home = Home(driver)
    door, caller, _ = start_call(home, kind)
    sock = caller.sock
    try:
        # The first screen (telnet negotiation answered by the caller's filter).
        caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
        drain(sock)
        times = key_times(sock, keys, lambda i: b"%d" % (2 + i % 8))
        p99 = p99_of(times)
        median = statistics.median(times)
        line = ("%-7s serial_driver %d: key to redrawn rows over %d keys: median %.3f ms = %.1f x the floor, "
                "p99 %.3f ms (goal: median < 0.2 ms)") % (kind, driver, keys, median, median / floor, p99)
        if idle_seconds > 0:
            start_cpu, start = cpu_seconds(door.proc.pid), time.monotonic()
            time.sleep(idle_seconds)
            used, wall = cpu_seconds(door.proc.pid) - start_cpu, time.monotonic() - start
            line += "; idle %.0f s: cpu %.3f s = %.2f%% of one core" % (wall, used, 100.0 * used / wall)
        print(line, flush=True)
        caller.send(b"\x1b")
        door.wait()
    finally:
        caller.close()
        door.kill()
        home.remove()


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
        caller.close()
        door.kill()
        home.remove()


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
    floor = echo_floor(keys)
    print("floor: a byte echoed by cat over a TCP socket, median of %d: %.3f ms" % (keys, floor), flush=True)
    for driver in (0, 3):
        for kind in ("listen", "telnet"):
            measure(kind, driver, keys, idle_seconds if kind == "listen" else 0, floor)
    for driver in (0, 3):
        log_costs("listen", driver, keys)


if __name__ == "__main__":
    main()
