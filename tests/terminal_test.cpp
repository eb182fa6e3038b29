// Whole runs of the program on a pseudo-terminal, as a person at a terminal sees them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "text_oracle.h"

namespace {

using namespace std::chrono_literals;
using testing_support::kTimeLimit;

// What a UTF-8 terminal receives: the terminal turns the line end into CR LF.
const std::string kScreen =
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
    std::string typed_ahead;     // typed before the program starts
    bool ignore_hangup = false;  // as under nohup
};

// The program on a new pseudo-terminal of its own, as its controlling terminal
// and all three standard streams. This side keeps the slave open too, to read
// its settings and what is left queued on it.
class TerminalRun {
public:
    explicit TerminalRun(const Options& options = {})
    {
        winsize size{24, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave_, &initial_);
        if (!options.typed_ahead.empty())
            Type(options.typed_ahead);

        testing_support::ChildSetup setup;
        setup.environment = testing_support::EnvironmentWithLocale(options.locale);
        setup.controlling_terminal = true;
        setup.ignore_hangup = options.ignore_hangup;
        pid_ = testing_support::Spawn(testing_support::ProgramPath(), {}, slave_, slave_, slave_, setup);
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

    termios Settings() const
    {
        termios settings{};
        tcgetattr(slave_, &settings);
        return settings;
    }

    const termios& InitialSettings() const { return initial_; }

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

    void Type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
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

    bool Running() const { return testing_support::IsRunning(pid_); }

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
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios initial_{};
    std::string shown_;
};

bool ExitedWithZero(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(Terminal, ShowsBothLinesInTheLocalesCharacterSetBeforeTheKey)
{
    for (const testing_support::LocaleCase& c : testing_support::DisplayLocales()) {
        SCOPED_TRACE(c.locale);
        if (c.needs_install && !testing_support::LocaleInstalled(c.locale))
            continue;
        const std::string expected = testing_support::Iconv(kScreen, "UTF-8", c.codeset);
        Options options;
        options.locale = c.locale;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_EQ(run.Screen(expected.size()), expected);
        EXPECT_TRUE(run.Running());
        run.Type("q");
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
    }
}

TEST(Terminal, AnyKeyEndsTheWaitUnechoedAndWhole)
{
    struct Key {
        const char* name;
        std::vector<std::string> writes;  // sent a few milliseconds apart
    };
    const Key keys[] = {
        {"letter", {"x"}},
        {"Enter", {"\r"}},
        {"Esc", {"\x1b"}},
        {"arrow up", {"\x1b[A"}},
        {"F5", {"\x1b[15~"}},
        {"Cyrillic letter", {"ж"}},
        {"Ctrl-C", {"\x03"}},
        {"Ctrl-Z", {"\x1a"}},
        {"Ctrl-\\", {"\x1c"}},
        {"Ctrl-S", {"\x13"}},
        {"arrow split over two writes", {"\x1b", "[B"}},
        {"UTF-8 letter split over two writes", {"\xd0", "\xb6"}},
    };
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_EQ(run.Screen(kScreen.size()), kScreen);
        for (const std::string& bytes : key.writes) {
            run.Type(bytes);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(ExitedWithZero(run.Wait()));
        EXPECT_EQ(run.MoreShown(100ms), "") << "the key must not be echoed";
        EXPECT_EQ(run.LeftOver(), "") << "part of the key was left for the shell";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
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

TEST(Terminal, EndingSignalsRestoreTheSettingsAndEndTheProgram)
{
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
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

TEST(Terminal, ResizeAndContinueDoNotEndTheWait)
{
    TerminalRun run;
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Resize(30, 100);  // the terminal sends SIGWINCH
    run.Signal(SIGWINCH);
    run.Signal(SIGCONT);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(run.Settings().c_lflag & ICANON, 0u) << "still waiting for the key";
    run.Type("x");
    EXPECT_TRUE(ExitedWithZero(run.Wait()));
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

TEST(Terminal, HangUpEndsTheWaitAtOnce)
{
    for (const bool ignore_hangup : {false, true}) {
        SCOPED_TRACE(ignore_hangup ? "SIGHUP ignored" : "SIGHUP default");
        Options options;
        options.ignore_hangup = ignore_hangup;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        run.HangUp();
        const auto status = run.Wait(2s);
        ASSERT_TRUE(status) << "the program went on waiting on a hung-up terminal";
        if (ignore_hangup)
            EXPECT_TRUE(WIFEXITED(*status)) << *status;
        else
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << *status;
    }
}

}  // namespace
