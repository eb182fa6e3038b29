#!/usr/bin/env bash
# Counts with callgrind the instructions of one whole run of reverse-demo
# (standard output to a file, standard input at its end) next to those of
# output_floor, the cheapest C++ program that writes the same bytes with
# iostream, built with the same compiler and flags; prints both and the ratio.
#
#   bench/run_cost.sh [BUILD_DIR] [--annotate]
#
# BUILD_DIR is the bench preset's tree (build/bench). --annotate adds
# callgrind's per-function counts for the program's run.
set -euo pipefail

build=build/bench
annotate=
for arg in "$@"; do
    case $arg in
        --annotate) annotate=1 ;;
        *) build=$arg ;;
    esac
done
program=$build/reverse-demo
floor=$build/bench/output_floor
goal=1.05

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions executed by one run of $2, whose output goes to $work/$1.txt.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.callgrind" \
        "$2" </dev/null >"$work/$1.txt" 2>"$work/$1.log"
    awk '$1 == "summary:" { print $2 }' "$work/$1.callgrind"
}

program_count=$(instructions program "$program")
floor_count=$(instructions floor "$floor")
if ! cmp -s "$work/program.txt" "$work/floor.txt"; then
    echo "the floor does not write what the program writes" >&2
    exit 2
fi

ratio=$(awk -v a="$program_count" -v b="$floor_count" 'BEGIN { printf "%.4f", a / b }')
printf 'reverse-demo: %12d instructions\n' "$program_count"
printf 'floor:        %12d instructions\n' "$floor_count"
printf 'ratio:        %12s (goal: at most %s)\n' "$ratio" "$goal"

if [ -n "$annotate" ]; then
    callgrind_annotate --inclusive=no "$work/program.callgrind" | head -40
fi
awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }'
