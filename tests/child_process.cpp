#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all. Part milliseconds are
// cut off, so 0.9 ms left gives 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The pointers lead into `strings`, which must outlive them unchanged. The null at the end is how
// execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size());
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

namespace {

// The child's side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(char* const* argv, char* const* envp, int stdin_fd, int stdout_fd,
                             int stderr_fd, const ChildSetup& setup, pid_t parent)
{
    // Killed with the test, whatever ends it; if it has already ended, at once.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(126);
    // Sources among 0-2 are moved out of the way first, so that no dup2
    // overwrites a later one, and none is left in place: dup2 onto itself
    // would keep its close-on-exec flag.
    int sources[3] = {stdin_fd, stdout_fd, stderr_fd};
    // With stdin_fd 1 and stdout_fd 0, a direct dup2(1, 0) would lose the old 0. Here they become,
    // say, 5 and 6 first, and those copies close themselves at exec.
    for (int& source : sources) {
        if (source < 0 || source >= 3)
            continue;
        source = fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0)
            _exit(126);
    }
    for (int target = 0; target < 3; ++target) {
        const int source = sources[target];
        if (source == kClosed) {
            close(target);
        } else if (source < 0 || dup2(source, target) < 0) {
            _exit(126);  // any other negative descriptor is a fault of the caller
        }
    }
    // A forked child leads no process group, so setsid succeeds and drops the old terminal; only
    // such a session leader can take a new one. The dup2 calls are done by now, so a
    // controlling_terminal of 0 means the child's new standard input.
    if (setup.new_session) {
        setsid();
        if (setup.controlling_terminal != kNoTerminal)
            ioctl(setup.controlling_terminal, TIOCSCTTY, 0);
    }
    // Ignored signals stay ignored across execve, whereas handlers would be reset.
    for (const int signal_number : setup.ignored_signals)
        static_cast<void>(signal(signal_number, SIG_IGN));  // nothing to report it to here
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execve(argv[0], argv, envp);
    // Reached only when execve fails. A test then sees "exit 127", against 126 for a failed setup
    // step.
    _exit(127);
}

}  // namespace

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
            int stdout_fd, int stderr_fd, const ChildSetup& setup)
{
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = setup.environment;
    if (env_strings.empty()) {
        for (char** entry = environ; *entry != nullptr; ++entry)
            env_strings.emplace_back(*entry);
    }
    // Built before fork, since allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv = Pointers(argv_strings);
    std::vector<char*> envp = Pointers(env_strings);

    // Taken before fork, so that the child can tell that its parent ended before prctl took
    // effect: getppid then gives another process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
        StartChild(argv.data(), envp.data(), stdin_fd, stdout_fd, stderr_fd, setup, parent);
    return pid;
}

