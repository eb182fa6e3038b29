// Whole runs of the program on a pseudo-terminal, as a person at a terminal sees them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "text_oracle.h"

namespace {

using namespace std::chrono_literals;
using testing_support::kTimeLimit;

// What a UTF-8 terminal receives: the terminal turns the line end into CR LF.
constexpr std::string_view kScreen =
    "Исходная последовательность: 0 1 2 3 4 5 6 7 8 9 \r\n"
    "Реверсированная последовательность: 9 8 7 6 5 4 3 2 1 0 ";

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

struct Options {
    std::string locale = "C.UTF-8";
    std::string typed_ahead;           // typed before the program starts
    std::vector<int> ignored_signals;  // ignored from the start, as under nohup
    bool non_blocking = false;         // the terminal's file description left O_NONBLOCK
    bool input_from_pipe = false;      // standard input a pipe instead of the terminal
    bool output_to_pipe = false;       // standard output a pipe instead of the terminal
};

// The program on a new pseudo-terminal of its own, as its controlling terminal
// and, unless a pipe takes their place, all three standard streams. This side
// keeps the slave open too, to read its settings and what is left queued on it.
class TerminalRun {
public:
    explicit TerminalRun(const Options& options = {})
    {
        winsize size{24, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        if (options.non_blocking)
            fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
        tcgetattr(slave_, &initial_);
        if (!options.typed_ahead.empty())
            Type(options.typed_ahead);

        testing_support::ChildSetup setup;
        setup.environment = testing_support::EnvironmentWithLocale(options.locale);
        setup.controlling_terminal = true;
        setup.ignored_signals = options.ignored_signals;
        // The session is led from standard input, so a piped input needs the
        // terminal on another descriptor first: the child's standard error.
        if (options.input_from_pipe)
            setup.terminal_fd = STDERR_FILENO;
        const int input = options.input_from_pipe ? input_.read : slave_;
        const int output = options.output_to_pipe ? output_.write : slave_;
        pid_ = testing_support::Spawn(
            testing_support::ProgramPath(), {}, input, output, slave_, setup);
        input_.CloseRead();
        output_.CloseWrite();
    }

    ~TerminalRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        HangUp();
        close(slave_);
    }

    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    [[nodiscard]] termios Settings() const
    {
        termios settings{};
        tcgetattr(slave_, &settings);
        return settings;
    }

    [[nodiscard]] const termios& InitialSettings() const { return initial_; }

    [[nodiscard]] int FileStatusFlags() const { return fcntl(slave_, F_GETFL); }

    // True once the program has switched the terminal to read single keys.
    bool WaitForKeyWait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((Settings().c_lflag & ICANON) == 0)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // What the program has shown so far: at least `size` bytes, or what came within the limit.
    std::string Screen(std::size_t size)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        while (shown_.size() < size && std::chrono::steady_clock::now() < deadline)
            ReadShown(50ms);
        return shown_;
    }

    // Whatever more the program shows within `quiet`.
    std::string MoreShown(std::chrono::milliseconds quiet)
    {
        const std::size_t before = shown_.size();
        while (ReadShown(quiet)) {
        }
        return shown_.substr(before);
    }

    // What the program has written to its output pipe so far, up to `size` bytes.
    std::string Piped(std::size_t size)
    {
        std::string piped;
        while (piped.size() < size) {
            const std::string more = testing_support::ReadThrough(output_.read, kLastByte);
            if (more.empty())
                break;
            piped += more;
        }
        return piped;
    }

