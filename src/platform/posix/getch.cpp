// Stand-in for the Windows run-time's _getch on POSIX systems: waits for one
// key on standard input without echo.

#include <conio.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

constexpr int kInput = STDIN_FILENO;

// How long after its first byte the rest of one key (an arrow, a function key,
// a UTF-8 letter) may take to arrive.
constexpr long kKeyTailMs = 50;

// Signals that end the program while the terminal is in raw mode.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

termios saved_settings;
struct sigaction saved_actions[kEndSignalCount];
volatile sig_atomic_t restore_owed = 0;

// Async-signal-safe: only tcsetattr on the saved settings.
void RestoreTerminal()
{
    if (restore_owed) {
        tcsetattr(kInput, TCSANOW, &saved_settings);
        restore_owed = 0;
    }
}

// Puts the terminal back, then lets the signal end the program as it would
// have: the re-raised signal is delivered with its default action as soon as
// this handler returns.
extern "C" void OnEndSignal(int signal_number)
{
    const int saved_errno = errno;
    RestoreTerminal();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

void CatchEndSignals()
{
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kEndSignals)
        sigaddset(&action.sa_mask, signal_number);
    for (int i = 0; i < kEndSignalCount; ++i) {
        // A signal that was ignored when we started (nohup, a background job) stays ignored.
        sigaction(kEndSignals[i], nullptr, &saved_actions[i]);
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(kEndSignals[i], &action, nullptr);
    }
}

// Putting back an action that was left alone changes nothing.
void ReleaseEndSignals()
{
    for (int i = 0; i < kEndSignalCount; ++i)
        sigaction(kEndSignals[i], &saved_actions[i], nullptr);
}

// Switches the terminal on standard input to one key at a time; false when
// standard input is not a terminal.
bool EnterRawMode()
{
    if (tcgetattr(kInput, &saved_settings) != 0)
        return false;
    termios raw = saved_settings;
    // No line editing and no echo: a key is read as soon as it is pressed, unseen.
    // No signal keys: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other, as on
    // the Windows console; IEXTEN likewise makes Ctrl-V an ordinary key.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // No flow control: Ctrl-S and Ctrl-Q are keys too.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    CatchEndSignals();
    restore_owed = 1;
    // TCSANOW, not TCSAFLUSH: a key pressed before the wait began still counts.
    if (tcsetattr(kInput, TCSANOW, &raw) != 0) {
        restore_owed = 0;
        ReleaseEndSignals();
        return false;
    }
    return true;
}

void LeaveRawMode()
{
    RestoreTerminal();
    ReleaseEndSignals();
}

// One byte, or -1 at end of input, on a hang-up or on a read error.
int ReadByte()
{
    for (;;) {
        unsigned char byte;
        const ssize_t count = read(kInput, &byte, 1);
        if (count == 1)
            return byte;
        if (count < 0 && errno == EINTR)
            continue;  // a signal that does not end the program
        return -1;
    }
}

long ElapsedMs(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Takes the bytes that follow a key's first byte within kKeyTailMs, so that no
// part of the key is left queued for whatever reads the terminal next.
void TakeRestOfKey()
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const long remaining = kKeyTailMs - ElapsedMs(start);
        if (remaining <= 0)
            return;
        pollfd input{kInput, POLLIN, 0};
        const int ready = poll(&input, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (input.revents & POLLIN) == 0)
            return;
        char rest[64];
        const ssize_t count = read(kInput, rest, sizeof rest);
        if (count <= 0 && !(count < 0 && errno == EINTR))
            return;  // hang-up or error: nothing more will come
    }
}

}  // namespace

extern "C" int _getch(void)
{
    // Leaves errno as it found it, so that the reason of an earlier failed
    // write outlives the wait.
    const int saved_errno = errno;
    int key;
    if (EnterRawMode()) {
        key = ReadByte();
        if (key >= 0)
            TakeRestOfKey();
        LeaveRawMode();
    } else {
        // Not a terminal: exactly one byte, so the rest stays for the next reader.
        key = ReadByte();
    }
    errno = saved_errno;
    return key;
}
