// The key reader on a pseudo-terminal: one key taken whole and at once, and
// whatever follows it left for the next reader, in each kind of character
// set; runs of malformed bytes; a long paste read in blocks; key releases,
// mouse and focus reports that a terminal sends, which are no key press.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pseudo_terminal.h"
#include "text_oracle.h"

namespace {

using namespace std::chrono_literals;
using testing_support::kNoMoreBrackets;
using testing_support::Options;
using testing_support::SameSettings;
using testing_support::TerminalRun;

// How the writes of a case reach the terminal.
enum class Timing : unsigned char {
    kOneWrite,        // all at once, as a paste or fast typing comes
    kEachTakenFirst,  // each once the program has read the ones before it
};

// Bytes in, and what the next reader of the terminal gets after the one key.
struct KeyCase {
    const char* name;
    std::vector<std::string> writes;
    std::string left;
    Timing timing = Timing::kOneWrite;
    const char* locale = "C.UTF-8";
    const char* codeset = "UTF-8";  // the locale's, as the screen shows it
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name << " in " << c.locale;
}

std::vector<KeyCase> KeyCases()
{
    constexpr Timing kOne = Timing::kOneWrite;
    constexpr Timing kApart = Timing::kEachTakenFirst;
    return {
        {"a letter", {"x"}, ""},
        {"two letters", {"xy"}, "y"},
        {"Enter, then a letter", {"\ra"}, "a"},
        {"Backspace, then a letter", {"\177a"}, "a"},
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
        {"Vietnamese a with dot below, then n", {"ạn"}, "n"},
        {"four-byte character, then a letter", {"\360\237\230\200a"}, "a"},
        {"UTF-8 lead byte before a letter, then a letter", {"\340Ax"}, "x"},
        {"Ctrl-C, then a letter", {"\003b"}, "b"},
        {"Ctrl-Z", {"\x1a"}, ""},
        {"Ctrl-backslash", {"\x1c"}, ""},
        {"Ctrl-S", {"\x13"}, ""},
        {"arrow split over two writes", {"\x1b", "[B"}, "", kApart},
        {"F5 split over three writes", {"\x1b[", "15", "~"}, "", kApart},
        {"UTF-8 letter split over two writes", {"\xd0", "\xb6"}, "", kApart},
        {"rxvt Shift-Delete, then a letter", {"\x1b[3$x"}, "x"},
        {"rxvt Shift-Home, then a letter", {"\x1b[7$x"}, "x"},
        {"rxvt Ctrl-PgUp, then a letter", {"\x1b[5^x"}, "x"},
        {"rxvt Ctrl-Shift-Insert, then a letter", {"\x1b[2@x"}, "x"},
        {"Esc Esc Esc and Up, then a letter", {"\x1b\x1b\x1b[Ax"}, "x"},
        {"Esc [ [ before an arrow, then a letter", {"\x1b[[\x1b[Ax"}, "x"},
        {"Esc [ before a letter's lead byte", {"\x1b[\xd1\x8fx"}, "x"},
        {"Esc as the mouse moves, then a letter", {"\x1b\x1b[<35;1;1Mx"}, "x"},
        {"Esc as an X10 mouse report comes, then letters", {"\x1b\x1b[M abyz"}, "yz"},
        {"Esc as a colour reply comes, then letters", {"\x1b\x1b]11;rgb:0/0/0\x07yz"}, "yz"},
        {"Esc as a short reply comes, then letters", {"\x1b\x1bP>|t\x1b\\yz"}, "yz"},
        // Bytes that begin no character take all that comes in time.
        {"vim's terminal's Shift-Delete", {"\xfd\xbf\xbf\xbc\xaf\x96"}, ""},
        {"a KOI8-R word that begins with a", {"\xc1\xc2\xd7"}, ""},
        {"a run of continuation bytes, then a letter", {"\x80\x80\x80x"}, ""},
        {"a malformed byte, then a paste", {"\xff\x1b[200~echo x\r\x1b[201~"}, ""},
        {"bracketed paste, then a letter", {"\x1b[200~echo pasted\r\x1b[201~x"}, "x"},
        {"bracketed paste split over several writes, then a letter",
         {"\x1b[2", "00~echo ", "pasted\r\x1b", "[201", "~x"},
         "x",
         kApart},
        {"bracketed paste whose end never comes", {"\x1b[200~echo pasted\r"}, ""},
        // The C locale's terminal is taken as UTF-8, as the display takes it.
        {"Cyrillic letter in the C locale, then a letter", {"яx"}, "x", kOne, "C"},
        // One byte a letter in a single-byte set: я, р.
        {"KOI8-R letter, then a letter", {"\xd1x"}, "x", kOne, "ru_RU.KOI8-R", "KOI8-R"},
        {"CP1251 letter, then letters", {"\360abc"}, "abc", kOne, "ru_RU.CP1251", "CP1251"},
        // The C library's length in EUC-JP (あ, 。と) and GB18030 (剥皮), and
        // EUC-JP pairs of the right form that its table lacks.
        {"EUC-JP character, then a letter", {"\xa4\xa2y"}, "y", kOne, "ja_JP.EUC-JP", "EUC-JP"},
        {"EUC-JP full stop, then a character",
         {"\xa1\xa3\xa4\xc8"},
         "\xa4\xc8",
         kOne,
         "ja_JP.EUC-JP",
         "EUC-JP"},
        {"EUC-JP unassigned row 9, then a character",
         {"\xa9\xa1\xa4\xa2y"},
         "\xa4\xa2y",
         kOne,
         "ja_JP.EUC-JP",
         "EUC-JP"},
        {"EUC-JP NEC circled 1, then a character",
         {"\xad\xa1\xa4\xa2y"},
         "\xa4\xa2y",
         kOne,
         "ja_JP.EUC-JP",
         "EUC-JP"},
        {"GB18030 character, then a character",
         {"\xb0\xfe\xc6\xa4"},
         "\xc6\xa4",
         kOne,
         "zh_CN.GB18030",
         "GB18030"},
    };
}

// A test name of letters and digits: each word of the case's name capitalised.
std::string KeyCaseName(const testing::TestParamInfo<KeyCase>& info)
{
    std::string name;
    bool word_start = true;
    for (const char* at = info.param.name; *at != '\0'; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (std::isalnum(c) == 0) {
            word_start = true;
            continue;
        }
        name += static_cast<char>(word_start ? std::toupper(c) : c);
        word_start = false;
    }
    return name;
}

// Types `writes` one at a time; each but the last is taken by the program,
// without ending its key, before the next is typed.
void TypeApart(TerminalRun& run, const std::vector<std::string>& writes)
{
    for (std::size_t at = 0; at < writes.size(); ++at) {
        const long long before = testing_support::BytesRead(run.Pid());
        run.Type(writes[at]);
        if (at + 1 < writes.size()) {
            ASSERT_TRUE(testing_support::WaitUntil([&] {
                return testing_support::BytesRead(run.Pid()) >=
                       before + static_cast<long long>(writes[at].size());
            })) << "the program did not read write "
                << at;
        }
    }
}

class OneKey : public testing::TestWithParam<KeyCase> {};

// One key is taken whole, unechoed, and ends the wait; whatever came after
// it stays queued for the next reader, and the terminal gets its settings
// back. A locale that is not installed skips its case.
TEST_P(OneKey, IsTakenWholeAndLeavesTheRest)
{
    const KeyCase& c = GetParam();
    if (testing_support::LocaleMissing(c.locale))
        GTEST_SKIP() << c.locale << " is not installed";
    Options options;
    options.locale = c.locale;
    TerminalRun run(options);
    ASSERT_TRUE(run.WaitForTheStartOfAKey());
    const std::string screen = testing_support::ScreenDuringTheWait(c.codeset);
    ASSERT_EQ(run.Screen(screen.size()), screen);
    if (c.timing == Timing::kOneWrite) {
        std::string all;
        for (const std::string& bytes : c.writes)
            all += bytes;
        run.Type(all);
    } else {
        ASSERT_NO_FATAL_FAILURE(TypeApart(run, c.writes));
    }
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.ShownSoFar(), kNoMoreBrackets) << "the key must not be echoed";
    EXPECT_EQ(run.LeftOver(), c.left);
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

INSTANTIATE_TEST_SUITE_P(KeyReader, OneKey, testing::ValuesIn(KeyCases()), KeyCaseName);

// What _getch returns is the key's first byte: not the last read's, when the
// key came in two, and not a report's that came before it and is no key.
TEST(KeyReader, GetchReturnsTheFirstByteOfTheKey)
{
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        const char* returned;
    };
    const Case cases[] = {
        {"a letter", {"x"}, "120"},
        {"a bare Esc", {"\x1b"}, "27"},
        {"a character in two writes", {"\xc3", "\xa9"}, "195"},
        {"a focus report, then a letter", {"\x1b[I", "x"}, "120"},
        {"an arrow in two writes", {"\x1b[", "A"}, "27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.program = FAULT_IN_WAIT_PATH;
        options.args = {"key"};
        TerminalRun run(options);
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
        ASSERT_NO_FATAL_FAILURE(TypeApart(run, c.writes));
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.ShownSoFar(), "\x1b[?2004h\x1b[?2004l" + std::string(c.returned) + "\r\n");
    }
}

