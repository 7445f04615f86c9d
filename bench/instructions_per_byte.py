#!/usr/bin/python3
"""Instructions per caller byte of a display file shown to a TCP caller,
counted by callgrind: the door's path through the UART driver and through
the FOSSIL driver (bench_display_file), against `cat` writing the same kind
of file into the same kind of socket. Each is run at two sizes and the
difference is divided by the difference in bytes, so start-up does not count.
Goal: at most 100 through either driver.

usage: instructions_per_byte.py [SMALL_MB LARGE_MB]   (env KORVEN_BUILD: the build directory)
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

BUILD = os.environ.get("KORVEN_BUILD", "build")
DISPLAY = os.path.join(BUILD, "bench_display_file")


def collected(stderr):
    m = re.search(r"Collected : ([\d,]+)", stderr)
    if not m:
        raise RuntimeError("callgrind gave no count:\n" + stderr[-2000:])
    return int(m.group(1).replace(",", ""))


def callgrind(argv, **kwargs):
    out = tempfile.NamedTemporaryFile(prefix="korven-callgrind-", delete=False)
    out.close()
    try:
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name] + argv,
                           stderr=subprocess.PIPE, text=True, check=False, **kwargs)
        return collected(r.stderr)
    finally:
        os.unlink(out.name)


def door(path, mb):
    return callgrind([DISPLAY, "--path", path, "--mb", str(mb)], stdout=subprocess.DEVNULL)


def cat(mb):
    """`cat` of a display-file-sized file into a TCP socket read by this script."""
    with tempfile.NamedTemporaryFile(prefix="korven-cat-") as f:
        line = b"\x1b[1;33mWelcome to the board \x1b[0;36m\xdb\xdb\xb2\xb2\xb1\xb1\xb0\xb0 files\x1b[0m"
        line = (line * 2)[:79] + b"\r\n"
        f.write(line * int(mb * 1e6 / len(line)))
        f.flush()
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        sender = socket.create_connection(listener.getsockname())
        receiver, _ = listener.accept()
        listener.close()

        def sink():
            while receiver.recv(1 << 16):
                pass

        reader = threading.Thread(target=sink)
        reader.start()
        try:
            return callgrind(["cat", f.name], stdout=sender.fileno())
        finally:
            sender.close()
            reader.join()
            receiver.close()


def main():
    small, large = (float(sys.argv[1]), float(sys.argv[2])) if len(sys.argv) > 2 else (0.25, 0.5)
    delta_bytes = (large - small) * 1e6
    results = {}

    def run(name, fn):
        counts = [None, None]

        def one(i, mb):
            counts[i] = fn(mb)

        threads = [threading.Thread(target=one, args=(i, mb)) for i, mb in enumerate((small, large))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        results[name] = (counts[1] - counts[0]) / delta_bytes

    jobs = [threading.Thread(target=run, args=(n, f)) for n, f in
            (("cat", cat), ("uart", lambda mb: door("uart", mb)), ("fossil", lambda mb: door("fossil", mb)))]
    for j in jobs:
        j.start()
    for j in jobs:
        j.join()
    floor = results["cat"]
    print("instructions per caller byte of a display file (callgrind, %.2f MB against %.2f MB):" % (large, small))
    print("  cat (floor)  %8.4f" % floor)
    for name in ("uart", "fossil"):
        print("  %-6s       %8.1f  = %.0f x the floor  (goal <= 100)" % (name, results[name],
                                                                       results[name] / floor if floor else 0))


if __name__ == "__main__":
    main()
