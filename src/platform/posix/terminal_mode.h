#pragma once

// The terminal's mode for the key wait: raw mode, and everything that must
// give the terminal back whichever way the wait ends or stops.

namespace terminal_mode {

// Switches the terminal on `fd` to one key at a time, without echo, for the
// wait; false when `fd` is no terminal, or when the terminal cannot be had
// (see below), and then nothing was changed.
//
// Until LeaveRawMode, every way the program ends or stops gives the terminal
// back what it held: a signal that ends the program (a fault too, whose
// handler runs on a stack of its own, so that a stack overflow still has one)
// puts the settings back and then ends it as the signal would, or, where the
// kernel drops that signal at its default action (for the first process of a
// PID namespace), with the status 128 + its number; a stop that
// can be caught (SIGTSTP, SIGTTIN, SIGTTOU) puts them back while the program
// is stopped by that signal, and raw mode returns once it continues in the
// foreground. After SIGSTOP, which cannot be caught, raw mode returns the
// same way. Settings that another program has made since (a pager started
// beside this one) are that program's, and are left as they are.
//
// While raw mode is in place, a terminal that is also standard output, and
// that TERM names (set, and not dumb), is asked to bracket pastes; wherever
// the terminal is given back, that is taken back, whoever set the settings.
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

// Gives the terminal back what it held, and the signals their actions, the
// signal mask and the signal stack what they were.
void LeaveRawMode();

}  // namespace terminal_mode
