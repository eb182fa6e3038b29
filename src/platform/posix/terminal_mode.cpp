#include "terminal_mode.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "terminal_settings.h"

namespace terminal_mode {

namespace {

using terminal_settings::SameSettings;

// A signal set as the kernel takes it. The C library's own calls leave out
// the signals that it keeps for itself (32 and 33 on glibc): its sigaddset
// refuses them, and its sigprocmask takes them out of every set it is given,
// so that a SIG_SETMASK through it would let them through again. The wait
// blocks them, so it sets the mask with the kernel's call alone.
class KernelSignalSet {
public:
    void Add(int signal_number) { words_[Word(signal_number)] |= Bit(signal_number); }
    void Remove(int signal_number) { words_[Word(signal_number)] &= ~Bit(signal_number); }
    [[nodiscard]] bool Has(int signal_number) const
    {
        return (words_[Word(signal_number)] & Bit(signal_number)) != 0;
    }
    void AddAll(const KernelSignalSet& other)
    {
        for (std::size_t word = 0; word < kWords; ++word)
            words_[word] |= other.words_[word];
    }

private:
    // The kernel's sigset_t is an array of unsigned long, NSIG - 1 bits in all.
    using WordType = unsigned long;  // NOLINT(google-runtime-int): the kernel's type
    static constexpr std::size_t kWordBits = sizeof(WordType) * CHAR_BIT;
    static constexpr std::size_t kWords = (NSIG - 1 + kWordBits - 1) / kWordBits;

    static std::size_t Word(int signal_number)
    {
        return static_cast<std::size_t>(signal_number - 1) / kWordBits;
    }
    static WordType Bit(int signal_number)
    {
        return WordType{1} << (static_cast<std::size_t>(signal_number - 1) % kWordBits);
    }

    std::array<WordType, kWords> words_{};
};

// The signal mask through the kernel's own call; 0 or -1 as sigprocmask.
int SetMask(int how, const KernelSignalSet* set, KernelSignalSet* previous)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system call's interface
    return static_cast<int>(
        syscall(SYS_rt_sigprocmask, how, set, previous, sizeof(KernelSignalSet)));
}

KernelSignalSet CurrentMask()
{
    KernelSignalSet mask;
    SetMask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// A signal's action as the kernel keeps it, read and written whole, whatever
// its layout on this machine: room for any. For the signals that the C
// library keeps for itself, whose actions its sigaction refuses to touch.
struct alignas(16) KernelAction {
    std::array<unsigned char, 256> bytes{};

    // A signal at its default action since exec: the kernel clears the whole.
    [[nodiscard]] bool Default() const
    {
        return std::all_of(
            bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0; });
    }
};

// rt_sigaction, the kernel's call; 0 or -1 as sigaction.
int SetKernelAction(int signal_number, const KernelAction* action, KernelAction* previous)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system call's interface
    return static_cast<int>(
        syscall(SYS_rt_sigaction, signal_number, action, previous, sizeof(KernelSignalSet)));
}

bool Pending(int signal_number)
{
    KernelSignalSet pending;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system call's interface
    return syscall(SYS_rt_sigpending, &pending, sizeof pending) == 0 && pending.Has(signal_number);
}

// What the wait and its signal handlers share. The main flow writes it in
// EnterRawMode, with the handled signals blocked, before it lets them
// through, in LeaveRawMode once it has blocked them again, and in
// StopAsAsked, which blocks them as a handler's mask does; each handler runs
// with the other handled signals blocked (its action's mask), so one of them
// at a time reads and writes it. The exceptions are marked.
struct WaitState {
    // Written by EnterRawMode alone, as the wait begins.
    int terminal = -1;
    // Where the requests to bracket pastes go: the terminal that is read, when
    // it is also standard output and can take them; -1 for none.
    int requests_fd = -1;
    pid_t pid = -1;           // for the signals that the program sends itself
    KernelSignalSet handled;  // the signals that the wait has handlers for, through the C library
    // The stops that can be caught: held (blocked) during the wait, where a
    // stop stays pending until the wait lets it through. Those that the
    // program's starter neither ignored nor blocked are watched, through
    // stop_watch, a signalfd that poll finds readable while one is pending;
    // -1 for none, and again once LeaveRawMode has closed it.
    KernelSignalSet stops;
    KernelSignalSet watched;
    int stop_watch = -1;
    // The C library's own ending signals: those at their default action get
    // the handler of the others through the kernel's call (kernel_handled),
    // and any other is held, blocked until the terminal is given back.
    KernelSignalSet kernel_handled;
    KernelSignalSet held;
    KernelSignalSet inherited_mask;                       // the program's mask before the wait
    std::array<struct sigaction, NSIG> saved_actions;     // by signal number
    std::array<KernelAction, NSIG> saved_kernel_actions;  // for kernel_handled, by number
    bool own_signal_stack = false;  // installed here, and taken away again after the wait

