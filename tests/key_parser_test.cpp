// Where a key's bytes end, in each character set, without a terminal: the
// bytes are fed one at a time, as the key reader reads them.

#include "key_parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "terminal_charset.h"
#include "text_oracle.h"

namespace {

using key_parser::KeyProgress;
using key_parser::ParseKey;

// The key never completes within the bytes given: the reader waits for more,
// and ends with what it has when nothing comes (a bare Esc, say).
constexpr std::size_t kNeverComplete = 0;

struct Case {
    const char* name;
    const char* locale;
    std::string bytes;
    std::size_t key_length;  // bytes up to the end of the key; the rest are the next reader's
};

void CheckCase(const Case& c)
{
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.locale << ")");
    const terminal_charset::Charset charset(c.locale);
    const std::size_t fed = c.key_length == kNeverComplete ? c.bytes.size() : c.key_length;
    ASSERT_LE(fed, c.bytes.size());
    for (std::size_t read = 1; read <= fed; ++read) {
        const KeyProgress expected =
            read == c.key_length ? KeyProgress::kComplete : KeyProgress::kNeedsByte;
        EXPECT_EQ(ParseKey(c.bytes.substr(0, read), charset), expected)
            << "after " << read << " of " << c.bytes.size() << " bytes";
    }
}

TEST(KeyParser, KeysOfTheTerminalItself)
{
    const Case cases[] = {
        {"letter, then a letter", "C.UTF-8", "xy", 1},
        {"Enter", "C.UTF-8", "\r", 1},
        {"Ctrl-C", "C.UTF-8", "\x03", 1},
        {"bare Esc", "C.UTF-8", "\x1b", kNeverComplete},
        {"Up, then Down", "C.UTF-8", "\x1b[A\x1b[B", 3},
        {"F5", "C.UTF-8", "\x1b[15~", 5},
        {"Shift-F5", "C.UTF-8", "\x1b[15;2~", 7},
        {"SGR mouse report", "C.UTF-8", "\x1b[<0;12;5Mx", 10},
        {"an intermediate byte before the final one", "C.UTF-8", "\x1b[1 @x", 5},
        {"Linux console F1", "C.UTF-8", "\x1b[[Ax", 4},
        {"SS3 F1", "C.UTF-8", "\x1bOPz", 3},
        {"SS3 Shift-F1", "C.UTF-8", "\x1bO2Pz", 4},
        {"Alt-x", "C.UTF-8", "\x1bxy", 2},
        {"Alt-Up", "C.UTF-8", "\x1b\x1b[Ax", 4},
        {"Esc Esc", "C.UTF-8", "\x1b\x1b", kNeverComplete},
        {"Esc Esc Esc", "C.UTF-8", "\x1b\x1b\x1bx", 3},
        {"Alt-я", "C.UTF-8", "\x1bяx", 3},
        // rxvt's shifted and control editing keys
        {"rxvt Shift-Delete", "C.UTF-8", "\x1b[3$x", 4},
        {"rxvt Shift-Home", "C.UTF-8", "\x1b[7$x", 4},
        {"rxvt Shift-PgDn", "C.UTF-8", "\x1b[6$x", 4},
        {"rxvt Ctrl-PgUp", "C.UTF-8", "\x1b[5^x", 4},
        {"rxvt Ctrl-Shift-Insert", "C.UTF-8", "\x1b[2@x", 4},
        {"rxvt Ctrl-Shift-F1", "C.UTF-8", "\x1b[11@x", 5},
        // a bracketed paste is one key, however long, whatever it holds
        {"paste", "C.UTF-8", "\x1b[200~ls -l\r\x1b[201~x", 18},
        {"paste of an arrow and Esc", "C.UTF-8", "\x1b[200~\x1b[A\x1b\x1b[201~x", 16},
        {"paste of nothing", "C.UTF-8", "\x1b[200~\x1b[201~x", 12},
        {"paste whose end has not come", "C.UTF-8", "\x1b[200~abc\x1b[201", kNeverComplete},
        {"F9 is no paste", "C.UTF-8", "\x1b[20~x", 5},
        // a sequence that a byte cannot continue ends before it, and that
        // byte's own key is taken whole
        {"Esc [ before a control character", "C.UTF-8", "\x1b[\x03x", 3},
        {"Esc [ before an arrow", "C.UTF-8", "\x1b[\x1b[Ax", 5},
        {"SS3 before Esc", "C.UTF-8", "\x1bO\x1b", kNeverComplete},
    };
    for (const Case& c : cases)
        CheckCase(c);
}

