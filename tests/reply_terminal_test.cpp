// What a terminal sends back, on a pseudo-terminal: the replies to queries
// that another program made and did not stay to read, and control strings,
// are no key press; a paste or a reply that pauses on its way is not cut.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TerminalRun;
using Clock = std::chrono::steady_clock;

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
        {"the clipboard, OSC 52, 300 kB",
         "\x1b]52;c;" + testing_support::Repeated("aGVsbG8g", 300000) + "\x07"},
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
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
        EXPECT_TRUE(run.TypeAndWaitForTheStartOfAKey(c.reply))
            << "the reply ended the wait or was not all taken";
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
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
        run.Type(c.before_pause);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(run.Running()) << "the pause ended the wait";
        if (c.key) {
            run.Type(c.after_pause);
        } else {
            EXPECT_TRUE(run.TypeAndWaitForTheStartOfAKey(c.after_pause))
                << "the reply ended the wait or was not all taken";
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
    if (!run.WaitForTheStartOfAKey())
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
