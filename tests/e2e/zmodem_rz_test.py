#!/usr/bin/python3
"""lrzsz's rz receives what the door sends with send_file: over each kind of
line and through both drivers, files of telling sizes arrive byte for byte
with the sender's modification time (the door runs in a zone that is not
UTC); a batch from a mask where rz already holds one file; a relay that
corrupts and drops bytes; Esc at the local keyboard mid-transfer; and the
door itself sending a file the sysop names after Alt+Z."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from remote_caller import KORVEN  # noqa: E402
from zmodem_peer import (CANCEL, Download, check_damaged_download, check_received, dense_data, dos_path,  # noqa: E402
                         make_files, random_data, remove, temp_dir)

# Odd seconds (DOS keeps two), one date in winter and one in summer time.
WINTER, SUMMER = 1700000001, 1719000003
SIZES = (("EMPTY.DAT", 0), ("K3.DAT", 3072), ("K16.DAT", 16384), ("RANDOM.BIN", 3 * 1024 * 1024))


def zmodem_lines(log, also=None):
    """The texts of the log's Zmodem lines (and of those starting with also)."""
    with open(log, encoding="utf-8") as f:
        texts = [line.rstrip("\n").split(": ", 1)[1] for line in f]
    return [t for t in texts if t.startswith("Zmodem: ") or (also and t.startswith(also))]


def line_kinds(checks, kind, driver):
    name = "%s, serial_driver %d" % (kind, driver)
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    entries = [(n, random_data(size, size + driver), WINTER if i % 2 else SUMMER) for i, (n, size) in enumerate(SIZES)]
    if kind == "telnet":
        entries.append(("DENSE.BIN", dense_data(200000, 5), WINTER))
    files = make_files(src, entries)
    dl = Download(kind, driver, [dos_path(os.path.join(src, "*.*"))], dst)
    try:
        rz_code, door_code = dl.finish()
        checks.check(rz_code == 0, "%s: rz exit code %r" % (name, rz_code))
        checks.check(door_code == 0, "%s: door exit code %r; %s" % (name, door_code, dl.stderr()))
        checks.check(": true, status 0" in dl.stderr(), "%s: send_file said %r" % (name, dl.stderr()))
        check_received(checks, name, dst, files)
    finally:
        dl.close()
        remove(src, dst)


def batch_with_one_held(checks):
    name = "batch with a held file"
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    files = make_files(src, [("ALPHA.TXT", b"alpha " * 1000, WINTER), ("BRAVO.TXT", b"bravo " * 2000, SUMMER),
                             ("CHARLIE.TXT", b"charlie " * 3000, WINTER)])
    # rz already has bravo with other bytes. Asked for newer files only, rz
    # skips a file only when its own copy is newer than the sender's (with
    # the very same stamp it takes the file): its copy is two seconds newer.
    held = os.path.join(dst, "bravo.txt")
    with open(held, "wb") as f:
        f.write(b"the copy rz holds")
    os.utime(held, (SUMMER + 1, SUMMER + 1))
    log = os.path.join(src, "korven.log")
    dl = Download("listen", 0, [dos_path(os.path.join(src, "*.TXT"))], dst, extra_env={"VEXLOR_LOG": log})
    try:
        rz_code, door_code = dl.finish()
        up = lambda n: dos_path(os.path.join(src, n)).upper()  # noqa: E731
        checks.check(zmodem_lines(log) == ["Zmodem: %s (6000 bytes) sent" % up("ALPHA.TXT"),
                                           "Zmodem: %s (12000 bytes) skipped by the caller's program" % up("BRAVO.TXT"),
                                           "Zmodem: %s (24000 bytes) sent" % up("CHARLIE.TXT")],
                     "%s: the log has %r" % (name, zmodem_lines(log)))
        checks.check(door_code == 0, "%s: door exit code %r; %s" % (name, door_code, dl.stderr()))
        with open(held, "rb") as f:
            checks.check(f.read() == b"the copy rz holds", "%s: the held file was overwritten" % name)
        del files["BRAVO.TXT"]
        check_received(checks, name, dst, files)
        checks.check(sorted(os.listdir(dst)) == ["alpha.txt", "bravo.txt", "charlie.txt"],
                     "%s: rz has %s" % (name, sorted(os.listdir(dst))))
        # The sender offered bravo and sent no data for it: two data streams, three files offered.
        checks.check(dl.relay.watch.seen.count(b"bravo.txt\x00") == 1, "%s: bravo offered once" % name)
        checks.check(b"**\x18B05" in dl.relay.from_rz, "%s: rz sent no ZSKIP" % name)
        # Data went out for alpha (6000 bytes) and charlie (24000) only.
        checks.check(sum(dl.relay.watch.lengths) == 30000, "%s: data subpackets %r" % (name, dl.relay.watch.lengths))
    finally:
        dl.close()
        remove(src, dst)


