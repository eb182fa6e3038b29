#!/usr/bin/env python3
"""Makes each system call of a run fail, one at a time, and checks the terminal.

    tools/fault_injection.py PROGRAM [--jobs N] [--bound SECONDS] [--errors EINTR,EIO]

Runs PROGRAM once on a pseudo-terminal, as a person runs it, with a key (Esc,
the key that also makes the wait poll for the next byte), under strace, and
counts the system calls that it makes. Then, for every call and every N up to
its count, and for each error, runs it again with the N-th call of that name
made to fail with that error (strace -e inject=CALL:error=ERROR:when=N).

Each run must end within the bound, leave the terminal's settings (what
stty -g shows) as they were or say on standard error that it could not, leave
no request to bracket pastes in place unless it says so, and never exit 0 with
the terminal raw. A run that says on standard error that it could not put the
terminal in raw mode reads the key with Enter: that is typed too.

Prints one line per call and range of N with the outcome for each error, and
exits 1 when any run ends badly (2 when strace is missing or the first run
fails). Needs strace (Debian's strace) and util-linux's setsid.
"""

import argparse
import concurrent.futures
import fcntl
import os
import platform
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

KEY = b"\x1b"  # a bare Esc: read, then a poll for a byte that never comes
ENTER = b"\r"
BRACKETS_ON = b"\x1b[?2004h"
BRACKETS_OFF = b"\x1b[?2004l"
# The numbers of read(2) in /proc/PID/syscall, where it is known.
READ_CALL = {"x86_64": 0, "aarch64": 63, "i686": 3, "i386": 3}.get(platform.machine())
# And of poll(2) and ppoll(2) (aarch64 has only the second).
POLL_CALL = {"x86_64": 7, "i686": 168, "i386": 168}.get(platform.machine())
PPOLL_CALL = {"x86_64": 271, "aarch64": 73, "i686": 309, "i386": 309}.get(platform.machine())
# Until the program has started and sleeps in its read, or has ended.
START_LIMIT = 10.0


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(LC_ALL="C.UTF-8", TERM="xterm")
    return env


