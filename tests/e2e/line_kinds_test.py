#!/usr/bin/python3
"""Every line kind a BBS hands the door, through both drivers. Sockets:
listen:, telnet-listen:, fd: and telnet-fd: (a TCP socket a scripted BBS
hands over without TCP_NODELAY, keeping its own copy), stdio on TCP, on a
socketpair and on a SEQPACKET pair; terminals: stdio on a pty, tty: on a pty
pair whose host left it at 57600 bit/s with two stop bits, and pty.

One call a kind: the first screen arrives; a key's redrawn rows leave the
door in one write (seen as TCP segments, SEQPACKET records or the door's
write calls); DEL erases and CR LF (CR NUL on telnet) is one Enter, as the
record written back shows; a 1 MiB file sent with Alt+Z reaches rz whole; at
Alt+H a socket's caller sees the end while the BBS's copy stays open, and an
inherited TCP socket ran with TCP_NODELAY and gets back what the BBS set; a
terminal is left as the host set it. A second call a kind: the caller hangs
up, the door ends with 99 and writes the record back."""
import concurrent.futures
import os
import shutil
import socket
import struct
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import Home, Keyboard, end_call, start_call  # noqa: E402
from zmodem_peer import RelayedRz, dos_path, random_data  # noqa: E402

ALT_H, ALT_Z = b"\x1bh", b"\x1bz"
PARKED = b"\x1b[18;30H"        # the cursor back in the prompt field: a redraw is out
ZRQINIT = b"**\x18B00"
SOCKETS = ("listen", "telnet", "fd", "telnet-fd", "stdio", "stdio-socketpair", "stdio-seqpacket")
TERMINALS = ("stdio-pty", "tty", "pty")
INHERITED = ("fd", "telnet-fd", "stdio", "stdio-socketpair", "stdio-seqpacket")
TCP_INFO_DATA_SEGS_IN = 152    # offset of tcpi_data_segs_in in struct tcp_info
SENT_SIZE = 1 << 20


class HostTerminal:
    """Sets a terminal line up as its host would before the door starts (a
    tty: line at 57600 bit/s with two stop bits) and keeps what it set."""

    def __init__(self, kind):
        self.kind = kind
        self.found = None

    def __call__(self, fd):
        if self.kind == "tty":
            attrs = termios.tcgetattr(fd)
            attrs[4] = attrs[5] = termios.B57600
            attrs[2] |= termios.CSTOPB
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        self.found = termios.tcgetattr(fd)


def rate_and_framing(attrs):
    return attrs[4], attrs[5], 2 if attrs[2] & termios.CSTOPB else 1


def door_writes(kind, door, caller):
    """A count that moves with each write of the door to the caller's line:
    TCP data segments in (TCP_NODELAY: a write is a segment), SEQPACKET
    records, the door's write calls on a terminal; None for a stream
    socketpair, whose reads join writes."""
    sock = caller.sock
    if isinstance(sock, socket.socket) and sock.family in (socket.AF_INET, socket.AF_INET6):
        return lambda: struct.unpack_from("I", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256),
                                          TCP_INFO_DATA_SEGS_IN)[0]
    if kind == "stdio-seqpacket":
        return lambda: caller.reads
    if kind in TERMINALS:
        def write_calls():
            with open("/proc/%d/io" % door.proc.pid) as f:
                return int(dict(line.split(": ") for line in f.read().splitlines())["syscw"])
        return write_calls
    return None


def settings_screen(caller):
    caller.wait_for(lambda v: "Enter an option" in v.row(18) and v.received.endswith(PARKED), "the settings screen")


def redraw(caller, key):
    """Presses a key; returns once its redrawn rows are in."""
    mark = len(caller.view.received)
    caller.send(key)
    caller.wait_for(lambda v: v.received[mark:].endswith(PARKED), "the rows redrawn after %r" % key)


def replace_value(caller, item, old, new, enter):
    """Opens an item, erases its value with DEL and enters the new one (what
    was stored the record shows)."""
    row = caller.view.row
    caller.send(b"%d" % item + enter)
    caller.wait_for(lambda v: old + "A" * (30 - len(old)) in row(2 + item), "the open field of item %d" % item)
    caller.send(b"\x7f" * len(old) + new.encode() + enter)
    caller.wait_for(lambda v: "AAAA" not in row(2 + item), "item %d's field closed" % item)


def send_with_alt_z(checks, name, caller, keyboard, telnet):
    """The sysop sends a 1 MiB file with Alt+Z; the caller's rz takes it
    (through a relay that speaks the line's telnet), and the door is back at
    its settings screen."""
    src, dst = tempfile.mkdtemp(prefix="korven-zsrc-"), tempfile.mkdtemp(prefix="korven-zdst-")
    data = random_data(SENT_SIZE, len(name))
    with open(os.path.join(src, "ONE.BIN"), "wb") as f:
        f.write(data)
    rz = None
    try:
        mark = len(caller.view.received)
        keyboard.send(ALT_Z + dos_path(os.path.join(src, "ONE.BIN")).encode() + b"\r")
        caller.wait_for(lambda v: ZRQINIT in v.received[mark:], "the door's ZRQINIT")
        rz = RelayedRz(caller.sock, dst, telnet=telnet, piece=65536)
        code = rz.wait(120)
        got = os.path.join(dst, "one.bin")
        size = os.path.getsize(got) if os.path.exists(got) else None
        checks.check(code == 0 and size == SENT_SIZE,
                     "%s: rz ended with %r, %r bytes of %d: %r" % (name, code, size, SENT_SIZE, rz.err))
        if size == SENT_SIZE:
            with open(got, "rb") as f:
                checks.check(f.read() == data, "%s: the file rz received differs" % name)
        # Back at the settings screen: a key is a redraw again (one may have
        # gone to the sender's last reads).
        for attempt in range(3):
            try:
                redraw(caller, b"3")
                break
            except AssertionError:
                if attempt == 2:
                    raise
    finally:
        if rz is not None:
            rz.close()
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(dst, ignore_errors=True)