def damaged_line(checks):
    """Streaming without a window (VEXLOR_ZMODEM_WINDOW=0) on a line whose
    buffers are small, as a modem's: each error brings ZRPOS after ZRPOS
    while the stale data drains, so the block size falls twice in a row.
    (With a window, zmodem_tcp_test.py sends through the same damage.)"""
    name = "damaged line"
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    files = make_files(src, [("NOISY.BIN", random_data(320 * 1024, 11), WINTER)])
    dl = Download("stdio", 0, [dos_path(os.path.join(src, "NOISY.BIN"))], dst,
                  relay_options={"corrupt_every": 10000, "drop_every": 60000, "seed": 3},
                  extra_env={"VEXLOR_ZMODEM_WINDOW": "0"})
    try:
        relay = check_damaged_download(checks, name, dl, dst, files, corrupted=10, dropped=1, timeout=180)
        lengths = relay.watch.lengths
        fell = [i for i in range(1, len(lengths)) if lengths[i] < lengths[i - 1] and lengths[i] in (512, 256)]
        checks.check(len(fell) > 5, "%s: the block size fell %d times" % (name, len(fell)))
        recovered = [i for i in fell if 1024 in lengths[i:i + 8]]
        checks.check(len(recovered) > 3, "%s: the block size grew back after %d falls" % (name, len(recovered)))
        checks.check(256 in lengths, "%s: no block of 256 after two falls in a row" % name)
    finally:
        dl.close()
        remove(src, dst)


def escape_mid_transfer(checks, driver):
    name = "Esc at the local keyboard, driver %d" % driver
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    make_files(src, [("LONG.BIN", random_data(3 * 1024 * 1024, 12), WINTER)])
    log = os.path.join(src, "korven.log")
    dl = Download("stdio", driver, [dos_path(os.path.join(src, "LONG.BIN"))], dst, keys=True,
                  relay_options={"rate": 400000}, extra_env={"VEXLOR_LOG": log})
    try:
        end = time.monotonic() + 30
        while dl.relay.to_rz < 300000 and time.monotonic() < end:
            time.sleep(0.02)
        dl.send_keys(b"\x1b")
        rz_code, door_code = dl.finish()
        err = dl.stderr()
        checks.check(rz_code != 0, "%s: rz ended with %r" % (name, rz_code))
        checks.check(": false, status 9902" in err, "%s: send_file said %r" % (name, err))
        checks.check(dl.relay.watch.cancelled(), "%s: no cancel sequence on the line" % name)
        checks.check("screen restored" in err, "%s: the local screen after the window: %r" % (name, err))
        tail = bytes(dl.relay.watch.seen[dl.relay.watch.seen.rfind(CANCEL):])
        checks.check(b"Back with the caller." in tail, "%s: the door did not go on with the caller" % name)
        checks.check(door_code == 1, "%s: door exit code %r" % (name, door_code))
        long_bin = dos_path(os.path.join(src, "LONG.BIN")).upper()
        checks.check(zmodem_lines(log) == ["Zmodem: %s (3145728 bytes) failed (status 9902)" % long_bin],
                     "%s: the log has %r" % (name, zmodem_lines(log)))
        received = os.path.join(dst, "long.bin")
        checks.check(not os.path.exists(received) or os.path.getsize(received) < 3 * 1024 * 1024,
                     "%s: the whole file arrived" % name)
    finally:
        dl.close()
        remove(src, dst)


def sysop_sends_with_alt_z(checks):
    """The door itself: the sysop presses Alt+Z, types the file's path and
    Enter; the caller's rz receives it while the editor waits behind."""
    name = "Alt+Z"
    src, dst = temp_dir("korven-zsrc-"), temp_dir("korven-zdst-")
    files = make_files(src, [("NEWS.TXT", random_data(300 * 1024, 21), SUMMER)])
    log = os.path.join(src, "korven.log")
    dl = Download("stdio", 0, [], dst, keys=True, program=KORVEN, extra_env={"VEXLOR_LOG": log})
    news = dos_path(os.path.join(src, "NEWS.TXT"))
    try:
        dl.send_keys(b"\x1bz" + news.encode() + b"\r")
        dl.rz.wait(timeout=60)
        dl.send_keys(b"\x1b")   # back in the editor: Esc leaves the door
        rz_code, door_code = dl.finish()
        checks.check(rz_code == 0, "%s: rz ended with %r: %r" % (name, rz_code, dl.rz_err))
        check_received(checks, name, dst, files)
        checks.check(door_code == 0, "%s: the door ended with %r" % (name, door_code))
        want = ["sysop: sending %s with Zmodem" % news, "Zmodem: %s (307200 bytes) sent" % news.upper(),
                "sysop: Zmodem batch %s done" % news]
        checks.check(zmodem_lines(log, "sysop: ") == want, "%s: the log has %r" % (name, zmodem_lines(log, "sysop: ")))
    finally:
        dl.close()
        remove(src, dst)


def main():
    if not shutil.which("rz"):
        print("rz missing (lrzsz)")
        return 1
    checks = Checks()
    only = sys.argv[1:]   # names of the parts to run; all when none
    for kind in ("listen", "telnet", "stdio", "pty"):
        for driver in (0, 3):
            if not only or kind in only:
                checks.run("%s/%d" % (kind, driver), lambda: line_kinds(checks, kind, driver))
    for part, fn in (("batch", batch_with_one_held), ("damaged", damaged_line),
                     ("escape", lambda c: escape_mid_transfer(c, 0)), ("escape", lambda c: escape_mid_transfer(c, 3)),
                     ("altz", sysop_sends_with_alt_z)):
        if not only or part in only:
            checks.run(part, lambda: fn(checks))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
