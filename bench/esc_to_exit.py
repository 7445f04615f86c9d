#!/usr/bin/python3
"""How long a caller's Esc takes to end the door, once the caller has read
everything the settings screen sent: from writing the Esc on the socket to
the door's exit, for each serial driver (serial_driver 0 = UART, 3 = FOSSIL)
and each line kind (listen: and telnet-listen:). Median and slowest of RUNS
calls each. Floor, measured in the same run: a program that ends at the
first byte it reads (`head -c 1`) on the same kind of socket, from writing
the byte to its exit. Goal: the door under 20 ms.

usage: esc_to_exit.py [RUNS]   (env KORVEN_BUILD: the build directory)
"""
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from remote_caller import Home, socket_pair_over_tcp, start_call  # noqa: E402


def floor_ms():
    """A byte to `head -c 1` reading a TCP socket, to its exit: ms."""
    theirs, sock = socket_pair_over_tcp()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head = subprocess.Popen(["head", "-c", "1"], stdin=theirs, stdout=subprocess.DEVNULL)
    theirs.close()
    time.sleep(0.05)   # the program is started and reading
    start = time.perf_counter()
    sock.sendall(b"\x1b")
    head.wait()
    ms = (time.perf_counter() - start) * 1000
    sock.close()
    return ms


def esc_to_exit_ms(driver, kind):
    """One call: the settings screen read whole, then Esc: ms to the door's exit."""
    home = Home(driver)
    door, caller, _ = start_call(home, kind, extra_env={"VEXLOR_CALLER_CHARSET": "cp437"})
    try:
        caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
        caller.read_quiet(0.3)
        start = time.perf_counter()
        caller.send(b"\x1b")
        door.proc.wait()   # blocking: no polling between looks
        ms = (time.perf_counter() - start) * 1000
        if door.proc.returncode != 0:
            raise SystemExit("driver %d %s: the door ended with %d" % (driver, kind, door.proc.returncode))
        return ms
    finally:
        caller.close()
        if door.proc.poll() is None:
            door.proc.kill()
        home.remove()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    floor = statistics.median(floor_ms() for _ in range(runs))
    print("Esc to the door's exit, the caller having read everything (median and slowest of %d):" % runs)
    print("  floor: head -c 1 ends on a byte  %6.2f ms" % floor)
    for driver, name in ((0, "uart"), (3, "fossil")):
        for kind in ("listen", "telnet"):
            times = [esc_to_exit_ms(driver, kind) for _ in range(runs)]
            median = statistics.median(times)
            print("  %-6s %-6s  %6.2f ms, slowest %6.2f ms = %5.1f x the floor  (goal < 20 ms)" % (
                name, kind, median, max(times), median / floor if floor else 0))


if __name__ == "__main__":
    main()
