// Whole runs of the program on a pseudo-terminal, as a person at a terminal sees them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expected_output.h"
#include "pseudo_terminal.h"
#include "text_oracle.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Bash;
using testing_support::Controlling;
using testing_support::Dash;
using testing_support::kNoMoreBrackets;
using testing_support::kScreen;
using testing_support::Options;
using testing_support::SameSettings;
using testing_support::ScreenDuringTheWait;
using testing_support::Shell;
using testing_support::ShellRun;
using testing_support::TerminalRun;

constexpr const char* kUnshare = "/usr/bin/unshare";

// Waits until process `pid` sleeps, as one blocked on its terminal does, or
// for at most 2 s: one that spins never sleeps, and its CPU time shows it.
void WaitUntilAsleep(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t command_end = line.rfind(')');
        if (command_end != std::string::npos && line.compare(command_end, 3, ") S") == 0)
            return;
        std::this_thread::sleep_for(1ms);
    }
}

class TerminalLocale : public testing::TestWithParam<testing_support::LocaleCase> {};

TEST_P(TerminalLocale, ShowsBothLinesInTheLocalesCharacterSetBeforeTheKey)
{
    const testing_support::LocaleCase& c = GetParam();
    if (testing_support::LocaleMissing(c))
        GTEST_SKIP() << c.locale << " is not installed";
    const std::string expected = testing_support::ScreenDuringTheWait(c.codeset);
    Options options;
    options.locale = c.locale;
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    EXPECT_EQ(run.Screen(expected.size()), expected);
    EXPECT_TRUE(run.Running());
    run.Type("q");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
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
        {"rxvt Shift-Delete, then a letter", {"\x1b[3$x"}, "x"},
        {"rxvt Shift-Home, then a letter", {"\x1b[7$x"}, "x"},
        {"rxvt Ctrl-PgUp, then a letter", {"\x1b[5^x"}, "x"},
        {"rxvt Ctrl-Shift-Insert, then a letter", {"\x1b[2@x"}, "x"},
        {"bracketed paste, then a letter", {"\x1b[200~echo pasted\r\x1b[201~x"}, "x"},
        {"bracketed paste split over several writes, then a letter",
         {"\x1b[2", "00~echo ", "pasted\r\x1b", "[201", "~x"},
         "x"},
        {"bracketed paste whose end never comes", {"\x1b[200~echo pasted\r"}, ""},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
        for (const std::string& bytes : burst.writes) {
            run.Type(bytes);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.MoreShown(100ms), kNoMoreBrackets) << "the key must not be echoed";
        EXPECT_EQ(run.LeftOver(), burst.left);
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A signal sent to the program a given time after its key.
struct TimedSignal {
    std::chrono::milliseconds after;
    int number;
};

// How long from typing `bytes` until the terminal has its settings back, in a
// run of its own, with `signals` sent meanwhile.
std::chrono::milliseconds TimeToEnd(const std::string& bytes,
                                    const std::vector<TimedSignal>& signals = {})
{
    TerminalRun run;
    EXPECT_TRUE(run.WaitForKeyWait());
    EXPECT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
    const auto typed = std::chrono::steady_clock::now();
    run.Type(bytes);
    for (const TimedSignal& signal : signals) {
        std::this_thread::sleep_until(typed + signal.after);
        run.Signal(signal.number);
    }
    const std::chrono::milliseconds took = run.UntilRestored(typed);
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    return took;
}

// A complete key ends the wait without a pause. Only a bare Esc, and a byte
// that begins no character, wait for a byte that could follow: 50 ms from it, whatever signals come
// meanwhile, and no longer once a stop has used that time up. Each time is
// compared with a letter's, so that a sanitized build on a loaded machine is
// not taken for a slow wait; each is the shortest of up to three runs, and
// no run may end sooner than its key allows.
TEST(Terminal, EndsAsSoonAsTheKeyIsComplete)
{
    struct Key {
        const char* name;
        std::string bytes;
        std::vector<TimedSignal> signals;
        std::chrono::milliseconds at_least;     // from the key to the end of the wait
        std::chrono::milliseconds over_letter;  // at most this much longer than a letter's
    };
    const Key keys[] = {
        {"arrow", "\x1b[A", {}, 0ms, 30ms},
        {"Cyrillic letter", "я", {}, 0ms, 30ms},
        {"Esc", "\x1b", {}, 45ms, 50ms + 30ms},
        {"Esc, then SIGCONT", "\x1b", {{5ms, SIGCONT}}, 45ms, 50ms + 30ms},
        {"a byte that begins no character", "\x80", {}, 45ms, 50ms + 30ms},
        {"Esc, then stopped for 100 ms",
         "\x1b",
         {{5ms, SIGSTOP}, {105ms, SIGCONT}},
         100ms,
         105ms + 30ms},
    };
    constexpr int kRuns = 3;
    std::chrono::milliseconds letter = testing_support::kTimeLimit;
    for (int run = 0; run < kRuns && letter > 30ms; ++run)
        letter = std::min(letter, TimeToEnd("x"));
    EXPECT_LE(letter.count(), 30) << "ms from a letter to the end of the wait";
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        std::chrono::milliseconds shortest = testing_support::kTimeLimit;
        // A run that never ended is no matter of load: not run again.
        for (int run = 0; run < kRuns && shortest - letter > key.over_letter &&
                          (run == 0 || shortest < testing_support::kTimeLimit);
             ++run) {
            const std::chrono::milliseconds took = TimeToEnd(key.bytes, key.signals);
            EXPECT_GE(took.count(), key.at_least.count()) << "ms: the wait ended too soon";
            shortest = std::min(shortest, took);
        }
        EXPECT_LE((shortest - letter).count(), key.over_letter.count())
            << "ms longer than a letter's " << letter.count() << " ms";
    }
}

