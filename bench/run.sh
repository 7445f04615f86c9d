#!/usr/bin/env bash
# Runs every benchmark against a release build: the Google Benchmark programs,
# then the scripts that measure the door binary (idle CPU, caller latency).
#   bench/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
export KORVEN_BUILD="$build"
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
here=$(dirname "$0")
echo "== door idle CPU (30 s)"
/usr/bin/python3 "$here/door_idle_cpu.py" 30
echo "== remote caller latency and idle CPU"
/usr/bin/python3 "$here/remote_latency.py"
echo "== Zmodem sending against sz (64 MiB; a few minutes)"
/usr/bin/python3 "$here/zmodem_throughput.py"
