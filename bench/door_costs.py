#!/usr/bin/python3
"""What a door costs while nothing happens, against a floor measured in the same run.

idle:  a door for each serial driver (serial_driver 0 = UART, 3 = FOSSIL) with a
       remote caller who sits idle at the settings screen on a TCP socket, and
       a local door (keys from a FIFO), for SECONDS: wakeups a second (context
       switches, from /proc/PID/status) and CPU share of one core (from
       /proc/PID/schedstat, in nanoseconds). Floor: `cat` blocked reading an
       idle socket. Goals: at most 2 wakeups a second and 0.01% of a core.
scale: DOORS doors (half on each driver), each in a BBS home of its own with
       an idle remote caller, for SECONDS: their CPU together as a share of one
       core, and their resident memory each. Floor: as many `cat` processes
       blocked reading sockets. Goals: under 2% of one core together, under
       6 MB each.

usage: door_costs.py [--seconds S] [--doors N]   (env KORVEN_BUILD: the build directory)
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from proc_stats import cpu_ns, rss_kb, wakeups  # noqa: E402
from remote_caller import Door, Home, Keyboard, drain  # noqa: E402


def counters(pid):
    """(context switches, CPU nanoseconds, resident kB) of a process."""
    return wakeups(pid), cpu_ns(pid), rss_kb(pid)


class RemoteDoor:
    """A door listening on the loopback, its caller connected and idle."""

    def __init__(self, driver):
        self.home = Home(driver)
        self.door = Door(self.home, "listen:127.0.0.1:0")
        self.sock = socket.create_connection(("127.0.0.1", self.door.listening_port()))
        self.pid = self.door.proc.pid

    def settle(self):
        drain(self.sock)

    def end(self):
        try:
            self.sock.sendall(b"\x1b")
            self.door.wait()
        finally:
            self.sock.close()
            self.door.kill()
            self.home.remove()


class LocalDoor:
    """A door in local mode (no caller), its keys from a FIFO."""

    def __init__(self):
        self.home = Home(0, local=True)   # a local logon: the door stays local
        self.keys = Keyboard(self.home)
        self.door = Door(self.home, None, extra_env=self.keys.env())
        self.pid = self.door.proc.pid

    def settle(self):
        time.sleep(0.5)

    def end(self):
        try:
            self.keys.send(b"\x1b")
            self.door.wait()
        finally:
            self.keys.close()
            self.door.kill()
            self.home.remove()


class Floor:
    """`cat` blocked reading a socket nobody writes to: the least a waiting process costs."""

    def __init__(self):
        self.ours, theirs = socket.socketpair()
        self.proc = subprocess.Popen(["cat"], stdin=theirs, stdout=subprocess.DEVNULL)
        theirs.close()
        self.pid = self.proc.pid

    def settle(self):
        pass

    def end(self):
        self.ours.close()
        self.proc.wait()


def measure(procs, seconds):
    """Each process's (wakeups a second, CPU share in %, resident MB) over the time."""
    time.sleep(1.0)
    before = [counters(p.pid) for p in procs]
    start = time.monotonic()
    time.sleep(seconds)
    after = [counters(p.pid) for p in procs]
    wall = time.monotonic() - start
    return [((a[0] - b[0]) / wall, 100.0 * (a[1] - b[1]) / 1e9 / wall, a[2] / 1024.0) for a, b in zip(after, before)]


def idle(seconds):
    names = ["floor (cat)", "uart", "fossil", "local"]
    procs = []
    try:
        procs = [Floor(), RemoteDoor(0), RemoteDoor(3), LocalDoor()]
        for p in procs:
            p.settle()
        results = measure(procs, seconds)
    finally:
        for p in procs:
            p.end()
    print("a door waiting for a key, nothing coming, %.0f s:" % seconds)
    floor = results[0]
    for name, (wakeups, cpu, rss) in zip(names, results):
        line = "  %-12s %6.2f wakeups/s  cpu %.4f%% of a core" % (name, wakeups, cpu)
        if name != names[0]:
            line += "  (floor %.2f wakeups/s, %.4f%%; goals <= 2 wakeups/s, <= 0.01%%)" % (floor[0], floor[1])
        print(line, flush=True)


def scale(doors, seconds):
    procs, floors = [], []
    try:
        for i in range(doors):
            procs.append(RemoteDoor(0 if i % 2 == 0 else 3))
        for p in procs:
            p.settle()
        floors = [Floor() for _ in range(doors)]
        results = measure(procs + floors, seconds)
    finally:
        for p in procs + floors:
            p.end()
    door_results, floor_results = results[:doors], results[doors:]
    cpu = sum(r[1] for r in door_results)
    floor_cpu = sum(r[1] for r in floor_results)
    rss = statistics.median(r[2] for r in door_results)
    rss_max = max(r[2] for r in door_results)
    floor_rss = statistics.median(r[2] for r in floor_results)
    print("%d doors, each in a BBS home of its own with an idle remote caller, %.0f s:" % (doors, seconds))
    print("  cpu together %.3f%% of one core (floor, %d cat: %.3f%%; goal < 2%%)" % (cpu, doors, floor_cpu))
    print("  rss each     %.1f MB median, %.1f MB max = %.1f x the floor (%.1f MB; goal < 6 MB)" % (
        rss, rss_max, rss / floor_rss, floor_rss), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--doors", type=int, default=200)
    args = parser.parse_args()
    idle(args.seconds)
    scale(args.doors, args.seconds)


if __name__ == "__main__":
    main()
