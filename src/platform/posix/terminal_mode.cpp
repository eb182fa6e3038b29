#include "terminal_mode.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string_view>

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
sigset_t inherited_mask;                // the program's signal mask before the wait
volatile sig_atomic_t waiting = 0;      // the wait is on: raw mode is wanted
volatile sig_atomic_t raw_applied = 0;  // raw mode is in place and owes a restore
// What SIGTTOU meant while SetUnlessInBackground let it through: the terminal's
// refusal of a process in the background, or a SIGTTOU sent from outside.
volatile sig_atomic_t refused = 0;
volatile sig_atomic_t stop_requested = 0;
// Where the requests to bracket pastes go: the terminal that is read, when it
// is also standard output and can take them; -1 for none.
int requests_fd = -1;

// The stack that the signal handlers run on, so that a fault that used up the
// program's own stack (an overflow) still gives the terminal back. Room for
// the kernel's signal frame (a few KiB, more with wide vector registers) and
// for the handlers, whose calls are few and shallow, sanitized or not.
std::array<char, std::size_t{64} * 1024> signal_stack;
bool own_signal_stack = false;  // installed here, and taken away again after the wait

struct sigaction& SavedAction(int signal_number)
{
    return saved_actions[static_cast<std::size_t>(signal_number)];
}

// Whether a signal's default action ends the process and a handler can run
// first: all signals but SIGKILL, the four stops, SIGCONT, and those whose
// default is to ignore them.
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

bool IsCatchableStop(int signal_number)
{
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

// The signals that the wait handles: every one that would end the program
// with the terminal raw, the stops that it can catch, and SIGCONT.
sigset_t HandledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (EndsTheProgram(signal_number) || IsCatchableStop(signal_number))
            sigaddset(&set, signal_number);
    }
    sigaddset(&set, SIGCONT);
    return set;
}

bool Handled(int signal_number)
{
    return sigismember(&handled_signals, signal_number) == 1;
}

// How often raw mode is set again when the settings read back are not raw.
constexpr int kRawModeTries = 8;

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

// Whether the terminal on `fd` is also where the program writes, and
// understands control sequences: a pipe or a file gets only the program's own
// bytes, and so does a terminal that TERM says is dumb, or does not name.
int RequestsFd(int fd)
{
    const char* type = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): one thread
    if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb")
        return -1;
    struct stat input = {};
    struct stat output = {};
    if (isatty(STDOUT_FILENO) == 0 || fstat(fd, &input) != 0 ||
        fstat(STDOUT_FILENO, &output) != 0 || input.st_rdev != output.st_rdev)
        return -1;
    return STDOUT_FILENO;
}

// From here on, everything runs in the signal handlers as well, and is
// async-signal-safe: tcgetattr, tcsetattr, tcgetpgrp, getpgrp, read, write,
// the cf*speed accessors, sigaction, sigprocmask, raise and _exit, on the
// state above, and SameSettings.

// While the wait is on, the terminal is asked to mark a paste's start and
// end, so that the text of a paste is one key and none of it reaches the
// shell. A shell turns that off before it runs a program, and a shell that
// never turns it on would take the marks for typed text: it is taken back
// wherever the terminal is given back.
void BracketPastes(bool on)
{
    if (requests_fd < 0)
        return;
    const std::string_view request = on ? "\x1b[?2004h" : "\x1b[?2004l";
    std::size_t written = 0;
    while (written < request.size()) {
        const ssize_t count =
            write(requests_fd, request.data() + written, request.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno != EINTR) {
            return;  // nothing could be done about it
        }
    }
}

// For SetUnlessInBackground: notes what a SIGTTOU meant. The terminal's own is
// sent by the kernel; one sent from outside asks for a stop.
// cppcheck-suppress constParameterCallback ; sa_sigaction's type fixes the parameter's
extern "C" void OnTerminalOutputSignal(int /*signal_number*/, siginfo_t* info, void* /*context*/)
{
    if (info->si_code == SI_KERNEL) {
        refused = 1;
    } else {
        stop_requested = 1;
    }
}

enum class Outcome : unsigned char {
    kDone,
    kInBackground,  // the terminal is another process group's
    kFailed,        // not a terminal, a hung-up one, or an orphaned process group in the background
};

// In the background the terminal is the shell's. A terminal without job
// control for this program (it is not the controlling terminal, or there is
// none) has no background, and tcgetpgrp fails on it.
bool InForeground()
{
    const pid_t group = tcgetpgrp(terminal);
    return group < 0 || group == getpgrp();
}

