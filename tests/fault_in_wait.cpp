// The key wait with a fault put into it, for the tests that the terminal is
// given back and left alone however badly the wait goes:
//   fault_in_wait overflow
//     puts the terminal in raw mode, as _getch does, waits for a byte, and
//     then overflows its stack, the fault that leaves a signal handler no
//     stack of its own to run on;
//   fault_in_wait stop-after-foreground-check
//   fault_in_wait stop-and-ttou-after-foreground-check
//   fault_in_wait stop-before-second-foreground-check
//   fault_in_wait tstp-at-first-foreground-check
//     wait for a key with _getch, with a signal at one of the wait's checks
//     of the foreground, as if it had come at that moment: SIGSTOP just after
//     the first check, before the wait acts on what it found; the same, and
//     once continued a SIGTTOU from outside; SIGSTOP just before the second;
//     or SIGTSTP at the first, held until the signals are let through.
//   fault_in_wait stop-before-raw-mode-read-back
//     wait for a key with _getch, stopped by SIGSTOP between setting raw mode
//     and reading it back, where a shell puts its own settings back.
//   fault_in_wait fail CALL N [ERROR]
//     wait for a key with _getch, with the N-th call of CALL (tcgetattr,
//     tcsetattr, poll, read, write or signalfd) failing with EIO, or with
//     ERROR (EINTR, EAGAIN), as a signal or a busy device would make it fail;
//     with N+ for N, that call and every one after it.
//   fault_in_wait key
//     wait for a key with _getch, and write what it returned, in decimal.
//   fault_in_wait ttou-in-tcsetattr
//     wait for a key with _getch, with a SIGTTOU from outside (as kill sends
//     it) coming just as the first change of the terminal's settings is made.
//   fault_in_wait own-action-for-33
//     wait for a key with _getch, with signal 33, one that the C library
//     keeps for itself, given an action of the program's own first: one
//     that ends the program with status 33.

#include <conio.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal_mode.h"

namespace {

// Each call keeps a frame of its own until the one below it returns, which
// none does: the stack runs out. The depth limit is one that no stack reaches,
// there so that the recursion has an end as far as the compiler can see.
// NOLINTNEXTLINE(misc-no-recursion): the recursion is the point
std::size_t Deeper(std::size_t depth)
{
    volatile char frame[4096] = {};
    frame[depth % sizeof frame] = 1;
    if (depth == static_cast<std::size_t>(-1))
        return 0;
    return Deeper(depth + 1) + static_cast<std::size_t>(frame[0]);
}

int Overflow()
{
    if (!terminal_mode::EnterRawMode(STDIN_FILENO))
        return 2;
    char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) != 1)
        return 3;
    return static_cast<int>(Deeper(0));
}

// Which of the wait's foreground checks gets which signal, and whether before
// the check or after it.
struct CheckFault {
    const char* name;
    int check;
    int signal_number;
    bool after;
    bool then_output_signal = false;  // a SIGTTOU from outside, once continued
};

const CheckFault kCheckFaults[] = {
    {"stop-after-foreground-check", 1, SIGSTOP, true},
    {"stop-and-ttou-after-foreground-check", 1, SIGSTOP, true, true},
    {"stop-before-second-foreground-check", 2, SIGSTOP, false},
    {"tstp-at-first-foreground-check", 1, SIGTSTP, false},
};

const CheckFault* check_fault = nullptr;
int checks = 0;

// The definitions below must be noexcept exactly where the C library's
// declarations are: glibc's headers declare these functions noexcept for
// C++, others do not.
constexpr bool kDeclaredNoexcept = noexcept(tcgetpgrp(0));
constexpr bool kTcgetattrNoexcept = noexcept(tcgetattr(0, nullptr));
constexpr bool kTcsetattrNoexcept = noexcept(tcsetattr(0, 0, nullptr));
constexpr bool kPollNoexcept = noexcept(poll(nullptr, 0, 0));
// For the declarations' noexcept alone, never read or written.
char some_byte = 0;
sigset_t some_set;
constexpr bool kReadNoexcept = noexcept(read(0, &some_byte, 1));
constexpr bool kWriteNoexcept = noexcept(write(0, &some_byte, 1));
constexpr bool kSignalfdNoexcept = noexcept(signalfd(0, &some_set, 0));

// The wait's third reading of the settings reads back the raw mode that it
// has just set (after one as it begins, one as it takes the terminal).
constexpr int kRawModeReadBack = 3;
bool stop_at_read_back = false;
int readings = 0;

// For "ttou-in-tcsetattr".
bool output_signal_at_first_change = false;

// For "fail CALL N ERROR": the call that fails, at which of its calls, and how.
const char* failing_call = "";
long failing_at = 0;
bool failing_from_then_on = false;
long calls_made = 0;
int failing_error = EIO;

bool FailsNow(const char* call)
{
    if (std::strcmp(call, failing_call) != 0)
        return false;
    ++calls_made;
    const bool fails =
        calls_made == failing_at || (failing_from_then_on && calls_made > failing_at);
    if (!fails)
        return false;
    errno = failing_error;
    return true;
}

// The error named on the command line; 0 for one not known here.
int ErrorNamed(const char* name)
{
    const struct {
        const char* name;
        int error;
    } known[] = {{"EIO", EIO}, {"EINTR", EINTR}, {"EAGAIN", EAGAIN}};
    for (const auto& error : known) {
        if (std::strcmp(name, error.name) == 0)
            return error.error;
    }
    return 0;
}