    // Written by TryTakeTerminal as it sets raw mode.
    termios saved_settings;  // what the terminal held: given back
    termios raw_settings;    // what it holds in raw mode, as read back
    // Set by TryTakeTerminal, cleared by GiveBack; the main flow also reads it
    // with the handlers let through, as EnterRawMode decides.
    volatile std::sig_atomic_t raw_applied = 0;  // raw mode is in place and owes a restore
    // Set and cleared by BracketPastes; cleared by OnContinue, as a stop may
    // have let the shell take the request back.
    bool brackets_on = false;

    // Cleared by SetUnlessInBackground, then set by OnTerminalOutputSignal,
    // which runs inside it: what SIGTTOU meant while it was let through, the
    // terminal's refusal of a process in the background or a SIGTTOU sent
    // from outside.
    volatile std::sig_atomic_t refused = 0;
    volatile std::sig_atomic_t stop_requested = 0;
};

WaitState state;

// The stack that the signal handlers run on, so that a fault that used up the
// program's own stack (an overflow) still gives the terminal back. Room for
// the kernel's signal frame (a few KiB, more with wide vector registers) and
// for the handlers, whose calls are few and shallow, sanitized or not.
std::array<char, std::size_t{64} * 1024> signal_stack;

struct sigaction& SavedAction(int signal_number)
{
    return state.saved_actions[static_cast<std::size_t>(signal_number)];
}

KernelAction& SavedKernelAction(int signal_number)
{
    return state.saved_kernel_actions[static_cast<std::size_t>(signal_number)];
}

// Whether a stop that the wait watches for has come, and waits to be let through.
bool StopPending()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (state.watched.Has(signal_number) && Pending(signal_number))
            return true;
    }
    return false;
}

// Whether a signal's default action ends the process: all signals but
// SIGKILL, which no handler sees, the four stops, SIGCONT, and those whose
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

// `call`, made again while it fails for a passing reason.
template <typename Call>
auto Retried(Call call)
{
    for (int tries = 1;; ++tries) {
        const auto result = call();
        if (result != -1 || (errno != EINTR && errno != EAGAIN) || tries == kPassingTries)
            return result;
    }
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

// Where the requests to bracket pastes go for the terminal on `fd`: standard
// output, when it is the same terminal and understands control sequences;
// -1 for none. A pipe or a file gets only the program's own bytes, and so
// does a terminal that TERM says is dumb, or does not name.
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

// Every signal that the wait blocks while a handler or its own set-up runs.
KernelSignalSet AllOfTheWaits()
{
    KernelSignalSet all = state.handled;
    all.AddAll(state.kernel_handled);
    all.AddAll(state.held);
    all.AddAll(state.stops);
    return all;
}

// From here to the handlers' installation, everything runs in the signal
// handlers as well, and is async-signal-safe: tcgetattr, tcsetattr,
// tcgetpgrp, getpgrp, read, write, poll, clock_gettime, raise, _exit,
// sigaction, the sig*set functions, the cf*speed accessors and syscall for
// the kernel's signal mask, pending set, actions and tgkill, on the state
// above, and SameSettings and strerrordesc_np, which only look up tables.

std::int64_t NowMs()
{
    timespec now = {};
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));  // the monotonic clock is always there
    return (std::int64_t{now.tv_sec} * 1000) + (now.tv_nsec / 1000000);
}

// When a bounded write gives up, on NowMs's clock.
struct Deadline {
    bool bounded;
    std::int64_t ms;
};

