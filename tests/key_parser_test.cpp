// Where a key's bytes end, in each character set, without a terminal: the
// bytes are fed one at a time, as the key reader reads them.

#include "key_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "printers.h"
#include "terminal_charset.h"
#include "text_oracle.h"

namespace {

using key_parser::KeyParser;
using key_parser::KeyProgress;

// The key never completes within the bytes given: the reader waits for more,
// and ends with what it has when nothing comes (a bare Esc, say).
constexpr std::size_t kNeverComplete = 0;

struct Case {
    const char* name;
    std::string bytes;
    std::size_t key_length;  // bytes up to the end of the key; the rest are the next reader's
};

// Feeds the case's bytes up to the end of its key: every byte before the
// last must need another, and the last must complete the key.
void CheckCases(const char* locale, const std::vector<Case>& cases)
{
    const terminal_charset::Charset charset(locale);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << locale << ")");
        const std::size_t fed = c.key_length == kNeverComplete ? c.bytes.size() : c.key_length;
        ASSERT_LE(fed, c.bytes.size());
        KeyParser parser(charset);
        for (std::size_t read = 1; read <= fed; ++read) {
            const KeyProgress expected =
                read == c.key_length ? KeyProgress::kComplete : KeyProgress::kNeedsByte;
            EXPECT_EQ(parser.Feed(static_cast<unsigned char>(c.bytes[read - 1])), expected)
                << "after " << read << " of " << c.bytes.size() << " bytes";
        }
    }
}

TEST(KeyParser, KeysOfTheTerminalItself)
{
    CheckCases("C.UTF-8",
               {
                   {"letter, then a letter", "xy", 1},
                   {"Enter", "\r", 1},
                   {"Ctrl-C", "\x03", 1},
                   {"bare Esc", "\x1b", kNeverComplete},
                   {"Up, then Down", "\x1b[A\x1b[B", 3},
                   {"F5", "\x1b[15~", 5},
                   {"Shift-F5", "\x1b[15;2~", 7},
                   // no byte tells a cursor position report from Shift-F3
                   {"a cursor position report", "\x1b[12;40Rx", 8},
                   {"Shift-F3", "\x1b[1;2Rx", 6},
                   {"an intermediate byte before the final one", "\x1b[1 @x", 5},
                   {"Linux console F1", "\x1b[[Ax", 4},
                   {"Linux console F5", "\x1b[[Ex", 4},
                   {"SS3 F1", "\x1bOPz", 3},
                   {"SS3 Shift-F1", "\x1bO2Pz", 4},
                   {"Alt-x", "\x1bxy", 2},
                   {"Alt-Up", "\x1b\x1b[Ax", 4},
                   {"Esc Esc", "\x1b\x1b", kNeverComplete},
                   {"Esc Esc Esc, then a letter", "\x1b\x1b\x1bx", 4},
                   {"Esc Esc Esc and Up", "\x1b\x1b\x1b[Ax", 5},
                   {"Alt-я", "\x1bяx", 3},
                   // rxvt's shifted and control editing keys
                   {"rxvt Shift-Delete", "\x1b[3$x", 4},
                   {"rxvt Shift-Home", "\x1b[7$x", 4},
                   {"rxvt Ctrl-PgUp", "\x1b[5^x", 4},
                   {"rxvt Ctrl-Shift-Insert", "\x1b[2@x", 4},
                   {"rxvt Ctrl-Shift-F1", "\x1b[11@x", 5},
                   {"'$' after no parameter is an intermediate byte", "\x1b[$@x", 4},
                   {"'$' after two parameters is an intermediate byte", "\x1b[1;2$@x", 7},
                   {"'$' after a sub-parameter is an intermediate byte", "\x1b[3:1$~x", 7},
                   {"an intermediate '$' before another final than y", "\x1b[4;2$zx", 7},
                   // a control string's introducer alone is Alt with its key
                   {"Alt-], nothing after it", "\x1b]", kNeverComplete},
                   {"Alt-P, nothing after it", "\x1bP", kNeverComplete},
                   {"Alt-_, then Esc and Up", "\x1b_\x1b[Ax", 5},
                   // a bracketed paste is one key, however long, whatever it holds
                   {"paste", "\x1b[200~ls -l\r\x1b[201~x", 18},
                   {"paste of an arrow and Esc", "\x1b[200~\x1b[A\x1b\x1b[201~x", 16},
                   {"paste of a near end mark", "\x1b[200~\x1b[20\x1b[201~x", 16},
                   {"paste of nothing", "\x1b[200~\x1b[201~x", 12},
                   {"paste whose end has not come", "\x1b[200~abc\x1b[201", kNeverComplete},
                   {"F9 is no paste", "\x1b[20~x", 5},
                   {"Esc [ 0 2 0 0 ~ is no paste", "\x1b[0200~x", 7},
                   {"a paste's end mark alone is a key", "\x1b[201~x", 6},
                   // the parameters counted past a byte's range
                   {"256 zeros before 200~ make no paste",
                    "\x1b["
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "200~x",
                    262},
                   {"256 semicolons before [ make no Linux F-key",
                    "\x1b["
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    "[A",
                    259},
                   // kitty's keyboard protocol: presses and repeats are keys
                   {"kitty Enter pressed", "\x1b[13ux", 5},
                   {"kitty a repeated", "\x1b[97;1:2ux", 9},
                   {"kitty Up pressed", "\x1b[1;1:1Ax", 8},
               });
}

