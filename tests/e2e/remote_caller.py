"""A scripted remote caller for the end-to-end tests: a BBS home made with
the host-file tool, the door started on a caller's line (a socket: listen:,
fd:, telnet-listen:, telnet-fd:, stdio; a terminal: stdio on a pty, tty: on
a pty pair, pty), and the caller's side of it, whose view is
rendered by pyte as an ANSI-BBS terminal shows it (CP437 glyphs for the
control bytes it does not act on, ESC[s/ESC[u, ESC[2J homing the cursor), or
as a UTF-8 terminal shows it. Like a real terminal it answers a request for
the cursor position (ESC[6n) unless told not to."""
import codecs
import errno
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pyte

BUILD = os.environ.get("KORVEN_BUILD", "build")
KORVEN = os.path.join(BUILD, "korven")
TOOL = os.path.join(BUILD, "korven-hostfile")

CALLER = """user_name = Night Owl
location = {location}
password = LANTERN
security_level = 20
screen_length = 24
computer_type = 1
ansi = yes
local_logon = no
com_port = {com_port}
serial_driver = {driver}
language = 1
protocol_number = 1
mailscan_style = yes
time_left = 60
"""
HOST = """computer_type_name.0 = IBM PC
computer_type_name.1 = Amiga
language_name.1 = English
language_name.2 = Deutsch
min_security_hidden = 100
"""


def ini_text(fill=65):
    """KORVEN.INI: the eight colours, two free lines, the fill character."""
    return ("NUMBERS=@X0B\nLABELS=@X03\nVALUES=@X0F\nBRACKETS=@X09\nHIGHLIGHT=@X1F\nTITLE=@X1E\n"
            "HELP=@X07\nDISABLED=@X08\n;\n;\nFILL=%d\n" % fill)


INI = ini_text()

UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"

# What an ANSI-BBS terminal shows for the C0 bytes it does not act on.
_C0_GLYPHS = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
             "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
_ACTED_ON = {0x00: "", 0x07: "\x07", 0x08: "\x08", 0x0A: "\n", 0x0C: "\x1b[2J", 0x0D: "\r", 0x1B: "\x1b"}
_BYTE_TEXT = [bytes([b]).decode("cp437") for b in range(256)]
for _b in range(0x20):
    _BYTE_TEXT[_b] = _ACTED_ON.get(_b, _C0_GLYPHS[_b])
_BYTE_TEXT[0x7F] = "\u2302"


class BbsScreen(pyte.Screen):
    """ESC[2J also homes the cursor, as ANSI.SYS and BBS terminals do. What
    the terminal answers (the cursor position) is collected in replies."""

    def __init__(self, columns, lines, answers=True):
        super().__init__(columns, lines)
        self.answers = answers
        self.replies = ""

    def write_process_input(self, data):
        if self.answers:
            self.replies += data

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()

    def ansi_save_cursor(self, *args, **kwargs):
        self.save_cursor()

    def ansi_restore_cursor(self, *args, **kwargs):
        self.restore_cursor()


class BbsStream(pyte.Stream):
    csi = dict(pyte.Stream.csi, s="ansi_save_cursor", u="ansi_restore_cursor")


class CallerView:
    """The caller's 80 x 25 terminal: charset "cp437" (a BBS terminal) or
    "utf8" (a modern terminal: bytes that are not UTF-8 show as U+FFFD)."""

    def __init__(self, charset="cp437", answers=True):
        self.screen = BbsScreen(80, 25, answers)
        self.stream = BbsStream(self.screen)
        self.charset = charset
        self.utf8 = codecs.getincrementaldecoder("utf-8")("replace")
        self.received = b""

    def feed(self, data):
        self.received += data
        if self.charset == "utf8":
            self.stream.feed(self.utf8.decode(data))
        else:
            self.stream.feed("".join(_BYTE_TEXT[b] for b in data))

    def take_replies(self):
        replies, self.screen.replies = self.screen.replies, ""
        return replies.encode("ascii")

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def row(self, n):
        """Row n (1-based), padded to 80 columns."""
        return self.screen.display[n - 1]


