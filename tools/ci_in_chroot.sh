#!/usr/bin/env bash
# Runs .ci/run --in DIR on a bare Debian system, as a contributor would from a
# release tarball: a fresh copy of a minimal chroot (debootstrap --variant=minbase),
# the tree exported with git archive (no .git), /proc, /sys, /dev and
# /dev/pts mounted, no terminal and no standard input. Prints the time taken
# and the exit status, and keeps the whole log. Run as root.
#
#   tools/ci_in_chroot.sh [--dir DIR] [--keep] [--expired-index] SUITE [COMMIT]
#
# SUITE is a Debian release (bookworm, trixie, ...). DIR (default:
# build/chroots in this tree) holds the bare system DIR/SUITE, made with
# debootstrap the first time and never changed after that, the copies of it
# that the runs use (removed afterwards unless --keep is given) and the logs,
# DIR/logs/SUITE-COMMIT-TIME.log. COMMIT (default HEAD) is any commit or tree
# of the git repository that this script is in. --expired-index lets apt in
# the copy take a mirror's index past its Valid-Until date (a mirror that is
# a snapshot, or a clock that runs ahead of it); testing's index is valid for
# a week only.
set -euo pipefail

mirror=http://deb.debian.org/debian
dir=
keep=
expired_index=
while [ $# -gt 0 ]; do
    case $1 in
        --dir) dir=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --expired-index) expired_index=1; shift ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: tools/ci_in_chroot.sh [--dir DIR] [--keep] [--expired-index] SUITE [COMMIT]" >&2
    exit 2
fi
suite=$1
commit=${2:-HEAD}
repo=$(cd "$(dirname "$0")/.." && pwd -P)
[ "$(id -u)" -eq 0 ] || { echo "ci_in_chroot: mounts and chroot need root" >&2; exit 1; }

dir=${dir:-$repo/build/chroots}
mkdir -p "$dir/logs"
dir=$(cd "$dir" && pwd -P)
pristine=$dir/$suite
if [ ! -d "$pristine" ]; then
    echo "== making the bare $suite system in $pristine"
    # A debootstrap older than the release knows no script of its name:
    # Debian's testing and unstable are made alike.
    script=()
    [ -e "/usr/share/debootstrap/scripts/$suite" ] || script=(/usr/share/debootstrap/scripts/sid)
    debootstrap --variant=minbase "$suite" "$pristine.new" "$mirror" "${script[@]}"
    mv "$pristine.new" "$pristine"
fi
short=$(git -C "$repo" rev-parse --short "$commit")
log=$dir/logs/$suite-$short-$(date +%Y%m%d-%H%M%S).log

trial=$(mktemp -d "$dir/$suite-run.XXXXXX")
mounted=()
# Ends what is still running inside, unmounts in reverse order, and removes
# the copy: on success, on failure and on an interruption alike.
cleanup() {
    local pid signal i
    for signal in TERM KILL; do
        for pid in $(ls /proc | grep -x '[0-9]*'); do
            if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$trial" ]; then
                kill -s "$signal" "$pid" 2>/dev/null || true
            fi
        done
        sleep 1
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
    done
    if grep -qF " $trial/" /proc/mounts; then
        echo "ci_in_chroot: still mounted, not removed: $trial" >&2
    elif [ -z "$keep" ]; then
        rm -rf --one-file-system "$trial"
    else
        echo "kept: $trial"
    fi
}
trap cleanup EXIT
trap 'echo "ci_in_chroot: interrupted" >&2; exit 130' INT TERM

echo "== copying $pristine"
cp -a "$pristine/." "$trial/"
cp -L /etc/resolv.conf "$trial/etc/resolv.conf"
if [ -n "$expired_index" ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$trial/etc/apt/apt.conf.d/99expired-index"
fi
mkdir -p "$trial/root/reverse-demo"
git -C "$repo" archive "$commit" | tar -x -C "$trial/root/reverse-demo"

mount_in() {
    mount "$@"
    mounted+=("${*: -1}")
}
mount_in -t proc proc "$trial/proc"
mount_in -t sysfs sysfs "$trial/sys"
mount_in --bind /dev "$trial/dev"
# Pseudo-terminals of their own, and a /dev/shm of their own.
mount_in -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$trial/dev/pts"
mount_in -t tmpfs tmpfs "$trial/dev/shm"

echo "== bash .ci/run --in /root/ci on bare $suite, tree $short; log: $log"
start=$(date +%s)
status=0
# In a session of its own, away from any terminal; waited for in the
# background, so that an interruption reaches the trap at once.
setsid --wait chroot "$trial" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
    bash -c 'cd /root/reverse-demo && exec bash .ci/run --in /root/ci' </dev/null >"$log" 2>&1 &
wait $! || status=$?
seconds=$(($(date +%s) - start))
tail -n 15 "$log"
printf '== %s: exit status %d after %d min %02d s; log: %s\n' \
    "$suite" "$status" $((seconds / 60)) $((seconds % 60)) "$log"
exit "$status"