class Run:
    """The program under strace on a pseudo-terminal of its own."""

    def __init__(self, program, strace_args):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.before = termios.tcgetattr(self.slave)
        self.shown = bytearray()
        self.errors = tempfile.TemporaryFile()
        # setsid -c: a session of its own, with the terminal as its controlling one.
        self.process = subprocess.Popen(
            ["setsid", "-c", "strace", "-f", "-qq", "-o", "/dev/null", *strace_args, program],
            stdin=self.slave, stdout=self.slave, stderr=self.errors, env=environment(),
            close_fds=True)

    def drain(self):
        """Reads what the terminal has shown since the last time."""
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.shown += chunk

    def program_pid(self):
        """The traced program: strace's child."""
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                children = f.read().split()
            return int(children[0]) if children else None
        except (OSError, ValueError):
            return None

    def reading_input(self):
        """Whether the program sleeps in its wait for a key: in read(2) of
        standard input, or in poll(2) of two descriptors (its input and the
        one that tells it of a stop) with no time limit."""
        pid = self.program_pid()
        if pid is None:
            return False
        try:
            with open(f"/proc/{pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        if len(fields) < 4:
            return False
        number, first, count, timeout = fields[0], fields[1], fields[2], fields[3]
        if READ_CALL is None:
            return first == "0x0"
        if number == str(READ_CALL):
            return first == "0x0"
        return count == "0x2" and (
            (number == str(POLL_CALL) and timeout in ("0xffffffff", "0xffffffffffffffff"))
            or (number == str(PPOLL_CALL) and timeout == "0x0"))

    def cooked(self):
        return termios.tcgetattr(self.slave)[3] & termios.ICANON != 0

    def said(self):
        self.errors.seek(0)
        return any(line.startswith(b"reverse-demo:") for line in self.errors.read().splitlines())

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, until, limit):
        """True once the program has ended, or `until()` holds, within `limit` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            self.drain()
            if self.process.poll() is not None or until():
                return True
            time.sleep(0.002)
        return False

    def close(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)
        self.errors.close()


def outcome(program, strace_args, bound):
    """What one run did: (text, bad)."""
    run = Run(program, strace_args)
    try:
        run.wait(run.reading_input, START_LIMIT)
        ended_early = run.process.poll() is not None
        entered = False
        if not ended_early:
            run.type(KEY)
            deadline = time.monotonic() + bound
            while time.monotonic() < deadline and run.process.poll() is None:
                # Raw mode refused, and said so: the key takes Enter.
                if not entered and run.reading_input() and run.cooked() and run.said():
                    run.type(ENTER)
                    entered = True
                run.drain()
                time.sleep(0.002)
        if run.process.poll() is None:
            return "no end within the bound", True
        status = run.process.returncode
        run.drain()  # the last of it, written before the end
        after = termios.tcgetattr(run.slave)
        said = run.said()
        shown = bytes(run.shown)
        brackets_left = shown.rfind(BRACKETS_ON) > shown.rfind(BRACKETS_OFF)
        raw = after[3] & (termios.ICANON | termios.ECHO) != (termios.ICANON | termios.ECHO)
        changed = after != run.before
        words = [f"exit {status}" if status >= 0 else f"signal {-status}"]
        # strace reports a program killed by a signal with its own exit status 128+N.
        if status > 128 and status - 128 < 65:
            words = [f"signal {status - 128}"]
        bad = False
        if changed:
            words.append("settings changed")
            bad = bad or not said
        if raw and status == 0:
            words.append("raw")
            bad = True
        if brackets_left:
            words.append("bracketing left")
            bad = bad or not said
        if said:
            words.append("said")
        if entered:
            words.append("Enter")
        if ended_early:
            words.append("before the key")
        return ", ".join(words), bad
    finally:
        run.close()


def calls_of_a_run(program, bound):
    """The system calls of one run without faults, by name, with their counts."""
    with tempfile.NamedTemporaryFile(suffix=".trace") as trace:
        args = ["-o", trace.name]
        # strace's -o given twice: the last one counts.
        text, bad = outcome(program, args, bound)
        lines = open(trace.name, encoding="utf-8", errors="replace").read().splitlines()
    if bad or not text.startswith("exit 0"):
        sys.exit(f"fault_injection: the run without faults ended so: {text}")
    counts = {}
    for line in lines:
        match = re.match(r"^\d+\s+([a-z_0-9]+)\(", line)
        if match and "resumed>" not in line:
            counts[match.group(1)] = counts.get(match.group(1), 0) + 1
    return counts


def ranges(values):
    """Runs of consecutive N with one outcome: [(first, last, outcome), ...]."""
    grouped = []
    for n, result in values:
        if grouped and grouped[-1][2] == result and grouped[-1][1] == n - 1:
            grouped[-1] = (grouped[-1][0], n, result)
        else:
            grouped.append((n, n, result))
    return grouped


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--jobs", type=int, default=max(4, 2 * (os.cpu_count() or 1)))
    parser.add_argument("--bound", type=float, default=5.0,
                        help="seconds a run may take after the key (default 5)")
    parser.add_argument("--errors", default="EINTR,EIO")
    options = parser.parse_args()
    for tool in ("strace", "setsid"):
        if shutil.which(tool) is None:
            print(f"fault_injection: {tool} not found (Debian's "
                  f"{'strace' if tool == 'strace' else 'util-linux'})", file=sys.stderr)
            return 2
    program = os.path.abspath(options.program)
    errors = options.errors.split(",")
    started = time.monotonic()
    counts = calls_of_a_run(program, options.bound)
    cases = [(call, n, error) for call in sorted(counts) for n in range(1, counts[call] + 1)
             for error in errors]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        futures = {
            pool.submit(outcome, program,
                        ["-e", f"trace={call}", "-e", f"inject={call}:error={error}:when={n}"],
                        options.bound): (call, n, error)
            for call, n, error in cases}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future]] = future.result()
    bad_runs = sum(1 for text, bad in results.values() if bad)
    width = max(len(f"{call} {counts[call]}-{counts[call]}") for call in counts)
    print(f"{'call N':<{width}}  " + "  |  ".join(errors))
    for call in sorted(counts):
        per_n = [(n, tuple(results[(call, n, error)] for error in errors))
                 for n in range(1, counts[call] + 1)]
        for first, last, outcomes in ranges(per_n):
            label = f"{call} {first}" if first == last else f"{call} {first}-{last}"
            cells = [("BAD: " if bad else "") + text for text, bad in outcomes]
            print(f"{label:<{width}}  " + "  |  ".join(cells))
    print(f"{len(results)} runs of {sum(counts.values())} calls, {bad_runs} bad, "
          f"{time.monotonic() - started:.0f} s")
    return 1 if bad_runs else 0


if __name__ == "__main__":
    sys.exit(main())
