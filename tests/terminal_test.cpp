// Whole runs of the program on a pseudo-terminal, as a person at a terminal sees them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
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

// A signal sent to the program a given time after its key.
struct TimedSignal {
    std::chrono::milliseconds after;
    int number;
};

// A locale and its character set, as the screen shows it.
struct CharacterSet {
    const char* locale;
    const char* codeset;
};

constexpr CharacterSet kUtf8{"C.UTF-8", "UTF-8"};

// How long from typing `bytes` until the terminal has its settings back, in a
// run of its own under `set`, with `signals` sent meanwhile.
std::chrono::milliseconds TimeToEnd(const std::string& bytes,
                                    const std::vector<TimedSignal>& signals = {},
                                    const CharacterSet& set = kUtf8)
{
    Options options;
    options.locale = set.locale;
    TerminalRun run(options);
    EXPECT_TRUE(run.WaitForTheStartOfAKey());
    const std::string screen = ScreenDuringTheWait(set.codeset);
    EXPECT_EQ(run.Screen(screen.size()), screen);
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

// A complete key ends the wait without a pause, in each kind of character
// set. Only a bare Esc, and a byte that begins no character, wait for a byte
// that could follow: 50 ms from it, whatever signals come meanwhile, and no longer once a stop has
// used that time up. Each time is compared with a letter's, so that a sanitized build on a loaded
// machine is not taken for a slow wait; each is the shortest of up to three runs, and no run may
// end sooner than its key allows.
TEST(Terminal, EndsAsSoonAsTheKeyIsComplete)
{
    struct Key {
        const char* name;
        std::string bytes;
        std::vector<TimedSignal> signals;
        std::chrono::milliseconds at_least;     // from the key to the end of the wait
        std::chrono::milliseconds over_letter;  // at most this much longer than a letter's
        CharacterSet set = kUtf8;
    };
    const Key keys[] = {
        {"arrow", "\x1b[A", {}, 0ms, 30ms},
        {"Cyrillic letter", "я", {}, 0ms, 30ms},
        {"KOI8-R letter", "\xd1", {}, 0ms, 30ms, {"ru_RU.KOI8-R", "KOI8-R"}},
        {"EUC-JP character", "\xa4\xa2", {}, 0ms, 30ms, {"ja_JP.EUC-JP", "EUC-JP"}},
        {"GB18030 character", "\xb0\xfe", {}, 0ms, 30ms, {"zh_CN.GB18030", "GB18030"}},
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
        if (testing_support::LocaleMissing(key.set.locale))
            continue;  // no skip for one key: the others still count
        std::chrono::milliseconds shortest = testing_support::kTimeLimit;
        // A run that never ended is no matter of load: not run again.
        for (int run = 0; run < kRuns && shortest - letter > key.over_letter &&
                          (run == 0 || shortest < testing_support::kTimeLimit);
             ++run) {
            const std::chrono::milliseconds took = TimeToEnd(key.bytes, key.signals, key.set);
            EXPECT_GE(took.count(), key.at_least.count()) << "ms: the wait ended too soon";
            shortest = std::min(shortest, took);
        }
        EXPECT_LE((shortest - letter).count(), key.over_letter.count())
            << "ms longer than a letter's " << letter.count() << " ms";
    }
}

// The character set is the character type's: another category's locale
// that is not installed (here the time's), which makes the whole of the
// user's locale unavailable at once, changes nothing, for the captions nor
// for the key's length.
TEST(Terminal, TheCharacterSetIsTheCharacterTypesWhenAnotherCategoryIsMissing)
{
    if (testing_support::LocaleMissing("ru_RU.KOI8-R"))
        GTEST_SKIP() << "ru_RU.KOI8-R is not installed";
    const locale_t missing = newlocale(LC_TIME_MASK, "xx_XX.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_EQ(missing, static_cast<locale_t>(nullptr)) << "xx_XX.UTF-8 is installed";
    Options options;
    options.locale = "";  // no LC_ALL: each category from its own variable
    options.environment = {"LANG=ru_RU.KOI8-R", "LC_TIME=xx_XX.UTF-8"};
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForTheStartOfAKey());
    const std::string screen = ScreenDuringTheWait("KOI8-R");
    EXPECT_EQ(run.Screen(screen.size()), screen) << "the captions must be KOI8-R";
    run.Type("\xd1x");  // я, one byte, then a letter
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.LeftOver(), "x");
}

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
        EXPECT_EQ(run.ShownSoFar(), kNoMoreBrackets) << "the key must not be echoed";
        EXPECT_EQ(run.LeftOver(), "y");
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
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
        // In the wait's read: raw mode on the terminal tells only that the
        // wait has set it, not that it has read it back as its own, and a
        // change made between the two would be taken for the program's.
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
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
    std::vector<int> signals = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT,  SIGUSR1,          SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,  SIGXFSZ,          SIGPIPE,
                                SIGABRT, SIGSYS,    SIGTRAP, SIGBUS,   SIGFPE,           SIGILL,
                                SIGSEGV, SIGIO,     SIGPWR,  SIGRTMIN, highest_real_time};
