// Time from a key press to the end of the program, on a pseudo-terminal, for
// reverse-demo beside key_floor (iostream output, raw mode, one read of the
// key, restore). Prints the medians, the time the program adds to the floor's,
// their ratio and whether each goal is met; ends with status 1 when a goal is
// missed, 2 when a run goes wrong. Each goal is set against the floor's own
// time, measured in turns with the program's, so that a loaded machine slows
// both and moves no verdict.
//
//   key_exit_bench [--runs N] [PROGRAM FLOOR]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any wait the program may take; a run past it is a failure.
constexpr std::chrono::seconds kRunLimit{5};

// A complete key takes at most this many times the floor's time: the
// program's larger start (more to load, the signal actions saved and put
// back) costs about a third more, here.
constexpr double kRatioGoal = 2.0;
// A bare Esc waits 50 ms for a byte that could follow: it may add that to
// the floor's time, and 30 ms more for the scheduler.
constexpr double kBareEscAddedGoalMs = 80.0;

struct Key {
    const char* name;
    std::string bytes;
    bool complete;  // false for a bare Esc, which the program may wait on
};

const std::vector<Key>& Keys()
{
    static const std::vector<Key> keys = {
        {"x", "x", true},
        {"Enter", "\r", true},
        {"Ctrl-C", "\x03", true},
        {"Up", "\x1b[A", true},
        {"F5", "\x1b[15~", true},
        {"я", "я", true},
        {"rxvt Shift-Delete", "\x1b[3$", true},
        {"paste", "\x1b[200~ls -l\r\x1b[201~", true},
        {"Esc", "\x1b", false},
    };
    return keys;
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "key_exit_bench: %s\n", what.c_str());
    std::exit(2);
}

// Reads whatever the program has written so far, so that it never blocks on
// a full terminal.
void Drain(int master)
{
    char sink[4096];
    while (read(master, sink, sizeof sink) > 0) {
    }
}

// Starts `program` on the slave side of a new pseudo-terminal: a session
// leader with the terminal as its controlling terminal and all three streams.
pid_t Start(const std::string& program, int slave, int master)
{
    const pid_t pid = fork();
    if (pid < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setsid();
        for (int target = 0; target < 3; ++target)
            dup2(slave, target);
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        close(slave);
        close(master);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Milliseconds from writing `key` to the end of one run of `program`.
double TimeOneRun(const std::string& program, const Key& key)
{
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        Fail(std::string("openpty: ") + std::strerror(errno));
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const pid_t pid = Start(program, slave, master);
    // The system call itself: the pidfd_open declaration of some glibc 2.36
    // headers lacks C linkage, so a C++ call to it does not link.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (exited < 0)
        Fail(std::string("pidfd_open: ") + std::strerror(errno));
    const auto deadline = Clock::now() + kRunLimit;

    // Waiting for its key: the terminal has left line mode.
    for (;;) {
        Drain(master);
        termios settings{};
        if (tcgetattr(slave, &settings) != 0)
            Fail(std::string("tcgetattr: ") + std::strerror(errno));
        if ((settings.c_lflag & ICANON) == 0)
            break;
        pollfd ready[2] = {{master, POLLIN, 0}, {exited, POLLIN, 0}};
        poll(ready, 2, 1);
        if ((ready[1].revents & POLLIN) != 0)
            Fail(program + " ended before it waited for a key");
        if (Clock::now() > deadline)
            Fail(program + " did not wait for a key");
    }

    const auto start = Clock::now();
    if (write(master, key.bytes.data(), key.bytes.size()) != static_cast<ssize_t>(key.bytes.size()))
        Fail(std::string("write: ") + std::strerror(errno));
    for (;;) {
        pollfd ready[2] = {{master, POLLIN, 0}, {exited, POLLIN, 0}};
        const int count = poll(ready, 2, 1000);
        if (count < 0 && errno != EINTR)
            Fail(std::string("poll: ") + std::strerror(errno));
        if ((ready[1].revents & POLLIN) != 0)
            break;
        Drain(master);
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            Fail(program + " did not end after " + key.name);
        }
    }
    const auto end = Clock::now();

    int status = 0;
    waitpid(pid, &status, 0);
    close(exited);
    close(master);
    close(slave);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(program + " did not end with status 0 after " + key.name);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 30;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            paths.push_back(arg);
    }
    if (runs < 1 || (paths.size() != 0 && paths.size() != 2)) {
        std::fprintf(stderr, "usage: key_exit_bench [--runs N] [PROGRAM FLOOR]\n");
        return 2;
    }
    const std::string program = paths.empty() ? REVERSE_DEMO_PATH : paths[0];
    const std::string floor = paths.empty() ? KEY_FLOOR_PATH : paths[1];
    // The program's terminal display follows the locale; the floor writes UTF-8.
    setenv("LC_ALL", "C.UTF-8", 1);

    const std::vector<Key>& keys = Keys();
    std::vector<std::vector<double>> program_ms(keys.size());
    std::vector<std::vector<double>> floor_ms(keys.size());
    // Interleaved, and in turns which goes first, so that a change in the
    // machine's load falls on both alike.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (run % 2 == 0) {
                program_ms[k].push_back(TimeOneRun(program, keys[k]));
                floor_ms[k].push_back(TimeOneRun(floor, keys[k]));
            } else {
                floor_ms[k].push_back(TimeOneRun(floor, keys[k]));
                program_ms[k].push_back(TimeOneRun(program, keys[k]));
            }
        }
    }

    bool keys_met = true;
    bool esc_met = true;
    double highest_ratio = 0;
    double esc_added = 0;
    std::printf("key to exit, median of %d runs each (ms)\n\n", runs);
    std::printf("| key | reverse-demo | floor | added | ratio | goal | met |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | --- | --- |\n");
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const double mine = Median(program_ms[k]);
        const double base = Median(floor_ms[k]);
        const double added = mine - base;
        const bool ok = keys[k].complete ? mine / base <= kRatioGoal : added <= kBareEscAddedGoalMs;
        char goal[32];
        if (keys[k].complete)
            std::snprintf(goal, sizeof goal, "ratio <= %.1f", kRatioGoal);
        else
            std::snprintf(goal, sizeof goal, "added <= %.0f ms", kBareEscAddedGoalMs);
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %s | %s |\n",
                    keys[k].name,
                    mine,
                    base,
                    added,
                    mine / base,
                    goal,
                    ok ? "yes" : "NO");
        if (keys[k].complete) {
            keys_met = keys_met && ok;
            highest_ratio = std::max(highest_ratio, mine / base);
        } else {
            esc_met = esc_met && ok;
            esc_added = std::max(esc_added, added);
        }
    }
    std::printf(
        "\ngoal %s: a complete key takes at most %.2f times the floor's time (at most %.1f)\n",
        keys_met ? "met" : "NOT met",
        highest_ratio,
        kRatioGoal);
    std::printf("goal %s: a bare Esc adds %.2f ms to the floor's time (at most %.0f)\n",
                esc_met ? "met" : "NOT met",
                esc_added,
                kBareEscAddedGoalMs);
    return keys_met && esc_met ? 0 : 1;
}