// An action as the kernel keeps it: room for any machine's layout.
struct alignas(16) KernelAction {
    std::array<unsigned char, 256> bytes{};
};

// Gives signal 33 the action that this program's own handler for SIGUSR2 has
// in the kernel: the C library refuses to, and the kernel needs its return
// from a handler in the action, which it puts there for SIGUSR2.
bool GiveSignal33AnActionOfItsOwn()
{
    struct sigaction action = {};
    action.sa_handler = [](int) { _exit(33); };
    sigemptyset(&action.sa_mask);
    KernelAction kernel_action;
    constexpr std::size_t kSetSize = (NSIG - 1) / 8;
    return sigaction(SIGUSR2, &action, nullptr) == 0 &&
           syscall(SYS_rt_sigaction, SIGUSR2, nullptr, &kernel_action, kSetSize) == 0 &&
           syscall(SYS_rt_sigaction, 33, &kernel_action, nullptr, kSetSize) == 0;
}

}  // namespace

// Stands in for the C library's as tcgetpgrp does, and calls it.
extern "C" int tcgetattr(int fd, termios* termios_p) noexcept(kTcgetattrNoexcept)
{
    using Function = int (*)(int, termios*);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "tcgetattr"));
    if (stop_at_read_back && ++readings == kRawModeReadBack)
        static_cast<void>(raise(SIGSTOP));
    if (FailsNow("tcgetattr"))
        return -1;
    return real(fd, termios_p);
}

// Stands in for the C library's as tcgetattr does, and calls it.
extern "C" int tcsetattr(int fd, int optional_actions,
                         const termios* termios_p) noexcept(kTcsetattrNoexcept)
{
    using Function = int (*)(int, int, const termios*);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (FailsNow("tcsetattr"))
        return -1;
    if (output_signal_at_first_change) {
        output_signal_at_first_change = false;
        static_cast<void>(kill(getpid(), SIGTTOU));
    }
    return real(fd, optional_actions, termios_p);
}

extern "C" int poll(pollfd* fds, nfds_t nfds, int timeout) noexcept(kPollNoexcept)
{
    using Function = int (*)(pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "poll"));
    if (FailsNow("poll"))
        return -1;
    return real(fds, nfds, timeout);
}

// Named as the C library's declarations name them.
extern "C" ssize_t read(int fd, void* buf, std::size_t nbytes) noexcept(kReadNoexcept)
{
    using Function = ssize_t (*)(int, void*, std::size_t);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "read"));
    if (FailsNow("read"))
        return -1;
    return real(fd, buf, nbytes);
}

extern "C" ssize_t write(int fd, const void* buf, std::size_t n) noexcept(kWriteNoexcept)
{
    using Function = ssize_t (*)(int, const void*, std::size_t);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "write"));
    if (FailsNow("write"))
        return -1;
    return real(fd, buf, n);
}

extern "C" int signalfd(int fd, const sigset_t* mask, int flags) noexcept(kSignalfdNoexcept)
{
    using Function = int (*)(int, const sigset_t*, int);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "signalfd"));
    if (FailsNow("signalfd"))
        return -1;
    return real(fd, mask, flags);
}

// Stands in for the C library's: the wait's foreground checks come here, as
// this program defines the function and the platform layer is linked into it.
extern "C" pid_t tcgetpgrp(int fd) noexcept(kDeclaredNoexcept)
{
    if (check_fault != nullptr)
        ++checks;
    const bool faulty = check_fault != nullptr && checks == check_fault->check;
    if (faulty && !check_fault->after)
        static_cast<void>(raise(check_fault->signal_number));
    pid_t group = 0;
    if (ioctl(fd, TIOCGPGRP, &group) != 0)
        return -1;
    if (faulty && check_fault->after)
        static_cast<void>(raise(check_fault->signal_number));
    if (faulty && check_fault->then_output_signal)
        static_cast<void>(kill(getpid(), SIGTTOU));
    return group;
}

namespace {

// "fail CALL N [ERROR]", its words after "fail".
int WaitWithAFailingCall(int words, char** word)
{
    failing_call = word[0];
    char* after = nullptr;
    failing_at = std::strtol(word[1], &after, 10);
    failing_from_then_on = *after == '+';
    if (words == 3)
        failing_error = ErrorNamed(word[2]);
    if (failing_error == 0)
        return 64;
    return _getch() < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "fail") == 0)
        return WaitWithAFailingCall(argc - 2, argv + 2);
    if (argc != 2)
        return 64;
    if (std::strcmp(argv[1], "ttou-in-tcsetattr") == 0) {
        output_signal_at_first_change = true;
        return _getch() < 0 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "key") == 0) {
        const std::string key = std::to_string(_getch()) + "\n";
        return write(STDOUT_FILENO, key.data(), key.size()) == static_cast<ssize_t>(key.size()) ? 0
                                                                                                : 1;
    }
    if (std::strcmp(argv[1], "own-action-for-33") == 0)
        return GiveSignal33AnActionOfItsOwn() && _getch() >= 0 ? 0 : 1;
    if (std::strcmp(argv[1], "overflow") == 0)
        return Overflow();
    if (std::strcmp(argv[1], "stop-before-raw-mode-read-back") == 0) {
        stop_at_read_back = true;
        return _getch() < 0 ? 1 : 0;
    }
    for (const CheckFault& fault : kCheckFaults) {
        if (std::strcmp(argv[1], fault.name) == 0) {
            check_fault = &fault;
            return _getch() < 0 ? 1 : 0;
        }
    }
    return 64;
}