#ifdef SIGSTKFLT  // not on every architecture (mips has none)
    signals.push_back(SIGSTKFLT);
#endif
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
        // Each signal taken, by a handler or by nobody, and the wait back in its read.
        EXPECT_TRUE(run.WaitForTheStartOfAKey()) << "the wait ended";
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
    // A spin shows as CPU time over a stretch of time: 300 ms, of which a
    // sleeping wait uses none and a spinning one nearly all, so that 100 ms
    // leaves a margin of 200 for a loaded machine on either side.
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
    // As above: 200 ms, of which a spin would use nearly all, and 50 the bound.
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
        EXPECT_EQ(run.ShownSoFar(), "") << "nothing belongs on the terminal";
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
        EXPECT_EQ(other.ShownSoFar(), "");
        EXPECT_EQ(run.ShownSoFar(), "") << "nothing belongs on the terminal that is read";
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A terminal that TERM says is dumb, or that TERM does not name (set but
// empty, or not set), is asked for nothing: it gets the program's own bytes
// alone.
TEST(Terminal, AsksNothingOfATerminalThatTermDoesNotName)
{
    for (const std::optional<std::string>& term : {std::optional<std::string>("dumb"),
                                                   std::optional<std::string>(""),
                                                   std::optional<std::string>()}) {
        SCOPED_TRACE(term ? "TERM=" + *term : "TERM unset");
        Options options;
        options.term = term;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        EXPECT_EQ(run.Screen(kScreen.size()), kScreen);
        run.Type("x");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.ShownSoFar(), "");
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

// What the shell shows for `line` and then for `jobs`, asked again until
// `status` shows (a job stops, ends or is killed in its own time), within the
// time limit: all that was shown meanwhile, the shell's own reports of a
// job's change too, which may come with any command's.
std::string JobsUntil(ShellRun& shell, const char* status, const std::string& line = "jobs")
{
    std::string shown = shell.Command(line);
    testing_support::WaitUntil([&] {
        if (shown.find(status) != std::string::npos)
            return true;
        // bash takes note of a job's change when it waits for a child, and
        // not for `jobs` alone: a command of its own to wait for first.
        shown += shell.Command("/bin/true; jobs");
        return false;
    });
    return shown;
}

// A job stopped in the background ends by a kill, or, brought back with fg
// (which names the job, ending in `named`), takes its key raw.
void EndTheStoppedJob(ShellRun& shell, bool kill_it, const std::string& named)
{
    if (kill_it) {
        // bash's kill sends SIGTERM, and SIGCONT to a stopped job.
        const std::string shown = JobsUntil(shell, "Terminated", "kill %1");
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
                // the program's reading of it.
                ASSERT_TRUE(testing_support::WaitUntilAtTheStartOfAKey(job, shell.Terminal()));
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
            const std::string jobs = JobsUntil(shell, "Stopped");
            EXPECT_NE(jobs.find("Stopped"), std::string::npos)
                << "not stopped at the terminal: " << jobs;
            if (start.bg_again) {
                shell.Command("bg");
                const std::string again = JobsUntil(shell, "Stopped");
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
        const pid_t job = shell.ForegroundGroup();
        kill(-job, SIGTSTP);
        EXPECT_TRUE(testing_support::WaitUntilAtTheStartOfAKey(job, shell.Terminal()))
            << "no longer waiting for the key";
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
        std::string line;   // typed at the prompt; none: `jobs` until `until` shows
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
        {"stopped right after the foreground check, bg, and a SIGTTOU from outside",
         {{faulty + " stop-and-ttou-after-foreground-check", "Stopped"}, {"bg", ""}}},
        {"started with &, fg, stopped just before the next foreground check, bg",
         {{faulty + " stop-before-second-foreground-check &", ""},
          {"", "Stopped"},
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
                if (step.line.empty()) {
                    JobsUntil(shell, step.until.c_str());
                } else if (step.until.empty()) {
                    shell.Command(step.line);
                } else {
                    shell.Type(step.line + "\n");
                    shell.ShownUntil(step.until);
                }
            }
            const std::string jobs = JobsUntil(shell, "Stopped");
            EXPECT_NE(jobs.find("Stopped"), std::string::npos) << jobs;
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings))
                << "changed from the background";
            EndTheStoppedJob(shell, kill_it, c.named);
            EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
        }
    }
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
        const std::string jobs = JobsUntil(
            shell,
            "Done",
            "(env --ignore-signal=TTIN " + program + "; echo ' status='$?) | cat >$out &");
        EXPECT_EQ(jobs.find("Stopped"), std::string::npos) << jobs;
        EXPECT_NE(jobs.find("Done"), std::string::npos) << jobs;
        const std::string written = shell.Command("tail -n 1 $out; rm -f $out");
        EXPECT_NE(written.find(" 9 8 7 6 5 4 3 2 1 0  status=0\r\n"), std::string::npos)
            << "the program did not run to its end: " << written;
        EXPECT_TRUE(SameSettings(shell.Settings(), shell_settings));
    }
    {
        // Its output on the terminal, under dash, which asks nothing of the
        // terminal itself: a program that cannot have the terminal asks it
        // nothing either.
        SCOPED_TRACE("SIGTTIN ignored, the output on the terminal");
        ShellRun shell(Dash());
        shell.Command("");
        const std::string shown =
            JobsUntil(shell, "Done", "env --ignore-signal=TTIN " + program + " &");
        EXPECT_NE(shown.find("9 8 7 6 5 4 3 2 1 0 "), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x1b[?2004h"), std::string::npos) << "pastes marked: " << shown;
    }
    {
        SCOPED_TRACE("an orphaned process group");
        ShellRun shell(Bash());
        shell.Command("");
        const termios shell_settings = shell.Settings();
        // The inner subshell outlives the outer one, which bash waits for:
        // once that has ended, it becomes the program, reading the terminal.
        std::string shown = shell.Command(
            "( outer=$BASHPID; ( echo \"pid=$BASHPID.\"; while kill -0 $outer 2>/dev/null; do "
            "sleep 0.01; done; exec " +
            program + " </dev/tty ) & )");
        // After the typed line, before the prompt or after it.
        std::size_t at = shown.find("pid=", shown.find('\n'));
        if (at == std::string::npos) {
            shown = shell.ShownUntil(".\r\n");
            at = shown.find("pid=");
        }
        ASSERT_NE(at, std::string::npos) << shown;
        const pid_t pid = static_cast<pid_t>(std::stol(shown.substr(at + 4)));
        shell.ShownUntil("9 8 7 6 5 4 3 2 1 0 ");  // the program ran
        EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::Ended(pid); }))
            << "the wait went on in the background";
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
    // Continued in the background, it stops at the terminal.
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return testing_support::ProcessState(job) == 'T';
    })) << "not stopped at the terminal after bg";
    const termios settings_at_the_prompt = shell.Settings();
    kill(job, SIGTERM);
    kill(-job, SIGCONT);
    // The whole job ends: none of it is left stopped.
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        const std::vector<pid_t> members = testing_support::GroupMembers(job);
        return std::all_of(members.begin(), members.end(), testing_support::Ended);
    })) << "a process of the job did not end";
    const std::string jobs = shell.Command("jobs");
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
