#!/usr/bin/python3
"""Zmodem sending against lrzsz's sz, in one run, into lrzsz's rz:

1. A random file (64 MiB unless given) sent unpaced by the door (door-send,
   send_file) through the FOSSIL and through the UART, and by sz, over a
   socket pair and over a loopback TCP connection: MB/s and the door's ratio
   to sz (goal: >= 0.5); the time of an empty file (start-up and the
   handshakes) is taken off both.
2. CPU instructions per byte sent (callgrind, a 2 MiB file less an empty
   one, so start-up does not count): the door through each driver against
   sz (goal: at most five times sz's).
(A paced line's transfer: paced_transfer.py.)

usage: zmodem_throughput.py [MIB]   (env KORVEN_BUILD: the build directory)
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from remote_caller import BUILD, Home, door_env, socket_pair_over_tcp  # noqa: E402

DOOR_SEND = os.path.join(BUILD, "door-send")
DRIVERS = (("FOSSIL", 3), ("UART", 0))


def wiring(kind):
    """(sender's end, receiver's end)."""
    if kind == "socketpair":
        return socket.socketpair()
    return socket_pair_over_tcp()


def receive(end, folder):
    return subprocess.Popen(["rz", "-q", "-y"], cwd=folder, stdin=end.fileno(), stdout=end.fileno(),
                            stderr=subprocess.DEVNULL)


def transfer(kind, argv, path, **popen):
    """Seconds from the sender's start to rz's end; fails unless rz got the whole file."""
    out = tempfile.mkdtemp(prefix="korven-bench-")
    send_end, recv_end = wiring(kind)
    start = time.monotonic()
    sender = subprocess.Popen(argv, stdin=send_end.fileno(), stdout=send_end.fileno(), stderr=subprocess.DEVNULL,
                              **popen)
    send_end.close()
    rz = receive(recv_end, out)
    recv_end.close()
    rz.wait()
    took = time.monotonic() - start
    sender.wait()
    received = [os.path.join(out, name) for name in os.listdir(out)]
    ok = rz.returncode == 0 and len(received) == 1 and os.path.getsize(received[0]) == os.path.getsize(path)
    shutil.rmtree(out, ignore_errors=True)
    if not ok:
        raise SystemExit("%s: the transfer failed (rz %r)" % (argv, rz.returncode))
    return took


def door_sends(kind, driver, path, prefix=()):
    home = Home(driver)
    env = door_env(home, "stdio", {"KORVEN_SEND": "C:" + path.replace("/", "\\")})
    try:
        return transfer(kind, list(prefix) + [DOOR_SEND, "-C"], path, env=env, cwd=home.dir)
    finally:
        home.remove()


def sz_sends(kind, path, prefix=()):
    return transfer(kind, list(prefix) + ["sz", "-q", path], path)


def callgrind_instructions(run):
    """Instructions of one run under callgrind."""
    out = tempfile.mktemp(prefix="korven-callgrind-")
    run(("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "-q"))
    with open(out) as f:
        text = f.read()
    os.remove(out)
    m = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    return int(m.group(1))


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    if not shutil.which("rz") or not shutil.which("sz"):
        raise SystemExit("lrzsz (rz, sz) is missing")
    folder = tempfile.mkdtemp(prefix="korven-bench-files-")
    big = os.path.join(folder, "BIG.BIN")
    with open(big, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    size = os.path.getsize(big)

    empty = os.path.join(folder, "EMPTY.BIN")
    open(empty, "wb").close()
    print("1. %d MiB random file into rz, unpaced (the time of an empty file taken off each)" % mib)
    print("   %-11s %-8s %9s %9s %7s" % ("wiring", "sender", "MB/s", "sz MB/s", "ratio"))
    for kind in ("socketpair", "tcp"):
        sz_rate = size / (sz_sends(kind, big) - sz_sends(kind, empty)) / 1e6
        for name, driver in DRIVERS:
            rate = size / (door_sends(kind, driver, big) - door_sends(kind, driver, empty)) / 1e6
            print("   %-11s %-8s %9.1f %9.1f %7.2f" % (kind, name, rate, sz_rate, rate / sz_rate))

    print("2. instructions per byte sent (callgrind, 2 MiB less an empty file)")
    small = os.path.join(folder, "SMALL.BIN")
    with open(small, "wb") as f:
        f.write(os.urandom(2 << 20))
    per_byte = {}
    per_byte["sz"] = (callgrind_instructions(lambda p: sz_sends("socketpair", small, p)) -
                      callgrind_instructions(lambda p: sz_sends("socketpair", empty, p))) / (2 << 20)
    for name, driver in DRIVERS:
        per_byte[name] = (callgrind_instructions(lambda p: door_sends("socketpair", driver, small, p)) -
                          callgrind_instructions(lambda p: door_sends("socketpair", driver, empty, p))) / (2 << 20)
    print("   sz %.1f" % per_byte["sz"])
    for name, _ in DRIVERS:
        print("   door, %-6s %.1f  (%.1f times sz)" % (name, per_byte[name], per_byte[name] / per_byte["sz"]))

    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
