// The terminal given back on every path of the wait, on pseudo-terminals:
// the signals that the C library keeps for itself, a continue right behind a
// stop, a terminal that takes no output, and calls that fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Ending;
using testing_support::kBracketPastes;
using testing_support::kNoMoreBrackets;
using testing_support::Options;
using testing_support::SameSettings;
using testing_support::ScreenDuringTheWait;
using testing_support::TerminalRun;

// One line of /proc/PID/status, without its name: "" when there is none.
std::string StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    }
    return "";
}

using testing_support::ProcessState;

// Asleep in the wait for a key's first byte, with no signal due.
bool WaitUntilReading(pid_t pid)
{
    return testing_support::WaitUntil(
        [pid] { return testing_support::SleepsInTheWaitForAKey(pid); });
}

// In poll(2) of one descriptor with a time limit, as while it waits for the
// terminal to take output.
bool WaitUntilPolling(pid_t pid)
{
    return testing_support::WaitUntil(
        [pid] { return testing_support::SleepsInPoll(pid, 1, false); });
}

// Whether `signal_number` is pending for the whole process, from the mask
// in hexadecimal in /proc/PID/status. A process and a signal, in kill(2)'s order:
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool PendingFor(pid_t pid, int signal_number)
{
    std::istringstream field(StatusField(pid, "ShdPnd"));
    std::uint64_t mask = 0;
    field >> std::hex >> mask;
    return ((mask >> (signal_number - 1)) & 1U) != 0;
}

// The signals from 32 below SIGRTMIN, which glibc keeps for itself (for
// thread cancellation and timers, and for set*id in every thread): its
// sigaction refuses them, but their default action ends a process. During
// the wait each gives the terminal back and ends the program, at once.
TEST(TerminalRestore, SignalsThatTheCLibraryKeepsGiveTheTerminalBackAndEndTheProgram)
{
    ASSERT_GT(SIGRTMIN, 32) << "this C library keeps no signals: nothing to test";
    for (int signal_number = 32; signal_number < SIGRTMIN; ++signal_number) {
        SCOPED_TRACE(signal_number);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_TRUE(WaitUntilReading(run.Pid()));
        ASSERT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
        run.Signal(signal_number);
        EXPECT_EQ(Ending(run.Wait()), "signal " + std::to_string(signal_number));
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings())) << "left raw";
        EXPECT_EQ(run.ShownSoFar(), kNoMoreBrackets);
    }
}

// One of those signals with an action that the program did not set at its
// start, which the wait leaves alone: it is held until the terminal has been
// given back, and comes then (here its action ends the program with status 33).
TEST(TerminalRestore, ASignalOfTheCLibrarysWithAnotherActionComesOnceTheTerminalIsBack)
{
    if (testing_support::kUnderEmulator) {
        GTEST_SKIP() << "qemu-user takes every signal on the host and holds the program's "
                        "itself: /proc shows none pending";
    }
    Options options;
    options.program = FAULT_IN_WAIT_PATH;
    options.args = {"own-action-for-33"};
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    ASSERT_TRUE(WaitUntilReading(run.Pid()));
    run.Signal(33);
    const auto deadline = Clock::now() + testing_support::kTimeLimit;
    while (!PendingFor(run.Pid(), 33) && run.Running() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(PendingFor(run.Pid(), 33)) << "not held during the wait";
    EXPECT_EQ(run.Settings().c_lflag & ICANON, 0U) << "still waiting for the key";
    run.Type("x");
    EXPECT_EQ(Ending(run.Wait()), "exit 33");
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings())) << "left raw";
}