TEST(KeyParser, Utf8CharactersAndMalformedBytes)
{
    const Case cases[] = {
        {"two-byte letter", "C.UTF-8", "яx", 2},
        {"three-byte character", "C.UTF-8", "€x", 3},
        {"four-byte character", "C.UTF-8", "\xf0\x9f\x98\x80x", 4},
        {"highest code point", "C.UTF-8", "\xf4\x8f\xbf\xbfx", 4},
        {"the C locale is taken as UTF-8", "C", "яx", 2},
        {"the POSIX locale is taken as UTF-8", "POSIX", "яx", 2},
        {"a locale not installed is taken as UTF-8", "xx_XX.NOT-INSTALLED", "яx", 2},
        // A lead byte before a byte that cannot continue it: no wait for
        // more, and the other byte is a key of its own.
        {"lead byte, then a letter", "C.UTF-8", "\xe0\x41x", 2},
        {"lead byte, then Up", "C.UTF-8", "\xd0\x1b[Ax", 4},
        {"lead byte, then a letter's lead byte", "C.UTF-8", "\xe0\xd1\x8fx", 3},
        {"three-byte lead, one continuation, a letter", "C.UTF-8", "\xe2\x82\x41x", 3},
        {"overlong three-byte form", "C.UTF-8", "\xe0\x80x", 2},
        {"a surrogate", "C.UTF-8", "\xed\xa0x", 2},
        {"beyond the highest code point", "C.UTF-8", "\xf4\x90x", 2},
        {"a continuation byte alone", "C.UTF-8", "\x80x", 1},
        {"a lead byte of an overlong form", "C.UTF-8", "\xc0x", 1},
        {"a byte that UTF-8 never has", "C.UTF-8", "\xffx", 1},
        {"lead byte, nothing more yet", "C.UTF-8", "\xd1", kNeverComplete},
    };
    for (const Case& c : cases)
        CheckCase(c);
}

TEST(KeyParser, CharactersOfOtherCharacterSets)
{
    const Case cases[] = {
        // every byte a character: Cyrillic letters are one byte each
        {"KOI8-R я, then a letter", "ru_RU.KOI8-R", "\xd1x", 1},
        {"KOI8-R Alt-я", "ru_RU.KOI8-R", "\x1b\xd1x", 2},
        {"CP1251 р, then letters",
         "ru_RU.CP1251",
         "\xf0"
         "abc",
         1},
        {"CP1251 Up", "ru_RU.CP1251", "\x1b[Ax", 3},
        // as the C library decodes them
        {"EUC-JP あ, then a letter", "ja_JP.EUC-JP", "\xa4\xa2y", 2},
        {"EUC-JP half-width katakana", "ja_JP.EUC-JP", "\x8e\xb1y", 2},
        {"EUC-JP JIS X 0212 character", "ja_JP.EUC-JP", "\x8f\xb0\xa1y", 3},
        {"EUC-JP lead byte, then a letter", "ja_JP.EUC-JP", "\xa4\x41y", 2},
        {"EUC-JP lead byte, nothing more yet", "ja_JP.EUC-JP", "\xa4", kNeverComplete},
        {"GB18030 four-byte character", "zh_CN.GB18030", "\x81\x30\x81\x30y", 4},
        {"GB18030 two-byte character", "zh_CN.GB18030", "\xc4\xe3y", 2},
    };
    for (const Case& c : cases) {
        if (!testing_support::LocaleMissing(c.locale))
            CheckCase(c);
    }
}

}  // namespace