// Polls every 2 ms and tries at least once, even with a limit of 0. Success reaps the child, so
// its pid must not be used afterwards.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline) {
            KillProcessTree(pid);
            // SIGKILL cannot be ignored, so this wait ends, and it leaves no zombie behind.
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Ending(const std::optional<int>& status)
{
    if (!status)
        return "no end within the time limit";
    // The raw status packs the cause and the number together: on Linux, exit 1 arrives as 256 and
    // death by SIGKILL as 9.
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

bool IsRunning(pid_t pid)
{
    // With WNOHANG, waitid succeeds even when no child has ended; a si_pid still at 0 tells that
    // case apart. A child already reaped makes waitid fail, which gives false.
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped by WaitFor.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void SleepAMillisecond()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t command_end = line.rfind(')');
    return command_end == std::string::npos || command_end + 2 >= line.size()
               ? '\0'
               : line[command_end + 2];
}

bool Ended(pid_t pid)
{
    const char state = ProcessState(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

namespace {

// The count that /proc/PID/io gives as `field` ("rchar:", say), or -1.
long long IoCount(pid_t pid, const std::string& field)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value) {
        if (name == field)
            return value;
    }
    return -1;
}

}  // namespace

long long BytesRead(pid_t pid)
{
    return IoCount(pid, "rchar:");
}

long long ReadCalls(pid_t pid)
{
    return IoCount(pid, "syscr:");
}

namespace {

// What /proc/PID/syscall shows of a process asleep in a system call: its
// number and its first three arguments, in hexadecimal; nothing while it runs.
struct Call {
    long number = -1;
    std::array<std::string, 3> arguments;
};

bool AsleepInCall(const std::string& path, Call& call)
{
    std::ifstream line(path);
    return static_cast<bool>(line >> call.number >> call.arguments[0] >> call.arguments[1] >>
                             call.arguments[2]);
}

std::string Hexadecimal(int value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// What /proc shows for a thread of this process that sleeps in the call that
// `sleep` makes, until `wake` ends it: the number and arguments as /proc
// shows them on this machine. A test built for another architecture runs
// under qemu-user too, where its own call numbers are the target's and /proc
// shows the host's, and the call a C library function makes differs.
template <typename Sleep, typename Wake>
Call SeenWhileAsleep(Sleep sleep, Wake wake)
{
    std::atomic<long> thread_id{0};
    std::thread sleeper([&] {
        thread_id = syscall(SYS_gettid);
        sleep();
    });
    Call seen;
    WaitUntil([&] {
        return thread_id != 0 && AsleepInCall("/proc/" + std::to_string(getpid()) + "/task/" +
                                                  std::to_string(thread_id.load()) + "/syscall",
                                              seen);
    });
    wake();
    sleeper.join();
    return seen;
}

// read(2) as /proc shows it, of a pipe.
const Call& ReadCall()
{
    static const Call call = [] {
        const Pipe pipe;
        return SeenWhileAsleep(
            [&] {
                char byte = 0;
                static_cast<void>(::read(pipe.read, &byte, 1));
            },
            [&] { static_cast<void>(::write(pipe.write, "x", 1)); });
    }();
    return call;
}

// poll(2) of `descriptors` pipes with no time limit, as /proc shows it.
Call UnlimitedPoll(int descriptors)
{
    const Pipe pipe;
    std::vector<pollfd> watched(static_cast<std::size_t>(descriptors),
                                pollfd{pipe.read, POLLIN, 0});
    return SeenWhileAsleep([&] { static_cast<void>(poll(watched.data(), watched.size(), -1)); },
                           [&] { static_cast<void>(::write(pipe.write, "x", 1)); });
}

// The signals pending for process `pid` that it does not block, from
// /proc/PID/status: its own and its thread group's.
unsigned long long SignalsDue(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    unsigned long long blocked = 0;
    std::string line;
    while (std::getline(status, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        if (name != "SigPnd" && name != "ShdPnd" && name != "SigBlk")
            continue;
        const unsigned long long mask = std::stoull(line.substr(colon + 1), nullptr, 16);
        if (name == "SigBlk") {
            blocked = mask;
        } else {
            pending |= mask;
        }
    }
    return pending & ~blocked;
}

}  // namespace

bool SleepsInRead(pid_t pid, int fd)
{
    // In this order: once no signal is due, a read seen after it is not one
    // that a signal is about to interrupt.
    if (SignalsDue(pid) != 0)
        return false;
    Call call;
    return AsleepInCall("/proc/" + std::to_string(pid) + "/syscall", call) &&
           call.number == ReadCall().number && call.arguments[0] == Hexadecimal(fd);
}

bool SleepsInPoll(pid_t pid, int descriptors, bool unlimited)
{
    static const std::array<Call, 2> samples{UnlimitedPoll(1), UnlimitedPoll(2)};
    if (descriptors < 1 || descriptors > 2 || SignalsDue(pid) != 0)
        return false;
    const Call& sample = samples[static_cast<std::size_t>(descriptors - 1)];
    Call call;
    return AsleepInCall("/proc/" + std::to_string(pid) + "/syscall", call) &&
           call.number == sample.number && call.arguments[1] == sample.arguments[1] &&
           (call.arguments[2] == sample.arguments[2]) == unlimited;
}

bool SleepsInTheWaitForAKey(pid_t pid)
{
    return SleepsInPoll(pid, 2, true) || SleepsInRead(pid, STDIN_FILENO);
}

namespace {

// Fields of /proc/PID/stat, counted from 1 after the command's closing
// parenthesis: the state, the parent, the process group, the session.
enum class StatField : unsigned char { kParent = 2, kGroup = 3, kSession = 4 };

// The processes whose field `field` of /proc/PID/stat is `value`.
std::vector<pid_t> ProcessesWith(StatField field, pid_t value)
{
    std::vector<pid_t> found;
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return found;
    while (const dirent* entry = readdir(processes)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command may itself hold spaces and parentheses. In "7 (a) b) S 1 7 7" the last ')'
        // leaves " S 1 7 7": state S, parent 1, group 7, session 7.
        const std::size_t command_end = line.rfind(')');
        // A process that ended since readdir gives an empty line and is passed over.
        if (command_end == std::string::npos)
            continue;
        std::istringstream fields(line.substr(command_end + 1));
        std::string state;
        pid_t number = 0;
        fields >> state;
        // Each round overwrites `number`, so the last field read remains: one round for kParent,
        // three for kSession.
        for (int at = 2; at <= static_cast<int>(field); ++at)
            fields >> number;
        if (fields && number == value)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    closedir(processes);
    return found;
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t pid)
{
    return ProcessesWith(StatField::kParent, pid);
}

std::vector<pid_t> GroupMembers(pid_t group)
{
    return ProcessesWith(StatField::kGroup, group);
}

// Works depth first, with `pid` itself killed last: once it died, its children would get another
// parent and could no longer be found through it. SIGKILL also ends a stopped process.
void KillProcessTree(pid_t pid)
{
    kill(pid, SIGSTOP);
    for (const pid_t child : ProcessesWith(StatField::kParent, pid))
        KillProcessTree(child);
    kill(pid, SIGKILL);
}

// The session number stays the same when a process gets a new parent. The leader's own session is
// its pid, so it is killed here too.
void KillSession(pid_t leader)
{
    for (const pid_t member : ProcessesWith(StatField::kSession, leader))
        kill(member, SIGKILL);
}

namespace {

// Reads `fd` until end of input, until `limit` has passed, or, when
// `delimiter` is given, up to and including it (one byte at a time, so that
// nothing after it is taken).
std::string Read(int fd, std::optional<char> delimiter, std::chrono::milliseconds limit)
{
    // Fixed once, so that input trickling in does not extend the wait.
    const auto deadline = Clock::now() + limit;
    std::string text;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int count = poll(&ready, 1, RemainingMs(deadline));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, delimiter ? 1 : sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is end of input. An error counts as the end too, such as the EIO a pseudo-terminal's
        // master gives once the other side is closed.
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
        if (delimiter && chunk[0] == *delimiter)
            return text;
    }
}

}  // namespace

std::string ReadThrough(int fd, char delimiter, std::chrono::milliseconds limit)
{
    return Read(fd, delimiter, limit);
}

std::string ReadAll(int fd, std::chrono::milliseconds limit)
{
    return Read(fd, std::nullopt, limit);
}

Pipe::Pipe(int flags)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | flags) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    read = ends[0];
    write = ends[1];
}

Pipe::~Pipe()
{
    CloseRead();
    CloseWrite();
}

void Pipe::CloseRead()
{
    if (read >= 0)
        close(read);
    // Marks the end as closed, so that a second call or the destructor does not close a descriptor
    // that has since been given the same number.
    read = -1;
}

void Pipe::CloseWrite()
{
    if (write >= 0)
        close(write);
    write = -1;
}

std::vector<std::string> EnvironmentWithLocale(const std::string& locale,
                                               const std::optional<std::string>& term)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("LANG=", 0) == 0 || variable.rfind("LC_", 0) == 0 ||
            variable.rfind("TERM=", 0) == 0)
            continue;
        environment.push_back(variable);
    }
    if (!locale.empty())
        environment.push_back("LC_ALL=" + locale);
    if (term)
        environment.push_back("TERM=" + *term);
    return environment;
}

std::string ProgramPath()
{
    return REVERSE_DEMO_PATH;
}

}  // namespace testing_support
