#!/usr/bin/python3
"""Ten doors on one board contending for the shared host files.

Leaving together: ten doors, one a node, each at its settings screen with the
caller's hidden flag changed, get Esc at the same moment; afterwards each
node's status in NODE.CFG (300 records) should match its caller's flag.
Starting together: ten doors start at the same moment and leave at once;
each should reach the settings screen (no run-time error over PROTOCOL.CFG).
Prints, for ROUNDS rounds of each (default 100): the updates lost, the doors
that said so (exit code 4), the other exit codes, and the time a round took.

usage: node_contention.py [ROUNDS]    (env KORVEN_BUILD: the build directory)
"""
import os
import subprocess
import sys
import tempfile
import time
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from remote_caller import KORVEN, door_env, write_record  # noqa: E402

NODES = 10
NODE_SIZE = 346
NODE_RECORDS = 300
AT_STATUS = 321
AT_HIDDEN = 1183
KORVEN_INI = ("NUMBERS=@X0B\r\nLABELS=@X03\r\nVALUES=@X1F\r\nBRACKETS=@X09\r\nHIGHLIGHT=@X4E\r\n"
              "TITLE=@X1E\r\nHELP=@X02\r\nDISABLED=@X08\r\n;\r\n;\r\nFILL=250\r\n")


def waits_for_a_key(pid, timeout=20.0):
    """The door sleeps in its idle call (seen five times in a row)."""
    end, seen = time.monotonic() + timeout, 0
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/wchan") as f:
                seen = seen + 1 if "poll" in f.read() else 0
        except OSError:
            return False
        if seen == 5:
            return True
        time.sleep(0.002)
    return False


class Board:
    def __init__(self, home):
        self.home = home
        write_record("protocol", self.path("PROTOCOL.CFG"), 'protocol_name.1 = "Zmodem"\n')
        with open(self.path("KORVEN.INI"), "w", newline="") as f:
            f.write(KORVEN_INI)
        with open(self.path("NODE.CFG"), "wb") as f:
            f.write(bytes(NODE_RECORDS * NODE_SIZE))
        for n in range(NODES):
            write_record("host", self.path(f"MORVANE.CF{n}"), 'board_name = "Bench BBS"\n')

    def path(self, name):
        return os.path.join(self.home, name)

    def write_caller(self, n, hidden):
        write_record("caller", self.path(f"MVRDOOR.DA{n}"),
                     'user_name = "Night Owl"\nsecurity_level = 20\nscreen_length = 24\ntime_left = 60\n'
                     f'ansi = yes\nlocal_logon = yes\nlanguage = 1\nprotocol_number = 1\n'
                     f'hidden_user = {"yes" if hidden else "no"}\n')

    def start(self, n, keys, gate=False):
        """A door on node n with keys waiting; with gate it starts only once go() is called."""
        fifo = self.path(f"keys{n}")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        os.write(fd, keys)
        node = SimpleNamespace(dir=self.home, dump=self.path(f"screen{n}"))
        env = door_env(node, None, {"VEXLOR_KEYBOARD": fifo})
        argv = [os.path.abspath(KORVEN), f"-N{n}"]
        if gate:
            argv = ["/bin/sh", "-c", 'read go; exec "$0" "$@" </dev/null'] + argv
        door = subprocess.Popen(argv, cwd=self.home, env=env, stdin=subprocess.PIPE if gate else None,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return door, fd


def go(doors):
    for door, _ in doors:
        door.stdin.write(b"\n")
        door.stdin.flush()
    for door, _ in doors:
        door.stdin.close()
        door.stdin = None


def finish(doors):
    codes = []
    for door, fd in doors:
        out, _ = door.communicate(timeout=60)
        os.close(fd)
        codes.append((door.returncode, out))
    return codes


def leaving_together(board, rounds):
    lost = said = other = 0
    spent = 0.0
    for r in range(rounds):
        hidden = [((r * 7 + n * 3) % 5) < 2 for n in range(NODES)]
        doors = []
        for n in range(NODES):
            board.write_caller(n, hidden[n])
            doors.append(board.start(n, b"10\r"))
            waits_for_a_key(doors[-1][0].pid)
        start = time.monotonic()
        for _, fd in doors:
            os.write(fd, b"\x1b")
        codes = finish(doors)
        spent += time.monotonic() - start
        with open(board.path("NODE.CFG"), "rb") as f:
            nodes = f.read()
        for n, (code, _) in enumerate(codes):
            said += code == 4
            other += code not in (0, 4)
            if nodes[n * NODE_SIZE + AT_STATUS] != (5 if hidden[n] else 8):
                lost += 1
    total = rounds * NODES
    print(f"leaving together: {lost} of {total} NODE.CFG updates lost ({100.0 * lost / total:.1f}%), "
          f"{said} reported with exit code 4, {other} other exit codes; "
          f"{1000.0 * spent / rounds:.0f} ms a round from Esc to the last exit")


def starting_together(board, rounds):
    failed = other = 0
    spent = 0.0
    for n in range(NODES):
        board.write_caller(n, False)
    for _ in range(rounds):
        doors = [board.start(n, b"\x1b", gate=True) for n in range(NODES)]
        time.sleep(0.05)   # every shell waits at its gate
        start = time.monotonic()
        go(doors)
        codes = finish(doors)
        spent += time.monotonic() - start
        for n, (code, _) in enumerate(codes):
            other += code != 0
            with open(board.path(f"screen{n}"), "rb") as f:
                failed += code != 0 or b"intercepted a run-time error" in f.read()
    total = rounds * NODES
    print(f"starting together: {failed} of {total} starts failed ({100.0 * failed / total:.1f}%), "
          f"{other} with an exit code other than 0; {1000.0 * spent / rounds:.0f} ms a round")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    with tempfile.TemporaryDirectory() as home:
        board = Board(home)
        leaving_together(board, rounds)
        starting_together(board, rounds)


if __name__ == "__main__":
    main()
