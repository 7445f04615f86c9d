#!/usr/bin/python3
"""Zmodem on TCP and telnet lines (the door's own listen: and telnet-listen:
sockets, whose kernel buffers hold far more than a modem's), through both
drivers, to lrzsz's rz behind a relay that reads at a fixed rate, slower
than the door can send:

- a relay that damages bytes (a bit flipped in about one in 10,000, one in
  100,000 left out, with a fixed seed): ten transfers of 1 MiB arrive whole;
- the sysop's Esc, and the receiver's own cancel: at most one window of
  file data reaches the caller after it (counted in bytes, not seconds).
  From the Esc on, the relay holds rz's ZACKs: the door can tell a lone Esc
  from a key sequence only 50 ms later, and the count then does not depend
  on how soon the door runs."""
import concurrent.futures
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from zmodem_peer import (Download, check_damaged_download, dos_path, make_files, random_data, remove,  # noqa: E402
                         temp_dir)

WINDOW = 32768   # VEXLOR_ZMODEM_WINDOW unset
# The test door stays a second after the send: its close would reset the
# connection (rz's bytes wait unread) and lose what is still on the way.
STAY = {"KORVEN_SEND_HOLD": "1000"}
WHEN = 1700000001
DRIVERS = ((0, "UART"), (3, "FOSSIL"))


def damaged(checks, kind, driver, n):
    """Transfer n, a session of its own (rz counts its errors over a whole
    session and gives up after a few hundred)."""
    name = "damaged %s line, %s, transfer %d" % (kind, dict(DRIVERS)[driver], n + 1)
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    files = make_files(src, [("PART.BIN", random_data(1 << 20, 100 * driver + n), WHEN)])
    dl = Download(kind, driver, [dos_path(os.path.join(src, "PART.BIN"))], dst,
                  relay_options={"corrupt_every": 10000, "drop_every": 100000, "seed": 100 * driver + n,
                                 "rate": 4000000})
    try:
        check_damaged_download(checks, name, dl, dst, files, corrupted=50, dropped=2, timeout=120)
    finally:
        dl.close()
        remove(src, dst)


def cancelled(checks, kind, driver, by_sysop):
    """by_sysop: the sysop's Esc once 400000 bytes went to rz (from then on
    the relay holds rz's ZACKs); else the receiver's cancel at that point."""
    who = "Esc" if by_sysop else "the receiver's cancel"
    name = "%s on a %s line, %s" % (who, kind, dict(DRIVERS)[driver])
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    make_files(src, [("LONG.BIN", random_data(8 << 20, 31), WHEN)])
    relay_options = {"rate": 400000} if by_sysop else {"rate": 400000, "cancel_at": 400000}
    dl = Download(kind, driver, [dos_path(os.path.join(src, "LONG.BIN"))], dst, keys=by_sysop,
                  relay_options=relay_options, extra_env=STAY)
    try:
        if by_sysop:
            end = time.monotonic() + 30
            while dl.relay.to_rz < 400000 and time.monotonic() < end:
                time.sleep(0.01)
            dl.relay.hold_answers = True
            at_cancel = dl.relay.watch.payload
            dl.send_keys(b"\x1b")
        rz_code, door_code = dl.finish()
        relay = dl.relay
        checks.check(": false, status 9902" in dl.stderr(), "%s: send_file said %r" % (name, dl.stderr()))
        checks.check(door_code == 1, "%s: door exit code %r" % (name, door_code))
        if by_sysop:
            checks.check(relay.watch.payload_at_cancel is not None, "%s: no cancel sequence reached the caller" % name)
            last = relay.watch.payload_at_cancel
        else:
            checks.check(relay.payload_at_receiver_cancel is not None, "%s: the relay did not cancel" % name)
            checks.check(not relay.watch.cancelled(), "%s: the door answered the receiver's cancel" % name)
            at_cancel, last = relay.payload_at_receiver_cancel, relay.watch.payload
        if at_cancel is not None and last is not None:
            checks.check(last - at_cancel <= WINDOW,
                         "%s: %d bytes of the file reached the caller after it" % (name, last - at_cancel))
    finally:
        dl.close()
        remove(src, dst)


def run_part(name, fn, args):
    """One part in a process of its own (the relays' byte-by-byte work would
    share one interpreter otherwise): its count of checks and its failures."""
    checks = Checks()
    checks.run(name, lambda: fn(checks, *args))
    return checks.count, checks.failures


def main():
    if not shutil.which("rz"):
        print("rz missing (lrzsz)")
        return 1
    only = sys.argv[1:]   # names of the parts to run; all when none
    parts = []
    for driver, _ in DRIVERS:
        for kind, transfers in (("listen", 10), ("telnet", 3)):
            if not only or "damaged" in only:
                parts += [("damaged/%s/%d/%d" % (kind, driver, n), damaged, (kind, driver, n)) for n in range(transfers)]
        for kind in ("listen", "telnet"):
            for part, by_sysop in (("escape", True), ("cancel", False)):
                if not only or part in only:
                    parts.append(("%s/%s/%d" % (part, kind, driver), cancelled, (kind, driver, by_sysop)))
    checks = Checks()
    # The sessions are independent (ports, folders and relays of their own): a few at a time.
    with concurrent.futures.ProcessPoolExecutor(max_workers=4) as pool:
        for count, failures in pool.map(run_part, *zip(*parts)):
            checks.count += count
            checks.failures += failures
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