class TelnetFilter:
    """The caller's telnet: answers the door's options (BINARY, SGA, ECHO
    accepted, anything else refused), strips commands, un-doubles IAC."""
    IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
    ACCEPT_DO = {0, 3}         # we will BINARY and SGA
    ACCEPT_WILL = {0, 1, 3}    # the door may BINARY, ECHO, SGA

    def __init__(self):
        self.state = "data"
        self.command = 0
        self.answered = set()

    def decode(self, data):
        out, replies = bytearray(), bytearray()
        for b in data:
            if self.state == "data":
                if b == self.IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == self.IAC:
                    out.append(b)
                    self.state = "data"
                elif b in (self.WILL, self.WONT, self.DO, self.DONT):
                    self.command = b
                    self.state = "option"
                elif b == self.SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                key = (self.command, b)
                if key not in self.answered:
                    self.answered.add(key)
                    if self.command == self.DO:
                        replies += bytes([self.IAC, self.WILL if b in self.ACCEPT_DO else self.WONT, b])
                    elif self.command == self.WILL:
                        replies += bytes([self.IAC, self.DO if b in self.ACCEPT_WILL else self.DONT, b])
                self.state = "data"
            elif self.state == "sb":
                if b == self.IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == self.SE else "sb"
        return bytes(out), bytes(replies)

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")


class TerminalEnd:
    """The caller's side of a pseudo-terminal (its master, or a slave the
    caller opened), read and written as a socket is; a hang-up reads as the
    end. also: descriptors closed with it (a slave held open meanwhile)."""

    def __init__(self, fd, also=()):
        self.fd = fd
        self.also = list(also)

    def fileno(self):
        return self.fd

    def recv(self, n):
        try:
            return os.read(self.fd, n)
        except OSError as e:
            if e.errno == errno.EIO:
                return b""
            raise

    def sendall(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def close(self):
        for fd in [self.fd] + self.also:
            if fd >= 0:
                os.close(fd)
        self.fd, self.also = -1, []


class Caller:
    """The caller's end of the line and what their terminal shows; reads
    counts the reads that brought data (on a SEQPACKET socket, the door's
    writes)."""

    def __init__(self, sock, telnet=False, charset="cp437", answers=True):
        self.sock = sock
        self.telnet = TelnetFilter() if telnet else None
        self.view = CallerView(charset, answers)
        self.eof = False
        self.reads = 0

    def pump(self, timeout):
        """Reads what arrives within timeout seconds (returns at the first data or EOF)."""
        if self.eof:
            return
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            data = b""
        if not data:
            self.eof = True
            return
        self.reads += 1
        if self.telnet:
            data, replies = self.telnet.decode(data)
            if replies:
                self.sock.sendall(replies)
        self.view.feed(data)
        replies = self.view.take_replies()
        if replies:
            self.send(replies)

    def send(self, data):
        self.sock.sendall(self.telnet.encode(data) if self.telnet else data)

    def wait_for(self, condition, what, timeout=15.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if condition(self.view):
                return
            if self.eof:
                break
            self.pump(0.05)
        if condition(self.view):
            return
        raise AssertionError("timed out waiting for %s; the caller sees:\n%s" % (what, "\n".join(self.view.rows())))

    def read_until_eof(self, timeout=10.0):
        end = time.monotonic() + timeout
        while not self.eof and time.monotonic() < end:
            self.pump(0.05)
        return self.eof

    def read_quiet(self, quiet=0.3, timeout=5.0):
        """Reads until nothing came for quiet seconds."""
        end = time.monotonic() + timeout
        last = len(self.view.received)
        quiet_since = time.monotonic()
        while time.monotonic() < end and not self.eof:
            self.pump(0.05)
            if len(self.view.received) != last:
                last = len(self.view.received)
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since >= quiet:
                return

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def drain(sock, quiet=0.3, timeout=10.0):
    """Reads and drops what a socket brings until it has been quiet a while (or closed)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not select.select([sock], [], [], quiet)[0]:
            return
        if not sock.recv(65536):
            return


def wait_for_match(pattern, text, proc, timeout=10.0):
    """Waits until text() (what a process wrote so far) matches pattern;
    returns the match, or None once the process ended or the time is over."""
    end = time.monotonic() + timeout
    while True:
        m = re.search(pattern, text())
        if m or proc.poll() is not None or time.monotonic() >= end:
            return m
        time.sleep(0.02)


def rename_to_lark(caller):
    """The caller renames themselves "Lark" on the settings screen (item 1)."""
    row = caller.view.row
    caller.wait_for(lambda v: "Enter an option" in row(18), "the settings screen")
    caller.send(b"1\r")
    caller.wait_for(lambda v: "Night Owl" + "A" * 21 in row(3), "the open input field")
    caller.send(b"\x08" * 9 + b"Lark\r")
    caller.wait_for(lambda v: row(3)[29:33] == "Lark", "the stored name")


def write_record(kind, path, description):
    subprocess.run([TOOL, "write", kind, path], input=description, text=True, check=True)


def show_fields(path):
    out = subprocess.run([TOOL, "show", "caller", path], capture_output=True, text=True, check=True).stdout
    fields = {}
    for line in out.splitlines():
        name, _, value = line.partition(" = ")
        fields[name] = value
    return fields


class Home:
    """A BBS home for one call (caller: the drop file's text, with {driver} and {com_port};
    local: a local logon)."""

    def __init__(self, driver, com_port=1, caller=CALLER, fill=65, location="Harbour Town", local=False):
        self.dir = tempfile.mkdtemp(prefix="korven-remote-")
        self.drop = os.path.join(self.dir, "MVRDOOR.DA0")
        text = caller.format(driver=driver, com_port=com_port, location=location)
        if local:
            text = text.replace("local_logon = no", "local_logon = yes")
        write_record("caller", self.drop, text)
        write_record("host", os.path.join(self.dir, "MORVANE.CF0"), HOST)
        write_record("protocol", os.path.join(self.dir, "PROTOCOL.CFG"), "protocol_name.1 = Zmodem\n")
        with open(os.path.join(self.dir, "KORVEN.INI"), "w") as f:
            f.write(ini_text(fill))
        self.dump = os.path.join(self.dir, "screen.dump")

    def fields(self):
        return show_fields(self.drop)

    def dump_cells(self):
        """The local screen from the dump: (text rows, attribute rows, each a
        list of attribute bytes); None when there is no dump."""
        try:
            with open(self.dump, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return None
        # The text rows, an empty line, then as many attribute rows.
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        half = (len(lines) - 1) // 2
        attrs = [[int(line[i:i + 2], 16) for i in range(0, len(line), 2)] for line in lines[half + 1:]]
        return lines[:half], attrs

    def dump_rows(self):
        """The local screen's text rows from the dump (None when there is none)."""
        cells = self.dump_cells()
        return cells[0] if cells is not None else None

    def remove(self):
        subprocess.run(["rm", "-rf", self.dir])


class Keyboard:
    """The door's local keyboard: a FIFO named in VEXLOR_KEYBOARD, in the home's folder."""

    def __init__(self, home):
        self.path = os.path.join(home.dir, "keys")
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDWR)

    def env(self):
        return {"VEXLOR_KEYBOARD": self.path}

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)