// Waits until `fd` takes output, until the deadline or, unbounded, as long
// as it takes. False when the time is up (errno EAGAIN),
// when poll fails, or when the terminal reports an error or a hang-up
// instead, which the next write would report.
bool WaitUntilWritable(int fd, Deadline deadline)
{
    for (int tries = 1;; ++tries) {
        int timeout = -1;  // poll's own: no limit
        if (deadline.bounded) {
            const std::int64_t left = deadline.ms - NowMs();
            if (left <= 0) {
                errno = EAGAIN;
                return false;
            }
            timeout = static_cast<int>(left);
        }
        pollfd output{fd, POLLOUT, 0};
        const int ready = poll(&output, 1, timeout);
        if (ready > 0)
            return true;  // writable, or an error that the write will tell
        if (ready < 0 && errno == EINTR)
            continue;  // a signal that does not end the program
        if (ready < 0 && errno == EAGAIN && tries < kPassingTries)
            continue;
        if (ready == 0)
            errno = EAGAIN;
        return false;
    }
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes, int bound_ms)
{
    const bool bounded = bound_ms != kNoBound;
    const Deadline deadline{bounded, bounded ? NowMs() + bound_ms : 0};
    for (int tries = 1; !bytes.empty();) {
        // Bounded, the write comes only once poll says that it can go out, so
        // that a blocking terminal whose reader has stalled does not hold it.
        if (bounded && !WaitUntilWritable(fd, deadline))
            return false;
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A terminal left non-blocking refuses output while it is held; poll
        // waits until it is released, so the wait costs nothing. The shared
        // file flags are left as they are.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (bounded || WaitUntilWritable(fd, deadline))
                continue;
            return false;
        }
        // A write of nothing where something was asked: once more, then an error.
        if (written == 0 && tries++ < kPassingTries)
            continue;
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}

// Names what could not be done on standard error, in one line, written as
// the wait's requests are: async-signal-safe, and bounded.
void SayCannot(const char* what, int error)
{
    std::array<char, 256> line{};
    std::size_t length = 0;
    const auto append = [&line, &length](const char* text) {
        const std::size_t size = std::strlen(text);
        const std::size_t room = line.size() - 1 - length;  // one byte for the line end
        const std::size_t taken = size < room ? size : room;
        std::memcpy(line.data() + length, text, taken);
        length += taken;
    };
    const char* reason = strerrordesc_np(error);
    append("reverse-demo: cannot ");
    append(what);
    append(": ");
    append(reason != nullptr ? reason : "Unknown error");
    line[length++] = '\n';
    const int saved_errno = errno;
    static_cast<void>(
        WriteAll(STDERR_FILENO, std::string_view(line.data(), length), kOutputBoundMs));
    errno = saved_errno;  // nothing more can be said about a message that did not go out
}

