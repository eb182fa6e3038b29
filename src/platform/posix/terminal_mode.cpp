#include "terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "terminal_settings.h"

namespace terminal_mode {

namespace {

using terminal_settings::SameSettings;

// The state below is shared with the signal handlers. The main flow changes
// it only with the handled signals blocked, and the handlers block each other.
int terminal = -1;
termios saved_settings;                            // what the terminal held: given back
termios raw_settings;                              // what it holds in raw mode, as read back
std::array<struct sigaction, NSIG> saved_actions;  // by signal number
sigset_t handled_signals;
volatile sig_atomic_t waiting = 0;      // the wait is on: raw mode is wanted
volatile sig_atomic_t raw_applied = 0;  // raw mode is in place and owes a restore
volatile sig_atomic_t continued = 0;    // how many times SIGCONT came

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

termios RawFrom(const termios& settings)
{
    termios raw = settings;
    // No line editing and no echo: a key is read as soon as it is pressed, unseen.
    // No signal keys: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other, as on
    // the Windows console; IEXTEN likewise makes Ctrl-V an ordinary key.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // No flow control: Ctrl-S and Ctrl-Q are keys too.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// From here on, everything runs in the signal handlers as well, and is
// async-signal-safe: tcgetattr, tcsetattr, tcgetpgrp, getpgrp, the cf*speed
// accessors, sigaction, sigprocmask and raise, on the state above, and
// SameSettings.

// In the background the terminal is the shell's. A terminal without job
// control for this program (it is not the controlling terminal, or there is
// none) has no background, and tcgetpgrp fails on it.
bool InForeground()
{
    const pid_t group = tcgetpgrp(terminal);
    return group < 0 || group == getpgrp();
}

bool HoldsRawSettings()
{
    termios now;
    return tcgetattr(terminal, &now) == 0 && SameSettings(now, raw_settings);
}

// Puts back what the terminal held before raw mode, unless another program
// has set the terminal since: then the settings are that program's to put back.
void GiveBack()
{
    if (raw_applied != 0 && InForeground() && HoldsRawSettings())
        tcsetattr(terminal, TCSANOW, &saved_settings);
    raw_applied = 0;
}

// Puts raw mode in place while the wait is on and the program in the
// foreground. Whatever the terminal holds then, unless it is still raw mode
// (after a SIGSTOP under a shell that leaves the terminal as it was), is what
// a restore must give back.
void TakeTerminal()
{
    if (waiting == 0 || !InForeground())
        return;
    if (HoldsRawSettings()) {
        raw_applied = 1;
        return;
    }
    termios now;
    if (tcgetattr(terminal, &now) != 0)
        return;
    saved_settings = now;
    raw_settings = RawFrom(now);
    // TCSANOW, not TCSAFLUSH: a key pressed before the wait began still counts.
    if (tcsetattr(terminal, TCSANOW, &raw_settings) != 0)
        return;
    // As the terminal holds them, for telling later whether they are still ours.
    tcgetattr(terminal, &raw_settings);
    raw_applied = 1;
}

// Puts the terminal back, then lets the signal end the program as it would
// have: the re-raised signal is delivered with its default action as soon as
// this handler returns.
extern "C" void OnEndSignal(int signal_number)
{
    const int saved_errno = errno;
    GiveBack();
    waiting = 0;
    struct sigaction default_action = {};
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
    GiveBack();
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours = {};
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
    TakeTerminal();
    errno = saved_errno;
}

// After any stop, SIGSTOP included, which no handler sees.
extern "C" void OnContinue(int /*signal_number*/)
{
    const int saved_errno = errno;
    continued = continued + 1;
    TakeTerminal();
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
        struct sigaction action = {};
        if (signal_number == SIGTSTP) {
            action.sa_handler = OnStop;
        } else if (signal_number == SIGCONT) {
            action.sa_handler = OnContinue;
        } else {
            action.sa_handler = OnEndSignal;
        }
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

bool Ignored(int signal_number)
{
    struct sigaction action = {};
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Stops the program's process group as a read of the terminal from the
// background would, with the handled signals let through: a kill ends the
// stopped program, and SIGCONT's handler takes the terminal if it continues in
// the foreground. False when it did not stop.
bool StopForTerminal(const sigset_t& mask_while_stopped)
{
    if (Ignored(SIGTTIN))
        return false;
    const sig_atomic_t before = continued;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, &mask_while_stopped, &mask);
    kill(0, SIGTTIN);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return continued != before;
}

}  // namespace

bool EnterRawMode(int fd)
{
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        return false;
    terminal = fd;
    handled_signals = HandledSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled_signals, &previous);
    CatchSignals();
    waiting = 1;
    TakeTerminal();
    while (raw_applied == 0 && !InForeground() && StopForTerminal(previous))
        TakeTerminal();
    const bool raw = raw_applied != 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!raw)
        LeaveRawMode();
    return raw;
}

void LeaveRawMode()
{
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled_signals, &previous);
    waiting = 0;
    GiveBack();
    ReleaseSignals();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace terminal_mode
