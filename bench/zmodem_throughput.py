#!/usr/bin/python3
"""Zmodem sending against lrzsz's sz, in one run, into lrzsz's rz:

1. Random files of 1, 16 and 256 MiB (or the sizes given) over loopback
   TCP, the whole transfer (start and handshakes included, from the connect
   to rz's exit): the door (door-send, send_file) through the FOSSIL and
   through the UART, on its own listen: socket and on a TCP connection it
   inherits, beside sz and sz -w 32768 (a window as the door's) on a TCP
   connection with TCP_NODELAY, as the listen: socket has: MB/s and the
   door's ratio to each (goal: >= 0.9 of both); the median of 5 runs at
   1 MiB, 3 up to 16 MiB, one above.
2. CPU instructions per byte sent (callgrind, a 2 MiB file less an empty
   one, so start-up does not count): the door through each driver against
   sz (goal: at most two times sz's).
3. The sysop's Esc while the door sends over its listen: socket to rz behind
   a relay reading 400 KB a second, through each driver: the seconds from
   the Esc to the cancel sequence's arrival at the caller (goal: < 0.5 s),
   beside what the line takes for one window (32 KiB at the rate the relay
   measured before the Esc) and the local keyboard's wait to tell a lone Esc.
(A paced line's transfer: paced_transfer.py.)

usage: zmodem_throughput.py [MIB,MIB,... [PARTS]]   (PARTS such as 1,3; all
unless given; env KORVEN_BUILD: the build directory)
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
from remote_caller import BUILD, Home, door_env, socket_pair_over_tcp, wait_for_match  # noqa: E402
from zmodem_peer import Download, dos_path, make_files, random_data  # noqa: E402

DOOR_SEND = os.path.join(BUILD, "door-send")
DRIVERS = (("FOSSIL", 3), ("UART", 0))
WINDOW = 32768          # VEXLOR_ZMODEM_WINDOW unset
LONE_ESC_WAIT = 0.05    # the local keyboard's wait before an Esc alone is an Esc


def wiring(kind):
    """(sender's end, receiver's end). tcp-nodelay: the sender's end with
    TCP_NODELAY, as the door's own listen: socket has it."""
    if kind == "socketpair":
        return socket.socketpair()
    ends = socket_pair_over_tcp()
    if kind == "tcp-nodelay":
        ends[0].setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return ends


def receive(end, folder):
    return subprocess.Popen(["rz", "-q", "-y"], cwd=folder, stdin=end.fileno(), stdout=end.fileno(),
                            stderr=subprocess.DEVNULL)


def check_received(argv, rz, out, path):
    received = [os.path.join(out, name) for name in os.listdir(out)]
    ok = rz.returncode == 0 and len(received) == 1 and os.path.getsize(received[0]) == os.path.getsize(path)
    shutil.rmtree(out, ignore_errors=True)
    if not ok:
        raise SystemExit("%s: the transfer failed (rz %r)" % (argv, rz.returncode))


def received_in(argv, path, start, sender, rz_end):
    """rz on its end of the line until it ends: seconds since start; fails
    unless rz got the whole file."""
    out = tempfile.mkdtemp(prefix="korven-bench-")
    rz = receive(rz_end, out)
    rz_end.close()
    rz.wait()
    took = time.monotonic() - start
    sender.wait()
    check_received(argv, rz, out, path)
    return took


def transfer(kind, argv, path, **popen):
    """Seconds from the sender's start to rz's end."""
    send_end, recv_end = wiring(kind)
    start = time.monotonic()
    sender = subprocess.Popen(argv, stdin=send_end.fileno(), stdout=send_end.fileno(), stderr=subprocess.DEVNULL,
                              **popen)
    send_end.close()
    return received_in(argv, path, start, sender, recv_end)