// A piece that a byte cannot continue ends before that byte, which begins
// another piece of the same key.
TEST(KeyParser, PiecesThatAByteCannotContinue)
{
    CheckCases("C.UTF-8",
               {
                   {"Esc [ before a control character", "\x1b[\x03x", 3},
                   {"Esc [ before an arrow", "\x1b[\x1b[Ax", 5},
                   {"Esc [ before a letter's lead byte", "\x1b[\xd1\x8fx", 4},
                   {"Linux console Esc [ [ before no F-key letter", "\x1b[[Fx", 4},
                   {"Linux console Esc [ [ before a digit", "\x1b[[2~x", 4},
                   {"Esc [ [ before an arrow", "\x1b[[\x1b[Ax", 6},
                   // out of order, a control sequence is taken up to its final byte
                   {"a parameter after an intermediate byte", "\x1b[1 2xy", 6},
                   {"a private marker after a parameter", "\x1b[1?cx", 5},
                   {"out of order, then a control character", "\x1b[1 2\x03x", 6},
                   {"out of order, then an intermediate byte", "\x1b[1 2 Ax", 7},
                   {"out of order, with a private marker first", "\x1b[?1 2cx", 7},
                   {"a private marker after a parameter, then $ y", "\x1b[1?2$yx", 7},
                   {"'$' after an intermediate byte is another one", "\x1b[1 $~x", 6},
                   // an Esc that no '\' follows ends a control string
                   {"an OSC cut short by Up", "\x1b]11;?\x1b[Ax", 9},
                   {"a DCS cut short by Alt-x", "\x1bP1$r\x1bxy", 7},
                   {"an APC cut short by Esc Esc and a letter", "\x1b_G\x1b\x1bxy", 6},
                   {"a PM cut short by Esc, nothing more yet", "\x1b^p\x1b", kNeverComplete},
                   {"SS3 takes no intermediate byte", "\x1bO P", 3},
                   {"SS3 takes no '$'", "\x1bO2$x", 4},
                   {"SS3 before Esc", "\x1bO\x1b", kNeverComplete},
               });
}

