"""The caller's side of a Zmodem download: the test door (door-send), or the
door itself with the sysop's keys, started
on a line of a given kind with files to send, lrzsz's rz receiving in a
folder of its own, and a relay between them that can speak telnet to the
door, slow the line down, corrupt or drop bytes, and watch the sender's
stream (its subpacket lengths, the cancel sequence, what follows)."""
import os
import random
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from remote_caller import BUILD, Home, Keyboard, TelnetFilter, door_env, wait_for_match

DOOR_SEND = os.path.join(BUILD, "door-send")
# A zone with daylight saving and a half-hour-free offset, not UTC.
ZONE = "EST5EDT,M3.2.0,M11.1.0"
CANCEL = b"\x18" * 8 + b"\x08" * 10
LINE_BUFFER = 4096


def small_pair():
    """A socket pair with small buffers, as a modem line has: the first end's
    for sending, the second's for receiving."""
    sender, receiver = socket.socketpair()
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, LINE_BUFFER)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, LINE_BUFFER)
    return sender, receiver


def dos_path(path):
    return "C:" + path.replace("/", "\\")


def make_files(folder, entries):
    """entries: (name, bytes, mtime); returns {name: (bytes, mtime)}."""
    files = {}
    for name, data, mtime in entries:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
        files[name] = (data, mtime)
    return files


def random_data(n, seed):
    return random.Random(seed).randbytes(n)


def dense_data(n, seed):
    """Bytes rich in 0xFF (telnet's IAC) and 0x18 (Zmodem's ZDLE)."""
    r = random.Random(seed)
    return bytes(r.choice((0xFF, 0x18, 0xFF, 0x18, 0x0D, 0x40, r.randrange(256))) for _ in range(n))


class SubpacketWatch:
    """Follows the sender's stream: the data length of every subpacket after
    a ZDATA header, the file data seen so far (payload), and everything seen
    (for the cancel sequence: payload_at_cancel and cancel_seen_at tell how
    much file data and when it was seen first)."""

    def __init__(self):
        self.lengths = []
        self.payload = 0
        self.payload_at_cancel = None
        self.cancel_seen_at = None
        self.seen = bytearray()
        self._state = "hunt"
        self._zdle = False
        self._crc32 = True
        self._need = 0
        self._got = bytearray()
        self._count = 0
        self._zdata = False
        self._prev = self._prev2 = 0

    def feed(self, data):
        self.seen += data
        for b in data:
            self._byte(b)
        if self.payload_at_cancel is None and CANCEL in self.seen[-(len(data) + len(CANCEL)):]:
            self.payload_at_cancel = self.payload
            self.cancel_seen_at = time.monotonic()

    def _escaped(self, b):
        """The byte after escaping, or None while a ZDLE pair is open; ("end", code) for ZDLE ZCRCx."""
        if self._zdle:
            self._zdle = False
            if 0x68 <= b <= 0x6B:
                return ("end", b)
            return {0x6C: 0x7F, 0x6D: 0xFF}.get(b, b ^ 0x40)
        if b == 0x18:
            self._zdle = True
            return None
        return b

    def _byte(self, b):
        # A sender that went back cuts its subpacket short: "*" ZDLE and a
        # header format inside data is the next header (data never escapes
        # 0x01..0x03 unless the receiver asked for all controls escaped).
        restart = self._state in ("data", "crc") and self._zdle and b in (0x41, 0x42, 0x43) and self._prev2 == 0x2A
        self._prev2, self._prev = self._prev, b
        if restart:
            self._zdle = False
            self._state = "format"
        st = self._state
        if st == "hunt":
            if b == 0x2A:
                self._state = "pad"
        elif st == "pad":
            self._state = "format" if b == 0x18 else ("pad" if b == 0x2A else "hunt")
        elif st == "format":
            if b in (0x41, 0x43):
                self._crc32 = b == 0x43
                self._state, self._need, self._got, self._zdle = "bin", 5 + (4 if self._crc32 else 2), bytearray(), False
            elif b == 0x42:
                self._state, self._need = "hex", 14
            else:
                self._state = "hunt"
        elif st == "hex":
            self._need -= 1
            if self._need == 0:
                self._state = "hunt"
        elif st == "bin":
            v = self._escaped(b)
            if v is None or isinstance(v, tuple):
                return
            self._got.append(v)
            if len(self._got) == self._need:
                kind = self._got[0]
                self._zdata = kind == 10
                self._state = "data" if kind in (4, 10) else "hunt"
                self._count = 0
        elif st == "data":
            v = self._escaped(b)
            if v is None:
                return
            if isinstance(v, tuple):
                if self._zdata:
                    self.lengths.append(self._count)
                self._count = 0
                self._state, self._need = "crc", 4 if self._crc32 else 2
                self._frame_over = v[1] in (0x68, 0x6B)
                return
            self._count += 1
            if self._zdata:
                self.payload += 1
        elif st == "crc":
            v = self._escaped(b)
            if v is None:
                return
            self._need -= 1
            if self._need == 0:
                self._state = "hunt" if self._frame_over else "data"

    def cancelled(self):
        return CANCEL in self.seen

    def in_data(self):
        return self._state == "data" and self._zdata


