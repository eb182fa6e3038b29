#pragma once

// Whether a terminal holds given settings: for the key wait, which must tell
// its own raw mode from settings that another program made, and for the tests
// that check what the terminal holds afterwards.

#include <termios.h>

#include <algorithm>

namespace terminal_settings {

// Field by field: a termios may carry padding and fields of the system's own,
// which a comparison of the bytes would count. Async-signal-safe, for the
// signal handlers.
inline bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace terminal_settings
