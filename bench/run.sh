#!/usr/bin/env bash
# Runs every benchmark against a release build, each figure beside its
# floor measured in the same run: the Google Benchmark programs, a display
# file to a TCP caller (MB/s, and instructions per byte under callgrind when
# valgrind is there), what a door costs while its caller is idle (one door
# and 200), a caller's key round trip on every line kind (and a key that
# changes a setting, without a log and with one), a caller's Esc to the
# door's exit, what hostile callers cost (a megabyte of keys typed ahead, a
# telnet negotiation flood, a caller who stops reading), Zmodem against sz,
# and a Zmodem send on a paced 115200 bit/s line.
#   bench/run.sh [BUILD_DIR]          (default: build; a few minutes)
#   BENCH_SECONDS=120 BENCH_DOORS=400 bench/run.sh   (a longer run)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
export KORVEN_BUILD="$build"
here=$(cd "$(dirname "$0")" && pwd)
seconds=${BENCH_SECONDS:-30}
doors=${BENCH_DOORS:-200}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_display_file ] && continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
echo "== display file to a TCP caller"
"$build/bench_display_file" --mb 16 --runs 5
if command -v valgrind >/dev/null; then
  echo "== instructions per byte"
  /usr/bin/python3 "$here/instructions_per_byte.py"
else
  echo "== instructions per byte: no valgrind, skipped"
fi
echo "== an idle door, and $doors of them"
/usr/bin/python3 "$here/door_costs.py" --seconds "$seconds" --doors "$doors"
echo "== a remote caller's key to the redrawn rows on every line kind, and the log's cost"
/usr/bin/python3 "$here/remote_latency.py" 500
echo "== a caller's Esc to the door's exit"
/usr/bin/python3 "$here/esc_to_exit.py" 20
echo "== hostile callers"
/usr/bin/python3 "$here/hostile_callers.py" --seconds 10
echo "== ten nodes contending for the host files (100 rounds)"
/usr/bin/python3 "$here/node_contention.py" 100
echo "== Zmodem sending against sz and sz -w 32768 (1, 16 and 256 MiB; a few minutes)"
/usr/bin/python3 "$here/zmodem_throughput.py"
echo "== Zmodem on a paced 115200 bit/s line, through each driver (about a minute)"
/usr/bin/python3 "$here/paced_transfer.py"