    void Type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void TypeToPipe(const std::string& keys)
    {
        ASSERT_EQ(write(input_.write, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void Signal(int signal_number) { kill(pid_, signal_number); }

    void Resize(unsigned short rows, unsigned short columns)
    {
        winsize size{rows, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }

    void HangUp()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    std::optional<int> Wait(std::chrono::milliseconds limit = kTimeLimit)
    {
        const auto status = testing_support::WaitFor(pid_, limit);
        reaped_ = true;
        return status;
    }

    [[nodiscard]] bool Running() const { return testing_support::IsRunning(pid_); }

    [[nodiscard]] pid_t Pid() const { return pid_; }

    // Bytes typed but never read, left for whatever reads the terminal next.
    std::string LeftOver()
    {
        const termios settings = Settings();
        termios peek = settings;
        peek.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        peek.c_cc[VMIN] = 0;
        peek.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &peek);
        char queued[64];
        const ssize_t count = read(slave_, queued, sizeof queued);
        tcsetattr(slave_, TCSANOW, &settings);
        return count > 0 ? std::string(queued, static_cast<std::size_t>(count)) : std::string();
    }

private:
    // Both lines on a pipe end with a space: the last byte the program writes.
    static constexpr char kLastByte = ' ';

    bool ReadShown(std::chrono::milliseconds limit)
    {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        char chunk[1024];
        const ssize_t count = read(master_, chunk, sizeof chunk);
        if (count <= 0)
            return false;
        shown_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    testing_support::Pipe input_;
    testing_support::Pipe output_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios initial_{};
    std::string shown_;
};

bool ExitedWithZero(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class TerminalLocale : public testing::TestWithParam<testing_support::LocaleCase> {};

TEST_P(TerminalLocale, ShowsBothLinesInTheLocalesCharacterSetBeforeTheKey)
{
    const testing_support::LocaleCase& c = GetParam();
    if (testing_support::LocaleMissing(c))
        GTEST_SKIP() << c.locale << " is not installed";
    const std::string expected = testing_support::Iconv(std::string(kScreen), "UTF-8", c.codeset);
    Options options;
    options.locale = c.locale;
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    EXPECT_EQ(run.Screen(expected.size()), expected);
    EXPECT_TRUE(run.Running());
    run.Type("q");
    EXPECT_TRUE(ExitedWithZero(run.Wait()));
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalLocale,
                         testing::ValuesIn(testing_support::DisplayLocales()),
                         testing_support::LocaleCaseName);

// One key is taken whole and at once; whatever follows it in the same burst
// stays queued for the next reader, as after a paste or fast typing.
TEST(Terminal, TakesOneKeyWholeAndLeavesTheRest)
{
    struct Burst {
        const char* name;
        std::vector<std::string> writes;  // sent a few milliseconds apart
        std::string left;                 // what the next reader gets
    };
    const Burst bursts[] = {
        {"letter", {"x"}, ""},
        {"two letters", {"xy"}, "y"},
        {"Enter, then a letter", {"\ra"}, "a"},
        {"Esc", {"\x1b"}, ""},
        {"arrow up, then down", {"\x1b[A\x1b[B"}, "\x1b[B"},
        {"F5", {"\x1b[15~"}, ""},
        {"Shift-F5", {"\x1b[15;2~"}, ""},
        {"Linux console F1", {"\x1b[[A"}, ""},
        {"SS3 F1, then a letter", {"\x1bOPz"}, "z"},
        {"SS3 Shift-F1, then a letter", {"\x1bO2Pz"}, "z"},
        {"Alt-x", {"\x1bx"}, ""},
        {"Alt-arrow", {"\x1b\x1b[A"}, ""},
        {"Cyrillic letter, then a letter", {"яa"}, "a"},
        {"three-byte character, then a letter", {"€a"}, "a"},
        {"four-byte character, then a letter",
         {"\xf0\x9f\x98\x80"
          "a"},
         "a"},
        {"Ctrl-C, then a letter",
         {"\x03"
          "b"},
         "b"},
        {"Ctrl-Z", {"\x1a"}, ""},
        {"Ctrl-\\", {"\x1c"}, ""},
        {"Ctrl-S", {"\x13"}, ""},
        {"arrow split over two writes", {"\x1b", "[B"}, ""},
        {"F5 split over three writes", {"\x1b[", "15", "~"}, ""},
        {"UTF-8 letter split over two writes", {"\xd0", "\xb6"}, ""},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_EQ(run.Screen(kScreen.size()), kScreen);
        for (const std::string& bytes : burst.writes) {
            run.Type(bytes);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
        EXPECT_EQ(run.MoreShown(100ms), "") << "the key must not be echoed";
        EXPECT_EQ(run.LeftOver(), burst.left);
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A complete key ends the wait without a pause; only a bare Esc waits for a
// byte that could follow it, and not for long.
TEST(Terminal, EndsAsSoonAsTheKeyIsComplete)
{
    struct Key {
        const char* name;
        std::string bytes;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds at_most;
    };
    // Timed to the end of the wait, when the settings come back, not to the
    // exit, which the sanitized build makes slow on a loaded machine.
    const Key keys[] = {
        {"letter", "x", 0ms, 30ms},
        {"arrow", "\x1b[A", 0ms, 30ms},
        {"Cyrillic letter", "я", 0ms, 30ms},
        {"Esc", "\x1b", 45ms, 500ms},
    };
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_EQ(run.Screen(kScreen.size()), kScreen);
        const auto typed = std::chrono::steady_clock::now();
        run.Type(key.bytes);
        while (!SameSettings(run.Settings(), run.InitialSettings()) &&
               std::chrono::steady_clock::now() - typed < kTimeLimit)
            std::this_thread::sleep_for(1ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - typed);
        EXPECT_GE(took.count(), key.at_least.count()) << "ms";
        EXPECT_LE(took.count(), key.at_most.count()) << "ms";
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
    }
}

TEST(Terminal, AKeyTypedBeforeTheWaitCounts)
{
    Options options;
    options.typed_ahead = "k";
    TerminalRun run(options);
    EXPECT_TRUE(ExitedWithZero(run.Wait()));
    EXPECT_EQ(run.LeftOver(), "");
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// Every signal whose default action ends the process, sent from outside
// during the wait: the terminal gets its settings back, and the program ends
// by that same signal.
TEST(Terminal, EndingSignalsRestoreTheSettingsAndEndTheProgram)
{
    const int signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,  SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,  SIGPIPE,
                           SIGABRT, SIGSYS,    SIGTRAP, SIGBUS,  SIGFPE,   SIGILL,
                           SIGSEGV, SIGSTKFLT, SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX};
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        run.Signal(signal_number);
        const auto status = run.Wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// Signals during the wait that must not end it. The program leads its own
// session here, so its process group is orphaned and the kernel discards a
// SIGTSTP: no stop, and no SIGCONT after it. (SIGTSTP ignored at the start is
// tried under a shell below, where it would stop the program.)
TEST(Terminal, SignalsThatDoNotEndTheWait)
{
    struct Case {
        const char* name;
        std::vector<int> ignored_at_start;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"SIGTERM ignored at the start", {SIGTERM}, {SIGTERM}},
        {"SIGUSR1 ignored at the start", {SIGUSR1}, {SIGUSR1}},
        {"resize, continue, and a stop the kernel discards", {}, {SIGWINCH, SIGCONT, SIGTSTP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.ignored_signals = c.ignored_at_start;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        if (c.sent.front() == SIGWINCH)
            run.Resize(30, 100);  // as a terminal does before it sends SIGWINCH
        for (const int signal_number : c.sent)
            run.Signal(signal_number);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(run.Running());
        EXPECT_EQ(run.Settings().c_lflag & ICANON, 0U) << "still waiting for the key";
        run.Type("x");
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

TEST(Terminal, HangUpEndsTheWaitAtOnce)
{
    for (const bool ignore_hangup : {false, true}) {
        SCOPED_TRACE(ignore_hangup ? "SIGHUP ignored" : "SIGHUP default");
        Options options;
        if (ignore_hangup)
            options.ignored_signals = {SIGHUP};
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        run.HangUp();
        const auto status = run.Wait(2s);
        ASSERT_TRUE(status) << "the program went on waiting on a hung-up terminal";
        if (ignore_hangup) {
            EXPECT_TRUE(WIFEXITED(*status)) << *status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << *status;
        }
    }
}

// CPU time that process `pid` has used so far, from /proc.
std::chrono::milliseconds CpuTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields 14 and 15, user and system time in clock ticks, follow the
    // command name's closing parenthesis and eleven more fields.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// Left O_NONBLOCK by another program: a read fails with EAGAIN at once, which
// must not end the wait nor spin on it; and the shared flags stay as they were.
TEST(Terminal, WaitsOnATerminalLeftNonBlocking)
{
    Options options;
    options.non_blocking = true;
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    const auto used_before = CpuTime(run.Pid());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run.Running()) << "the wait ended without a key";
    EXPECT_LT(CpuTime(run.Pid()) - used_before, 100ms) << "the wait spins";
    EXPECT_NE(run.FileStatusFlags() & O_NONBLOCK, 0) << "the shared flags were changed";
    run.Type("x");
    EXPECT_TRUE(ExitedWithZero(run.Wait()));
    EXPECT_NE(run.FileStatusFlags() & O_NONBLOCK, 0);
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// The display follows standard output alone: a pipe gets the OEM bytes as
// they are, even with the key read from the terminal, and gets them before the
// wait; a terminal gets characters, even when the key comes from a pipe.
TEST(Terminal, OutputFollowsStandardOutputWhereverTheKeyComesFrom)
{
    const std::string piped_lines = testing_support::Iconv(
        "Исходная последовательность: 0 1 2 3 4 5 6 7 8 9 \n"
        "Реверсированная последовательность: 9 8 7 6 5 4 3 2 1 0 ",
        "UTF-8",
        "CP866");
    {
        SCOPED_TRACE("key from the terminal, output to a pipe");
        Options options;
        options.output_to_pipe = true;
        TerminalRun run(options);
        EXPECT_EQ(run.Piped(piped_lines.size()), piped_lines);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_TRUE(run.Running());
        run.Type("x");
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
        EXPECT_EQ(run.MoreShown(50ms), "") << "nothing belongs on the terminal";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
    {
        SCOPED_TRACE("key from a pipe, output to the terminal");
        Options options;
        options.input_from_pipe = true;
        TerminalRun run(options);
        EXPECT_EQ(run.Screen(kScreen.size()), kScreen);
        EXPECT_TRUE(run.Running());
        run.TypeToPipe("x");
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()))
            << "a pipe needs no raw mode";
    }
}

// An interactive shell on its own pseudo-terminal, with job control: it runs
// the program as a job of its own process group, as a person's shell does.
struct Shell {
    const char* path;
    std::vector<std::string> args;
};

class ShellRun {
public:
    explicit ShellRun(const Shell& shell)
    {
        winsize size{24, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        testing_support::ChildSetup setup;
        setup.environment = testing_support::EnvironmentWithLocale("C.UTF-8");
        setup.environment.emplace_back("PS1=$ ");
        setup.controlling_terminal = true;
        pid_ = testing_support::Spawn(shell.path, shell.args, slave_, slave_, slave_, setup);
    }

    ~ShellRun()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
        close(slave_);
    }

    ShellRun(const ShellRun&) = delete;
    ShellRun& operator=(const ShellRun&) = delete;

    void Type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Runs `line` (nothing when empty), and returns what was shown up to the
    // prompt after it. The end is marked by what the shell computes, so that
    // the terminal's echo of the typed line cannot pass for it.
    std::string Command(const std::string& line)
    {
        const char* separator = !line.empty() && line.back() == '&' ? " " : "; ";
        Type((line.empty() ? "" : line + separator) + "echo \"end-$((6 * 7))\"\n");
        return ShownUntil("end-42\r\n$ ");
    }

    // Reads the screen until `text` appears after the previous match; returns
    // what was shown from there up to and including `text`.
    std::string ShownUntil(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        std::size_t found = shown_.find(text, matched_);
        while (found == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master_, POLLIN, 0};
            char chunk[1024];
            const ssize_t count = poll(&ready, 1, 50) > 0 ? read(master_, chunk, sizeof chunk) : 0;
            if (count > 0)
                shown_.append(chunk, static_cast<std::size_t>(count));
            found = shown_.find(text, matched_);
        }
        const std::size_t end = found == std::string::npos ? shown_.size() : found + text.size();
        std::string shown = shown_.substr(matched_, end - matched_);
        matched_ = end;
        return shown;
    }

    [[nodiscard]] termios Settings() const
    {
        termios settings{};
        tcgetattr(slave_, &settings);
        return settings;
    }

    bool WaitForRawMode(bool raw)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (((Settings().c_lflag & ICANON) == 0) == raw)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The terminal's foreground process group, as the master side sees it.
    [[nodiscard]] pid_t ForegroundGroup() const { return tcgetpgrp(master_); }

    [[nodiscard]] pid_t ShellPid() const { return pid_; }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
    std::size_t matched_ = 0;
};

// Stopped from outside during the wait and continued with fg: the wait goes
// on in raw mode, so one key without Enter ends it, unechoed. After SIGTSTP the
// program gives the terminal its settings back while it is stopped, which dash
// relies on; bash also puts back its own. SIGSTOP cannot be caught.
TEST(Terminal, JobControlStopAndForegroundKeepTheWait)
{
    const Shell shells[] = {
        // Without line editing bash keeps the terminal's cooked settings at its prompt.
        {"/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}},
        {"/bin/dash", {"-i"}},
    };
    for (const Shell& shell_kind : shells) {
        for (const int stop_signal : {SIGTSTP, SIGSTOP}) {
            SCOPED_TRACE(testing::Message() << shell_kind.path << ", " << strsignal(stop_signal));
            ShellRun shell(shell_kind);
            shell.Command("");
            const termios shell_settings = shell.Settings();
            shell.Type(testing_support::ProgramPath() + "\n");
            ASSERT_TRUE(shell.WaitForRawMode(true));
            shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");
            const pid_t job = shell.ForegroundGroup();
            ASSERT_GT(job, 0);
            ASSERT_NE(job, shell.ShellPid()) << "the program must be a job of its own";

            kill(-job, stop_signal);
            shell.ShownUntil("Stopped");
            shell.Command("");
            if (stop_signal == SIGTSTP) {
                EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
                    << "left raw while stopped";
            }

            shell.Type("fg\n");
            ASSERT_TRUE(shell.WaitForRawMode(true)) << "the wait went on in cooked mode";
            shell.ShownUntil("reverse-demo");  // fg names the job it continues
            shell.Type("k");
            const std::string shown =
                shell.Command("echo \"status=$?\"");  // fg's status is the job's
            EXPECT_NE(shown.find("status=0\r\n"), std::string::npos) << shown;
            EXPECT_EQ(shown.find('k'), std::string::npos) << "the key was echoed: " << shown;
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
        }
    }
}

// A job in the background leaves the terminal to the shell: continued with
// bg it stops again at its read instead of changing the settings, and an
// ending signal kills it there, as it kills one that was started with & and
// stopped before its wait. A SIGTSTP ignored by the program's starter stays
// ignored.
TEST(Terminal, JobsInTheBackgroundLeaveTheTerminalToTheShell)
{
    const Shell bash{"/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}};
    const std::string program = testing_support::ProgramPath();
    {
        SCOPED_TRACE("stopped, bg, fg");
        ShellRun shell(bash);
        shell.Command("");
        const termios shell_settings = shell.Settings();
        shell.Type(program + "\n");
        ASSERT_TRUE(shell.WaitForRawMode(true));
        kill(-shell.ForegroundGroup(), SIGTSTP);
        shell.ShownUntil("Stopped");
        const std::string jobs = shell.Command("bg; sleep 0.2; jobs");
        EXPECT_NE(jobs.find("Stopped"), std::string::npos) << "not stopped at its read: " << jobs;
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
            << "changed from the background";
        shell.Type("fg\n");
        ASSERT_TRUE(shell.WaitForRawMode(true));
        shell.ShownUntil("reverse-demo");
        shell.Type("k");
        const std::string shown = shell.Command("echo \"status=$?\"");
        EXPECT_NE(shown.find("status=0\r\n"), std::string::npos) << shown;
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
    }
    for (const bool started_in_background : {true, false}) {
        SCOPED_TRACE(started_in_background ? "started with &, killed" : "stopped, bg, killed");
        ShellRun shell(bash);
        shell.Command("");
        const termios shell_settings = shell.Settings();
        if (started_in_background) {
            shell.Command(program + " &");
        } else {
            shell.Type(program + "\n");
            ASSERT_TRUE(shell.WaitForRawMode(true));
            kill(-shell.ForegroundGroup(), SIGTSTP);
            shell.ShownUntil("Stopped");
            shell.Command("bg");
        }
        // Once it has stopped at the terminal, bash's kill sends SIGTERM and SIGCONT.
        const std::string shown = shell.Command("sleep 0.2; kill %1; sleep 0.2; jobs");
        EXPECT_NE(shown.find("Terminated"), std::string::npos) << shown;
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
    }
    {
        SCOPED_TRACE("SIGTSTP ignored at the start");
        ShellRun shell(bash);
        shell.Command("");
        shell.Type("env --ignore-signal=TSTP " + program + "\n");
        ASSERT_TRUE(shell.WaitForRawMode(true));
        kill(-shell.ForegroundGroup(), SIGTSTP);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(shell.WaitForRawMode(true)) << "still waiting for the key";
        shell.Type("k");
        const std::string shown = shell.Command("echo \"status=$?\"");
        EXPECT_EQ(shown.find("Stopped"), std::string::npos) << shown;
        EXPECT_NE(shown.find("status=0\r\n"), std::string::npos) << shown;
    }
}

}  // namespace
