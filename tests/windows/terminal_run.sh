#!/usr/bin/env bash
# Runs the Windows program under Wine on a pseudo-terminal (a tmux pane), as
# a person at a terminal would, and checks what reaches the screen or the
# reader of its output before a key is pressed, then that one key ends it
# with status 0.
#
#   terminal_run.sh WINE PROGRAM WORK_DIR CASE FIRST_LINE SECOND_LINE
#
# CASE is one of
#   console-default  the console left at its code page (the OEM one, 866)
#   console-65001    the console switched with chcp first, here to UTF-8
#   console-1251     ... and here to the ANSI code page
#   pipe, file       standard output to a pipe or a file, the key from the terminal
# A console case compares what the terminal shows (tmux capture-pane), not
# bytes, since Wine's console writes cursor-control sequences between them.
# FIRST_LINE and SECOND_LINE are the two lines in UTF-8, each with the space
# after its last number, from tests/expected_output.cmake.
set -euo pipefail

wine=$1
program=$2
work=$3
case=$4

# The screen shows each line without its last space.
first=${5% }
second=${6% }
# The program's bytes as a file or pipe gets them: CP866, CR LF, a space after each number.
expected_bytes() { printf '%s \r\n%s ' "$first" "$second" | iconv -f UTF-8 -t CP866; }

dir=$work/$case
rm -rf "$dir"
mkdir -p "$dir"
status_file=$dir/status
output=$dir/output

exe=$(basename "$program")
case $case in
    console-default) run="$(printf '%q' "$wine") $exe" ;;
    console-*)
        code_page=${case#console-}
        run="$(printf '%q' "$wine") cmd /c \"chcp $code_page >nul & chcp & $exe\""
        ;;
    pipe) run="$(printf '%q' "$wine") $exe | cat > $(printf '%q' "$output")" ;;
    file) run="$(printf '%q' "$wine") $exe > $(printf '%q' "$output")" ;;
    *) echo "unknown case: $case" >&2; exit 2 ;;
esac

# A server of its own for this run, so that no other tmux session is touched.
socket=reverse-demo-test-$$
tmux=(tmux -L "$socket" -f /dev/null)
cleanup() {
    "${tmux[@]}" kill-server 2>/dev/null || true
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
}
trap cleanup EXIT
cd "$(dirname "$program")"
"${tmux[@]}" new-session -d -s run -x 100 -y 12 \
    "bash -c $(printf '%q' "$run"'; echo ${PIPESTATUS[0]} > '"$(printf '%q' "$status_file")")"

screen() { "${tmux[@]}" capture-pane -p -J -t run 2>/dev/null || true; }
fail() {
    echo "FAIL: $*"
    echo "--- screen:"; screen
    [ -f "$output" ] && { echo "--- output (hex):"; od -An -tx1 "$output"; }
    exit 1
}
# Waits up to `seconds` for `check` to succeed.
wait_for() {
    local seconds=$1 check=$2
    for ((tick = 0; tick < seconds * 10; ++tick)); do
        "$check" && return 0
        sleep 0.1
    done
    return 1
}
shows_both_lines() {
    screen | awk -v first="$first" -v second="$second" \
        'previous == first && $0 == second { found = 1 } { previous = $0 } END { exit !found }'
}
shows_code_page() { grep -q ": $code_page\$" <<<"$(screen)"; }
output_complete() { [ -f "$output" ] && cmp -s "$output" <(expected_bytes); }
exited() { [ -s "$status_file" ]; }

if [[ $case == console-* ]]; then
    wait_for 30 shows_both_lines || fail "the two lines did not appear on the screen"
    if [ "$case" != console-default ]; then
        shows_code_page || fail "chcp did not report code page $code_page before the run"
    fi
    echo "--- screen before the key:"
    screen | sed '/^$/d'
else
    wait_for 30 output_complete || fail "the reader did not get all $(expected_bytes | wc -c) bytes"
    echo "--- the $case got before the key: $(wc -c < "$output") bytes, as expected; as text:"
    iconv -f CP866 -t UTF-8 "$output" | sed 's/\r$/\\r/'
    echo
fi
exited && fail "the program ended before a key was pressed (status $(cat "$status_file"))"

"${tmux[@]}" send-keys -t run x
wait_for 20 exited || fail "one key did not end the run"
status=$(cat "$status_file")
[ "$status" = 0 ] || fail "exit status $status, expected 0"
if [[ $case != console-* ]]; then
    output_complete || fail "the output changed after the key"
fi
echo "one key ended the run with status 0"