// The key reader takes a character's length from the same character set as
// the display: one byte a letter in KOI8-R or CP1251, the C library's answer
// in EUC-JP. Each key ends the wait at once and leaves what follows it. A
// locale that is not installed skips its case.
struct KeyLengthCase {
    const char* name;
    const char* locale;
    const char* codeset;
    std::string bytes;
    std::string left;
};

void PrintTo(const KeyLengthCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<KeyLengthCase> KeyLengthCases()
{
    return {
        {"Koi8rLetter", "ru_RU.KOI8-R", "KOI8-R", "\xd1x", "x"},  // я
        {"Cp1251Letter",
         "ru_RU.CP1251",
         "CP1251",
         "\xf0"
         "abc",
         "abc"},  // р
        {"Utf8LeadByteBeforeALetter", "C.UTF-8", "UTF-8", "\xe0\x41x", "x"},
        {"EucJpCharacter", "ja_JP.EUC-JP", "EUC-JP", "\xa4\xa2y", "y"},  // あ
        {"CLocaleTakenAsUtf8", "C", "UTF-8", "яx", "x"},                 // as the display takes it
    };
}

class KeyLengths : public testing::TestWithParam<KeyLengthCase> {};

TEST_P(KeyLengths, FollowTheCharacterSet)
{
    const KeyLengthCase& c = GetParam();
    if (testing_support::LocaleMissing(c.locale))
        GTEST_SKIP() << c.locale << " is not installed";
    Options options;
    options.locale = c.locale;
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    const std::string screen = testing_support::ScreenDuringTheWait(c.codeset);
    ASSERT_EQ(run.Screen(screen.size()), screen);
    const auto typed = std::chrono::steady_clock::now();
    run.Type(c.bytes);
    EXPECT_LE(run.UntilRestored(typed).count(), 30) << "ms: the key waited for more";
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.MoreShown(100ms), kNoMoreBrackets) << "the key must not be echoed";
    EXPECT_EQ(run.LeftOver(), c.left);
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyLengths, testing::ValuesIn(KeyLengthCases()),
                         [](const testing::TestParamInfo<KeyLengthCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(Terminal, AKeyTypedBeforeTheWaitCounts)
{
    Options options;
    options.typed_ahead = "k";
    TerminalRun run(options);
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.LeftOver(), "");
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// No job control on the terminal: the program's session has no controlling
// terminal, or another one. It is in the foreground there, and the terminal
// gets raw mode for the wait and its settings back after it.
TEST(Terminal, ATerminalThatIsNotTheControllingOneGetsItsSettingsBack)
{
    for (const Controlling controlling : {Controlling::kNone, Controlling::kAnotherTerminal}) {
        SCOPED_TRACE(controlling == Controlling::kNone ? "no controlling terminal"
                                                       : "another controlling terminal");
        Options options;
        options.controlling = controlling;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
        run.Type("xy");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.MoreShown(100ms), kNoMoreBrackets) << "the key must not be echoed";
        EXPECT_EQ(run.LeftOver(), "y");
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// True once process `pid` sleeps in read(2) on its standard input, as the
// program does while it waits for a key's first byte. The wait sets raw mode
// and then reads the settings back as its own, and the terminal offers no
// way to do both at once: a change made between the two would be taken for
// the program's. Raw mode seen on the terminal tells only that the first is
// done; the read tells that both are.
bool WaitUntilReadingStandardInput(pid_t pid)
{
    // Under qemu-user the file shows the host's number for the call, which a
    // test built for the target does not know: there, the sleep must do.
    if (testing_support::kUnderEmulator) {
        WaitUntilAsleep(pid);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kTimeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // "NUMBER ARG1 ..." while it sleeps in a system call, "running" otherwise.
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        std::string descriptor;
        if (syscall >> number >> descriptor && number == SYS_read && descriptor == "0x0")
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A program beside this one (a pager reading the same terminal) that sets
// the terminal during the wait owns what it set: the program does not put its
// own old settings over them when its wait ends. Each change but the pager's
// differs from the program's raw mode in one field only.
TEST(Terminal, LeavesSettingsThatAnotherProgramMadeDuringTheWait)
{
    struct Change {
        const char* name;
        void (*apply)(termios& settings);  // to what the terminal holds during the wait
    };
    const Change changes[] = {
        // As a pager sets it: no line mode and no echo, but signal keys and flow control.
        {"a pager's settings",
         [](termios& settings) {
             settings.c_lflag |= static_cast<tcflag_t>(ISIG | IEXTEN);
             settings.c_iflag |= static_cast<tcflag_t>(IXON);
         }},
        {"signal keys on (c_lflag)",
         [](termios& settings) { settings.c_lflag |= static_cast<tcflag_t>(ISIG); }},
        {"another interrupt key (c_cc)", [](termios& settings) { settings.c_cc[VINTR] = 'q'; }},
        {"flow control on (c_iflag)",
         [](termios& settings) { settings.c_iflag |= static_cast<tcflag_t>(IXON); }},
        {"no output processing (c_oflag)",
         [](termios& settings) { settings.c_oflag &= ~static_cast<tcflag_t>(OPOST); }},
        {"another speed (c_cflag)", [](termios& settings) { cfsetspeed(&settings, B9600); }},
        {"another line discipline number (c_line)", [](termios& settings) { settings.c_line = 1; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        ASSERT_TRUE(WaitUntilReadingStandardInput(run.Pid()));
        termios other = run.Settings();
        change.apply(other);
        ASSERT_FALSE(SameSettings(other, run.Settings()));
        run.SetSettings(other);
        ASSERT_TRUE(SameSettings(run.Settings(), other)) << "the terminal refused the change";
        run.Type("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_TRUE(SameSettings(run.Settings(), other))
            << "the other program's settings were undone";
    }
}

// Every signal whose default action ends the process, sent from outside
// during the wait: the terminal gets its settings back, and the program ends
// by that same signal.
volatile std::sig_atomic_t delivered = 0;

// The highest real-time signal that reaches this process. qemu-user keeps
// the target's highest ones for itself, more of them in newer versions:
// sigaction takes them, but they are never delivered. The tests run under
// the same emulator as the program.
int HighestDeliveredRealTimeSignal()
{
    for (int signal_number = SIGRTMAX; signal_number > SIGRTMIN; --signal_number) {
        struct sigaction note = {};
        note.sa_handler = [](int) { delivered = 1; };
        sigemptyset(&note.sa_mask);
        struct sigaction previous = {};
        sigaction(signal_number, &note, &previous);
        delivered = 0;
        static_cast<void>(raise(signal_number));  // the flag tells whether it came
        sigaction(signal_number, &previous, nullptr);
        if (delivered != 0)
            return signal_number;
    }
    return SIGRTMIN;
}

TEST(Terminal, EndingSignalsRestoreTheSettingsAndEndTheProgram)
{
    const int highest_real_time =
        testing_support::kUnderEmulator ? HighestDeliveredRealTimeSignal() : SIGRTMAX;
    const int signals[] = {
        SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,           SIGVTALRM,
        SIGPROF,   SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT, SIGSYS,   SIGTRAP,           SIGBUS,
        SIGFPE,    SIGILL,  SIGSEGV, SIGIO,   SIGPWR,  SIGRTMIN, highest_real_time,
#ifdef SIGSTKFLT  // not on MIPS
        SIGSTKFLT,
#endif
    };
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        // qemu-user's helper thread leaves SIGILL, SIGFPE and SIGSEGV
        // unblocked: sent to the process, one of them may land on that
        // thread, which runs none of the program, and qemu's own handler then
        // faults, so that the program dies by SIGSEGV without its handler
        // running. Sent to the program's thread, they reach the program.
        const bool to_the_thread =
            testing_support::kUnderEmulator &&
            (signal_number == SIGILL || signal_number == SIGFPE || signal_number == SIGSEGV);
        if (to_the_thread) {
            syscall(SYS_tgkill, run.Pid(), run.Pid(), signal_number);
        } else {
            run.Signal(signal_number);
        }
        EXPECT_EQ(testing_support::Ending(run.Wait()), "signal " + std::to_string(signal_number));
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A fault in the wait, here a stack overflow, which leaves no stack for a
// signal handler but one set aside for it: the terminal gets its settings
// back, and the program ends by SIGSEGV.
TEST(Terminal, AStackOverflowInTheWaitGivesTheTerminalBack)
{
    Options options;
    options.program = FAULT_IN_WAIT_PATH;
    options.args = {"overflow"};
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Type("x");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "signal " + std::to_string(SIGSEGV));
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings())) << "left in raw mode";
}

// Signals during the wait that must not end it, nor give the terminal back
// before the key. The program leads its own session here, so its process
// group is orphaned and the kernel discards a SIGTSTP, SIGTTIN or SIGTTOU: no
// stop, and no SIGCONT after it. (SIGTSTP ignored at the start is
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
        {"resize, continue, and stops the kernel discards",
         {},
         {SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU}},
        {"signals whose default is to ignore them", {}, {SIGURG, SIGCHLD}},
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
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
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
        // The time limit is short: the program must not go on waiting on a hung-up terminal.
        const std::string ending = testing_support::Ending(run.Wait(2s));
        if (ignore_hangup) {
            EXPECT_EQ(ending.rfind("exit ", 0), 0U) << ending;
        } else {
            EXPECT_EQ(ending, "signal " + std::to_string(SIGHUP));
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
    EXPECT_LT((CpuTime(run.Pid()) - used_before).count(), 100) << "ms of CPU: the wait spins";
    EXPECT_NE(run.FileStatusFlags() & O_NONBLOCK, 0) << "the shared flags were changed";
    run.Type("x");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_NE(run.FileStatusFlags() & O_NONBLOCK, 0);
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// Output held with Ctrl-S on a terminal left non-blocking: a write fails with
// EAGAIN there, which must neither lose the lines nor spin; once Ctrl-Q
// releases the output, both lines are shown and the wait goes on.
TEST(Terminal, WaitsForATerminalThatHoldsItsOutput)
{
    Options options;
    options.non_blocking = true;
    options.output_held = true;
    TerminalRun run(options);
    // Counted from the first wait for the terminal, not from the start: an
    // emulator's start-up alone takes half the budget.
    WaitUntilAsleep(run.Pid());
    const auto used_before = CpuTime(run.Pid());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(run.Running()) << "the program gave up on held output";
    EXPECT_LT((CpuTime(run.Pid()) - used_before).count(), 50)
        << "ms of CPU: the program spins while output is held";
    EXPECT_NE(run.Settings().c_lflag & ICANON, 0U) << "waiting for a key before the output is out";
    run.Type("\x11");
    EXPECT_EQ(run.Screen(ScreenDuringTheWait().size()), ScreenDuringTheWait());
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Type("x");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_NE(run.FileStatusFlags() & O_NONBLOCK, 0) << "the shared flags were changed";
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// The display follows standard output alone: a pipe gets the OEM bytes as
// they are, even with the key read from the terminal, and gets them before the
// wait; a terminal gets characters, even when the key comes from a pipe.
TEST(Terminal, OutputFollowsStandardOutputWhereverTheKeyComesFrom)
{
    const std::string piped_lines(expected_output::kBytes);
    {
        SCOPED_TRACE("key from the terminal, output to a pipe");
        Options options;
        options.output_to_pipe = true;
        TerminalRun run(options);
        EXPECT_EQ(run.Piped(piped_lines.size()), piped_lines);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_TRUE(run.Running());
        run.Type("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.MoreShown(50ms), "") << "nothing belongs on the terminal";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
    {
        SCOPED_TRACE("key from a pipe, output to the terminal");
        Options options;
        options.input_from_pipe = true;
        TerminalRun run(options);
        EXPECT_EQ(run.Screen(kScreen.size()), kScreen) << "only a terminal that is read is asked";
        EXPECT_TRUE(run.Running());
        run.TypeToPipe("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()))
            << "a pipe needs no raw mode";
    }
    {
        SCOPED_TRACE("key from the terminal, output to another terminal");
        testing_support::PseudoTerminal other;
        const std::string link = "/proc/self/fd/" + std::to_string(other.Slave());
        char path[64] = {};
        ASSERT_GT(readlink(link.c_str(), path, sizeof path - 1), 0);
        Options options;
        options.program = "/bin/sh";
        options.args = {"-c", R"(exec "$0" > "$1")", testing_support::ProgramPath(), path};
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_EQ(other.Screen(kScreen.size()), kScreen)
            << "only the terminal that is read is asked to bracket pastes";
        run.Type("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(other.MoreShown(50ms), "");
        EXPECT_EQ(run.MoreShown(50ms), "") << "nothing belongs on the terminal that is read";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A terminal that TERM says is dumb, or that TERM does not name, is asked
// for nothing: it gets the program's own bytes alone.
TEST(Terminal, AsksNothingOfATerminalThatTermDoesNotName)
{
    for (const char* term : {"dumb", ""}) {
        SCOPED_TRACE(testing::Message() << "TERM=" << term);
        Options options;
        options.term = term;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_EQ(run.Screen(kScreen.size()), kScreen);
        run.Type("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.MoreShown(100ms), "");
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// The first process of a PID namespace (a container started without an
// init) gets no signal at its default action: the kernel drops it. An ending
// signal still ends the wait at once, gives the terminal back, and ends the
// program with the status by which a shell shows a job that it killed.
TEST(Terminal, EndsByASignalAsTheFirstProcessOfAPidNamespace)
{
    const std::vector<std::string> new_namespace = {"--pid", "--fork", "--mount-proc"};
    {
        std::vector<std::string> args = new_namespace;
        args.emplace_back("true");
        const testing_support::Pipe none;
        const pid_t trial =
            testing_support::Spawn(kUnshare, args, none.read, none.write, none.write);
        if (testing_support::Ending(testing_support::WaitFor(trial)) != "exit 0")
            GTEST_SKIP() << "no PID namespace can be made here";
    }
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        Options options;
        options.program = kUnshare;
        options.args = new_namespace;
        options.args.push_back(testing_support::ProgramPath());
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        const std::vector<pid_t> inside = testing_support::ChildrenOf(run.Pid());
        ASSERT_EQ(inside.size(), 1U);
        const auto sent = std::chrono::steady_clock::now();
        kill(inside.front(), signal_number);
        EXPECT_LE(run.UntilRestored(sent).count(), 1000) << "ms until the terminal was back";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
        // qemu-user is the namespace's first process there, and ends by the
        // program's signal only by sending it to itself, which the kernel
        // drops: it waits for it for ever, whatever the program does.
        if (testing_support::kUnderEmulator)
            continue;
        EXPECT_EQ(testing_support::Ending(run.Wait()),
                  "exit " + std::to_string(128 + signal_number));
    }
}

// How a shell reports a job stopped by `signal_number`: bash says "Stopped"
// for every stop, dash names the signal. The two spaces after it end the name.
std::string StoppedReport(const Shell& shell, int signal_number)
{
    const std::string stopped = shell.path == Dash().path ? strsignal(signal_number) : "Stopped";
    return stopped + "  ";
}

// The program waiting in the foreground takes one key raw: no Enter is
// needed, the key is not echoed, and the job's status is 0.
void ExpectAKeyEndsTheWait(ShellRun& shell)
{
    shell.Type("k");
    const std::string shown = shell.Command("echo \"status=$?\"");  // fg's status is the job's
    EXPECT_NE(shown.find("status=0\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('k'), std::string::npos) << "the key was echoed: " << shown;
}

// A shell's sleep for a job to get where it stops or ends: `tenths` of a
// second, five times as long under the emulator, where the program runs many
// times slower.
std::string Settle(int tenths)
{
    const int scaled = testing_support::kUnderEmulator ? tenths * 5 : tenths;
    return "sleep " + std::to_string(scaled / 10) + "." + std::to_string(scaled % 10);
}

// A job stopped in the background ends by a kill, or, brought back with fg
// (which names the job, ending in `named`), takes its key raw.
void EndTheStoppedJob(ShellRun& shell, bool kill_it, const std::string& named)
{
    if (kill_it) {
        // bash's kill sends SIGTERM, and SIGCONT to a stopped job.
        const std::string shown = shell.Command("kill %1; " + Settle(2) + "; jobs");
        EXPECT_NE(shown.find("Terminated"), std::string::npos) << shown;
        return;
    }
    shell.Type("fg\n");
    ASSERT_TRUE(shell.WaitForRawMode(true)) << "the wait went on in cooked mode";
    shell.ShownUntil(named);
    ExpectAKeyEndsTheWait(shell);
}

// Stopped from outside during the wait and continued with fg, once or more:
// the wait goes on in raw mode, so one key without Enter ends it, unechoed.
// For a stop that it can catch (SIGTSTP, SIGTTIN, SIGTTOU) the program gives
// the terminal its settings back while it is stopped, which dash relies on
// (bash also puts back its own), and stops by that same signal. SIGSTOP
// cannot be caught; after it, SIGCONT brings raw mode back, even when the
// program's starter blocked SIGCONT.
TEST(Terminal, JobControlStopAndForegroundKeepTheWait)
{
    struct Stops {
        const char* starter;  // put before the program's path
        std::vector<int> signals;
    };
    const Stops stop_sequences[] = {
        {"", {SIGTSTP, SIGTSTP}},
        {"", {SIGTTIN, SIGTTOU}},
        {"", {SIGSTOP}},
        {"env --block-signal=CONT ", {SIGSTOP}},
    };
    for (const Shell& shell_kind : {Bash(), Dash()}) {
        for (const Stops& sequence : stop_sequences) {
            const std::vector<int>& stops = sequence.signals;
            testing::Message trace;
            trace << shell_kind.path << ", " << sequence.starter;
            for (const int stop_signal : stops)
                trace << strsignal(stop_signal) << ", fg, ";
            SCOPED_TRACE(trace);
            ShellRun shell(shell_kind);
            shell.Command("");
            const termios shell_settings = shell.Settings();
            shell.Type(sequence.starter + testing_support::ProgramPath() + "\n");
            ASSERT_TRUE(shell.WaitForRawMode(true));
            shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");
            const pid_t job = shell.ForegroundGroup();
            ASSERT_GT(job, 0);
            ASSERT_NE(job, shell.ShellPid()) << "the program must be a job of its own";

            for (const int stop_signal : stops) {
                SCOPED_TRACE(strsignal(stop_signal));
                // In the wait's read: a SIGSTOP while it takes the terminal
                // lets the shell put its settings back between raw mode and
                // the program's reading of it (see WaitUntilReadingStandardInput).
                ASSERT_TRUE(WaitUntilReadingStandardInput(job));
                kill(-job, stop_signal);
                // Pastes are not bracketed for the shell while the program is stopped.
                if (stop_signal != SIGSTOP)
                    shell.ShownUntil(std::string(kNoMoreBrackets));
                shell.ShownUntil(StoppedReport(shell_kind, stop_signal));
                shell.Command("");
                if (stop_signal != SIGSTOP) {
                    EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
                        << "left raw while stopped";
                }
                shell.Type("fg\n");
                ASSERT_TRUE(shell.WaitForRawMode(true)) << "the wait went on in cooked mode";
                shell.ShownUntil("reverse-demo");  // fg names the job it continues
                shell.ShownUntil(std::string(testing_support::kBracketPastes));
            }
            ExpectAKeyEndsTheWait(shell);
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
        }
    }
}

// A job in the background leaves the terminal to the shell: it stops at the
// terminal instead of changing the settings (started with &, with SIGTTOU
// ignored or SIGCONT blocked or neither, or continued there with bg, again and
// again), goes on with its wait once it is brought to the foreground, and an
// ending signal kills it while it is stopped. A SIGTSTP ignored by the
// program's starter stays ignored.
TEST(Terminal, JobsInTheBackgroundLeaveTheTerminalToTheShell)
{
    const Shell& bash = Bash();
    const std::string program = testing_support::ProgramPath();
    enum class Begin : unsigned char {
        kInTheBackground,  // the command ends with &
        kStoppedThenBg,    // started in the foreground, stopped with SIGTSTP, then bg
    };
    struct Start {
        const char* name;
        std::string command;
        Begin begin;
        bool bg_again;  // then continued with bg while it is stopped in the background
    };
    const Start starts[] = {
        {"started with &", program + " &", Begin::kInTheBackground, false},
        // The kernel does not stop a job that changes the settings with SIGTTOU
        // ignored; the program must not change them from the background at all.
        {"started with & and SIGTTOU ignored",
         "env --ignore-signal=TTOU " + program + " &",
         Begin::kInTheBackground,
         false},
        // A blocked SIGCONT does not keep the stopped program from continuing.
        {"started with & and SIGCONT blocked",
         "env --block-signal=CONT " + program + " &",
         Begin::kInTheBackground,
         false},
        {"started with &, bg", program + " &", Begin::kInTheBackground, true},
        {"stopped, bg", program, Begin::kStoppedThenBg, false},
    };
    for (const bool kill_it : {false, true}) {
        for (const Start& start : starts) {
            SCOPED_TRACE(testing::Message() << start.name << (kill_it ? ", killed" : ", fg"));
            ShellRun shell(bash);
            shell.Command("");
            const termios shell_settings = shell.Settings();
            if (start.begin == Begin::kInTheBackground) {
                shell.Command(start.command);
            } else {
                shell.Type(start.command + "\n");
                ASSERT_TRUE(shell.WaitForRawMode(true));
                kill(-shell.ForegroundGroup(), SIGTSTP);
                shell.ShownUntil("Stopped");
                shell.Command("bg");
            }
            const std::string jobs = shell.Command(Settle(2) + "; jobs");
            EXPECT_NE(jobs.find("Stopped"), std::string::npos)
                << "not stopped at the terminal: " << jobs;
            if (start.bg_again) {
                shell.Command("bg");
                const std::string again = shell.Command(Settle(2) + "; jobs");
                EXPECT_NE(again.find("Stopped"), std::string::npos)
                    << "not stopped again after bg: " << again;
            }
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
                << "changed from the background";
            EndTheStoppedJob(shell, kill_it, "reverse-demo\r\n");
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
        }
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

// Stops at the worst moments of the wait, from the faulting build (see
// fault_in_wait.cpp), under bash: a SIGSTOP and bg between the foreground
// check and the change of the settings, which only the kernel can then
// refuse; a SIGSTOP and bg just after fg has continued the stopped program;
// and a SIGTSTP that comes as the wait begins in the background, where the
// program cannot stop for the terminal, and is held until the signals are let
// through. Each time the program must end up stopped in the background with
// the shell's settings untouched, take the key raw once it is brought to the
// foreground, and end by a kill.
TEST(Terminal, StopsAtTheWorstMomentsLeaveTheTerminalToTheShell)
{
    const std::string faulty = FAULT_IN_WAIT_PATH;
    struct Step {
        std::string line;   // typed at the prompt
        std::string until;  // shown in answer; the next prompt when empty
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // all of which end with the job stopped in the background
        const char* named = "foreground-check\r\n";  // the end of the job's line at fg
    };
    const Case cases[] = {
        {"stopped right after the foreground check, bg",
         {{faulty + " stop-after-foreground-check", "Stopped"}, {"bg", ""}}},
        {"started with &, fg, stopped just before the next foreground check, bg",
         {{faulty + " stop-before-second-foreground-check &", ""},
          {Settle(2), ""},
          {"fg", "Stopped"},
          {"bg", ""}}},
        {"started with & and SIGTTIN ignored, SIGTSTP as the wait begins",
         {{"env --ignore-signal=TTIN " + faulty + " tstp-at-first-foreground-check &", ""}}},
        {"stopped between setting raw mode and reading it back, bg",
         {{faulty + " stop-before-raw-mode-read-back", "Stopped"}, {"bg", ""}},
         "read-back\r\n"},
    };
    for (const bool kill_it : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (kill_it ? ", killed" : ", fg"));
            ShellRun shell(Bash());
            shell.Command("");
            const termios shell_settings = shell.Settings();
            for (const Step& step : c.steps) {
                if (step.until.empty()) {
                    shell.Command(step.line);
                } else {
                    shell.Type(step.line + "\n");
                    shell.ShownUntil(step.until);
                }
            }
            const std::string jobs = shell.Command(Settle(2) + "; jobs");
            EXPECT_NE(jobs.find("Stopped"), std::string::npos) << jobs;
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
                << "changed from the background";
            EndTheStoppedJob(shell, kill_it, c.named);
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
        }
    }
}

// Whether process `pid` has ended: gone, or a zombie that its parent (here
// init, which may be slow to reap it) has yet to reap.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t command_end = line.rfind(')');
    return command_end != std::string::npos && line.compare(command_end, 3, ") Z") == 0;
}

// A program in the background that cannot stop for the terminal cannot have
// it: its wait ends at once, and no process of its job is stopped on its
// account. It cannot stop when its starter ignored SIGTTIN (here the reader
// of its pipe would be stopped), or when its process group is orphaned: here
// its subshell's parent has ended, and the kernel discards the group's stops.
TEST(Terminal, AJobThatCannotStopEndsItsWaitInTheBackground)
{
    const std::string program = testing_support::ProgramPath();
    {
        SCOPED_TRACE("SIGTTIN ignored");
        ShellRun shell(Bash());
        shell.Command("");
        const termios shell_settings = shell.Settings();
        // The job's last line shows that the program ran, and how it ended.
        shell.Command("out=$(mktemp)");
        shell.Command("(env --ignore-signal=TTIN " + program +
                      "; echo ' status='$?) | cat >$out &");
        const std::string jobs = shell.Command(Settle(2) + "; jobs");
        EXPECT_EQ(jobs.find("Stopped"), std::string::npos) << jobs;
        EXPECT_NE(jobs.find("Done"), std::string::npos) << jobs;
        const std::string written = shell.Command("tail -n 1 $out; rm -f $out");
        EXPECT_NE(written.find(" 9 8 7 6 5 4 3 2 1 0  status=0\r\n"), std::string::npos)
            << "the program did not run to its end: " << written;
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
    }
    {
        SCOPED_TRACE("an orphaned process group");
        ShellRun shell(Bash());
        shell.Command("");
        const termios shell_settings = shell.Settings();
        // The inner subshell outlives the outer one, which bash waits for,
        // and then becomes the program, reading the terminal.
        std::string shown = shell.Command("( ( echo \"pid=$BASHPID.\"; sleep 0.2; exec " + program +
                                          " </dev/tty ) & )");
        // After the typed line, before the prompt or after it.
        std::size_t at = shown.find("pid=", shown.find('\n'));
        if (at == std::string::npos) {
            shown = shell.ShownUntil(".\r\n");
            at = shown.find("pid=");
        }
        ASSERT_NE(at, std::string::npos) << shown;
        const pid_t pid = static_cast<pid_t>(std::stol(shown.substr(at + 4)));
        shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");  // the program ran
        shell.Command(Settle(6));
        EXPECT_TRUE(Ended(pid)) << "the wait went on in the background";
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
    }
}

// Stopped by SIGSTOP, which no handler sees, then sent to the background
// with bg, and there sent SIGTERM and then SIGCONT, under dash. The program
// ends by the signal instead of stopping at the terminal; it does not touch
// the settings from the background, raw as the stop left them, nor stop the
// rest of its job (the reader of its pipe, continued too) by trying to.
TEST(Terminal, AJobStoppedAndSentToTheBackgroundEndsByAnEndingSignal)
{
    ShellRun shell(Dash());
    shell.Command("");
    shell.Type(testing_support::ProgramPath() + " | cat\n");
    ASSERT_TRUE(shell.WaitForRawMode(true));
    shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");
    // The job's first process leads its group: the program.
    const pid_t job = shell.ForegroundGroup();
    ASSERT_GT(job, 0);
    ASSERT_NE(job, shell.ShellPid()) << "the program must be a job of its own";
    kill(-job, SIGSTOP);
    shell.ShownUntil(StoppedReport(Dash(), SIGSTOP));
    shell.Command("bg");
    shell.Command(Settle(2));
    const termios settings_at_the_prompt = shell.Settings();
    kill(job, SIGTERM);
    kill(-job, SIGCONT);
    const std::string jobs = shell.Command(Settle(2) + "; jobs");
    EXPECT_EQ(jobs.find("Stopped"), std::string::npos) << jobs;
    EXPECT_TRUE(kill(job, 0) != 0 && errno == ESRCH) << "the program did not end: " << jobs;
    EXPECT_TRUE(SameSettings(shell.Settings(), settings_at_the_prompt))
        << "changed from the background";
}

// Started with setsid at a shell prompt, the program has no controlling
// terminal but reads the shell's: the shell's settings come back after the key.
TEST(Terminal, AProgramInASessionOfItsOwnGivesTheShellItsTerminalBack)
{
    ShellRun shell(Bash());
    shell.Command("");
    const termios shell_settings = shell.Settings();
    shell.Type("setsid -w " + testing_support::ProgramPath() + "\n");
    ASSERT_TRUE(shell.WaitForRawMode(true));
    shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");
    ExpectAKeyEndsTheWait(shell);
    EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
}

}  // namespace
