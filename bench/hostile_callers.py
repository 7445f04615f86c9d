#!/usr/bin/python3
"""What hostile callers cost a door, each figure beside a floor measured in
the same run. For each serial driver (serial_driver 0 = UART, 3 = FOSSIL):

backlog: the caller writes MB megabytes of keys at once at the settings
         screen (digits; Up and Down; Down, Right, Right, Left, which change
         the values; editing keys in the open name field), reading all the
         door sends, then Esc. The door's CPU seconds (user + system), peak
         resident memory, bytes sent and wall time (goal: at most 10 s of CPU
         a megabyte). Floor: `cat` echoing the same bytes over a TCP socket.
flood:   a telnet caller sends IAC DO/WILL for every option and ECHO off and
         on, again and again, for SECONDS, and never reads: the door's CPU,
         peak resident memory, what the caller got to send (the door stops
         reading it once its answers are not read). Floor: `cat` reading the
         same flood.
stall:   the caller types keys that change values (each drawn as it
         changes) without ever reading, until the door's output fills the
         line; then SECONDS of the door waiting: its CPU and wakeups a
         second (the call ends as a lost carrier after the inactivity
         period, 180 s: with --stall-end the time to that ending and the
         exit code). Floor: `cat` blocked writing a socket nobody reads.
paced stall: the same caller on a paced line (a tty at 460800 bit/s):
         once the door's output fills the line (its written bytes stand
         still a second, and its own queue on the line had time to fill),
         SECONDS of the wait: its CPU and wakeups a second.
         Floor: the same `cat`.

usage: hostile_callers.py [--mb MB] [--seconds S] [--stall-end]   (env KORVEN_BUILD: the build directory)
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from proc_stats import cpu_seconds, peak_rss_mb, wakeups  # noqa: E402
from remote_caller import Home, socket_pair_over_tcp, start_call  # noqa: E402

# Each kind: the keys repeated, and what comes before and after them (line
# input: Enter opens item 1, the name, and Enter closes it).
KINDS = {
    "digits": (b"", b"0123456789", b""),
    "up/down": (b"", b"\x1b[A\x1b[A\x1b[B", b""),
    "right/left": (b"", b"\x1b[B\x1b[C\x1b[C\x1b[D", b""),
    "line input": (b"\r", b"abcdefghij\x1b[D\x1b[D\x08\x1b[H\x1b[3~\x1b[F", b"\r"),
}

IAC, DONT, DO, WILL = 255, 254, 253, 251


def backlog(kind, size):
    before, pattern, after = kind
    return before + (pattern * (size // len(pattern) + 1))[:size - size % len(pattern)] + after


def negotiation_flood():
    v = bytearray()
    for option in range(256):
        v += bytes([IAC, DO, option, IAC, WILL, option, IAC, DONT, 1, IAC, DO, 1])
    return bytes(v)


def feed(sock, data, pid):
    """Writes data while reading what comes back; returns the bytes read
    until the peer closed and the process's peak resident memory."""
    peak, next_look = 0.0, 0.0
    received = 0
    sent = 0
    sock.setblocking(False)
    while True:
        readable, writable, _ = select.select([sock], [sock] if sent < len(data) else [], [], 30.0)
        if not readable and not writable:
            raise RuntimeError("nothing moved for 30 s")
        if time.monotonic() >= next_look:
            peak = max(peak, peak_rss_mb(pid))
            next_look = time.monotonic() + 0.05
        if readable:
            try:
                chunk = sock.recv(1 << 20)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return received, peak
            received += len(chunk)
        if writable:
            try:
                sent += sock.send(data[sent:sent + 65536])
            except BlockingIOError:
                pass


def door_on_screen(driver, kind="listen"):
    home = Home(driver)
    door, caller, _ = start_call(home, kind)
    caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
    caller.read_quiet(0.3)
    return home, door, caller


def end_door(home, door, caller):
    caller.close()
    door.kill()
    home.remove()