TEST(KeyParser, Utf8CharactersAndMalformedBytes)
{
    CheckCases("C.UTF-8",
               {
                   {"two-byte letter", "яx", 2},
                   {"lowest two-byte character", "\xc2\x80x", 2},
                   {"highest two-byte character", "\xdf\xbfx", 2},
                   {"lowest character after E0", "\xe0\xa0\x80x", 3},
                   {"highest character before the surrogates", "\xed\x9f\xbfx", 3},
                   {"fullwidth exclamation mark, lead EF", "\xef\xbc\x81x", 3},
                   {"lowest four-byte character", "\xf0\x90\x80\x80x", 4},
                   {"four-byte character, lead F3", "\xf3\xb0\x80\x80x", 4},
                   {"three-byte character", "€x", 3},
                   {"four-byte character with 80 in third place", "\xf0\x9f\x80\x80x", 4},
                   {"four-byte character", "\xf0\x9f\x98\x80x", 4},
                   {"highest code point", "\xf4\x8f\xbf\xbfx", 4},
                   // A lead byte before a byte that cannot continue it: no
                   // wait for more, and the other byte is a piece of its own.
                   // A byte that begins no character takes all that follows.
                   {"lead byte, then a letter", "\xe0\x41x", 2},
                   {"lead byte, then Up", "\xd0\x1b[Ax", 4},
                   {"lead byte, then a letter's lead byte", "\xe0\xd1\x8fx", 3},
                   {"three-byte lead, one continuation, a letter", "\xe2\x82\x41x", 3},
                   {"overlong three-byte form", "\xe0\x80x", kNeverComplete},
                   {"overlong four-byte form", "\xf0\x8fx", kNeverComplete},
                   {"a surrogate", "\xed\xa0x", kNeverComplete},
                   {"beyond the highest code point", "\xf4\x90x", kNeverComplete},
                   {"a lead byte beyond the highest code point", "\xf5\x80x", kNeverComplete},
                   {"a continuation byte alone", "\x80x", kNeverComplete},
                   {"a lead byte of an overlong form", "\xc0x", kNeverComplete},
                   {"C1, the other lead byte of an overlong form", "\xc1\x80x", kNeverComplete},
                   {"a byte that UTF-8 never has", "\xffx", kNeverComplete},
                   {"lead byte, nothing more yet", "\xd1", kNeverComplete},
                   {"a KOI8-R word", "\xd3\xcc\xcf\xd7\xcf", kNeverComplete},
                   {"a KOI8-R word that begins with a", "\xc1\xc2\xd7", kNeverComplete},
                   {"vim's terminal's Shift-Delete", "\xfd\xbf\xbf\xbc\xaf\x96", kNeverComplete},
                   {"a malformed byte, then a paste", "\x80\x1b[200~x\x1b[201~y", kNeverComplete},
               });
    // The C and POSIX locales, and one that is not installed, count as UTF-8.
    for (const char* locale : {"C", "POSIX", "xx_XX.NOT-INSTALLED"})
        CheckCases(locale, {{"two-byte letter", "яx", 2}});
}