// A run of pieces that no byte completes is one key for as long as it comes,
// here 8 KiB of it: more than one read of the reader's block and of the
// terminal's own buffer. The wait ends soon after the last byte, with nothing
// of the key left and the terminal given back. (That each byte costs the
// same however long the run is, is shown in-process, in key_parser_test.)
// A pseudo-terminal takes about 11 KiB in one write here, so that the run
// reaches the program whole whatever this process does next; where the
// terminal takes less, the rest follows in more writes, and a pause between
// them longer than the next byte's bound ends the key, as it must: that run
// is skipped, not failed.
TEST(KeyReader, TakesALongRunOfMalformedBytesAsOneKey)
{
    constexpr std::chrono::milliseconds kNextByteBound{50};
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
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
        const std::string screen = testing_support::ScreenDuringTheWait();
        ASSERT_EQ(run.Screen(screen.size()), screen);
        std::chrono::milliseconds longest_pause{};
        const bool all_typed =
            run.TypeAll(testing_support::Repeated(chain.piece, 8192), 60s, &longest_pause);
        const auto typed = std::chrono::steady_clock::now();
        const std::chrono::milliseconds took = run.UntilRestored(typed);
        const std::string ending = testing_support::Ending(run.Wait());
        const std::string left = run.LeftOver();
        if ((!all_typed || !left.empty()) && longest_pause >= kNextByteBound) {
            GTEST_SKIP() << "this process paused " << longest_pause.count()
                         << " ms between two writes of the run, longer than the "
                         << kNextByteBound.count() << " ms bound, which ends the key";
        }
        EXPECT_TRUE(all_typed) << "the program stopped reading";
        EXPECT_LE(took.count(), 1000) << "ms after the last byte";
        EXPECT_EQ(ending, "exit 0");
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
        EXPECT_EQ(left, "") << "a part of the key was left for the shell";
    }
}

