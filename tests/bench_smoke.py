#!/usr/bin/python3
"""The benchmarks run to their end at their smallest size (the figures are
not looked at: `make bench` reports them). Benchmarks are no part of the
tests, so without this one they could stop working unseen. A benchmark fails
on what it checks itself: bytes the caller did not get, a door that did not
start or end, a transfer rz did not finish. The Google Benchmark programs run
each case for a millisecond.

Left out, as too slow for the tests even at their smallest: bench_idle_bench
(its cases really sleep, some 18 s in all), instructions_per_byte.py and
the callgrind and Esc parts of zmodem_throughput.py (its throughput part
runs at 1 MiB). paced_transfer.py sends a small file: a second of line time
a driver."""
import os
import subprocess
import sys

BUILD = os.environ.get("KORVEN_BUILD", "build")
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")

RUNS = [
    [os.path.join(BUILD, "bench_display_file"), "--mb", "0.2", "--runs", "1"],
] + [
    [os.path.join(BUILD, name), "--benchmark_min_time=0.001"]
    for name in ("bench_line_throughput", "bench_output_bench", "bench_renderer_bench", "bench_uart_throughput")
] + [
    ["/usr/bin/python3", os.path.join(BENCH, "door_costs.py"), "--seconds", "1", "--doors", "2"],
    ["/usr/bin/python3", os.path.join(BENCH, "remote_latency.py"), "20"],
    ["/usr/bin/python3", os.path.join(BENCH, "esc_to_exit.py"), "1"],
    ["/usr/bin/python3", os.path.join(BENCH, "hostile_callers.py"), "--mb", "0.05", "--seconds", "1"],
    ["/usr/bin/python3", os.path.join(BENCH, "node_contention.py"), "1"],
    ["/usr/bin/python3", os.path.join(BENCH, "paced_transfer.py"), "11520"],
    ["/usr/bin/python3", os.path.join(BENCH, "zmodem_throughput.py"), "1", "1"],
]


def main():
    failed = 0
    env = dict(os.environ, KORVEN_BUILD=BUILD)
    for argv in RUNS:
        r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        name = os.path.basename(argv[0] if argv[0] != "/usr/bin/python3" else argv[1])
        if r.returncode != 0:
            failed += 1
            print("FAIL %s (exit %d):\n%s" % (name, r.returncode, r.stdout.decode(errors="replace")[-3000:]))
        else:
            print("ok   %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
