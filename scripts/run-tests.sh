#!/usr/bin/env bash
# Runs the tests of each build folder given; prints what failed with its
# output, then one line for all builds. Exits non-zero when anything failed.
set -u
jobs=$1
shift
summary=()
status=0
for dir in "$@"; do
    log="$dir/test-log.txt"
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" --timeout 300) >"$log" 2>&1
    rc=$?
    line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 |
        sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)/\1 \2/' |
        awk '{ printf "%d of %d passed", $2 - $1, $2 }')
    if [ "$rc" -ne 0 ]; then
        status=1
        # The failed cases with their output, then ctest's list of them.
        sed -n '/\*\*\*Failed\|\*\*\*Exception\|\*\*\*Timeout/,/^ *[0-9]*\/[0-9]* Test/p' "$log"
        sed -n '/The following tests FAILED/,$p' "$log"
        [ -n "$line" ] || line="ctest ended with $rc (see $log)"
    fi
    summary+=("$(basename "$dir"): ${line:-no result}")
done
(IFS=';'; echo "tests: ${summary[*]}" | sed 's/;/; /g')
exit $status
