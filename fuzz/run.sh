#!/usr/bin/env bash
# Runs each fuzz target for a set time from a copy of its seed corpus (new
# finds stay in the copy; a crash leaves its input in the build folder, to
# be kept in fuzz/corpus/TARGET/ once its fault is fixed). The targets' own
# files go to a folder on tmpfs when there is one.
#   fuzz/run.sh FUZZ_BUILD_DIR [SECONDS [TARGET...]]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)
scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
failed=()
for target in "$build"/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
    work=$(mktemp -d -p "$scratch" korven-fuzz-run-XXXXXX)
    mkdir "$work/corpus" "$work/tmp"
    cp -r "$here/corpus/$name/." "$work/corpus/"
    echo "== $name ($seconds s)"
    (cd "$build" && TMPDIR="$work/tmp" "$target" -max_total_time="$seconds" -print_final_stats=1 "$work/corpus") 2>&1 |
        grep -E '^(stat::|==[0-9]+==|SUMMARY|korven fuzz|artifact_prefix)|Test unit written'
    [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("$name")
    rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}"
    exit 1
fi