def compare_screens(checks, name, remote, local, foreign=lambda row: False):
    """Checks that the caller's rows equal the sysop's (the dump's rows; None:
    no dump) row for row, trailing spaces aside. Rows of the caller's screen
    for which foreign holds are not the door's (a telnet client's prompt)."""
    checks.check(local is not None, "%s: no screen dump" % name)
    if local is None:
        return
    remote = ([r.rstrip() for r in remote] + [""] * 25)[:25]
    local = ([r.rstrip() for r in local] + [""] * 25)[:25]
    differing = [r + 1 for r in range(25) if remote[r] != local[r] and not foreign(remote[r])]
    checks.check(not differing, "%s: rows %s differ:\n%s" % (
        name, differing, "\n".join("caller %r\nlocal  %r" % (remote[r - 1], local[r - 1]) for r in differing)))


def door_env(home, com1, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEXLOR_") and k != "MORVANEHOME"}
    env.update({"MORVANEHOME": home.dir, "VEXLOR_CONSOLE": "none", "VEXLOR_SCREEN_DUMP": home.dump,
                "LANG": "C.UTF-8"})
    if com1 is not None:
        env["VEXLOR_COM1"] = com1
    env.update(extra or {})
    return env


class Door:
    """The door as a child process; its standard error collected in a thread."""

    def __init__(self, home, com1, args=(), extra_env=None, stdin=subprocess.DEVNULL,
                 stdout=None, pass_fds=(), closed=()):
        """closed: of the standard descriptors 0 and 1, those the door starts with closed."""
        self.stdout_path = os.path.join(home.dir, "door.out")
        out = stdout if stdout is not None else open(self.stdout_path, "wb")
        close = (lambda: [os.close(fd) for fd in closed]) if closed else None
        self.proc = subprocess.Popen([KORVEN] + list(args), env=door_env(home, com1, extra_env), cwd=home.dir,
                                     stdin=stdin, stdout=out, stderr=subprocess.PIPE, pass_fds=pass_fds,
                                     preexec_fn=close)
        if stdout is None:
            out.close()
        self.err = b""
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read_err, daemon=True)
        self._reader.start()

    def _read_err(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            with self._lock:
                self.err += chunk

    def stderr_text(self):
        with self._lock:
            return self.err.decode("utf-8", "replace")

    def stdout_text(self):
        try:
            with open(self.stdout_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def listening_port(self, timeout=10.0):
        """The port of a listen: line, from the door's "waiting for a caller" line."""
        m = wait_for_match(r"waiting for a caller on [^\s]*:(\d+)", self.stderr_text, self.proc, timeout)
        if m:
            return int(m.group(1))
        raise AssertionError("the door did not listen: %r" % self.stderr_text())

    def wait(self, timeout=20.0):
        try:
            code = self.proc.wait(timeout)
            self._reader.join(2.0)
            return code
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the door did not end; stderr: %r" % self.stderr_text())

    def running(self):
        return self.proc.poll() is None

    def terminate(self):
        """SIGTERM, as a BBS ending the door: it ends with 99, its screens as they stand."""
        self.proc.send_signal(signal.SIGTERM)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def socket_pair_over_tcp():
    """A connected TCP pair on the loopback: (the BBS's end, the caller's end)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    bbs, _ = listener.accept()
    listener.close()
    return bbs, caller


def start_call(home, kind, args=(), extra_env=None, keep_bbs_copy=False, charset="cp437", answers=True,
               host_tty=None):
    """Starts the door for a caller on a line of the given kind; returns
    (door, caller, bbs_socket). Sockets: listen, telnet, and fd, telnet-fd and
    stdio over TCP, stdio-socketpair and stdio-seqpacket (an AF_UNIX pair of
    that type); bbs_socket is the BBS's own copy of an inherited socket when
    keep_bbs_copy is set (else None). Terminals (bbs_socket None): stdio-pty
    (the door's standard input and output a pty's slave) and tty (tty: on a
    pty pair's slave), the caller on the master, host_tty (when given) called
    with the slave first, as a host sets its line up; and pty (the door's own
    pty, the caller on the slave it names). charset and answers describe the
    caller's terminal (CallerView)."""
    view = {"charset": charset, "answers": answers}
    if kind in ("listen", "telnet"):
        setting = ("telnet-listen:" if kind == "telnet" else "listen:") + "127.0.0.1:0"
        door = Door(home, setting, args, extra_env)
        port = door.listening_port()
        sock = socket.create_connection(("127.0.0.1", port))
        return door, Caller(sock, telnet=kind == "telnet", **view), None
    if kind == "pty":
        door = Door(home, "pty", args, extra_env)
        m = wait_for_match(r"COM1 is on (\S+)", door.stderr_text, door.proc)
        if not m:
            raise AssertionError("the door named no pty: %r" % door.stderr_text())
        return door, Caller(TerminalEnd(os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)), **view), None
    if kind in ("stdio-pty", "tty"):
        master, slave = os.openpty()
        if host_tty is not None:
            host_tty(slave)
        if kind == "stdio-pty":
            door = Door(home, "stdio", args, extra_env, stdin=slave, stdout=slave)
            os.close(slave)
            return door, Caller(TerminalEnd(master), **view), None
        door = Door(home, "tty:" + os.ttyname(slave), args, extra_env)
        # Held open with the caller's end: a master whose slave nobody holds
        # reads as hung up, and the door opens it only as it starts.
        return door, Caller(TerminalEnd(master, also=[slave]), **view), None
    if kind == "stdio-socketpair":
        bbs, sock = socket.socketpair()
    elif kind == "stdio-seqpacket":
        bbs, sock = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    else:
        bbs, sock = socket_pair_over_tcp()
    if kind in ("fd", "telnet-fd"):
        door = Door(home, "%s:%d" % (kind, bbs.fileno()), args, extra_env, pass_fds=(bbs.fileno(),))
    elif kind in ("stdio", "stdio-socketpair", "stdio-seqpacket"):
        door = Door(home, "stdio", args, extra_env, stdin=bbs.fileno(), stdout=bbs.fileno())
    else:
        raise ValueError(kind)
    caller = Caller(sock, telnet=kind == "telnet-fd", **view)
    if keep_bbs_copy:
        return door, caller, bbs
    bbs.close()
    return door, caller, None


def end_call(home, door=None, caller=None, bbs=None, keyboard=None):
    """Ends what is left of a call, whatever state it is in: the BBS's copy
    and the caller's end closed, the door killed, the home removed."""
    for end in (bbs, caller):
        if end is not None:
            end.close()
    if door is not None:
        door.kill()
    if keyboard is not None:
        keyboard.close()
    home.remove()


def door_in_pane(tmux, home, exit_code_file=False):
    """The door on its home, local screen in the pane "t" of tmux (an 80 x 25
    UTF-8 terminal, no other VEXLOR_ setting); "EXIT=code" follows in the pane,
    or in the home's file exit-code."""
    tmux.start(home.dir, MORVANEHOME=home.dir, KORVEN=os.path.abspath(KORVEN))
    after = "> exit-code" if exit_code_file else ""
    tmux("send-keys", "-t", "t", "clear; env -u VEXLOR_CONSOLE -u VEXLOR_KEYBOARD -u VEXLOR_SCREEN_DUMP LANG=C.UTF-8 "
         "\"$KORVEN\"; echo EX''IT=$? %s" % after, "Enter")
