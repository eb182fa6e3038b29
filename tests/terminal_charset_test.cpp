// The names of character sets that the terminal layer takes as UTF-8, as the
// C libraries spell them; the locales themselves are tried in
// console_display_test.cpp, with glibc's names only.

#include <gtest/gtest.h>

#include "terminal_charset.h"

namespace {

TEST(CountsAsUtf8, UtfEightAndPlainAsciiUnderEveryCLibrarysName)
{
    struct Case {
        const char* codeset;
        bool utf8;
    };
    const Case cases[] = {
        {"UTF-8", true},           // glibc and musl
        {"ANSI_X3.4-1968", true},  // glibc's C locale
        {"ASCII", true},           // musl's C locale
        {"KOI8-R", false},
        {"EUC-JP", false},
        {"ISO-8859-1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_charset::CountsAsUtf8(c.codeset), c.utf8) << c.codeset;
}

}  // namespace
