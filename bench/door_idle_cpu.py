#!/usr/bin/python3
"""CPU time of the door binary idling at its key wait.

Builds a BBS home (drop file, host configuration, KORVEN.INI, PROTOCOL.CFG)
with korven-hostfile, starts korven headless with keys from a FIFO, lets it
wait SECONDS (default 30) at the settings screen, ends it with Esc and
prints the CPU time it used (user + system, from /proc) as a share of one
core. Goal: under 1%.

usage: door_idle_cpu.py [SECONDS]    (env KORVEN_BUILD: the build directory)
"""
import os
import subprocess
import sys
import tempfile
import time

KORVEN_INI = ("NUMBERS=@X0B\r\nLABELS=@X03\r\nVALUES=@X1F\r\nBRACKETS=@X09\r\nHIGHLIGHT=@X4E\r\n"
              "TITLE=@X1E\r\nHELP=@X02\r\nDISABLED=@X08\r\n;\r\n;\r\nFILL=250\r\n")


def hostfile(build, kind, path, description):
    subprocess.run([os.path.join(build, "korven-hostfile"), "write", kind, path],
                   input=description.encode(), check=True)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])   # utime + stime
    return ticks / os.sysconf("SC_CLK_TCK")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    build = os.environ.get("KORVEN_BUILD", "build")
    with tempfile.TemporaryDirectory() as home:
        hostfile(build, "caller", os.path.join(home, "MVRDOOR.DA0"),
                 'user_name = "Night Owl"\nsecurity_level = 20\nscreen_length = 24\n'
                 'time_left = 60\nansi = yes\nlocal_logon = yes\nlanguage = 1\nprotocol_number = 1\n')
        hostfile(build, "host", os.path.join(home, "MORVANE.CF0"), 'board_name = "Bench BBS"\n')
        hostfile(build, "protocol", os.path.join(home, "PROTOCOL.CFG"), 'protocol_name.1 = "Zmodem"\n')
        with open(os.path.join(home, "KORVEN.INI"), "w", newline="") as f:
            f.write(KORVEN_INI)
        fifo = os.path.join(home, "keys")
        os.mkfifo(fifo)
        keys = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VEXLOR_") and k != "MORVANEHOME"}
        env.update(MORVANEHOME=home, VEXLOR_CONSOLE="none", VEXLOR_KEYBOARD=fifo)
        door = subprocess.Popen([os.path.join(build, "korven")], cwd=home, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)                       # start-up and the first screen
        start_cpu, start = cpu_seconds(door.pid), time.monotonic()
        time.sleep(seconds)
        used, wall = cpu_seconds(door.pid) - start_cpu, time.monotonic() - start
        os.write(keys, b"\x1b")
        code = door.wait(timeout=10)
        os.close(keys)
    print(f"idle {wall:.1f} s: cpu {used:.3f} s = {100.0 * used / wall:.2f}% of one core (exit code {code})")


if __name__ == "__main__":
    main()