// Reports that are no key press complete as kNoKeyPress, and the next byte
// begins a new key: the kitty keyboard protocol's of a key let go, and of a
// modifier or lock key pressed alone; the mouse's; the window's focus.
TEST(KeyParser, ReportsThatAreNoKeyPress)
{
    const terminal_charset::Charset charset("C.UTF-8");
    const std::string reports[] = {
        "\x1b[13;1:3u",       // Enter let go
        "\x1b[97;5:3u",       // Ctrl-a let go
        "\x1b[97;1:3;97u",    // a let go, with its text
        "\x1b[3;1:3~",        // Delete let go
        "\x1b[1;1:3A",        // Up let go
        "\x1b[97:65;2:3u",    // Shift-a let go, with its shifted key
        "\x1b[1;2:3Z",        // Shift-Tab let go
        "\x1b[57441u",        // left Shift pressed
        "\x1b[57442;5u",      // left Control pressed
        "\x1b[57454;1:2u",    // ISO Level 5 Shift held
        "\x1b[57358u",        // Caps Lock pressed
        "\x1b[57360u",        // Num Lock pressed
        "\x1b[<0;20;5M",      // SGR mouse: a click
        "\x1b[<0;20;5m",      // SGR mouse: its release
        "\x1b[<64;1;1M",      // SGR mouse: the wheel
        "\x1b[<35;300;100M",  // SGR mouse: a move, beyond column 223
        "\x1b[M !!",          // X10 mouse: a click at the top left
        "\x1b[M#\xff\x80",    // X10 mouse: a release at column 223, row 96
        "\x1b[M`\x1b[",   // X10 mouse: the wheel at column 27, row 59, bytes that look like Esc [
        "\x1b[32;20;5M",  // urxvt mouse: a click
        "\x1b[I",         // focus in
        "\x1b[O",         // focus out
        // replies to what a program asked: control sequences with a private marker
        "\x1b[?62;22c",      // device attributes
        "\x1b[>41;379;0c",   // secondary device attributes
        "\x1b[?2004;1$y",    // a private mode's state
        "\x1b[?0u",          // the kitty keyboard flags
        "\x1b[?1;1:3u",      // a private sequence with an event type
        "\x1b[?1;2;3M",      // a private M that is not SGR's
        "\x1b[=1;2c",        // a marker '='
        "\x1b[?1;2;3;4;5t",  // window operations, with '?'
        "\x1b[4;2$y",        // a mode's state
        "\x1b[$y",           // a mode's state without parameters
        "\x1b[?1/y",         // '/', the last intermediate byte
        "\x1b[?1@",          // '@', the first final byte
        // control strings, whole, however long
        "\x1b]11;rgb:ffff/ffff/ffff\x07",     // the background colour, up to BEL
        "\x1b]10;rgb:0/0/0\x1b\\",            // the foreground colour, up to ST
        "\x1b]52;c;aGVsbG8=\x07",             // the clipboard
        "\x1b]2;\xc5\x9c\x07",                // a title with a 9C, which is no ST in UTF-8
        "\x1b]\x07",                          // empty
        "\x1bP>|tmux 3.3a\x1b\\",             // tmux's version
        "\x1bP>|XTerm(379)\x1b\\",            // xterm's version
        "\x1bP1$r0m\x1b\\",                   // a setting's state
        "\x1bP!|00000000\x1b\\",              // tertiary device attributes
        "\x1bP1+r544e\x07=787465726d\x1b\\",  // a capability, with a BEL, no end of a DCS
        "\x1bP1 2q\x1b\\",                    // a header out of order
        "\x1bP\x1b\\",                        // empty
        "\x1b_Gi=1;OK\x1b\\",                 // kitty's graphics
        "\x1b^a message\x1b\\",               // a privacy message
        "\x1bXa string\x1b\\",                // a string, SOS
        "\x1b]1\x1b]2\x07",                   // one cut short by another
    };
    for (const std::string& report : reports) {
        SCOPED_TRACE(testing::PrintToString(report));
        KeyParser parser(charset);
        for (std::size_t at = 0; at + 1 < report.size(); ++at) {
            EXPECT_EQ(parser.Feed(static_cast<unsigned char>(report[at])), KeyProgress::kNeedsByte);
        }
        EXPECT_EQ(parser.Feed(static_cast<unsigned char>(report.back())), KeyProgress::kNoKeyPress);
        EXPECT_EQ(parser.Feed('1'), KeyProgress::kComplete) << "the next key";
    }
    // A 3 elsewhere is no event type, and the keys beside the modifiers are keys.
    CheckCases("C.UTF-8",
               {
                   {"Esc [ 3 ~ is Delete", "\x1b[3~", 4},
                   {"a third parameter of 3", "\x1b[97;1;3u", 9},
                   {"Alt-a, modifiers of 3", "\x1b[97;3ux", 7},
                   {"a shifted key of 3", "\x1b[97:3;2ux", 9},
                   {"256 more parameters before an event type of 3",
                    "\x1b[97"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
                    ";1:3ux",
                    265},
                   {"Ctrl-c pressed", "\x1b[99;5ux", 7},
                   {"Mute, the key before the modifiers", "\x1b[57440u", 8},
                   {"the key after them", "\x1b[57455u", 8},
                   {"End, the key before the locks", "\x1b[57357u", 8},
                   {"Print Screen, the key after them", "\x1b[57361u", 8},
                   {"a modifier's code as a legacy key", "\x1b[57441~", 8},
                   // a key press, then a report in time, is that key press
                   {"Esc, then the mouse moved", "\x1b\x1b[<35;1;1Mx", 11},
                   {"Esc, then focus out", "\x1b\x1b[Ox", 4},
                   {"Esc, then an X10 move", "\x1b\x1b[MC!!x", 7},
                   {"a lead byte, then a focus report", "\xd0\x1b[Ix", 4},
                   {"Esc, then device attributes", "\x1b\x1b[?62;22cx", 10},
                   {"Esc, then an OSC reply", "\x1b\x1b]11;rgb:0/0/0\x07x", 16},
                   {"a lead byte, then tmux's version", "\xd0\x1bP>|tmux\x1b\\x", 11},
                   // the keys beside the mouse and focus reports
                   {"Esc [ M, when nothing follows", "\x1b[M", kNeverComplete},
                   {"two parameters and M", "\x1b[1;5Mx", 6},
                   {"four parameters and M", "\x1b[1;2;3;4Mx", 10},
                   {"urxvt's fields with a sub-parameter", "\x1b[32:1;20;5Mx", 12},
                   {"urxvt's fields with a sub-parameter in the third", "\x1b[32;20;5:1Mx", 12},
                   {"a private marker after the first byte", "\x1b[1;<2Mx", 7},
                   {"Esc [ 1 I", "\x1b[1Ix", 4},
                   {"Esc [ P", "\x1b[Px", 3},
                   {"Shift-Tab", "\x1b[Zx", 3},
                   {"SS3 I is keypad Tab", "\x1bOIx", 3},
               });
}