namespace {

// While the wait is on, the terminal is asked to mark a paste's start and
// end, so that the text of a paste is one key and none of it reaches the
// shell. A shell turns that off before it runs a program, and a shell that
// never turns it on would take the marks for typed text: it is taken back
// wherever the terminal is given back, after the settings, so that a
// terminal that takes no output holds neither them nor the program's end.
// A request that went out in part counts as made.
void BracketPastes(bool on)
{
    if (state.requests_fd < 0 || state.brackets_on == on)
        return;
    const std::string_view request = on ? "\x1b[?2004h" : "\x1b[?2004l";
    const bool written = WriteAll(state.requests_fd, request, kOutputBoundMs);
    if (!written) {
        SayCannot(
            on ? "ask the terminal to mark pastes" : "ask the terminal to stop marking pastes",
            errno);
    }
    if (written || !on)
        state.brackets_on = on;
}

// For SetUnlessInBackground: notes what a SIGTTOU meant. The terminal's own is
// sent by the kernel; one sent from outside asks for a stop.
// cppcheck-suppress constParameterCallback ; sa_sigaction's type fixes the parameter's
extern "C" void OnTerminalOutputSignal(int /*signal_number*/, siginfo_t* info, void* /*context*/)
{
    if (info->si_code == SI_KERNEL) {
        state.refused = 1;
    } else {
        state.stop_requested = 1;
    }
}

enum class Outcome : unsigned char {
    kDone,
    kInBackground,  // the terminal is another process group's
    kStopFirst,     // a stop has come, to be let through before the terminal is taken
    kFailed,        // not a terminal, a hung-up one, or an orphaned process group in the background
};

// In the background the terminal is the shell's. A terminal without job
// control for this program (it is not the controlling terminal, or there is
// none) has no background, and tcgetpgrp fails on it.
bool InForeground()
{
    const pid_t group = Retried([] { return tcgetpgrp(state.terminal); });
    const pid_t own = getpgrp();  // which cannot fail, but may be made to
    return group < 0 || own < 0 || group == own;
}

bool ReadSettings(termios& settings)
{
    return Retried([&settings] { return tcgetattr(state.terminal, &settings); }) == 0;
}

// Sets the terminal as only a process in the foreground may. Whoever asks
// first (InForeground) can be stopped and sent to the background before the
// change, so the kernel decides as it makes it: from the background it
// refuses, and sends SIGTTOU to the process group, unless SIGTTOU is blocked
// or ignored, which would let the change through. So SIGTTOU is let through
// here, to a handler that only notes the refusal, which then ends tcsetattr
// with EINTR. The rest of the group stops by it, as it would at the stop for
// the terminal that follows. Runs with the handled signals blocked. A failure
// for another reason leaves errno to say why.
//
// As the terminal is given back for a stop (kGiveBack), a SIGTTOU from
// outside that the wait watches for and that is pending already stays
// pending, and blocked, for the wait to let through as it came (StopAsAsked):
// taken here, it would have to be sent again, and a SIGCONT right behind it
// would be lost. The settings given back, the shell's own from before the
// wait, are then set with the foreground as the caller found it, two system
// calls before. Raw mode is always set with the kernel's check. A SIGTTOU
// that is taken here is sent again after the change.
enum class Change : unsigned char { kTake, kGiveBack };

Outcome SetUnlessInBackground(const termios& settings, Change change)
{
    if (change == Change::kGiveBack && state.watched.Has(SIGTTOU) && Pending(SIGTTOU)) {
        const int result =
            Retried([&settings] { return tcsetattr(state.terminal, TCSANOW, &settings); });
        return result == 0 ? Outcome::kDone : Outcome::kFailed;
    }
    struct sigaction note = {};
    note.sa_sigaction = OnTerminalOutputSignal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a refusal ends the call
    struct sigaction previous_action = {};
    sigaction(SIGTTOU, &note, &previous_action);
    KernelSignalSet output_signal;
    output_signal.Add(SIGTTOU);
    KernelSignalSet previous_mask;
    state.refused = 0;
    state.stop_requested = 0;
    SetMask(SIG_UNBLOCK, &output_signal, &previous_mask);
    int result = 0;
    for (int tries = 1;; ++tries) {
        result = tcsetattr(state.terminal, TCSANOW, &settings);
        const bool passing = errno == EINTR || errno == EAGAIN;
        if (result == 0 || !passing || state.refused != 0 || tries == kPassingTries)
            break;
    }
    const int error = errno;
    SetMask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGTTOU, &previous_action, nullptr);
    // A SIGTTOU from outside stops the program once it is let through, as
    // any other would, or is discarded if the program ignores SIGTTOU.
    if (state.stop_requested != 0)
        static_cast<void>(raise(SIGTTOU));  // nothing could be done about a failure
    errno = error;
    if (result == 0)
        return Outcome::kDone;
    return state.refused != 0 ? Outcome::kInBackground : Outcome::kFailed;
}

// Puts back what the terminal held before raw mode, unless another program
// has set the terminal since: then the settings are that program's to put
// back. Settings that cannot be read are taken for the program's own. Then
// pastes are no longer bracketed. In the background the terminal is the
// shell's, and is left alone. False when the settings could not be put back.
bool GiveBack()
{
    bool given_back = true;
    if (state.raw_applied != 0 && InForeground()) {
        termios now;
        bool ours = true;
        if (!ReadSettings(now)) {
            SayCannot("read the terminal's settings", errno);
        } else {
            ours = SameSettings(now, state.raw_settings);
        }
        if (ours &&
            SetUnlessInBackground(state.saved_settings, Change::kGiveBack) == Outcome::kFailed) {
            SayCannot("give the terminal its settings back", errno);
            given_back = false;
        }
        BracketPastes(false);
    }
    state.raw_applied = 0;
    return given_back;
}

