#!/usr/bin/python3
"""A Zmodem send on a paced line, through each driver: the test door
(door-send) on tty: over a pty pair whose host set it to 115200 bit/s (a
tty: line is paced at its rate), into lrzsz's rz behind a relay on the
master. The time and the door's CPU time of an empty file (start-up and the
handshakes) are taken off a random file's; the figures are the file bytes
delivered a second as a share of the line's 11,520 characters a second
(goal: 95% to 100%) and the door's CPU time as a share of one core over the
same time (goal: at most 2%).

usage: paced_transfer.py [BYTES]   (default 230400, 20 s a driver; env KORVEN_BUILD)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from remote_caller import BUILD, Home, TerminalEnd, door_env  # noqa: E402
from zmodem_peer import RelayedRz, dos_path  # noqa: E402

DOOR_SEND = os.path.join(BUILD, "door-send")
DRIVERS = (("UART", 0), ("FOSSIL", 3))
LINE_CPS = 11520   # 115200 bit/s, ten bits a character


def paced_send(driver, path):
    """(seconds from the door's start to rz's end, the door's CPU seconds);
    fails unless rz got the whole file."""
    home = Home(driver)
    out = tempfile.mkdtemp(prefix="korven-bench-")
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    env = door_env(home, "tty:" + os.ttyname(slave), {"KORVEN_SEND": dos_path(path)})
    rz = None
    try:
        start = time.monotonic()
        door = subprocess.Popen([DOOR_SEND, "-C"], env=env, cwd=home.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rz = RelayedRz(TerminalEnd(master), out)
        code = rz.wait(600)
        took = time.monotonic() - start
        _, status, usage = os.wait4(door.pid, 0)
        door.returncode = os.waitstatus_to_exitcode(status)
        cpu = usage.ru_utime + usage.ru_stime
        received = [os.path.join(out, name) for name in os.listdir(out)]
        if code != 0 or len(received) != 1 or os.path.getsize(received[0]) != os.path.getsize(path):
            raise SystemExit("serial_driver %d: the transfer failed (rz %r, door %r)" % (
                driver, code, door.returncode))
        return took, cpu
    finally:
        if rz is not None:
            rz.close()
        os.close(master)
        os.close(slave)
        shutil.rmtree(out, ignore_errors=True)
        home.remove()


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 230400
    if not shutil.which("rz"):
        raise SystemExit("lrzsz (rz) is missing")
    folder = tempfile.mkdtemp(prefix="korven-bench-files-")
    try:
        full, empty = os.path.join(folder, "PACED.BIN"), os.path.join(folder, "EMPTY.BIN")
        with open(full, "wb") as f:
            f.write(os.urandom(size))
        open(empty, "wb").close()
        print("%d bytes on a tty: line paced at 115200 bit/s (the time and CPU of an empty file taken off)" % size)
        for name, driver in DRIVERS:
            took, cpu = paced_send(driver, full)
            bare_took, bare_cpu = paced_send(driver, empty)
            wall = took - bare_took
            cps = size / wall
            print("   %-6s %6.0f file bytes a second = %5.1f%% of the line's %d (goal: 95%% to 100%%); "
                  "the door's CPU %.3f s = %.2f%% of one core (goal: at most 2%%)" % (
                      name, cps, 100.0 * cps / LINE_CPS, LINE_CPS, cpu - bare_cpu, 100.0 * (cpu - bare_cpu) / wall),
                  flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