// Each set that is not UTF-8 needs its locale; a missing one skips its test
// (and fails it under CI).
void CheckCasesIn(const char* locale, const std::vector<Case>& cases)
{
    if (testing_support::LocaleMissing(locale))
        GTEST_SKIP() << locale << " is not installed";
    CheckCases(locale, cases);
}

TEST(KeyParser, Koi8rBytesAreCharacters)
{
    CheckCasesIn("ru_RU.KOI8-R",
                 {
                     {"я, then a letter", "\xd1x", 1},
                     {"Alt-я", "\x1b\xd1x", 2},
                     {"a byte that would lead UTF-8", "\xf0\x9f", 1},
                 });
}

TEST(KeyParser, Cp1251BytesAreCharacters)
{
    CheckCasesIn("ru_RU.CP1251",
                 {
                     {"р, then letters",
                      "\xf0"
                      "abc",
                      1},
                     {"Up", "\x1b[Ax", 3},
                 });
}

TEST(KeyParser, EucJpLengthsFromTheByteRanges)
{
    CheckCasesIn("ja_JP.EUC-JP",
                 {
                     {"あ, then a letter", "\xa4\xa2y", 2},
                     {"half-width katakana", "\x8e\xb1y", 2},
                     {"JIS X 0212 character", "\x8f\xb0\xa1y", 3},
                     {"蔭, second byte FE", "\xb0\xfey", 2},
                     {"highest half-width katakana", "\x8e\xdfy", 2},
                     {"JIS X 0212, bytes FE", "\x8f\xfe\xfey", 3},
                     // well formed, though the C library's table lacks them
                     {"a pair of an unassigned row, then あ", "\xa9\xa1\xa4\xa2y", 2},
                     {"NEC's circled 1", "\xad\xa1y", 2},
                     {"lead byte, then a letter", "\xa4\x41y", 2},
                     {"lead byte, then Up", "\xa4\x1b[Ay", 4},
                     {"a byte that begins nothing", "\xffy", kNeverComplete},
                     {"A0, just below the lead bytes", "\xa0y", kNeverComplete},
                     {"A0 before a lead byte", "\xa0\xa1y", kNeverComplete},
                     // C1 controls, of one byte, as the C library decodes them
                     {"85, a C1 control", "\x85y", 1},
                     {"8D, just below SS2", "\x8dy", 1},
                     {"90, just above SS3", "\x90y", 1},
                     {"9F, the last C1 control", "\x9fy", 1},
                     {"SS2 before a letter", "\x8e\x41y", 2},
                     {"SS2 before a lead byte", "\x8e\xe0yz", 3},
                     {"lead byte, nothing more yet", "\xa4", kNeverComplete},
                 });
}

