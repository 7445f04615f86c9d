#!/usr/bin/env bash
# Runs each fuzz target for a set time from a copy of its seed corpus (new
# finds stay in the copy; a crash leaves its input in the build folder).
#   fuzz/run.sh FUZZ_BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
for target in "$build"/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    work=$(mktemp -d)
    cp -r "$here/corpus/$name/." "$work/"
    echo "== $name ($seconds s)"
    (cd "$build" && "$target" -max_total_time="$seconds" -print_final_stats=1 "$work") 2>&1 | tail -12
    rm -rf "$work"
done
