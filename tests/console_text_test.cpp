// ToConsoleText with the platform's CharToOemA behind it.

#include <gtest/gtest.h>

#include <string>

#include "console/console_text.h"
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

TEST(ToConsoleText, CaptionsBecomeCp866AndKeepLengthAndEnding)
{
    struct Case {
        const char* utf8;
        std::size_t length;
    };
    const Case cases[] = {
        {"Исходная последовательность: ", 29},
        {"Реверсированная последовательность: ", 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string ansi = Iconv(c.utf8, "UTF-8", "CP1251");
        const std::string ansi_before = ansi;
        const std::string console = ToConsoleText(ansi);
        EXPECT_EQ(console, Iconv(c.utf8, "UTF-8", "CP866"));
        EXPECT_EQ(console.size(), c.length);
        EXPECT_EQ(console.substr(console.size() - 2), ": ");
        EXPECT_EQ(ansi, ansi_before) << "the source must be left unchanged";
    }
}

TEST(ToConsoleText, EndsAtTheFirstNul)
{
    const std::string source("\xC0\xE1\0\xC2", 4);
    EXPECT_EQ(ToConsoleText(source), "\x80\xA1");
}

}  // namespace