def nodelay(sock):
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY)


def session(kind, driver):
    """The call that ends with Alt+H."""
    checks = Checks()
    name = "%s, serial_driver %d" % (kind, driver)
    home = Home(driver)
    keyboard = Keyboard(home)
    env = keyboard.env()
    if kind == "tty":
        env["VEXLOR_PACE"] = "0"   # unpaced: one write a key, and the 1 MiB in a moment
    host = HostTerminal(kind)
    door = caller = bbs = None
    try:
        door, caller, bbs = start_call(home, kind, extra_env=env, keep_bbs_copy=kind in INHERITED, host_tty=host)
        tcp = bbs is not None and bbs.family == socket.AF_INET
        settings_screen(caller)
        if tcp:
            checks.check(nodelay(bbs) != 0, "%s: TCP_NODELAY is off while the door runs" % name)
        if kind == "tty":
            on = rate_and_framing(termios.tcgetattr(caller.sock.fileno()))
            checks.check(on == rate_and_framing(host.found), "%s: the line runs at (rate codes, stop bits) %r, "
                         "not as the host set it: %r" % (name, on, rate_and_framing(host.found)))
        writes = door_writes(kind, door, caller)
        if writes is not None:
            for key in (b"2", b"5"):
                before = writes()
                redraw(caller, key)
                checks.check(writes() - before == 1, "%s: the rows after %r left in %d writes" % (
                    name, key, writes() - before))
        # Item 2 first: after item 1 its "1" stays pending for items 10-14.
        # A telnet client sends CR NUL, or CR LF in NVT mode.
        replace_value(caller, 2, "Harbour Town", "Quay", b"\r\0" if kind.startswith("telnet") else b"\r\n")
        replace_value(caller, 1, "Night Owl", "Lark", b"\r\n")
        send_with_alt_z(checks, name, caller, keyboard, kind.startswith("telnet"))
        keyboard.send(ALT_H)
        if kind in SOCKETS:
            checks.check(caller.read_until_eof(10.0), "%s: the caller's connection stays up after Alt+H" % name)
        code = door.wait()
        checks.check(code == 0, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        fields = home.fields()
        checks.check((fields.get("user_name"), fields.get("location")) == ('"Lark"', '"Quay"'),
                     "%s: written back: user_name %r, location %r" % (name, fields.get("user_name"),
                                                                      fields.get("location")))
        if bbs is not None:
            checks.check(bbs.fileno() >= 0 and bbs.getsockopt(socket.SOL_SOCKET, socket.SO_TYPE) in
                         (socket.SOCK_STREAM, socket.SOCK_SEQPACKET), "%s: the BBS's copy is gone" % name)
        if tcp:
            checks.check(nodelay(bbs) == 0, "%s: TCP_NODELAY is not back as the BBS set it" % name)
        if host.found is not None:
            after = termios.tcgetattr(caller.sock.fileno())
            checks.check(after == host.found, "%s: the terminal is left at %r, not as the host set it: %r" % (
                name, after, host.found))
    except AssertionError as e:
        checks.fail("%s: %s" % (name, e))
    finally:
        end_call(home, door, caller, bbs, keyboard)
    return checks


def caller_hangs_up(kind, driver):
    """The call the caller ends (a tty: line paced at its rate, as by default)."""
    checks = Checks()
    name = "%s hung up, serial_driver %d" % (kind, driver)
    home = Home(driver)
    door = caller = bbs = None
    try:
        door, caller, bbs = start_call(home, kind, keep_bbs_copy=kind in INHERITED, host_tty=HostTerminal(kind))
        settings_screen(caller)
        replace_value(caller, 1, "Night Owl", "Lark", b"\r\0" if kind.startswith("telnet") else b"\r\n")
        caller.close()
        code = door.wait()
        checks.check(code == 99, "%s: exit code %r, stderr %r" % (name, code, door.stderr_text()))
        checks.check(home.fields().get("user_name") == '"Lark"',
                     "%s: user_name %r written back" % (name, home.fields().get("user_name")))
    except AssertionError as e:
        checks.fail("%s: %s" % (name, e))
    finally:
        end_call(home, door, caller, bbs)
    return checks


def main():
    if not shutil.which("rz"):
        print("rz missing (lrzsz)")
        return 1
    cases = [(fn, kind, driver) for fn in (session, caller_hangs_up) for kind in SOCKETS + TERMINALS
             for driver in (0, 3)]
    checks = Checks()
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for result in pool.map(lambda case: case[0](case[1], case[2]), cases):
            checks.take(result)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
