// Stand-in for the Windows run-time's _getch on POSIX systems: waits for one
// key on standard input without echo.

#include <conio.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>

namespace {

constexpr int kInput = STDIN_FILENO;

constexpr int kEsc = 0x1B;

// What NextByte returns when no byte came in time, or input has ended.
constexpr int kNoByte = -1;

// How long each further byte of a key may take to arrive. Only a bare Esc
// costs this wait: it is the one key whose end its bytes cannot tell.
constexpr int kNextByteMs = 50;

// For NextByte: as long as it takes.
constexpr int kNoTimeLimit = -1;

// As found: the terminal gets them back whenever the program leaves or stops.
termios saved_settings;
termios raw_settings;                              // for the wait
std::array<struct sigaction, NSIG> saved_actions;  // by signal number
sigset_t handled_signals;                          // set by EnterRawMode
volatile sig_atomic_t waiting = 0;                 // raw mode is wanted: the wait is on

struct sigaction& SavedAction(int signal_number)
{
    return saved_actions[static_cast<std::size_t>(signal_number)];
}

// Signals whose default action does not end the process: stopping, ignored
// by default, or beyond a handler's reach.
bool EndsTheProgram(int signal_number)
{
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return true;
    }
}

// The signals that the wait handles: every one that would end the program
// with the terminal raw, and the two of job control.
sigset_t HandledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (EndsTheProgram(signal_number))
            sigaddset(&set, signal_number);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

bool Handled(int signal_number)
{
    return sigismember(&handled_signals, signal_number) == 1;
}

// The handlers below are async-signal-safe: tcsetattr, tcgetpgrp, getpgrp,
// sigaction, sigprocmask and raise on saved state, with errno preserved.

bool InForeground()
{
    return tcgetpgrp(kInput) == getpgrp();
}

// In the background the terminal belongs to the shell, and touching it would
// stop the program with SIGTTOU.
void RestoreTerminal()
{
    if (InForeground())
        tcsetattr(kInput, TCSANOW, &saved_settings);
}

// After a stop the shell has given the terminal its own settings; a program
// continued in the background leaves them alone until it is in front again.
void ResumeRawMode()
{
    if (waiting != 0 && InForeground())
        tcsetattr(kInput, TCSANOW, &raw_settings);
}

// Puts the terminal back, then lets the signal end the program as it would
// have: the re-raised signal is delivered with its default action as soon as
// this handler returns.
extern "C" void OnEndSignal(int signal_number)
{
    const int saved_errno = errno;
    if (waiting != 0)
        RestoreTerminal();
    waiting = 0;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Nothing could be done here about a raise that failed.
    static_cast<void>(raise(signal_number));
    errno = saved_errno;
}

// A stop that can be caught (kill -TSTP; Ctrl-Z is a key during the wait):
// the shell gets its settings back while the program is stopped, and raw mode
// comes back once it continues.
extern "C" void OnStop(int /*signal_number*/)
{
    const int saved_errno = errno;
    if (waiting != 0)
        RestoreTerminal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // SIGTSTP is blocked while its handler runs; unblocked, it stops us here.
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    static_cast<void>(raise(SIGTSTP));
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    // SIGCONT's handler does this too, but an orphaned process group is not
    // stopped at all, and then no SIGCONT comes.
    ResumeRawMode();
    errno = saved_errno;
}

// After any stop, SIGSTOP included, which no handler sees.
extern "C" void OnContinue(int /*signal_number*/)
{
    const int saved_errno = errno;
    ResumeRawMode();
    errno = saved_errno;
}

void CatchSignals()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!Handled(signal_number) ||
            sigaction(signal_number, nullptr, &SavedAction(signal_number)) != 0)
            continue;  // not ours, or reserved by the C library
        // A signal that was ignored when we started (nohup, a background job) stays ignored.
        if (SavedAction(signal_number).sa_handler == SIG_IGN && signal_number != SIGCONT)
            continue;
        struct sigaction action {};
        action.sa_handler = signal_number == SIGTSTP   ? OnStop
                            : signal_number == SIGCONT ? OnContinue
                                                       : OnEndSignal;
        action.sa_mask = handled_signals;  // one handler at a time
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

// Putting back an action that was left alone changes nothing.
void ReleaseSignals()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (Handled(signal_number))
            sigaction(signal_number, &SavedAction(signal_number), nullptr);
    }
}

void LeaveRawMode()
{
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled_signals, &previous);
    waiting = 0;
    RestoreTerminal();
    ReleaseSignals();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Switches the terminal on standard input to one key at a time; false when
