// The cheapest program of the same kind as reverse-demo on a terminal: writes
// the same text with iostream, reads one key in raw mode, restores the
// terminal and ends. The floor that the key-to-exit time is measured against.

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "expected_output.h"

int main()
{
    std::cout << expected_output::kText << std::flush;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return 1;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key[16];
    const ssize_t count = read(STDIN_FILENO, key, sizeof key);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return count > 0 ? 0 : 1;
}
