// The key reader on a pseudo-terminal: keys that earlier readers split or
// choked on, taken whole and at once; runs of malformed bytes of any length;
// key releases, mouse and focus reports that a terminal sends, which are no
// key press.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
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
#include "text_oracle.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Options;
using testing_support::TerminalRun;

// Types all of `bytes` as fast as the program reads them, for as long as it
// runs and at most `limit`; true when all were typed. The master is made
// non-blocking for it, so that a program that stops reading cannot hang the
// test.
bool TypeAll(TerminalRun& run, const std::string& bytes, std::chrono::milliseconds limit)
{
    const int master = run.Terminal().Master();
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t typed = 0;
    while (typed < bytes.size() && std::chrono::steady_clock::now() < deadline && run.Running()) {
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
    bytes.reserve(total + piece.size());
    while (bytes.size() < total)
        bytes += piece;
    return bytes;
}

// A run of pieces that no byte completes is one key for as long as it comes;
// a million bytes of it cost no more per byte than the first few, so the wait
// ends soon after the last one, and the terminal is given back.
TEST(KeyReader, TakesAMillionMalformedBytesAsOneKeyAndEndsSoonAfter)
{
    struct Chain {
        const char* name;
        std::string piece;
    };
    const Chain chains[] = {
        {"UTF-8 lead bytes", "\xdf"},
        {"Esc [ before Esc [", "\x1b["},
        {"a KOI8-R word under a UTF-8 locale", "\xd3\xcc\xcf\xd7\xcf"},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        const std::string screen = testing_support::ScreenDuringTheWait();
        ASSERT_EQ(run.Screen(screen.size()), screen);
        ASSERT_TRUE(TypeAll(run, Repeated(chain.piece, 1000000), 60s))
            << "the program stopped reading";
        const auto typed = std::chrono::steady_clock::now();
        EXPECT_LE(run.UntilRestored(typed).count(), 1000) << "ms after the last byte";
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
        EXPECT_EQ(run.LeftOver(), "") << "a part of the key was left for the shell";
    }
}

// The read calls that process `pid` has made so far, from /proc.
long ReadCalls(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long value = -1;
    while (io >> name >> value) {
        if (name == "syscr:")
            return value;
    }
    return -1;
}

// Bytes typed on the terminal that no program has read yet.
int Queued(TerminalRun& run)
{
    int queued = -1;
    ioctl(run.Terminal().Slave(), FIONREAD, &queued);
    return queued;
}

// A long paste is read in blocks of as many bytes as it takes for certain:
// until its end mark has begun, the six of the mark. What follows the paste
// stays for the shell.
TEST(KeyReader, ReadsALongPasteInBlocks)
{
    const std::string body = Repeated("echo pasted text; ", 60000);
    TerminalRun run;
    ASSERT_TRUE(run.WaitForKeyWait());
    const long before = ReadCalls(run.Pid());
    ASSERT_GE(before, 0) << "no read count in /proc";
    ASSERT_TRUE(TypeAll(run, "\x1b[200~" + body, 60s)) << "the program stopped reading";
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kTimeLimit;
    while (Queued(run) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const long reads = ReadCalls(run.Pid()) - before;
    EXPECT_LE(reads * 5, static_cast<long>(body.size()))
        << reads << " reads for " << body.size() << " bytes";
    EXPECT_TRUE(run.Running()) << "the paste ended before its end mark";
    run.Type("\x1b[201~xyz");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.LeftOver(), "xyz");
    EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
}

struct Burst {
    const char* name;
    std::string bytes;
    std::string left;  // what the next reader gets
};

void CheckBursts(const char* locale, const std::vector<Burst>& bursts)
{
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        Options options;
        options.locale = locale;
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForKeyWait());
        run.Type(burst.bytes);
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.LeftOver(), burst.left);
        EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
    }
}

