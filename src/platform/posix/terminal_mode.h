#pragma once

// The terminal's mode for the key wait: raw mode, and everything that must
// give the terminal back whichever way the wait ends or stops.

namespace terminal_mode {

// Switches the terminal on `fd` to one key at a time, without echo, for the
// wait; false when `fd` is no terminal, or when the terminal cannot be had
// (see below), and then nothing was changed.
//
// Until LeaveRawMode, every way the program ends or stops gives the terminal
// back what it held: a signal that ends the program puts the settings back
// and then ends it as the signal would; a stop puts them back while the
// program is stopped, and raw mode returns once it continues in the
// foreground. Settings that another program has made since (a pager started
// beside this one) are that program's, and are left as they are.
//
// A program in the background does not touch the terminal: it stops, as a
// read of the terminal would stop it, until the shell brings it to the
// foreground. When it cannot stop (SIGTTIN ignored, or an orphaned process
// group, whose stops the kernel discards) the terminal cannot be had. A
// terminal without job control, one that is not the program's controlling
// terminal, counts as in the foreground.
bool EnterRawMode(int fd);

// Gives the terminal back what it held, and the signals their actions.
void LeaveRawMode();

}  // namespace terminal_mode