// The signal mask for a stop by `signal_number`: the handled signals stay
// blocked, but for that signal and the ending signals that the program's
// starter left unblocked (the C library's own among them), so that a kill
// ends the stopped program, the terminal given back. SIGCONT continues the
// program blocked or not, and what its handler would do, the code after the
// stop does.
KernelSignalSet MaskWhileStopped(int signal_number)
{
    KernelSignalSet mask = CurrentMask();
    for (int other = 1; other < NSIG; ++other) {
        if (EndsTheProgram(other) && !state.inherited_mask.Has(other))
            mask.Remove(other);
    }
    mask.Remove(signal_number);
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
    const KernelSignalSet mask = MaskWhileStopped(signal_number);
    KernelSignalSet previous;
    SetMask(SIG_SETMASK, &mask, &previous);
    const auto result = stop();
    SetMask(SIG_SETMASK, &previous, nullptr);
    sigaction(signal_number, &ours, nullptr);
    return result;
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
        ssize_t read_result = read(state.terminal, &none, 0);
        while (read_result < 0 && errno == EINTR)
            read_result = read(state.terminal, &none, 0);
        return read_result;
    });
    return result == 0;
}

// Raw mode, unless the terminal is another process group's, or a stop has
// come that the wait is to let through first. Whatever the terminal holds
// then, unless it is still raw mode (after a SIGSTOP under a shell that
// leaves the terminal as it was), is what a restore must give back. A
// failure says what could not be done.
Outcome TryTakeTerminal()
{
    if (StopPending())
        return Outcome::kStopFirst;
    if (!InForeground())
        return Outcome::kInBackground;
    termios now;
    if (!ReadSettings(now)) {
        SayCannot("read the terminal's settings", errno);
        return Outcome::kFailed;
    }
    if (SameSettings(now, state.raw_settings)) {
        const Outcome outcome = SetUnlessInBackground(state.raw_settings, Change::kTake);
        if (outcome == Outcome::kDone)
            state.raw_applied = 1;
        if (outcome == Outcome::kFailed)
            SayCannot("put the terminal in raw mode", errno);
        return outcome;
    }
    // The settings are read back as the terminal holds them, for telling
    // later whether they are still ours. A stop that comes between setting
    // and reading them (SIGSTOP cannot be blocked) lets the shell put its own
    // back, and fg continues the program with those: then they are what to
    // give back, and raw mode is set again from them. The bound is for a
    // program that changes the settings at every turn. Settings that cannot
    // be read back are taken to be the raw mode that was set.
    for (int tries = 0;; ++tries) {
        // TCSANOW, not TCSAFLUSH: a key pressed before the wait began still counts.
        const Outcome outcome = SetUnlessInBackground(RawFrom(now), Change::kTake);
        if (outcome == Outcome::kFailed)
            SayCannot("put the terminal in raw mode", errno);
        if (outcome != Outcome::kDone)
            return outcome;
        state.saved_settings = now;
        termios back;
        if (!ReadSettings(back)) {
            state.raw_settings = RawFrom(now);
            break;
        }
        if (SameSettings(RawFrom(back), back) || tries == kRawModeTries) {
            state.raw_settings = back;
            break;
        }
        now = back;
    }
    state.raw_applied = 1;
    return Outcome::kDone;
}