// Sets the terminal as only a process in the foreground may. Whoever asks
// first (InForeground) can be stopped and sent to the background before the
// change, so the kernel decides as it makes it: from the background it
// refuses, and sends SIGTTOU to the process group, unless SIGTTOU is blocked
// or ignored, which would let the change through. So SIGTTOU is let through
// here, to a handler that only notes the refusal, which then ends tcsetattr
// with EINTR. The rest of the group stops by it, as it would at the stop for
// the terminal that follows. Runs with the handled signals blocked.
Outcome SetUnlessInBackground(const termios& settings)
{
    struct sigaction note = {};
    note.sa_sigaction = OnTerminalOutputSignal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a refusal ends the call
    struct sigaction previous_action = {};
    sigaction(SIGTTOU, &note, &previous_action);
    sigset_t output_signal;
    sigemptyset(&output_signal);
    sigaddset(&output_signal, SIGTTOU);
    sigset_t previous_mask;
    refused = 0;
    stop_requested = 0;
    sigprocmask(SIG_UNBLOCK, &output_signal, &previous_mask);
    int result = tcsetattr(terminal, TCSANOW, &settings);
    while (result != 0 && errno == EINTR && refused == 0)
        result = tcsetattr(terminal, TCSANOW, &settings);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGTTOU, &previous_action, nullptr);
    // A SIGTTOU from outside stops the program once it is let through, as
    // any other would, or is discarded if the program ignores SIGTTOU.
    if (stop_requested != 0)
        static_cast<void>(raise(SIGTTOU));  // nothing could be done about a failure
    if (result == 0)
        return Outcome::kDone;
    return refused != 0 ? Outcome::kInBackground : Outcome::kFailed;
}

bool HoldsRawSettings()
{
    termios now;
    return tcgetattr(terminal, &now) == 0 && SameSettings(now, raw_settings);
}

// Puts back what the terminal held before raw mode, unless another program
// has set the terminal since: then the settings are that program's to put
// back. Pastes are no longer bracketed either way. In the background the
// terminal is the shell's, and is left alone.
void GiveBack()
{
    if (raw_applied != 0 && InForeground()) {
        BracketPastes(false);
        if (HoldsRawSettings())
            SetUnlessInBackground(saved_settings);
    }
    raw_applied = 0;
}

// The signal mask for a stop by `signal_number`: the handled signals stay
// blocked, but for that signal and the ending signals that the program's
// starter left unblocked, so that a kill ends the stopped program. SIGCONT
// continues the program blocked or not, and what its handler would do, the
// code after the stop does.
sigset_t MaskWhileStopped(int signal_number)
{
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int other = 1; other < NSIG; ++other) {
        if (EndsTheProgram(other) && sigismember(&inherited_mask, other) != 1)
            sigdelset(&mask, other);
    }
    sigdelset(&mask, signal_number);
    return mask;
}

// Runs `stop` with `signal_number` at its default action and let through,
// with the mask of MaskWhileStopped: what `stop` does that raises the signal
// stops the program there, until it is continued. Then puts the action and
// the mask back, and returns what `stop` returned.
template <typename Stop>
auto WithStopLetThrough(int signal_number, Stop stop)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours = {};
    sigaction(signal_number, &default_action, &ours);
    const sigset_t mask = MaskWhileStopped(signal_number);
    sigset_t previous;
    sigprocmask(SIG_SETMASK, &mask, &previous);
    const auto result = stop();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigaction(signal_number, &ours, nullptr);
    return result;
}

// Stops the program by `signal_number` as the signal's default action would.
void StopBy(int signal_number)
{
    // Nothing could be done about a raise that failed.
    static_cast<void>(
        WithStopLetThrough(signal_number, [signal_number] { return raise(signal_number); }));
}

// Stops the process group, as a read of the terminal from the background
// would, until the program is continued in the foreground: true then. False
// when it cannot stop: its starter ignored SIGTTIN, or its process group is
// orphaned, and the kernel discards such stops. The read is of no bytes, and
// the kernel checks the foreground as it reads: a fg at any moment cannot
// leave the program stopped in the foreground. Continued in the background (bg),
// the read stops it again.
bool StopUntilForeground()
{
    if (SavedAction(SIGTTIN).sa_handler == SIG_IGN)
        return false;
    const ssize_t result = WithStopLetThrough(SIGTTIN, [] {
        char none = 0;
        ssize_t read_result = read(terminal, &none, 0);
        while (read_result < 0 && errno == EINTR)
            read_result = read(terminal, &none, 0);
        return read_result;
    });
    return result == 0;
}

