#pragma once

// Stand-in for the Windows run-time's console input on systems without it.

#ifdef __cplusplus
extern "C" {
#endif

// Waits for one key press and returns its first byte, without echo; returns
// -1 at once when standard input has ended or cannot be read.
int _getch(void);

#ifdef __cplusplus
}
#endif