// Puts raw mode in place, once the program is in the foreground: from the
// background it stops first, and again each time it is continued there.
void TakeTerminal()
{
    while (TryTakeTerminal() == Outcome::kInBackground && StopUntilForeground()) {
    }
    if (state.raw_applied != 0)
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
    static_cast<void>(GiveBack());  // said, and the signal ends the program all the same
    if (state.kernel_handled.Has(signal_number)) {
        SetKernelAction(signal_number, &SavedKernelAction(signal_number), nullptr);
    } else {
        struct sigaction default_action = {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
    }
    // Sent to this thread, the only one, as raise sends it: the C library's
    // raise refuses its own signals, and a signal sent to the whole process
    // with kill is not what an emulator such as qemu-user takes for a fault's
    // (it ends the program with SIGSEGV for a SIGILL or SIGFPE so sent).
    // Nothing could be done here about a failure.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system call's interface
    static_cast<void>(syscall(SYS_tgkill, state.pid, state.pid, signal_number));
    KernelSignalSet this_signal;
    this_signal.Add(signal_number);
    SetMask(SIG_UNBLOCK, &this_signal, nullptr);
    _exit(128 + signal_number);
}

// After any stop, SIGSTOP too, which cannot be held: the shell may have
// taken back the request to bracket pastes, so it is made again.
extern "C" void OnContinue(int /*signal_number*/)
{
    const int saved_errno = errno;
    state.brackets_on = false;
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
    state.own_signal_stack = sigaltstack(&ours, nullptr) == 0;
}

void ReleaseSignalStack()
{
    if (!state.own_signal_stack)
        return;
    stack_t none = {};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    state.own_signal_stack = false;
}

// The signals that the wait handles: every one that would end the program
// with the terminal raw, and SIGCONT. Those among the first that the C
// library keeps for itself get the same handler through the kernel's call
// where they are at their default action, and are held otherwise. And the
// stops that can be caught, held for the wait to let through.
void ChooseSignals()
{
    state.handled = KernelSignalSet();
    state.kernel_handled = KernelSignalSet();
    state.held = KernelSignalSet();
    state.stops = KernelSignalSet();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (IsCatchableStop(signal_number)) {
            state.stops.Add(signal_number);
            sigaction(signal_number, nullptr, &SavedAction(signal_number));
            continue;
        }
        if (!EndsTheProgram(signal_number) && signal_number != SIGCONT)
            continue;
        if (sigaction(signal_number, nullptr, &SavedAction(signal_number)) == 0) {
            state.handled.Add(signal_number);
            continue;
        }
        // Refused: the C library's own.
        KernelAction& saved = SavedKernelAction(signal_number);
        if (SetKernelAction(signal_number, nullptr, &saved) == 0 && saved.Default()) {
            state.kernel_handled.Add(signal_number);
        } else {
            state.held.Add(signal_number);
        }
    }
}

// The handlers' mask, in the C library's type, which its sigaction gives the
// kernel as it is: its first words are the kernel's set, the C library's own
// signals too.
sigset_t HandlersMask()
{
    static_assert(sizeof(sigset_t) >= sizeof(KernelSignalSet));
    sigset_t mask;
    sigemptyset(&mask);
    const KernelSignalSet all = AllOfTheWaits();
    std::memcpy(&mask, &all, sizeof all);
    return mask;
}

void CatchSignals()
{
    int ending_handled = 0;  // one whose action is OnEndSignal's, to copy for the others
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!state.handled.Has(signal_number))
            continue;
        // A signal that was ignored when we started (nohup, a background job) stays ignored.
        if (SavedAction(signal_number).sa_handler == SIG_IGN && signal_number != SIGCONT)
            continue;
        struct sigaction action = {};
        action.sa_flags = SA_RESTART | SA_ONSTACK;
        action.sa_handler = signal_number == SIGCONT ? OnContinue : OnEndSignal;
        action.sa_mask = HandlersMask();  // one handler at a time
        if (sigaction(signal_number, &action, nullptr) == 0 && action.sa_handler == OnEndSignal)
            ending_handled = signal_number;
    }
    // The C library's own get that action as the kernel holds it, with the
    // C library's return from a handler in it; held where none can be had.
    KernelAction ending;
    const bool have_ending =
        ending_handled != 0 && SetKernelAction(ending_handled, nullptr, &ending) == 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!state.kernel_handled.Has(signal_number))
            continue;
        if (!have_ending || SetKernelAction(signal_number, &ending, nullptr) != 0) {
            state.kernel_handled.Remove(signal_number);
            state.held.Add(signal_number);
        }
    }
}

// A stop is watched for when it would stop the program: one that the
// program's starter ignored is discarded as the wait ends and the mask is put
// back, and one that it blocked stays blocked. A signalfd that cannot be had is said,
// and a stop then comes once the wait is over, the terminal given back.
void WatchStops()
{
    state.watched = KernelSignalSet();
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (state.stops.Has(signal_number) && SavedAction(signal_number).sa_handler != SIG_IGN &&
            !state.inherited_mask.Has(signal_number)) {
            state.watched.Add(signal_number);
            sigaddset(&watched, signal_number);
        }
    }
    if (sigisemptyset(&watched) != 0)
        return;
    state.stop_watch = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (state.stop_watch < 0)
        SayCannot("watch for stop signals", errno);
}