// A long paste is read in blocks of as many bytes as it takes for certain:
// until its end mark has begun, the six of the mark. What follows the paste
// stays for the shell.
TEST(KeyReader, ReadsALongPasteInBlocks)
{
    const std::string body = testing_support::Repeated("echo pasted text; ", 60000);
    TerminalRun run;
    ASSERT_TRUE(run.WaitForTheStartOfAKey());
    const long long before = testing_support::ReadCalls(run.Pid());
    ASSERT_GE(before, 0) << "no read count in /proc";
    ASSERT_TRUE(run.TypeAll("\x1b[200~" + body, 60s)) << "the program stopped reading";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return run.Terminal().Queued() == 0; }));
    const long long reads = testing_support::ReadCalls(run.Pid()) - before;
    EXPECT_LE(reads * 5, static_cast<long long>(body.size()))
        << reads << " reads for " << body.size() << " bytes";
    EXPECT_TRUE(run.Running()) << "the paste ended before its end mark";
    run.Type("\x1b[201~xyz");
    EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
    EXPECT_EQ(run.LeftOver(), "xyz");
    EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
}

// Reports that a program before this one left on are no key press, and
// none of them is left for the shell: the kitty keyboard protocol's, with
// event types, of the release of the Enter that started the program, of
// every release and of a modifier pressed alone (with every key reported);
// the mouse's, in each encoding, for a click, the wheel and a move; the
// window's focus. After each the program is back at the start of a key with
// the wait still on, a press ends it, repeats count as presses, and what
// follows the press is left.
TEST(KeyReader, ReportsThatAreNoKeyPressDoNotEndTheWait)
{
    struct Case {
        const char* name;
        std::vector<std::string> reports;  // each typed once the one before is taken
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
        ASSERT_TRUE(run.WaitForTheStartOfAKey());
        for (const std::string& report : c.reports) {
            EXPECT_TRUE(run.TypeAndWaitForTheStartOfAKey(report))
                << testing::PrintToString(report) << " ended the wait or was not all taken";
            EXPECT_EQ(run.Settings().c_lflag & ICANON, 0U) << "still waiting for the key";
        }
        run.Type(c.press);
        EXPECT_EQ(testing_support::Ending(run.Wait()), "exit 0");
        EXPECT_EQ(run.LeftOver(), c.left);
        EXPECT_TRUE(SameSettings(run.Settings(), run.InitialSettings()));
    }
}

}  // namespace