// standard input is not a terminal. The handlers are in place before the
// switch, and no signal is held back during it: started in the background,
// the program stops in tcsetattr (SIGTTOU) and must still die by a kill.
bool EnterRawMode()
{
    if (tcgetattr(kInput, &saved_settings) != 0)
        return false;
    raw_settings = saved_settings;
    // No line editing and no echo: a key is read as soon as it is pressed, unseen.
    // No signal keys: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other, as on
    // the Windows console; IEXTEN likewise makes Ctrl-V an ordinary key.
    raw_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // No flow control: Ctrl-S and Ctrl-Q are keys too.
    raw_settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;

    handled_signals = HandledSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled_signals, &previous);
    CatchSignals();
    waiting = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // TCSANOW, not TCSAFLUSH: a key pressed before the wait began still counts.
    if (tcsetattr(kInput, TCSANOW, &raw_settings) == 0)
        return true;
    LeaveRawMode();
    return false;
}

long ElapsedMs(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Waits until input is readable; false once `limit_ms` since `start` have
// passed first. Readable includes a hang-up and an error, which read reports.
bool WaitForInput(const timespec& start, int limit_ms)
{
    for (;;) {
        int remaining = -1;
        if (limit_ms != kNoTimeLimit) {
            remaining = static_cast<int>(limit_ms - ElapsedMs(start));
            if (remaining < 0)
                remaining = 0;
        }
        pollfd input{kInput, POLLIN, 0};
        const int ready = poll(&input, 1, remaining);
        if (ready < 0 && errno == EINTR)
            continue;  // a signal that does not end the program
        return ready != 0;
    }
}

// The next byte of input within `limit_ms`, or kNoByte when none came in
// time, at end of input, on a hang-up or on a read error. One byte at a time,
// so that nothing after the key is taken.
int NextByte(int limit_ms)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool poll_first = limit_ms != kNoTimeLimit;
    for (;;) {
        if (poll_first && !WaitForInput(start, limit_ms))
            return kNoByte;
        unsigned char byte;
        const ssize_t count = read(kInput, &byte, 1);
        if (count == 1)
            return byte;
        if (count < 0 && errno == EINTR)
            continue;
        // Somebody left the terminal non-blocking; its flags are shared with
        // other processes, so wait for input instead of changing them.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            poll_first = true;
            continue;
        }
        return kNoByte;
    }
}

// How many continuation bytes follow a UTF-8 lead byte. Anything else,
// ASCII or a byte that cannot start a character, is a key by itself.
int ContinuationBytes(int lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

void ReadRestOfCharacter(int lead)
{
    for (int left = ContinuationBytes(lead); left > 0; --left) {
        if (NextByte(kNextByteMs) == kNoByte)
            return;
    }
}

// Parameter and intermediate bytes (0x20-0x3F) up to one final byte
// (0x40-0x7E), as in ESC [ 1 5 ; 2 ~ or ESC O 2 P. A byte that ends the run
// without being a final byte has been read all the same: no byte can be put
// back, so a malformed sequence takes one byte too many, never too few.
void ReadThroughFinalByte(int byte)
{
    while (byte >= 0x20 && byte <= 0x3F)
        byte = NextByte(kNextByteMs);
}

// The Linux console sends F1-F5 as ESC [ [ A to E.
void ReadRestOfControlSequence()
{
    const int byte = NextByte(kNextByteMs);
    if (byte == '[') {
        NextByte(kNextByteMs);
    } else {
        ReadThroughFinalByte(byte);
    }
}

// After Esc: a control sequence (ESC [), an SS3 key (ESC O and its final
// byte), or Alt with another key, which may itself start with Esc (Alt+arrow).
void ReadAfterEscape(bool alt_allowed)
{
    const int next = NextByte(kNextByteMs);
    if (next == kNoByte)
        return;  // a bare Esc
    if (next == '[') {
        ReadRestOfControlSequence();
    } else if (next == 'O') {
        ReadThroughFinalByte(NextByte(kNextByteMs));
    } else if (next == kEsc && alt_allowed) {
        ReadAfterEscape(false);
    } else {
        ReadRestOfCharacter(next);
    }
}

// Takes the bytes of the key that `first` begins, and none after it, so that
// nothing of the key is left for whatever reads the terminal next and nothing
// typed after it is lost.
void ReadRestOfKey(int first)
{
    if (first == kEsc) {
        ReadAfterEscape(true);
    } else {
        ReadRestOfCharacter(first);
    }
}

}  // namespace

extern "C" int _getch(void)
{
    // On its home console what the program wrote is on the screen before the
    // wait; a pipe or a file must have it too. A failed write stays in the
    // stream's state and errno for the caller.
    std::cout.flush();
    const int saved_errno = errno;
    int key;
    if (EnterRawMode()) {
        key = NextByte(kNoTimeLimit);
        if (key != kNoByte)
            ReadRestOfKey(key);
        LeaveRawMode();
    } else {
        // Not a terminal: exactly one byte, so the rest stays for the next reader.
        key = NextByte(kNoTimeLimit);
    }
    errno = saved_errno;
    return key;
}