def door_listens(argv, path, home, env):
    """Seconds from the connect to the door's own listen: socket to rz's end."""
    err_path = os.path.join(home.dir, "door.err")
    with open(err_path, "wb") as err:
        door = subprocess.Popen(argv, env=env, cwd=home.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err)

    def stderr():
        with open(err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    m = wait_for_match(r"waiting for a caller on [^\s]*:(\d+)", stderr, door, 10)
    if not m:
        door.kill()
        raise SystemExit("the door did not listen: %r" % stderr())
    start = time.monotonic()
    return received_in(argv, path, start, door, socket.create_connection(("127.0.0.1", int(m.group(1)))))


def door_sends(kind, driver, path, prefix=()):
    home = Home(driver)
    line = "listen:127.0.0.1:0" if kind == "listen" else "stdio"
    # The character set is named: rz never answers the terminal's question
    # at the door's start, whose wait would otherwise come before every send.
    env = door_env(home, line, {"KORVEN_SEND": "C:" + path.replace("/", "\\"), "VEXLOR_CALLER_CHARSET": "cp437"})
    argv = list(prefix) + [DOOR_SEND, "-C"]
    try:
        if kind == "listen":
            return door_listens(argv, path, home, env)
        return transfer(kind, argv, path, env=env, cwd=home.dir)
    finally:
        home.remove()


def sz_sends(kind, path, prefix=(), options=()):
    return transfer(kind, list(prefix) + ["sz", "-q"] + list(options) + [path], path)


def callgrind_instructions(run):
    """Instructions of one run under callgrind."""
    out = tempfile.mktemp(prefix="korven-callgrind-")
    run(("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "-q"))
    with open(out) as f:
        text = f.read()
    os.remove(out)
    m = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    return int(m.group(1))


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def throughput(sizes, folder):
    window = ("-w", str(WINDOW))
    print("1. random files into rz over loopback TCP, the whole transfer (from the connect to rz's exit);"
          " goal: >= 0.9 of sz and of sz -w %d" % WINDOW)
    print("   %-5s %-7s %-7s %9s %9s %7s %12s %7s" % ("MiB", "wiring", "sender", "MB/s", "sz MB/s", "ratio",
                                                   "sz -w MB/s", "ratio"))
    for mib in sizes:
        path = os.path.join(folder, "F%d.BIN" % mib)
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        size = os.path.getsize(path)
        runs = 5 if mib <= 1 else 3 if mib <= 16 else 1
        senders = [("sz", lambda: sz_sends("tcp-nodelay", path)),
                   ("szw", lambda: sz_sends("tcp-nodelay", path, options=window))]
        for kind in ("listen", "tcp"):
            for name, driver in DRIVERS:
                senders.append(((kind, name), lambda k=kind, d=driver: door_sends(k, d, path)))
        times = {key: [] for key, _ in senders}
        for _ in range(runs):   # side by side, run after run
            for key, run in senders:
                times[key].append(run())
        rate = {key: size / median(t) / 1e6 for key, t in times.items()}
        for kind in ("listen", "tcp"):
            for name, _ in DRIVERS:
                r = rate[(kind, name)]
                print("   %-5d %-7s %-7s %9.1f %9.1f %7.2f %12.1f %7.2f" % (mib, kind, name, r, rate["sz"],
                                                                        r / rate["sz"], rate["szw"], r / rate["szw"]))
        os.remove(path)


def instructions(folder, empty):
    print("2. instructions per byte sent (callgrind, 2 MiB less an empty file; goal: at most 2 times sz)")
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


def esc_to_cancel(driver):
    """Seconds from the sysop's Esc to the cancel's arrival at the caller,
    and the relay's rate (bytes a second) before the Esc."""
    src, dst = tempfile.mkdtemp(prefix="korven-bench-"), tempfile.mkdtemp(prefix="korven-bench-")
    make_files(src, [("LONG.BIN", random_data(16 << 20, 41), 1700000001)])
    dl = Download("listen", driver, [dos_path(os.path.join(src, "LONG.BIN"))], dst, keys=True,
                  relay_options={"rate": 400000})
    try:
        while dl.relay.to_rz < 800000:
            time.sleep(0.005)
        pressed = time.monotonic()
        rate = dl.relay.to_rz / (pressed - dl.relay.started)
        dl.send_keys(b"\x1b")
        dl.finish()
        if dl.relay.watch.cancel_seen_at is None:
            raise SystemExit("driver %d: no cancel reached the caller" % driver)
        return dl.relay.watch.cancel_seen_at - pressed, rate
    finally:
        dl.close()
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(dst, ignore_errors=True)


def escape():
    print("3. Esc while the door sends over listen: to rz behind a relay at 400 KB/s")
    for name, driver in DRIVERS:
        took, rate = esc_to_cancel(driver)
        floor = WINDOW / rate + LONE_ESC_WAIT
        print("   %-8s %.3f s from Esc to the cancel at the caller (goal < 0.5 s); a window on this line and the"
              " lone-Esc wait %.3f s: %.1f times that" % (name, took, floor, took / floor))


def main():
    sizes = [int(v) for v in sys.argv[1].split(",")] if len(sys.argv) > 1 else [1, 16, 256]
    parts = sys.argv[2].split(",") if len(sys.argv) > 2 else ["1", "2", "3"]
    if not shutil.which("rz") or not shutil.which("sz"):
        raise SystemExit("lrzsz (rz, sz) is missing")
    folder = tempfile.mkdtemp(prefix="korven-bench-files-")
    try:
        empty = os.path.join(folder, "EMPTY.BIN")
        open(empty, "wb").close()
        if "1" in parts:
            throughput(sizes, folder)
        if "2" in parts:
            instructions(folder, empty)
        if "3" in parts:
            escape()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