TEST(KeyParser, Gb18030LengthsFromTheByteRanges)
{
    CheckCasesIn("zh_CN.GB18030",
                 {
                     {"four-byte character", "\x81\x30\x81\x30y", 4},
                     {"two-byte character", "\xc4\xe3y", 2},
                     {"two-byte character, ASCII second byte", "\x81\x40y", 2},
                     {"lead byte, then Del", "\x81\x7fy", 2},
                     {"lead byte, then a colon", "\x81\x3ay", 2},
                     {"lead byte, then a question mark", "\x81\x3fy", 2},
                     {"four-byte lead and digit, then a letter", "\x81\x30\x41y", 3},
                     {"a byte that begins nothing", "\x80y", kNeverComplete},
                     {"lead byte, nothing more yet", "\x81\x30\x81", kNeverComplete},
                     {"lead byte FE", "\xfe\x50y", 2},
                     {"highest four-byte character", "\xfe\x39\xfe\x39y", 4},
                     {"80 is no third byte", "\x81\x30\x80\x30y", kNeverComplete},
                     {"a lead byte is no fourth byte", "\x81\x30\x81\xa1\xa1y", 5},
                     {"a four-byte piece cut short, then a four-byte character",
                      "\x81\x30\x81\x81\x30\x81\x30y",
                      7},
                 });
}

// The sets that the C library decodes: their lengths are mbrtowc's.
TEST(KeyParser, EucKrLengthsAsTheCLibraryDecodes)
{
    CheckCasesIn("ko_KR.EUC-KR",
                 {
                     {"가, then a letter", "\xb0\xa1y", 2},
                     {"Alt-가", "\x1b\xb0\xa1y", 3},
                     {"lead byte, then a letter", "\xb0\x41y", 2},
                     {"lead byte, then Up", "\xb0\x1b[Ay", 4},
                     {"lead byte, then a C1 control, a character here", "\xb0\x85y", 2},
                     {"lead byte, then a byte that begins nothing", "\xb0\xa0y", kNeverComplete},
                     {"a C1 control, a character of one byte here", "\x85y", 1},
                     {"a byte that begins nothing", "\xa0y", kNeverComplete},
                     {"lead byte, nothing more yet", "\xb0", kNeverComplete},
                 });
}

TEST(KeyParser, Big5LengthsAsTheCLibraryDecodes)
{
    CheckCasesIn("zh_TW.BIG5",
                 {
                     {"中, then a letter", "\xa4\xa4y", 2},
                     {"一, its second byte below 0x80", "\xa4\x40y", 2},
                     {"lead byte, then Up", "\xa4\x1b[Ay", 4},
                     {"80, a character of one byte here", "\x80y", 1},
                     {"a byte that begins nothing", "\x81y", kNeverComplete},
                     {"the highest byte, which begins nothing", "\xffy", kNeverComplete},
                     {"lead byte, nothing more yet", "\xa4", kNeverComplete},
                 });
}