def door_backlog(driver, data):
    home, door, caller = door_on_screen(driver)
    try:
        pid = door.proc.pid
        start = time.monotonic()
        received, rss = feed(caller.sock, data + b"\x1b", pid)
        _, status, usage = os.wait4(pid, 0)
        door.proc.returncode = os.waitstatus_to_exitcode(status)
        return usage.ru_utime + usage.ru_stime, rss, received, time.monotonic() - start, door.proc.returncode
    finally:
        end_door(home, door, caller)


def tcp_pair():
    """A TCP pair on the loopback: (our end, the floor program's end)."""
    theirs, ours = socket_pair_over_tcp()
    return ours, theirs


def floor_backlog(data):
    """cat echoing the bytes over a TCP socket."""
    sock, theirs = tcp_pair()
    echo = subprocess.Popen(["cat"], stdin=theirs, stdout=theirs)
    theirs.close()
    start = time.monotonic()
    got = [0]

    def reader():
        while got[0] < len(data):
            chunk = sock.recv(1 << 20)
            if not chunk:
                return
            got[0] += len(chunk)

    t = threading.Thread(target=reader)
    t.start()
    sock.sendall(data)
    rss = peak_rss_mb(echo.pid)
    t.join()
    sock.shutdown(socket.SHUT_WR)
    _, _, usage = os.wait4(echo.pid, 0)
    echo.returncode = 0
    sock.close()
    return usage.ru_utime + usage.ru_stime, rss, got[0], time.monotonic() - start


def backlogs(mb):
    size = int(mb * 1024 * 1024)
    print("== backlog: %.1f MB of keys typed ahead at the settings screen" % mb, flush=True)
    for name, kind in KINDS.items():
        data = backlog(kind, size)
        cpu, rss, out, wall = floor_backlog(data)
        print("%-10s floor (cat echoing it): cpu %.3f s, rss %.1f MB, %d bytes back, %.2f s" % (
            name, cpu, rss, out, wall), flush=True)
        for driver in (0, 3):
            cpu, rss, out, wall, code = door_backlog(driver, data)
            print("%-10s serial_driver %d: cpu %.2f s (goal <= %.0f s), rss %.1f MB, %d bytes out "
                  "(%.2f a byte typed), %.2f s, exit %d" % (
                      name, driver, cpu, 10 * mb, rss, out, out / len(data), wall, code), flush=True)


def push_for(sock, data, seconds, pid=None):
    """Sends data over and over without reading for the time: bytes sent, peak RSS of pid."""
    sock.setblocking(False)
    end = time.monotonic() + seconds
    sent, at, peak = 0, 0, 0.0
    while time.monotonic() < end:
        _, writable, _ = select.select([], [sock], [], 0.05)
        if pid is not None:
            peak = max(peak, peak_rss_mb(pid))
        if not writable:
            continue
        try:
            n = sock.send(data[at:] + data[:at])
        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
            continue
        sent += n
        at = (at + n) % len(data)
    return sent, peak


def flood(seconds):
    print("== flood: telnet negotiation for %.0f s, never read" % seconds, flush=True)
    data = negotiation_flood()
    sock, theirs = tcp_pair()
    sink = subprocess.Popen(["cat"], stdin=theirs, stdout=subprocess.DEVNULL)
    theirs.close()
    start_cpu = cpu_seconds(sink.pid)
    sent, rss = push_for(sock, data, seconds, sink.pid)
    print("floor (cat reading it): cpu %.3f s, rss %.1f MB, took %.1f MB" % (
        cpu_seconds(sink.pid) - start_cpu, rss, sent / 1048576.0), flush=True)
    sock.close()
    sink.wait()
    for driver in (0, 3):
        home, door, caller = door_on_screen(driver, "telnet")
        try:
            pid = door.proc.pid
            start_cpu = cpu_seconds(pid)
            sent, rss = push_for(caller.sock, data, seconds, pid)
            print("serial_driver %d: cpu %.3f s, rss %.1f MB, took %.2f MB, running %s" % (
                driver, cpu_seconds(pid) - start_cpu, rss, sent / 1048576.0, door.running()), flush=True)
        finally:
            end_door(home, door, caller)


