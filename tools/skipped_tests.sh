#!/usr/bin/env bash
# Names each test that the last ctest run in a build tree skipped, with its
# reason: ctest's own output says only "Skipped". GoogleTest's reason is the
# message after GTEST_SKIP(); a script that skips by its exit status (77)
# says why in its last line, which ends in ": skipped" (ctest's log shows
# such a test as passed).
#
#   tools/skipped_tests.sh BUILD_TREE      e.g. build/test
#
# Prints nothing when no test was skipped.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: tools/skipped_tests.sh BUILD_TREE" >&2
    exit 2
fi
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "skipped_tests: no ctest run in $1 ($log)" >&2; exit 1; }
awk '
    # A test begins with "N/M Testing: NAME  # GetParam() = ...".
    /^[0-9]+\/[0-9]+ Testing: / {
        name = $0
        sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
        sub(/  # GetParam\(\) = .*/, "", name)
        reason = ""; skipped = 0; last = ""
        next
    }
    /^Output:$/ { in_output = 1; next }
    /^<end of output>$/ { in_output = 0; next }
    in_output && /: Skipped$/ { take_reason = 1; next }
    in_output && take_reason { reason = $0; take_reason = 0 }
    in_output && /^\[  SKIPPED \] / { skipped = 1 }
    in_output { last = $0 }
    /^"[^"]*" end time: / {
        if (skipped)
            printf "%s: %s\n", name, (reason != "" ? reason : "skipped")
        else if (last ~ /: skipped$/)
            printf "%s: %s\n", name, substr(last, 1, length(last) - 9)
        last = ""
    }
' "$log"
