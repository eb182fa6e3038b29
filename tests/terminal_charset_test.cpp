// The character set that the terminal layer takes from a locale, and how it
// tells a character's length: what the display and the key reader both
// follow. (musl's name for plain ASCII, "ASCII", is not tried: glibc has no
// locale that gives it.) Whole runs in these locales are in
// key_reader_terminal_test.cpp and terminal_test.cpp.

#include <gtest/gtest.h>

#include "terminal_charset.h"
#include "text_oracle.h"

namespace {

using terminal_charset::Width;

TEST(TerminalCharset, FollowsTheLocalesCharacterType)
{
    struct Case {
        const char* locale;
        const char* codeset;
        Width width;
        bool decodes;  // has a locale to decode in
    };
    const Case cases[] = {
        {"C.UTF-8", "UTF-8", Width::kUtf8, false},
        // Plain ASCII, and a locale that is not installed, count as UTF-8.
        {"C", "UTF-8", Width::kUtf8, false},
        {"POSIX", "UTF-8", Width::kUtf8, false},
        {"xx_XX.NOT-INSTALLED", "UTF-8", Width::kUtf8, false},
        {"ru_RU.KOI8-R", "KOI8-R", Width::kSingleByte, false},
        {"ru_RU.CP1251", "CP1251", Width::kSingleByte, false},
        {"ja_JP.EUC-JP", "EUC-JP", Width::kMultibyte, true},
        {"zh_CN.GB18030", "GB18030", Width::kMultibyte, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        if (c.width != Width::kUtf8 && testing_support::LocaleMissing(c.locale))
            continue;
        const terminal_charset::Charset charset(c.locale);
        EXPECT_EQ(charset.Codeset(), c.codeset);
        EXPECT_EQ(charset.CharacterWidth(), c.width);
        EXPECT_EQ(charset.Locale() != nullptr, c.decodes);
    }
}

}  // namespace