def stall(seconds, to_the_end):
    print("== stall: a caller who types and never reads, %.0f s of the wait" % seconds, flush=True)
    sock, theirs = tcp_pair()
    blocked = subprocess.Popen(["cat", "/dev/zero"], stdout=theirs)
    theirs.close()
    time.sleep(1.0)
    before_cpu, before_wakeups = cpu_seconds(blocked.pid), wakeups(blocked.pid)
    time.sleep(seconds)
    print("floor (cat blocked writing): cpu %.3f s, %.2f wakeups/s" % (
        cpu_seconds(blocked.pid) - before_cpu, (wakeups(blocked.pid) - before_wakeups) / seconds), flush=True)
    blocked.kill()
    blocked.wait()
    sock.close()
    for driver in (0, 3):
        home, door, caller = door_on_screen(driver)
        try:
            pid = door.proc.pid
            start = time.monotonic()
            # Keys until the door's output fills the line and nothing more is
            # taken; the keys already on the line are worked through first.
            pushed, _ = push_for(caller.sock, KINDS["right/left"][1] * 512, 3.0)
            for _ in range(40):
                settling = cpu_seconds(pid)
                time.sleep(0.5)
                if cpu_seconds(pid) == settling:
                    break
            before_cpu, before_wakeups = cpu_seconds(pid), wakeups(pid)
            time.sleep(seconds)
            line = "serial_driver %d: %.1f MB of keys sent; then cpu %.3f s, %.2f wakeups/s while the output waits" % (
                driver, pushed / 1048576.0, cpu_seconds(pid) - before_cpu, (wakeups(pid) - before_wakeups) / seconds)
            if to_the_end:
                code = door.wait(400.0)
                line += "; ended after %.0f s with exit %d" % (time.monotonic() - start, code)
            print(line, flush=True)
        finally:
            end_door(home, door, caller)


def written_bytes(pid):
    """What the process wrote so far (0 when gone)."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def fast_tty(fd):
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B460800
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def type_whole_keys(fd, keys, seconds):
    """Types keys again and again for the time, each time whole (a sequence
    cut at its Esc would read as Esc, which leaves); stops when the terminal
    takes no more."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        view = memoryview(keys)
        while view and time.monotonic() < end:
            try:
                view = view[os.write(fd, view):]
            except BlockingIOError:
                select.select([], [fd], [], 0.05)
        if view:
            return


QUEUE_FILLS = 6.0   # seconds: 64 KiB at the UART's 115200 bit/s, and more


def paced_stall(seconds):
    print("== paced stall: a caller on a paced line who types and never reads, %.0f s of the wait" % seconds,
          flush=True)
    for driver in (0, 3):
        home = Home(driver)
        door, caller, _ = start_call(home, "tty", host_tty=fast_tty)
        try:
            caller.wait_for(lambda v: "Enter an option" in v.row(18), "the settings screen")
            caller.read_quiet(0.3)
            pid = door.proc.pid
            fd = caller.sock.fileno()
            os.set_blocking(fd, False)
            type_whole_keys(fd, KINDS["right/left"][1], 3.0)
            # The kernel's buffer is full once the door's writes stand still a
            # second; the door's own queue on the line (64 KiB) fills after it.
            last, still = written_bytes(pid), 0
            for _ in range(300):
                time.sleep(0.5)
                now = written_bytes(pid)
                still = still + 1 if now == last else 0
                last = now
                if still >= 2:
                    break
            time.sleep(QUEUE_FILLS)
            before_cpu, before_wakeups = cpu_seconds(pid), wakeups(pid)
            time.sleep(seconds)
            print("serial_driver %d: line full %s; then cpu %.3f s, %.2f wakeups/s while the output waits" % (
                driver, "yes" if still >= 2 else "no", cpu_seconds(pid) - before_cpu,
                (wakeups(pid) - before_wakeups) / seconds), flush=True)
        finally:
            end_door(home, door, caller)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=1.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--stall-end", action="store_true")
    args = parser.parse_args()
    backlogs(args.mb)
    flood(args.seconds)
    stall(args.seconds, args.stall_end)
    paced_stall(args.seconds)


if __name__ == "__main__":
    main()