// The program as a job of its own, in the foreground of a session whose
// leader only waits for it to end. Its process group is not orphaned, so that
// its stops stop it, and no shell takes the terminal back while it is stopped.
class Job {
public:
    // The program under test, or `program` with its one argument `argument`;
    // started with `blocked` blocked.
    explicit Job(testing_support::PseudoTerminal& terminal, std::string program = "",
                 std::string argument = "", const std::vector<int>& blocked = {})
        : terminal_(terminal)
    {
        if (program.empty())
            program = testing_support::ProgramPath();
        std::vector<std::string> environment = testing_support::EnvironmentWithLocale("C.UTF-8");
        std::vector<char*> env;
        env.reserve(environment.size() + 1);
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string program_copy = program;
        char* argv[] = {program_copy.data(), argument.empty() ? nullptr : argument.data(), nullptr};
        const int slave = terminal.Slave();
        leader_ = fork();
        if (leader_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                (void)signal(SIGTTOU, SIG_IGN);  // for tcsetpgrp from the background
                tcsetpgrp(slave, getpid());
                (void)signal(SIGTTOU, SIG_DFL);
                for (int fd = 0; fd < 3; ++fd)
                    dup2(slave, fd);
                sigset_t mask;
                sigemptyset(&mask);
                for (const int signal_number : blocked)
                    sigaddset(&mask, signal_number);
                sigprocmask(SIG_BLOCK, &mask, nullptr);
                execve(program.c_str(), argv, env.data());
                _exit(127);
            }
            setpgid(job, job);
            int status = 0;
            while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
    }
    ~Job()
    {
        testing_support::KillProcessTree(leader_);
        waitpid(leader_, nullptr, 0);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The job, once it leads the terminal's foreground group; -1 when it never does.
    pid_t Pid()
    {
        const auto deadline = Clock::now() + testing_support::kTimeLimit;
        while (Clock::now() < deadline) {
            const pid_t group = terminal_.ForegroundGroup();
            if (group > 0 && group != leader_)
                return group;
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

private:
    testing_support::PseudoTerminal& terminal_;
    pid_t leader_ = -1;
};

// What the terminal shows from here on, once it has shown `text`; nothing
// when the program has stayed stopped for 200 ms first (any continue would
// have woken it), or at the time limit.
std::optional<std::string> ShownUnlessStopped(testing_support::PseudoTerminal& terminal, pid_t pid,
                                              std::string_view text)
{
    std::string shown;
    const auto deadline = Clock::now() + testing_support::kTimeLimit;
    auto running_at = Clock::now();
    while (shown.find(text) == std::string::npos) {
        if (Clock::now() > deadline)
            return std::nullopt;
        shown += terminal.ShownSoFar();
        if (ProcessState(pid) != 'T')
            running_at = Clock::now();
        if (Clock::now() - running_at > 200ms)
            return std::nullopt;
    }
    return shown;
}

std::size_t Count(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A stop (SIGTSTP, SIGTTIN or SIGTTOU, sent from outside), then SIGCONT from
// 0 to 500 microseconds later, hundreds of times each:
// the continue that comes while the program gives the terminal back and
// stops must keep it going, whenever it comes. After each pair the program
// asks for bracketing again as it takes the terminal back, and waits for the
// key, raw. A program that stops itself with a stop signal of its own
// discards a continue that came just before it, and is left stopped a few
// times in a hundred at some of these spacings.
TEST(TerminalRestore, AContinueRightBehindAStopKeepsTheProgramGoing)
{
    if (testing_support::kUnderEmulator) {
        GTEST_SKIP() << "the timing is the host's, not the emulated program's";
    }
    testing_support::PseudoTerminal terminal;
    Job job_run(terminal);
    const pid_t job = job_run.Pid();
    ASSERT_GT(job, 0) << "the program never took the foreground";
    ASSERT_TRUE(terminal.WaitForRawMode(true));
    terminal.ShownUntil(std::string(kBracketPastes));
    const int delays_us[] = {0, 5, 10, 20, 30, 40, 50, 75, 100, 150, 200, 300, 500};
    constexpr int kTriesEach = 40;
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        for (const int delay_us : delays_us) {
            for (int attempt = 0; attempt < kTriesEach; ++attempt) {
                SCOPED_TRACE(testing::Message()
                             << strsignal(stop) << ", " << delay_us << " us, attempt " << attempt);
                ASSERT_TRUE(WaitUntilReading(job));
                const auto stopped_at = Clock::now();
                kill(job, stop);
                while (Clock::now() - stopped_at < std::chrono::microseconds(delay_us)) {
                }
                kill(job, SIGCONT);
                std::optional<std::string> shown =
                    ShownUnlessStopped(terminal, job, kBracketPastes);
                if (!shown) {
                    ASSERT_EQ(ProcessState(job), 'T') << "neither stopped nor taken back";
                    ADD_FAILURE() << "left stopped";
                    kill(job, SIGCONT);
                    shown = ShownUnlessStopped(terminal, job, kBracketPastes);
                    ASSERT_TRUE(shown.has_value());
                }
                ASSERT_TRUE(WaitUntilReading(job)) << "state " << ProcessState(job);
                ASSERT_EQ(terminal.Settings().c_lflag & ICANON, 0U) << "not raw after the continue";
                ASSERT_EQ(Count(shown.value_or("") + terminal.ShownSoFar(), kBracketPastes), 1U)
                    << "bracketing asked for twice after a continue";
            }
        }
    }
}

// Stopped by SIGTSTP, for which the program gives the terminal back, and
// continued in the foreground with the terminal set, by whoever had it
// meanwhile, to the program's own raw mode: those settings are still the
// program's to give back after the key.
TEST(TerminalRestore, RawModeFoundAtAContinueIsStillGivenBack)
{
    testing_support::PseudoTerminal terminal;
    const termios before = terminal.Settings();
    Job job_run(terminal);
    const pid_t job = job_run.Pid();
    ASSERT_GT(job, 0) << "the program never took the foreground";
    ASSERT_TRUE(terminal.WaitForRawMode(true));
    ASSERT_TRUE(WaitUntilReading(job));
    const termios raw = terminal.Settings();
    kill(job, SIGTSTP);
    ASSERT_TRUE(testing_support::WaitUntil([job] { return ProcessState(job) == 'T'; }));
    EXPECT_TRUE(SameSettings(terminal.Settings(), before)) << "raw while stopped";
    terminal.SetSettings(raw);
    kill(job, SIGCONT);
    ASSERT_TRUE(WaitUntilReading(job));
    terminal.Type("x");
    ASSERT_TRUE(testing_support::WaitUntil([job] { return testing_support::Ended(job); }));
    EXPECT_TRUE(SameSettings(terminal.Settings(), before)) << "left raw";
}

// A stop that the program's starter blocked stays blocked through the wait,
// as it would for any program: it does not stop the program, and the key
// ends the wait.
TEST(TerminalRestore, AStopThatTheStarterBlockedStaysBlocked)
{
    testing_support::PseudoTerminal terminal;
    const termios before = terminal.Settings();
    Job job_run(terminal, "", "", {SIGTSTP});
    const pid_t job = job_run.Pid();
    ASSERT_GT(job, 0) << "the program never took the foreground";
    ASSERT_TRUE(terminal.WaitForRawMode(true));
    ASSERT_TRUE(WaitUntilReading(job));
    kill(job, SIGTSTP);
    terminal.Type("x");
    EXPECT_TRUE(testing_support::WaitUntil([job] { return testing_support::Ended(job); }))
        << "state " << ProcessState(job);
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
}

// A wait for input that keeps failing, on a terminal left non-blocking, whose
// reads wait for nothing: the wait ends, with no key and the terminal given
// back, instead of turning between the two.
TEST(TerminalRestore, AWaitThatKeepsFailingOnATerminalLeftNonBlockingEnds)
{
    Options options;
    options.program = FAULT_IN_WAIT_PATH;
    options.args = {"fail", "poll", "2+", "EIO"};
    options.non_blocking = true;
    TerminalRun run(options);
    EXPECT_EQ(Ending(run.Wait()), "exit 1") << "no key, and the program's end";
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// A SIGTTOU from outside that comes just as the program changes the
// terminal's settings, where the program lets SIGTTOU through to tell the
// kernel's refusal from the background: it is no refusal, and it stops the
// program as any stop would, the terminal given back while it is stopped and
// raw again once it is continued.
TEST(TerminalRestore, AStopFromOutsideAsTheSettingsChangeStillStopsTheProgram)
{
    testing_support::PseudoTerminal terminal;
    const termios before = terminal.Settings();
    Job job_run(terminal, FAULT_IN_WAIT_PATH, "ttou-in-tcsetattr");
    const pid_t job = job_run.Pid();
    ASSERT_GT(job, 0) << "the program never took the foreground";
    ASSERT_TRUE(testing_support::WaitUntil([job] { return ProcessState(job) == 'T'; }))
        << "not stopped";
    EXPECT_TRUE(SameSettings(terminal.Settings(), before)) << "raw while stopped";
    kill(job, SIGCONT);
    ASSERT_TRUE(WaitUntilReading(job));
    EXPECT_EQ(terminal.Settings().c_lflag & ICANON, 0U) << "not raw after the continue";
    terminal.Type("x");
    ASSERT_TRUE(testing_support::WaitUntil([job] { return testing_support::Ended(job); }));
    EXPECT_TRUE(SameSettings(terminal.Settings(), before)) << "left raw";
}

// A terminal that takes no output as the wait ends (tcflow(TCOOFF), as
// Ctrl-S or a reader that has stalled holds it): its settings come back at
// once, and the request to stop bracketing pastes reaches it once output
// flows again. Left non-blocking, where a write fails with EAGAIN, with a
// key; blocking, where a write would wait, with SIGTERM.
TEST(TerminalRestore, ATerminalThatHoldsItsOutputGetsItsSettingsAtOnceAndTheBracketsOnceItFlows)
{
    struct Case {
        const char* name;
        bool non_blocking;
        bool by_signal;
        const char* ending;
    };
    const Case cases[] = {
        {"a key, on a terminal left non-blocking", true, false, "exit 0"},
        {"SIGTERM, on a blocking terminal", false, true, "signal 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.non_blocking = c.non_blocking;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_TRUE(WaitUntilReading(run.Pid()));
        ASSERT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
        ASSERT_EQ(tcflow(run.Terminal().Slave(), TCOOFF), 0);
        const auto since = Clock::now();
        if (c.by_signal) {
            run.Signal(SIGTERM);
        } else {
            run.Type("x");
        }
        // Within the bound of the write that follows, which is 2 s.
        EXPECT_LT(run.UntilRestored(since), 1500ms) << "the settings waited for the output";
        EXPECT_TRUE(WaitUntilPolling(run.Pid())) << "not waiting for the terminal to take output";
        ASSERT_EQ(tcflow(run.Terminal().Slave(), TCOON), 0);
        EXPECT_EQ(Ending(run.Wait()), c.ending);
        EXPECT_EQ(run.ShownSoFar(), kNoMoreBrackets);
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A call that fails where the terminal is taken or given back, or in the
// wait (see fault_in_wait.cpp). For a reason that does not last (EINTR, as a
// signal makes it fail, or EAGAIN) it is made again, and nothing shows. For
// one that does (EIO), one line on standard error (here the terminal) says
// what could not be done, and the program does not go on as if it had. Raw
// mode that cannot be had leaves the key to a line read, with Enter; settings
// that cannot be read are given back all the same; settings that cannot be
// given back end the program with status 1; a failed poll is no input, and
// a bare Esc is the key, or, at a key's start, the read waits for the key
// itself; stops that cannot be watched for come after the key.
TEST(TerminalRestore, ACallThatFailsIsMadeAgainOrSaidInOneLine)
{
    struct Case {
        const char* call;
        const char* at;  // which of its calls fails
        const char* error;
        const char* said;  // nullptr: nothing
        const char* keys;
        const char* ending;
        bool given_back;  // the settings as they were at the end
    };
    // The calls in the order that the wait makes them: poll 1 waits for the
    // terminal to take the request to mark pastes, write 1 makes it, poll 2
    // waits for a key, read 1 takes its first byte, poll 3 waits for a byte
    // after an Esc.
    const Case cases[] = {
        {"tcgetattr", "1", "EINTR", nullptr, "x", "exit 0", true},
        {"tcgetattr", "4", "EAGAIN", nullptr, "x", "exit 0", true},
        {"tcsetattr", "2", "EINTR", nullptr, "x", "exit 0", true},
        {"poll", "1", "EINTR", nullptr, "x", "exit 0", true},
        {"write", "1", "EINTR", nullptr, "x", "exit 0", true},
        {"poll", "2", "EINTR", nullptr, "x", "exit 0", true},
        {"read", "1", "EINTR", nullptr, "x", "exit 0", true},
        {"read", "1", "EAGAIN", nullptr, "x", "exit 0", true},
        {"poll", "3", "EINTR", nullptr, "\x1b", "exit 0", true},
        {"tcgetattr", "1", "EIO", "read the terminal's settings", "x\r", "exit 0", true},
        {"tcsetattr", "1", "EIO", "put the terminal in raw mode", "x\r", "exit 0", true},
        {"tcgetattr", "4", "EIO", "read the terminal's settings", "x", "exit 0", true},
        {"tcsetattr", "2", "EIO", "give the terminal its settings back", "x", "exit 1", false},
        {"poll", "2", "EIO", "wait for input", "x", "exit 0", true},
        {"poll", "3", "EIO", "wait for input", "\x1b", "exit 0", true},
        {"signalfd", "1", "EIO", "watch for stop signals", "x", "exit 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " " << c.at << " " << c.error);
        Options options;
        options.program = FAULT_IN_WAIT_PATH;
        options.args = {"fail", c.call, c.at, c.error};
        TerminalRun run(options);
        ASSERT_TRUE(WaitUntilReading(run.Pid()));
        run.Type(c.keys);
        EXPECT_EQ(Ending(run.Wait()), c.ending);
        run.ShownSoFar();
        const std::string screen = run.Screen(0);
        if (c.said == nullptr) {
            EXPECT_EQ(screen.find("reverse-demo:"), std::string::npos) << screen;
            EXPECT_EQ(Count(screen, kBracketPastes), 1U) << screen;
        } else {
            const std::string line =
                std::string("reverse-demo: cannot ") + c.said + ": Input/output error\r\n";
            EXPECT_NE(screen.find(line), std::string::npos) << screen;
            EXPECT_EQ(screen.find("reverse-demo:"), screen.rfind("reverse-demo:")) << screen;
        }
        EXPECT_EQ(SameSettings(run.Settings(), run.InitialSettings()), c.given_back);
    }
}

}  // namespace
