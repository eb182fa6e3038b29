#pragma once

// The terminal's mode for the key wait: raw mode, and everything that must
// give the terminal back whichever way the wait ends or stops, and the one
// way that the program writes to its terminal.

#include <string_view>

namespace terminal_mode {

// How long a bounded write (see WriteAll) waits, in all, for a terminal that
// takes no output: long enough for a slow link or a reader that catches up,
// short enough that a terminal that never takes output does not hold the
// program's end for long.
inline constexpr int kOutputBoundMs = 2000;

// For WriteAll: as long as the terminal takes.
inline constexpr int kNoBound = -1;

// Writes all of `bytes` to `fd`: again after a signal and after a
// part, and, where the descriptor was left non-blocking and the terminal holds
// its output, once poll says that it takes output again. With a bound in
// milliseconds, each write waits for poll first, so that a blocking terminal
// whose reader has stalled does not hold it either, and the whole gives up
// once the bound has passed. False, with errno, when not all went out.
// Async-signal-safe: the signal handlers write with it.
bool WriteAll(int fd, std::string_view bytes, int bound_ms);

// How often a call on the terminal that failed for a passing reason (EINTR,
// EAGAIN) is made again before its failure counts.
inline constexpr int kPassingTries = 64;

// One line on standard error, "reverse-demo: cannot WHAT: REASON", with
// REASON the description of `error`; written with WriteAll and its bound,
// and async-signal-safe. errno is left as it was.
void SayCannot(const char* what, int error);

// Switches the terminal on `fd` to one key at a time, without echo, for the
// wait; false when `fd` is no terminal, or when the terminal cannot be had
// (see below), and then nothing was changed.
//
// Until LeaveRawMode, every way the program ends or stops gives the terminal
// back what it held: a signal that ends the program (a fault too, whose
// handler runs on a stack of its own, so that a stack overflow still has one)
// puts the settings back and then ends it as the signal would, or, where the
// kernel drops that signal at its default action (for the first process of a
// PID namespace), with the status 128 + its number. The signals that the C
// library keeps for itself (32 and 33 on glibc) are among them: they get the
// same handler through the kernel's own call, or, where they had an action of
// their own when the wait began, are held (blocked) until the terminal has
// been given back. A stop that can be caught (SIGTSTP, SIGTTIN, SIGTTOU) is
// held, pending, until the wait lets it through (StopSignalsFd): then the
// settings are put back while the program is stopped by that signal, unless
// a SIGCONT has come since, and raw mode returns once it continues in the
// foreground. After SIGSTOP, which cannot be held, raw mode returns the same
// way. Settings that another program has made since (a pager started beside
// this one) are that program's, and are left as they are.
//
// While raw mode is in place, a terminal that is also standard output, and
// that TERM names (set, and not dumb), is asked to bracket pastes, once at
// the start and once after each continue; wherever the terminal is given
// back, that is taken back, whoever set the settings, after the settings
// and bounded by kOutputBoundMs.
//
// A call on the terminal that fails for a passing reason (EINTR, EAGAIN) is
// made again; one that still fails is said on standard error (SayCannot).
// Raw mode that cannot be had leaves the terminal as it was: false.
//
// A program in the background does not touch the terminal: it stops, as a
// read of the terminal would stop it, until the shell brings it to the
// foreground, and stops again if it is continued in the background (bg). The
// kernel checks the foreground as the settings change and as the program
// stops, so that neither a stop and bg nor a fg at any moment can make it
// change the shell's settings or stay stopped in the foreground. It stops by
// SIGTTIN, blocked by its starter or not, and while it is stopped the ending
// signals that the starter left unblocked come through: a kill ends it. When
// it cannot stop (SIGTTIN ignored, or an orphaned process group, whose stops
// the kernel discards) the terminal cannot be had. A terminal without job
// control, one that is not the program's controlling terminal, counts as in
// the foreground.
//
// During the wait SIGCONT is unblocked, whatever the starter blocked, so that
// raw mode returns after SIGSTOP too.
bool EnterRawMode(int fd);

// While raw mode is in place: a descriptor that poll finds readable once a
// stop signal has come, for the wait to watch beside its input and then call
// StopAsAsked; -1 when there is none (the stops then come after the wait).
int StopSignalsFd();

// Gives the terminal back and stops the program by the stop signal that has
// come, unless a SIGCONT has come since; raw mode returns once it continues
// in the foreground. A continue at any moment after the stop signal leaves
// the program going, never stopped.
void StopAsAsked();

// The program's exit status when its terminal could not be given its
// settings back after the wait.
inline constexpr int kTerminalNotGivenBack = 1;

// Gives the terminal back what it held, and the signals their actions, the
// signal mask and the signal stack what they were. Where the settings cannot
// be put back, says so on standard error and ends the program with the
// status kTerminalNotGivenBack.
void LeaveRawMode();

}  // namespace terminal_mode