class Relay(threading.Thread):
    """Moves bytes between the door's socket and rz's socket. Door to rz may
    be slowed (bytes a second), corrupted (one byte in corrupt_every changed)
    and thinned (one byte in drop_every left out); a telnet relay decodes
    the door's telnet and encodes what rz sends. piece: the most read at
    once (a SEQPACKET socket's reads take whole writes). With hold_answers
    set, what rz sends no longer reaches the door. With cancel_at, once that
    many bytes went to rz the relay cancels as the receiver would (its cancel
    sequence to the door, and to rz, which ends; nothing of rz's after it)
    and notes the file data seen until then (payload_at_receiver_cancel)."""

    def __init__(self, door_sock, rz_sock, telnet=False, rate=0, corrupt_every=0, drop_every=0, seed=7, piece=4096,
                 cancel_at=0):
        super().__init__(daemon=True)
        self.door, self.rz = door_sock, rz_sock
        self.piece = piece
        self.telnet = TelnetFilter() if telnet else None
        self.rate = rate
        self.cancel_at = cancel_at
        self.payload_at_receiver_cancel = None
        self.hold_answers = False
        self.corrupt_every, self.drop_every = corrupt_every, drop_every
        self.random = random.Random(seed)
        self.watch = SubpacketWatch()
        self.to_rz = 0
        self.corrupted = 0
        self.dropped = 0
        self.after_rz = bytearray()   # what the door sent once rz was gone
        self.from_rz = bytearray()
        self.rz_open = True
        self.stop = False
        self.started = time.monotonic()

    def _damage(self, data):
        """Feeds the watch and damages bytes inside data subpackets only (rz
        itself may not survive damage elsewhere, such as in its ZFIN)."""
        if not self.corrupt_every and not self.drop_every:
            self.watch.feed(data)
            return data
        out = bytearray()
        for b in data:
            self.watch.feed(bytes([b]))
            if not self.watch.in_data():
                out.append(b)
                continue
            if self.drop_every and self.random.randrange(self.drop_every) == 0:
                self.dropped += 1
                continue
            if self.corrupt_every and self.random.randrange(self.corrupt_every) == 0:
                b ^= 1 << self.random.randrange(8)
                self.corrupted += 1
            out.append(b)
        return bytes(out)

    def _cancel_as_the_receiver(self):
        cancel = b"\x18" * 10 + b"\x08" * 10
        try:
            self.door.sendall(self.telnet.encode(cancel) if self.telnet else cancel)
        except OSError:
            pass
        try:
            self.rz.sendall(cancel)
        except OSError:
            pass

    def _pace(self, n):
        if not self.rate:
            return
        due = self.started + (self.to_rz + n) / self.rate
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def run(self):
        socks = [self.door, self.rz]
        end = None
        while not self.stop:
            if end is not None and time.monotonic() > end:
                break
            r, _, _ = select.select([s for s in socks if s is not None], [], [], 0.2)
            for s in r:
                chunk = self.piece if not self.rate else max(1, min(self.piece, self.rate // 20))
                try:
                    data = s.recv(chunk)
                except OSError:
                    data = b""
                if s is self.door:
                    if not data:
                        self.stop = True
                        break
                    if self.telnet:
                        data, replies = self.telnet.decode(data)
                        if replies:
                            self.door.sendall(replies)
                    if not self.rz_open:
                        self.watch.feed(data)
                        self.after_rz += data
                        continue
                    self._pace(len(data))
                    self.to_rz += len(data)
                    try:
                        self.rz.sendall(self._damage(data))
                    except OSError:
                        self.rz_open = False
                    if self.cancel_at and self.payload_at_receiver_cancel is None and self.to_rz >= self.cancel_at:
                        self.hold_answers = True
                        self.payload_at_receiver_cancel = self.watch.payload
                        self._cancel_as_the_receiver()
                else:
                    if not data:
                        self.rz_open = False
                        socks[1] = None
                        end = time.monotonic() + 5
                        continue
                    self.from_rz += data
                    if self.hold_answers:
                        continue
                    try:
                        self.door.sendall(self.telnet.encode(data) if self.telnet else data)
                    except OSError:
                        pass   # the door has closed its end: what it sent before is still read


class RelayedRz:
    """lrzsz's rz receiving into a folder, behind a relay on the caller's end
    of a line (a socket, or a TerminalEnd), which speaks the line's telnet
    when told; piece as the Relay's."""

    def __init__(self, end, folder, telnet=False, piece=4096):
        self.relay_end, rz_end = socket.socketpair()
        self.relay = Relay(end, self.relay_end, telnet=telnet, piece=piece)
        self.relay.start()
        self.rz = subprocess.Popen(["rz", "-q", "-y"], cwd=folder, stdin=rz_end, stdout=rz_end,
                                   stderr=subprocess.PIPE)
        rz_end.close()
        self.err = b""

    def wait(self, timeout):
        """Waits for rz and stops the relay; returns rz's exit code."""
        self.err = self.rz.communicate(timeout=timeout)[1]
        self.close()
        return self.rz.returncode

    def close(self):
        if self.rz.poll() is None:
            self.rz.kill()
            self.rz.communicate()
        self.relay.stop = True
        self.relay.join(5)
        self.relay_end.close()


class Download:
    """One door session: the door on a line of the kind named, the names to
    send, rz in its own folder. kind: listen, telnet, stdio, pty; through a
    relay for listen and telnet, and for stdio when relay_options are given
    (then the door's socket has small buffers, as a modem line has).
    extra_env: more of the door's environment (VEXLOR_ settings too)."""

    def __init__(self, kind, driver, send, rz_dir, relay_options=None, keys=False, rz_args=("-q",),
                 console=None, door_prefix=(), program=DOOR_SEND, extra_env=None):
        self.kind = kind
        self.home = Home(driver)
        self.rz_dir = rz_dir
        extra = {"KORVEN_SEND": ";".join(send), "TZ": ZONE}
        extra.update(extra_env or {})
        self.keyboard = Keyboard(self.home) if keys else None
        if self.keyboard:
            extra.update(self.keyboard.env())
        if console:
            extra["VEXLOR_CONSOLE"] = console
        self.relay = None
        self.rz_err = b""
        self.rz_args = list(rz_args)
        line = {"listen": "listen:127.0.0.1:0", "telnet": "telnet-listen:127.0.0.1:0", "stdio": "stdio",
                "pty": "pty"}[kind]
        env = door_env(self.home, line, extra)
        self.stderr_path = os.path.join(self.home.dir, "door.err")
        err = open(self.stderr_path, "wb")
        args = list(door_prefix) + [program, "-C"]
        if kind == "stdio" and relay_options is not None:
            # Small buffers on both ends, as on a modem line: little is in
            # flight when rz asks the sender to go back or the sender cancels.
            door_end, relay_door = small_pair()
            self.door = subprocess.Popen(args, env=env, cwd=self.home.dir, stdin=door_end.fileno(),
                                         stdout=door_end.fileno(), stderr=err)
            door_end.close()
            relay_end, rz_end = small_pair()
            self.relay = Relay(relay_door, relay_end, **relay_options)
            self.relay.start()
            self.rz = self._start_rz(rz_end.fileno(), rz_end.fileno())
            rz_end.close()
        elif kind == "stdio":
            door_end, rz_end = socket.socketpair()
            self.door = subprocess.Popen(args, env=env, cwd=self.home.dir, stdin=door_end.fileno(),
                                         stdout=door_end.fileno(), stderr=err)
            door_end.close()
            self.rz = self._start_rz(rz_end.fileno(), rz_end.fileno())
            rz_end.close()
        elif kind == "pty":
            self.door = subprocess.Popen(args, env=env, cwd=self.home.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)
            slave = self._wait_for_stderr(r"COM1 is on (\S+)")
            tty = os.open(slave, os.O_RDWR | os.O_NOCTTY)
            self.rz = self._start_rz(tty, tty)
            os.close(tty)
        else:
            self.door = subprocess.Popen(args, env=env, cwd=self.home.dir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)
            port = int(self._wait_for_stderr(r"waiting for a caller on [^\s]*:(\d+)"))
            door_sock = socket.create_connection(("127.0.0.1", port))
            relay_end, rz_end = small_pair()
            self.relay = Relay(door_sock, relay_end, telnet=kind == "telnet", **(relay_options or {}))
            self.relay.start()
            self.rz = self._start_rz(rz_end.fileno(), rz_end.fileno())
            rz_end.close()
        err.close()

    def _start_rz(self, fd_in, fd_out):
        return subprocess.Popen(["rz"] + self.rz_args, cwd=self.rz_dir, stdin=fd_in, stdout=fd_out,
                                stderr=subprocess.PIPE)

    def _wait_for_stderr(self, pattern, timeout=10.0):
        m = wait_for_match(pattern, self.stderr, self.door, timeout)
        if m:
            return m.group(1)
        raise AssertionError("door: no %r in %r" % (pattern, self.stderr()))

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def send_keys(self, data):
        self.keyboard.send(data)

    def finish(self, timeout=120.0):
        """Waits for rz and the door; returns (rz exit code, door exit code)."""
        try:
            self.rz_err = self.rz.communicate(timeout=timeout)[1]
        except subprocess.TimeoutExpired:
            self.rz.kill()
            self.rz_err = self.rz.communicate()[1]
        try:
            self.door.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.door.kill()
            self.door.wait()
        if self.relay:
            self.relay.stop = True
            self.relay.join(5)
        if self.keyboard:
            self.keyboard.close()
        return self.rz.returncode, self.door.returncode

    def close(self):
        for p in (self.rz, self.door):
            if p.poll() is None:
                p.kill()
                p.wait()
        self.home.remove()


def check_damaged_download(checks, name, dl, rz_dir, files, corrupted, dropped, timeout):
    """A download through a damaging relay: the relay damaged more than
    corrupted and left out more than dropped bytes, rz and the door ended
    well and the files arrived whole. Returns the relay."""
    rz_code, door_code = dl.finish(timeout=timeout)
    relay = dl.relay
    checks.check(relay.corrupted > corrupted and relay.dropped > dropped,
                 "%s: the relay damaged %d and left out %d bytes" % (name, relay.corrupted, relay.dropped))
    checks.check(rz_code == 0 and door_code == 0, "%s: rz %r, door %r; %s; rz: %r" % (
        name, rz_code, door_code, dl.stderr(), dl.rz_err[-400:]))
    check_received(checks, name, rz_dir, files)
    return relay


def check_received(checks, name, rz_dir, files):
    """Each file arrived whole (its name lower-cased) with the sender's time to two seconds."""
    for fname, (data, mtime) in files.items():
        path = os.path.join(rz_dir, fname.lower())
        if not os.path.exists(path):
            checks.fail("%s: %s did not arrive (rz has %s)" % (name, fname, sorted(os.listdir(rz_dir))))
            continue
        with open(path, "rb") as f:
            got = f.read()
        checks.check(got == data, "%s: %s differs (%d bytes, %d sent)" % (name, fname, len(got), len(data)))
        want = mtime - mtime % 2
        got_time = int(os.stat(path).st_mtime)
        checks.check(got_time == want, "%s: %s time %d, sender's %d" % (name, fname, got_time, want))


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove(*dirs):
    for d in dirs:
        shutil.rmtree(d, ignore_errors=True)