// The reader waits longer for the next byte only where the bytes are
// certainly the terminal's: inside a paste or a control string, once a byte
// has come after its introducer.
TEST(KeyParser, WaitsLongerInsideAPasteOrAControlStringOnly)
{
    const terminal_charset::Charset charset("C.UTF-8");
    struct Bound {
        const char* name;
        std::string bytes;
        bool inside;  // after the last byte
    };
    const Bound bounds[] = {
        {"a bare Esc", "\x1b", false},
        {"OSC's introducer alone", "\x1b]", false},
        {"DCS's introducer alone", "\x1bP", false},
        {"APC's introducer alone", "\x1b_", false},
        {"PM's introducer alone", "\x1b^", false},
        {"SOS's introducer alone", "\x1bX", false},
        {"an OSC begun", "\x1b]1", true},
        {"an OSC's Esc, before its '\\'", "\x1b]11;?\x1b", true},
        {"an OSC cut short by Esc [", "\x1b]11;?\x1b[", false},
        {"a DCS begun", "\x1bP>", true},
        {"a DCS's text", "\x1bP>|tmux", true},
        {"a DCS's header out of order", "\x1bP1 2", true},
        {"an APC begun", "\x1b_G", true},
        {"a PM begun", "\x1b^a", true},
        {"an SOS begun", "\x1bXa", true},
        {"a paste begun", "\x1b[200~", true},
        {"a paste inside its end mark", "\x1b[200~abc\x1b[201", true},
        {"a control sequence", "\x1b[20", false},
        {"an SGR mouse report", "\x1b[<0;1", false},
        {"a lead byte", "\xd0", false},
        {"a byte that begins no character", "\xff", false},
        {"Esc Esc", "\x1b\x1b", false},
    };
    for (const Bound& bound : bounds) {
        SCOPED_TRACE(bound.name);
        KeyParser parser(charset);
        for (const char byte : bound.bytes)
            ASSERT_EQ(parser.Feed(static_cast<unsigned char>(byte)), KeyProgress::kNeedsByte);
        EXPECT_EQ(parser.InsideStringOrPaste(), bound.inside);
    }
    // Once the key has ended, the next one begins with a person's bound.
    for (const std::string ended : {"\x1b[200~x\x1b[201~", "\x1b]1\x07", "\x1bP1\x1b\\"}) {
        SCOPED_TRACE(testing::PrintToString(ended));
        KeyParser parser(charset);
        for (const char byte : ended)
            parser.Feed(static_cast<unsigned char>(byte));
        EXPECT_FALSE(parser.InsideStringOrPaste());
    }
}

// Each byte costs the same however long the key has grown: a chain of
// malformed pieces, or a control string's text (an OSC 52 reply may hold
// hundreds of kilobytes), a million bytes long is read in about the time of
// a thousand of them, a thousand times over. The key stays open all the way.
TEST(KeyParser, AByteCostsTheSameHoweverLongTheKey)
{
    const terminal_charset::Charset charset("C.UTF-8");
    using Clock = std::chrono::steady_clock;
    struct Run {
        const char* name;
        std::string start;
        unsigned char byte;  // repeated after the start
    };
    const Run runs[] = {
        {"a lead byte before a lead byte", "", 0xdf},
        {"an OSC's text", "\x1b]52;c;", 'a'},
        {"a DCS's text", "\x1bP1$r", 'a'},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const auto feed = [&charset, &run](std::size_t count) {
            KeyParser parser(charset);
            bool open = true;
            for (const char byte : run.start) {
                open = open &&
                       parser.Feed(static_cast<unsigned char>(byte)) == KeyProgress::kNeedsByte;
            }
            const auto start = Clock::now();
            for (std::size_t at = 0; at < count; ++at)
                open = open && parser.Feed(run.byte) == KeyProgress::kNeedsByte;
            EXPECT_TRUE(open) << "the key ended";
            return std::chrono::duration<double>(Clock::now() - start).count() /
                   static_cast<double>(count);
        };
        feed(1000);  // warm up
        double short_run = 1e9;
        for (int i = 0; i < 5; ++i)
            short_run = std::min(short_run, feed(1000));
        const double long_run = feed(1000000);
        // A quadratic reader takes a thousand times as long per byte here.
        EXPECT_LT(long_run, (short_run * 20) + 1e-7)
            << "seconds per byte: " << short_run << " at 1,000 bytes, " << long_run
            << " at 1,000,000";
    }
}

}  // namespace
