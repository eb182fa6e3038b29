#pragma once

// Runs the program as a child process with chosen standard streams, under a
// time limit, so that a fault fails a test instead of hanging it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Whether the tests run under an emulator: a build for another architecture,
// under qemu-user.
#ifdef REVERSE_DEMO_UNDER_EMULATOR
inline constexpr bool kUnderEmulator = true;
#else
inline constexpr bool kUnderEmulator = false;
#endif

// Long enough for a sanitized build on a loaded machine; a hang shows as a failure.
constexpr std::chrono::milliseconds kTimeLimit{10000};

// For WaitUntil, between its checks.
void SleepAMillisecond();

// A descriptor for the child's standard stream, or kClosed to start it closed.
constexpr int kClosed = -1;

// For ChildSetup: a session without a controlling terminal.
constexpr int kNoTerminal = -1;

// What the child sets up for itself before it starts the program.
struct ChildSetup {
    std::vector<std::string> environment;    // this process's own when empty
    bool new_session = false;                // a session of its own, led by the child
    int controlling_terminal = kNoTerminal;  // the session's: one of the child's descriptors
    std::vector<int> ignored_signals;        // ignored from the start, as under nohup
};

// Starts `program` with `args`, with descriptors stdin_fd, stdout_fd and
// stderr_fd of this process as its 0, 1 and 2. The child is killed when this
// process ends, by a time limit's kill too.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
            int stdout_fd, int stderr_fd, const ChildSetup& setup = {});

// The child's wait status once it has ended within `limit`; otherwise kills it
// and returns nothing.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit = kTimeLimit);

// How a child ended, for a test to compare: "exit 0", "signal 15", or, for a
// child that WaitFor gave up on, "no end within the time limit".
std::string Ending(const std::optional<int>& status);

// Whether the child is still running, without waiting.
bool IsRunning(pid_t pid);

// The state letter of process `pid` in /proc ('S' asleep, 'T' stopped, 'Z' a
// zombie...), or '\0' once it is gone.
char ProcessState(pid_t pid);

// Whether process `pid` has ended: gone, or a zombie yet to be reaped.
bool Ended(pid_t pid);

// Waits until `condition` holds, for at most `limit`, checking every
// millisecond; true when it came.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kTimeLimit);

// Bytes that process `pid` has read so far, from all its descriptors
// (rchar in /proc/PID/io), or -1 when /proc does not say.
long long BytesRead(pid_t pid);

// The read calls that process `pid` has made so far (syscr in
// /proc/PID/io), or -1 when /proc does not say.
long long ReadCalls(pid_t pid);

// Whether process `pid` sleeps in read(2) on its descriptor `fd` with no
// signal pending that it has yet to take: a handler that is due has run, and
// the read it returned to is a new one. The call's number is the one that
// /proc shows for this machine's read, which under qemu-user is the host's.
bool SleepsInRead(pid_t pid, int fd);

// Whether process `pid` sleeps in poll(2) on `descriptors` descriptors (1 or
// 2), with no time limit or with one, and no signal pending that it has yet
// to take. As /proc shows the same call of a thread of this process.
bool SleepsInPoll(pid_t pid, int descriptors, bool unlimited);

// Whether process `pid`, the program in raw mode, sleeps in its wait for a
// key's first byte: in poll(2) of its input beside the descriptor that tells
// it of a stop, with no time limit, or, where it watches no stops, in
// read(2) of its standard input.
bool SleepsInTheWaitForAKey(pid_t pid);

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid);

// The processes of process group `group`, zombies too.
std::vector<pid_t> GroupMembers(pid_t group);

// Kills `pid` and every process descended from it (a shell's jobs, say),
// which would otherwise go on after the test: each is stopped first, so that
// it starts no more, and then killed.
void KillProcessTree(pid_t pid);

// Kills every process of the session that `leader` leads, its orphans too,
// which have left the leader's tree.
void KillSession(pid_t leader);

// Reads `fd` until end of input or until `limit` has passed.
std::string ReadAll(int fd, std::chrono::milliseconds limit = kTimeLimit);

// Reads `fd` up to and including the first `delimiter`, or until `limit` has passed.
std::string ReadThrough(int fd, char delimiter, std::chrono::milliseconds limit = kTimeLimit);

// Both ends of a pipe, closed on exec.
struct Pipe {
    // With pipe2's `flags` beside O_CLOEXEC (O_DIRECT: packet mode).
    explicit Pipe(int flags = 0);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead();
    void CloseWrite();
    int read = -1;
    int write = -1;
};

// This environment without LANG and LC_*, plus `locale` as LC_ALL (none when
// empty), and TERM as `term` (none when there is none): by default a terminal
// that takes control sequences, as a person's does.
std::vector<std::string> EnvironmentWithLocale(const std::string& locale,
                                               const std::optional<std::string>& term = "xterm");

// The path of the program under test.
std::string ProgramPath();

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        SleepAMillisecond();
    }
    return true;
}

}  // namespace testing_support
