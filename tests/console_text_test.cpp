// ToConsoleText with the platform's CharToOemA behind it.

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "console/console_text.h"

namespace {

// `text` re-encoded by glibc's iconv, an oracle independent of the program.
std::string Iconv(const std::string& text, const char* from, const char* to)
{
    const iconv_t converter = iconv_open(to, from);
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* in_next = in.data();
    char* out_next = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    EXPECT_NE(iconv(converter, &in_next, &in_left, &out_next, &out_left), static_cast<std::size_t>(-1));
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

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
