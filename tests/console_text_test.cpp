// ToConsoleText with the platform's CharToOemA behind it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console_text.h"
#include "expected_output.h"
#include "text_oracle.h"

namespace {

using testing_support::Iconv;

TEST(ToConsoleText, EmptyTextGivesEmptyText)
{
    EXPECT_EQ(ToConsoleText(std::string()), "");
}

TEST(ToConsoleText, AsciiComesOutUnchanged)
{
    std::string ascii = "\t\n\r";
    for (char c = ' '; c <= '~'; ++c)
        ascii += c;
    EXPECT_EQ(ToConsoleText(ascii), ascii);
}

// ASCII's digits, space and colon are the same in both code pages, so the
// comparison also shows that each caption keeps its length and ending.
TEST(ToConsoleText, CaptionsBecomeCp866)
{
    for (const std::string_view caption :
         {expected_output::kFirstCaption, expected_output::kSecondCaption}) {
        const std::string utf8(caption);
        SCOPED_TRACE(utf8);
        const std::string ansi = Iconv(utf8, "UTF-8", "CP1251");
        EXPECT_EQ(ToConsoleText(ansi), Iconv(utf8, "UTF-8", "CP866"));
        EXPECT_EQ(ansi, Iconv(utf8, "UTF-8", "CP1251")) << "the source must be left unchanged";
    }
}

TEST(ToConsoleText, EndsAtTheFirstNul)
{
    const std::string source("\xC0\xE1\0\xC2", 4);
    EXPECT_EQ(ToConsoleText(source), "\x80\xA1");
}

}  // namespace