// Raw mode, unless the terminal is another process group's. Whatever the
// terminal holds then, unless it is still raw mode (after a SIGSTOP under a
// shell that leaves the terminal as it was), is what a restore must give back.
Outcome TryTakeTerminal()
{
    if (!InForeground())
        return Outcome::kInBackground;
    termios now;
    if (tcgetattr(terminal, &now) != 0)
        return Outcome::kFailed;
    if (SameSettings(now, raw_settings)) {
        const Outcome outcome = SetUnlessInBackground(raw_settings);
        if (outcome == Outcome::kDone)
            raw_applied = 1;
        return outcome;
    }
    // The settings are read back as the terminal holds them, for telling
    // later whether they are still ours. A stop that comes between setting
    // and reading them (SIGSTOP cannot be blocked) lets the shell put its own
    // back, and fg continues the program with those: then they are what to
    // give back, and raw mode is set again from them. The bound is for a
    // program that changes the settings at every turn.
    for (int tries = 0;; ++tries) {
        // TCSANOW, not TCSAFLUSH: a key pressed before the wait began still counts.
        const Outcome outcome = SetUnlessInBackground(RawFrom(now));
        if (outcome != Outcome::kDone)
            return outcome;
        saved_settings = now;
        termios back;
        if (tcgetattr(terminal, &back) != 0) {
            raw_settings = RawFrom(now);
            break;
        }
        if (SameSettings(RawFrom(back), back) || tries == kRawModeTries) {
            raw_settings = back;
            break;
        }
        now = back;
    }
    raw_applied = 1;
    return Outcome::kDone;
}

// Puts raw mode in place while the wait is on, once the program is in the
// foreground: from the background it stops first, and again each time it is
// continued there.
void TakeTerminal()
{
    if (waiting == 0)
        return;
    while (TryTakeTerminal() == Outcome::kInBackground && StopUntilForeground()) {
    }
    if (raw_applied != 0)
        BracketPastes(true);
}

// Puts the terminal back, then lets the signal end the program as it would
// have: the re-raised signal, let through here, ends it at its default
// action. The kernel drops such a signal for the first process of a PID
// namespace (a container started without an init), and its default action
// never comes: the program then ends as a shell shows a job that the signal
// killed.
extern "C" void OnEndSignal(int signal_number)
{
    GiveBack();
    waiting = 0;
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Nothing could be done here about a raise that failed.
    static_cast<void>(raise(signal_number));
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
    _exit(128 + signal_number);
}

// A stop that can be caught (kill -TSTP, -TTIN or -TTOU; Ctrl-Z is a key
// during the wait): the shell gets its settings back while the program is
// stopped, by the same signal, and raw mode comes back once it continues in
// the foreground. The terminal's own SIGTTIN, for a read from the background,
// needs no stop of its own: TakeTerminal stops as that read would have.
// cppcheck-suppress constParameterCallback ; sa_sigaction's type fixes the parameter's
extern "C" void OnStop(int signal_number, siginfo_t* info, void* /*context*/)
{
    const int saved_errno = errno;
    GiveBack();
    if (signal_number != SIGTTIN || info->si_code != SI_KERNEL)
        StopBy(signal_number);
    // SIGCONT stays blocked in here, even during the stop, and its handler
    // runs only after this one: raw mode comes back here, which also serves
    // an orphaned process group, which is not stopped at all, and then no
    // SIGCONT comes.
    TakeTerminal();
    errno = saved_errno;
}

// After any stop, SIGSTOP included, which no handler sees.
extern "C" void OnContinue(int /*signal_number*/)
{
    const int saved_errno = errno;
    TakeTerminal();
    errno = saved_errno;
}

// What follows runs in the main flow alone: it puts the handlers in place and
// takes them away.

// The handlers run on a stack of their own, unless the program has one already.
void UseSignalStack()
{
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
        return;
    stack_t ours = {};
    ours.ss_sp = signal_stack.data();
    ours.ss_size = signal_stack.size();
    own_signal_stack = sigaltstack(&ours, nullptr) == 0;
}

void ReleaseSignalStack()
{
    if (!own_signal_stack)
        return;
    stack_t none = {};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    own_signal_stack = false;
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
        action.sa_flags = SA_RESTART | SA_ONSTACK;
        if (IsCatchableStop(signal_number)) {
            action.sa_sigaction = OnStop;
            action.sa_flags |= SA_SIGINFO;
        } else if (signal_number == SIGCONT) {
            action.sa_handler = OnContinue;
        } else {
            action.sa_handler = OnEndSignal;
        }
        action.sa_mask = handled_signals;  // one handler at a time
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

}  // namespace

bool EnterRawMode(int fd)
{
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        return false;
    terminal = fd;
    requests_fd = RequestsFd(fd);
    handled_signals = HandledSignals();
    sigprocmask(SIG_BLOCK, &handled_signals, &inherited_mask);
    UseSignalStack();
    CatchSignals();
    waiting = 1;
    TakeTerminal();
    // During the wait SIGCONT is let through whatever the starter blocked, so
    // that raw mode comes back after a SIGSTOP too.
    sigset_t wait_mask = inherited_mask;
    sigdelset(&wait_mask, SIGCONT);
    sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
    // Decided once the mask is back: a stop or continue that was held until
    // then has had its handler.
    const bool raw = raw_applied != 0;
    if (!raw)
        LeaveRawMode();
    return raw;
}

void LeaveRawMode()
{
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    waiting = 0;
    GiveBack();
    ReleaseSignals();
    ReleaseSignalStack();
    sigprocmask(SIG_SETMASK, &inherited_mask, nullptr);
}

}  // namespace terminal_mode
