// What a terminal sends back, on a pseudo-terminal: the replies to queries
// that another program made and did not stay to read, and control strings,
// are no key press; a paste or a reply that pauses on its way is not cut.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TerminalRun;
using Clock = std::chrono::steady_clock;

// The bytes that process `pid` has read so far, from /proc.
long BytesRead(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long value = -1;
    while (io >> name >> value) {
        if (name == "rchar:")
            return value;
    }
    return -1;
}

// Whether process `pid` sleeps in read(2) on its standard input. Under
// qemu-user the file shows the host's call numbers, which a test built for
// the target does not know: there, any sleep counts.
bool AsleepInRead(pid_t pid)
{
    if (testing_support::kUnderEmulator) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t command_end = line.rfind(')');
        return command_end != std::string::npos && line.compare(command_end, 3, ") S") == 0;
    }
    // "NUMBER ARG1 ..." while it sleeps in a system call, "running" otherwise.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string descriptor;
    return syscall >> number >> descriptor && number == SYS_read && descriptor == "0x0";
}

// Bytes typed on the terminal that no program has read yet.
int Queued(TerminalRun& run)
{
    int queued = -1;
    ioctl(run.Terminal().Slave(), FIONREAD, &queued);
    return queued;
}

// True once the program has read `count` bytes more than `before` and is
// back asleep in its read of the terminal with nothing queued: it has taken
// all that was typed and waits for more.
bool BackAsleepAfter(TerminalRun& run, long before, std::size_t count)
{
    const auto deadline = Clock::now() + testing_support::kTimeLimit;
    while (Clock::now() < deadline && run.Running()) {
        if (BytesRead(run.Pid()) - before >= static_cast<long>(count) && Queued(run) == 0 &&
            AsleepInRead(run.Pid()))
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Types all of `bytes`, as fast as the program reads them and for at most
// the time limit; true when all were typed. A long reply fills the
// terminal's buffer, so one write may not take it.
bool TypeAll(TerminalRun& run, const std::string& bytes)
{
    const int master = run.Terminal().Master();
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = Clock::now() + testing_support::kTimeLimit;
    std::size_t typed = 0;
    while (typed < bytes.size() && Clock::now() < deadline && run.Running()) {
        const ssize_t count = write(master, bytes.data() + typed, bytes.size() - typed);
        if (count > 0) {
            typed += static_cast<std::size_t>(count);
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd ready{master, POLLOUT, 0};
            poll(&ready, 1, 50);
        }
    }
    fcntl(master, F_SETFL, flags);
    return typed == bytes.size();
}

std::string Repeated(const std::string& piece, std::size_t total)
{
    std::string bytes;
    while (bytes.size() < total)
        bytes += piece;
    return bytes;
}

// Each reply typed alone, as the terminal sends it: the program takes all
// of it and waits on, a key ends the wait, and what was typed after the key
// is left for the next reader.
TEST(Reply, RepliesAndControlStringsAreNoKeyPress)
{
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"the background colour, OSC 11, up to BEL", "\x1b]11;rgb:ffff/ffff/ffff\x07"},
        {"the foreground colour, OSC 10, up to ST", "\x1b]10;rgb:0000/0000/0000\x1b\\"},
        {"the clipboard, OSC 52, 300 kB", "\x1b]52;c;" + Repeated("aGVsbG8g", 300000) + "\x07"},
        {"a setting's state, DECRQSS", "\x1bP1$r0m\x1b\\"},
        {"tmux's version", "\x1bP>|tmux 3.3a\x1b\\"},
        {"xterm's version", "\x1bP>|XTerm(379)\x1b\\"},
        {"kitty's graphics, APC", "\x1b_Gi=1;OK\x1b\\"},
        {"a private mode's state, DECRPM", "\x1b[?2004;1$y"},
        {"a mode's state, DECRPM", "\x1b[4;2$y"},
        {"device attributes, DA1", "\x1b[?62;22c"},
        {"secondary device attributes, DA2", "\x1b[>41;379;0c"},
        {"the kitty keyboard flags", "\x1b[?0u"},
        {"three replies in one write", "\x1b[?2004;2$y\x1b]11;rgb:0/0/0\x07\x1b[?62;22c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        const long before = BytesRead(run.Pid());
        ASSERT_GE(before, 0) << "no read count in /proc";
        ASSERT_TRUE(TypeAll(run, c.reply)) << "the program stopped reading";
        EXPECT_TRUE(BackAsleepAfter(run, before, c.reply.size())) << "the reply ended the wait";
        EXPECT_EQ(run.Settings().c_lflag & ICANON, 0U) << "still waiting for the key";
        run.Type("xyz");
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.LeftOver(), "yz");
        EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// A paste or a reply that a slow link holds back for 300 ms in its middle
// is still one: the paste is the key, none of its lines is left for the
// shell, and the reply is no key press. Here the pause is what is tested.
TEST(Reply, APauseInsideAPasteOrAReplyCutsNothing)
{
    struct Case {
        const char* name;
        std::string before_pause;
        std::string after_pause;
        bool key;          // the paste is a key; a reply is none, and a key follows it
        std::string left;  // for the next reader, of what follows the pause
    };
    const Case cases[] = {
        {"a paste, in its middle", "\x1b[200~echo one\r", "echo two\r\x1b[201~xy", true, "xy"},
        {"a paste, inside its end mark", "\x1b[200~echo one\r\x1b[20", "1~xy", true, "xy"},
        {"a paste, between Esc and [ of its end mark",
         "\x1b[200~echo one\r\x1b",
         "[201~xy",
         true,
         "xy"},
        {"an OSC reply, in its middle", "\x1b]11;rgb:ff", "ff/ffff/ffff\x07", false, ""},
        {"an OSC reply, between Esc and \\ of ST", "\x1b]11;rgb:0/0/0\x1b", "\\", false, ""},
        {"tmux's version, in its middle", "\x1bP>|tmux", " 3.3a\x1b\\", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        run.Type(c.before_pause);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(run.Running()) << "the pause ended the wait";
        const long before = BytesRead(run.Pid());
        run.Type(c.after_pause);
        if (!c.key) {
            EXPECT_TRUE(BackAsleepAfter(run, before, c.after_pause.size()))
                << "the reply ended the wait";
            run.Type("xy");
        }
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.LeftOver(), c.key ? c.left : "y");
        EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// How long from typing `bytes` until the wait has given the terminal back.
std::chrono::milliseconds TimeToEnd(const std::string& bytes)
{
    TerminalRun run;
    if (!run.WaitForKeyWait())
        return testing_support::kTimeLimit;
    const auto typed = Clock::now();
    run.Type(bytes);
    const std::chrono::milliseconds took = run.UntilRestored(typed);
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.LeftOver(), "") << "a part of the key was left";
    return took;
}

// What has certainly begun waits 1 s for its next byte, and ends then when
// none comes: a paste whose end mark never comes. An introducer alone is Alt
// with its key, which ends the wait 50 ms after it, as a bare Esc does. The
// program's poll counts whole milliseconds, so a wait may end up to one
// early; the lower bounds leave room for that.
TEST(Reply, APasteWithoutItsEndMarkEndsASecondAfterItsLastByte)
{
    const std::chrono::milliseconds paste = TimeToEnd("\x1b[200~echo one\r");
    EXPECT_GE(paste.count(), 950) << "ms: the paste ended too soon";
    EXPECT_LE(paste.count(), 3000) << "ms: the paste ended too late";
    const std::chrono::milliseconds osc = TimeToEnd("\x1b]11;rgb:ff");
    EXPECT_GE(osc.count(), 950) << "ms: the reply ended too soon";
    EXPECT_LE(osc.count(), 3000) << "ms: the reply ended too late";
    for (const char* introducer : {"\x1b]", "\x1bP", "\x1b_"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(introducer)));
        const std::chrono::milliseconds alone = TimeToEnd(introducer);
        EXPECT_GE(alone.count(), 45) << "ms: the wait ended too soon";
        EXPECT_LT(alone.count(), 1000) << "ms: an introducer alone waited as a string";
    }
}

}  // namespace