void StopWatchingStops()
{
    if (state.stop_watch >= 0)
        close(state.stop_watch);
    state.stop_watch = -1;
}

// Putting back an action that was left alone changes nothing.
void ReleaseSignals()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (state.handled.Has(signal_number))
            sigaction(signal_number, &SavedAction(signal_number), nullptr);
        if (state.kernel_handled.Has(signal_number))
            SetKernelAction(signal_number, &SavedKernelAction(signal_number), nullptr);
    }
}

}  // namespace

int StopSignalsFd()
{
    return state.stop_watch;
}

// The stop that has come is let through as it is, pending since it came and
// never sent again: a SIGCONT that comes at any moment before the program
// stops discards it, as the kernel discards every pending stop at a
// continue, and one that comes after continues the program. So a continue
// right behind a stop never leaves the program stopped. This runs with the
// handled signals blocked, as a handler would.
void StopAsAsked()
{
    const KernelSignalSet blocked = AllOfTheWaits();
    KernelSignalSet previous;
    SetMask(SIG_BLOCK, &blocked, &previous);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!state.watched.Has(signal_number) || !Pending(signal_number))
            continue;
        static_cast<void>(GiveBack());  // said; the shell has the terminal while stopped
        WithStopLetThrough(signal_number, [] { return 0; });
    }
    // After a stop and its continue, SIGCONT is pending, and its handler
    // takes the terminal once the mask is back. With none pending the
    // program did not stop (an orphaned process group, whose stops the
    // kernel discards): raw mode comes back here.
    if (state.raw_applied == 0 && !Pending(SIGCONT))
        TakeTerminal();
    SetMask(SIG_SETMASK, &previous, nullptr);
}

bool EnterRawMode(int fd)
{
    termios settings;
    if (Retried([fd, &settings] { return tcgetattr(fd, &settings); }) != 0) {
        // Not a terminal, or a closed one: read as it is. Any other failure is said.
        if (errno != ENOTTY && errno != EBADF)
            SayCannot("read the terminal's settings", errno);
        return false;
    }
    state.terminal = fd;
    state.requests_fd = RequestsFd(fd);
    state.pid = getpid();
    state.brackets_on = false;
    ChooseSignals();
    const KernelSignalSet blocked = AllOfTheWaits();
    SetMask(SIG_BLOCK, &blocked, &state.inherited_mask);
    WatchStops();
    UseSignalStack();
    CatchSignals();
    TakeTerminal();
    // During the wait SIGCONT is let through whatever the starter blocked, so
    // that raw mode comes back after a SIGSTOP too; the stops are held for
    // the wait to let through, and so are those of the C library's own
    // ending signals that have no handler, until the terminal is given back.
    KernelSignalSet wait_mask = state.inherited_mask;
    wait_mask.AddAll(state.held);
    wait_mask.AddAll(state.stops);
    wait_mask.Remove(SIGCONT);
    SetMask(SIG_SETMASK, &wait_mask, nullptr);
    // Decided once the mask is back: a continue that was held until then
    // has had its handler. A stop that came is still pending, for the wait,
    // unless the terminal could not be had without it (in the background):
    // then it stops the program here, and raw mode comes once it continues
    // in the foreground.
    if (state.raw_applied == 0 && StopPending())
        StopAsAsked();
    const bool raw = state.raw_applied != 0;
    if (!raw)
        LeaveRawMode();
    return raw;
}

void LeaveRawMode()
{
    const KernelSignalSet blocked = AllOfTheWaits();
    SetMask(SIG_BLOCK, &blocked, nullptr);
    const bool given_back = GiveBack();
    StopWatchingStops();
    ReleaseSignals();
    ReleaseSignalStack();
    // A held signal that came during the wait ends or stops the program
    // here, as it would have then.
    SetMask(SIG_SETMASK, &state.inherited_mask, nullptr);
    // A program that leaves the terminal raw has not done its job: it says so
    // (GiveBack) and does not end as if it had.
    if (!given_back)
        std::exit(kTerminalNotGivenBack);  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace terminal_mode
