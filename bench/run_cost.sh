#!/usr/bin/env bash
# Counts with callgrind the instructions of one whole run of reverse-demo next
# to those of a floor program built with the same compiler and flags, in two
# settings, and prints both counts and the ratio of each:
#
#   file:     standard output to a file, beside output_floor, the cheapest
#             C++ program that writes the same bytes with iostream;
#   terminal: standard output a pseudo-terminal (LC_ALL=C.UTF-8), beside
#             terminal_floor, which writes the characters shown in UTF-8
#             directly with iostream.
#
# Standard input is at its end in both, so the key wait ends at once.
#
#   bench/run_cost.sh [BUILD_DIR] [--annotate]
#
# BUILD_DIR is the bench preset's tree (build/bench). --annotate adds
# callgrind's per-function counts for the program's runs.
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
file_floor=$build/bench/output_floor
terminal_floor=$build/bench/terminal_floor
on_terminal=$build/bench/on_terminal
file_goal=1.05
terminal_goal=1.10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions executed by one run of $2 to a file, whose output goes to $work/$1.txt.
on_file() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.callgrind" \
        "$2" </dev/null >"$work/$1.txt" 2>"$work/$1.log"
    awk '$1 == "summary:" { print $2 }' "$work/$1.callgrind"
}

# The same with standard output a pseudo-terminal; $work/$1.txt gets what it shows.
on_tty() {
    LC_ALL=C.UTF-8 "$on_terminal" "$work/$1.txt" \
        valgrind --tool=callgrind --callgrind-out-file="$work/$1.callgrind" \
        "$2" </dev/null 2>"$work/$1.log"
    awk '$1 == "summary:" { print $2 }' "$work/$1.callgrind"
}

met=1
verdicts=
# Prints one setting's counts and ratio, adds its line to verdicts, and clears
# met when the goal is missed.
report() {
    local name=$1 program_count=$2 floor_count=$3 goal=$4 ratio
    ratio=$(awk -v a="$program_count" -v b="$floor_count" 'BEGIN { printf "%.4f", a / b }')
    echo "$name:"
    printf '  reverse-demo: %12d instructions\n' "$program_count"
    printf '  floor:        %12d instructions\n' "$floor_count"
    printf '  ratio:        %12s (goal: at most %s)\n' "$ratio" "$goal"
    if awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }'; then
        verdicts+="goal met: on a $name, $ratio times the floor's instructions (at most $goal)"$'\n'
    else
        verdicts+="goal NOT met: on a $name, $ratio times the floor's instructions (at most $goal)"$'\n'
        met=
    fi
}

file_program=$(on_file file-program "$program")
file_floor_count=$(on_file file-floor "$file_floor")
terminal_program=$(on_tty terminal-program "$program")
terminal_floor_count=$(on_tty terminal-floor "$terminal_floor")
for setting in file terminal; do
    if ! cmp -s "$work/$setting-program.txt" "$work/$setting-floor.txt"; then
        echo "on a $setting, the floor does not write what the program writes" >&2
        exit 2
    fi
done

report file "$file_program" "$file_floor_count" "$file_goal"
report terminal "$terminal_program" "$terminal_floor_count" "$terminal_goal"

if [ -n "$annotate" ]; then
    for setting in file terminal; do
        echo
        echo "== $setting run of reverse-demo"
        callgrind_annotate --inclusive=no "$work/$setting-program.callgrind" | sed -n 1,40p
    done
fi
echo
printf '%s' "$verdicts"
[ -n "$met" ]
