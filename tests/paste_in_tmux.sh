#!/usr/bin/env bash
# A paste of two command lines while the program waits for its key, in a
# real terminal (a tmux pane) under an interactive shell that does not
# bracket pastes itself: the paste is the key, and the shell runs none of
# its lines. tmux marks a paste only for a program that asked for it, so
# this shows that the program asks.
# Then tmux's reply to a query for its version (Esc P > | tmux 3.3a Esc \),
# made just before the program by a command that did not stay to read it:
# the reply is no key press, the wait goes on until a key, and the shell
# gets none of it (read as a command, its > | would make a file).
#
#   paste_in_tmux.sh PROGRAM
#
# Exits 77 (skipped) when tmux is missing, unless CI is set.
set -euo pipefail

program=$(realpath "$1")
if ! command -v tmux >/dev/null; then
    [ -n "${CI:-}" ] && { echo "tmux is missing" >&2; exit 1; }
    echo "tmux is missing: skipped"
    exit 77
fi

work=$(mktemp -d)
socket=
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    echo "--- the screen:" >&2
    tmux_ capture-pane -p -t test >&2 || true
    exit 1
}

# Waits up to 10 s for the screen to show `text`.
wait_for_screen() {
    local text=$1 i
    for ((i = 0; i < 200; i++)); do
        if tmux_ capture-pane -p -t test | grep -qF -- "$text"; then
            return 0
        fi
        sleep 0.05
    done
    fail "never shown: $text"
}

# Waits up to 10 s for the shell's prompt on the line after one that ends
# with `text`: all that the shell had to show before it is on the screen.
wait_for_prompt_after() {
    local text=$1 i
    for ((i = 0; i < 200; i++)); do
        if tmux_ capture-pane -p -t test | grep -A1 -e "$text\$" | tail -n 1 | grep -q '^\$'; then
            return 0
        fi
        sleep 0.05
    done
    fail "no prompt after: $text"
}

# Waits up to 10 s for the pane's terminal to read single keys (raw) or lines.
wait_for_mode() {
    local want=$1 i settings
    for ((i = 0; i < 200; i++)); do
        settings=$(stty -a -F "$tty")
        case $want in
            raw) [[ $settings == *-icanon* ]] && return 0 ;;
            lines) [[ $settings != *-icanon* ]] && return 0 ;;
        esac
        sleep 0.05
    done
    fail "the terminal never read $want"
}

# Waits up to 10 s until no byte typed on the pane's terminal is left unread.
wait_for_nothing_queued() {
    local i
    for ((i = 0; i < 200; i++)); do
        [ "$(python3 -c 'import array, fcntl, sys, termios
with open(sys.argv[1], "rb", buffering=0) as tty:
    count = array.array("i", [0])
    fcntl.ioctl(tty, termios.FIONREAD, count)
    print(count[0])' "$tty")" = 0 ] && return 0
        sleep 0.05
    done
    fail "the terminal's input was never read"
}

for shell in "bash --norc --noprofile --noediting -i" "dash -i"; do
    echo "== $shell"
    tmux_ kill-server 2>/dev/null || true
    socket=paste-test-$$-${shell%% *}
    rm -f "$work/tmux"
    tmux_ new-session -d -s test -x 100 -y 30 -c "$work" \
        "env -i PATH=/usr/bin:/bin HOME=$work LC_ALL=C.UTF-8 TERM=tmux-256color PS1='$ ' $shell"
    tty=$(tmux_ display-message -p -t test '#{pane_tty}')
    wait_for_screen '$'
    before=$(stty -g -F "$tty")

    tmux_ send-keys -t test "$(printf '%q' "$program")" Enter
    wait_for_screen '9 8 7 6 5 4 3 2 1 0'
    wait_for_mode raw
    # Two lines whose output the screen would show if the shell ran them.
    tmux_ set-buffer -b two-lines "$(printf 'echo first-$((20+1))\necho second-$((20+2))\n')"
    tmux_ paste-buffer -p -d -b two-lines -t test
    wait_for_mode lines
    tmux_ send-keys -t test 'echo after-$((6*7))' Enter
    wait_for_prompt_after 'after-42'
    screen=$(tmux_ capture-pane -p -t test)
    for ran in first-21 second-22 '[200~' '[201~'; do
        [[ $screen != *"$ran"* ]] || fail "the shell got a part of the paste: $ran"
    done
    [ "$(stty -g -F "$tty")" = "$before" ] || fail "the terminal's settings were not given back"

    tmux_ send-keys -t test 'clear' Enter
    wait_for_screen '$'
    tmux_ send-keys -t test "printf '\\033[>0q'; $(printf '%q' "$program")" Enter
    wait_for_screen '9 8 7 6 5 4 3 2 1 0'
    wait_for_mode raw
    # tmux answered the query as it read it, before the program's output:
    # the reply is on the terminal's input. Once the program has read it all,
    # it must still wait.
    wait_for_nothing_queued
    [[ $(stty -a -F "$tty") == *-icanon* ]] || fail "the version reply ended the wait"
    tmux_ send-keys -t test x
    wait_for_mode lines
    tmux_ send-keys -t test 'echo after-$((6*7))' Enter
    wait_for_screen 'after-42'
    sleep 0.2
    screen=$(tmux_ capture-pane -p -t test)
    # The terminal echoes the reply, which comes before the program's raw
    # mode; the shell must not have run it.
    for ran in 'not found' 'No such file' 'syntax error' 'unexpected'; do
        [[ $screen != *"$ran"* ]] || fail "the shell got a part of the reply: $ran"
    done
    [ ! -e "$work/tmux" ] || fail "the reply made a file named tmux"
    [ "$(stty -g -F "$tty")" = "$before" ] || fail "the terminal's settings were not given back"
done
echo "passed"