// What the next reader gets after one key: never a part of it.
TEST(KeyReader, LeavesNoPartOfAKeyForTheNextReader)
{
    CheckBursts("C.UTF-8",
                {
                    {"Esc Esc Esc and Up, then a letter", "\x1b\x1b\x1b[Ax", "x"},
                    {"Esc [ [ before an arrow, then a letter", "\x1b[[\x1b[Ax", "x"},
                    {"Esc [ before a letter's lead byte", "\x1b[\xd1\x8fx", "x"},
                    {"Esc as the mouse moves, then a letter", "\x1b\x1b[<35;1;1Mx", "x"},
                    // bytes that begin no character take all that comes in time
                    {"vim's terminal's Shift-Delete", "\xfd\xbf\xbf\xbc\xaf\x96", ""},
                    {"a KOI8-R word that begins with a", "\xc1\xc2\xd7", ""},
                    {"a run of continuation bytes, then a letter", "\x80\x80\x80x", ""},
                    {"a malformed byte, then a paste", "\xff\x1b[200~echo x\r\x1b[201~", ""},
                });
}

// Well-formed EUC-JP pairs that glibc's table lacks are keys of two bytes too.
TEST(KeyReader, TakesEucJpPairsThatTheCLibraryLacks)
{
    if (testing_support::LocaleMissing("ja_JP.EUC-JP"))
        GTEST_SKIP() << "ja_JP.EUC-JP is not installed";
    CheckBursts("ja_JP.EUC-JP",
                {
                    {"unassigned row 9, then あ", "\xa9\xa1\xa4\xa2y", "\xa4\xa2y"},
                    {"NEC's circled 1, then あ", "\xad\xa1\xa4\xa2y", "\xa4\xa2y"},
                });
}

// Reports that a program before this one left on are no key press, and
// none of them is left for the shell: the kitty keyboard protocol's, with
// event types, of the release of the Enter that started the program, of
// every release and of a modifier pressed alone (with every key reported);
// the mouse's, in each encoding, for a click, the wheel and a move; the
// window's focus. The wait goes on after each, a press ends it, repeats count
// as presses, and what follows the press is left.
TEST(KeyReader, ReportsThatAreNoKeyPressDoNotEndTheWait)
{
    struct Case {
        const char* name;
        std::vector<std::string> reports;  // each typed alone, 300 ms apart
        std::string press;                 // then this, in one write
        std::string left;
    };
    const Case cases[] = {
        {"Enter, Ctrl-a, Up and Delete let go, Shift alone, then a press",
         {"\x1b[13;1:3u", "\x1b[97;5:3u", "\x1b[1;1:3A", "\x1b[3;1:3~", "\x1b[57441u"},
         "xyz",
         "yz"},
        {"a release and a press in one write", {}, "\x1b[13;1:3u\x1b[97ux", "x"},
        {"a repeat is a press", {}, "\x1b[97;1:2ux", "x"},
        {"SGR mouse: a click, its release, the wheel, then a press",
         {"\x1b[<0;20;5M", "\x1b[<0;20;5m", "\x1b[<65;20;5M"},
         "xy",
         "y"},
        {"SGR mouse: a click and its release in one write",
         {"\x1b[<0;20;5M\x1b[<0;20;5m"},
         "x",
         ""},
        {"X10 mouse: a click at the top left and its release, far right and down",
         {"\x1b[M !!", "\x1b[M#\xff\xe0"},
         "xy",
         "y"},
        {"urxvt mouse: a click and its release", {"\x1b[32;20;5M", "\x1b[35;20;5M"}, "xy", "y"},
        {"the mouse moved with motion reports on, in one write each",
         {"\x1b[<35;1;1M\x1b[<35;2;1M\x1b[<35;3;2M\x1b[<35;4;2M", "\x1b[MC!!\x1b[MC\"!\x1b[MC#\""},
         "xy",
         "y"},
        {"focus out, then in", {"\x1b[O", "\x1b[I"}, "x\x1b[I", "\x1b[I"},
        {"a report and a key in one write", {}, "\x1b[O\x1b[<0;1;1Mxy", "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        ASSERT_TRUE(run.WaitForKeyWait());
        for (const std::string& report : c.reports) {
            run.Type(report);
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(run.Running()) << testing::PrintToString(report) << " ended the wait";
            EXPECT_EQ(run.Settings().c_lflag & ICANON, 0U) << "still waiting for the key";
        }
        run.Type(c.press);
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.LeftOver(), c.left);
        EXPECT_TRUE(testing_support::SameSettings(run.Settings(), run.InitialSettings()));
    }
}

}  // namespace
