// The terminal display: which bytes a terminal gets for the program's CP866 bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "console_display.h"
#include "printers.h"
#include "terminal_charset.h"
#include "text_oracle.h"

namespace {

using console_display::Glyphs;

TEST(Glyphs, ShowsEachByteInTheTerminalsCharacterSet)
{
    struct Case {
        const char* codeset;
        unsigned char byte;
        const char* shown;
    };
    const Case cases[] = {
        {"UTF-8", 'A', "A"},
        {"UTF-8", '\n', "\n"},
        {"UTF-8", 0x80, "А"},
        {"UTF-8", 0xEF, "я"},
        {"UTF-8", 0xF0, "Ё"},
        {"UTF-8", 0xB0, "░"},
        {"UTF-8", 0xFF, "\u00A0"},
        {"KOI8-R", 0x80, "\xE1"},  // А
        {"KOI8-R", 0xF1, "\xA3"},  // ё
        {"KOI8-R", 0xF2, "?"},     // Є, which KOI8-R lacks
        {"ANSI_X3.4-1968", 0x80, "?"},
        {"ANSI_X3.4-1968", '7', "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codeset << " byte " << int{c.byte});
        EXPECT_EQ(Glyphs(c.codeset)[c.byte], c.shown);
    }
}

// One table asked for every byte, from the top down and again, as a run asks
// in the order of its text: each glyph is what iconv makes of the CP866 byte,
// whatever came before it (a '?' too), and the stream's errno stays as it was.
TEST(Glyphs, MatchIconvInAnyOrderAndLeaveErrnoAlone)
{
    for (const char* codeset : {"UTF-8", "KOI8-R"}) {
        SCOPED_TRACE(codeset);
        Glyphs glyphs(codeset);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t byte = Glyphs::kCount; byte-- > 0;) {
                const std::string cp866(1, static_cast<char>(byte));
                const std::string expected =
                    testing_support::TryIconv(cp866, "CP866", codeset).value_or("?");
                errno = ENOSPC;
                ASSERT_EQ(glyphs[byte], expected) << "pass " << pass << " byte " << byte;
                ASSERT_EQ(errno, ENOSPC) << "byte " << byte;
            }
        }
    }
}

TEST(Glyphs, LeavesBytesAloneForCp866OrAnUnknownSet)
{
    for (const char* codeset : {"IBM866", "NO-SUCH-CHARACTER-SET"}) {
        SCOPED_TRACE(codeset);
        Glyphs glyphs(codeset);
        for (std::size_t byte = 0; byte < Glyphs::kCount; ++byte)
            ASSERT_EQ(glyphs[byte], std::string(1, static_cast<char>(byte))) << byte;
    }
}

class TerminalCharset : public testing::TestWithParam<testing_support::LocaleCase> {};

// The display and the key reader both take the set from here.
TEST_P(TerminalCharset, FollowsTheLocaleAndTakesUtf8ForPlainAscii)
{
    const testing_support::LocaleCase& c = GetParam();
    if (testing_support::LocaleMissing(c))
        GTEST_SKIP() << c.locale << " is not installed";
    const terminal_charset::Charset charset(c.locale);
    EXPECT_EQ(charset.Codeset(), c.codeset);
    EXPECT_EQ(charset.CharacterWidth(), c.width);
    EXPECT_EQ(charset.Locale() != nullptr, c.width == terminal_charset::Width::kMultibyte);
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalCharset,
                         testing::ValuesIn(testing_support::DisplayLocales()),
                         testing_support::LocaleCaseName);

// Both ends of a socket that keeps each write a message of its own, so that a
// test sees where every write of the display ended.
class WriteRecorder {
public:
    WriteRecorder()
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_.data()) != 0)
            ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    }
    ~WriteRecorder()
    {
        for (const int end : ends_)
            close(end);
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    [[nodiscard]] int Fd() const { return ends_[0]; }

    // The writes that have come since the last call, one element each.
    [[nodiscard]] std::vector<std::string> Writes() const
    {
        std::vector<std::string> writes;
        std::string message(2 * console_display::TerminalBuf::kMaxPending, '\0');
        for (;;) {
            const ssize_t size = recv(ends_[1], message.data(), message.size(), MSG_DONTWAIT);
            if (size < 0)
                return writes;
            writes.emplace_back(message.data(), static_cast<std::size_t>(size));
        }
    }

private:
    std::array<int, 2> ends_{-1, -1};
};

// As the program writes its two lines, then what else a line may be: each
// step's writes are looked at as soon as the step is done.
TEST(TerminalBuf, WritesEachLineInOneWriteAtItsEndAndTheRestWhenFlushed)
{
    using Writes = std::vector<std::string>;
    WriteRecorder recorder;
    {
        console_display::TerminalBuf buffer(recorder.Fd(), "UTF-8");
        std::ostream stream(&buffer);
        stream << "\x88\xe1\xe5\xae\xa4\xad\xa0\xef: ";
        for (int number = 0; number < 10; ++number)
            stream << number << ' ';
        EXPECT_EQ(recorder.Writes(), Writes{}) << "a line goes out whole";
        stream
            << std::endl;  // NOLINT(performance-avoid-endl): the flush after the line is the point
        EXPECT_EQ(recorder.Writes(), Writes{"Исходная: 0 1 2 3 4 5 6 7 8 9 \n"})
            << "at its end, and the flush after it has nothing left to write";
        stream << "\x90\xa5: ";
        for (int number = 9; number >= 0; --number)
            stream << number << ' ';
        EXPECT_EQ(recorder.Writes(), Writes{});
        stream.flush();
        EXPECT_EQ(recorder.Writes(), Writes{"Ре: 9 8 7 6 5 4 3 2 1 0 "})
            << "what there is at a flush";
        stream.flush();
        EXPECT_EQ(recorder.Writes(), Writes{}) << "nothing to flush, nothing written";
        stream << "a\nb\n\x80";
        EXPECT_EQ(recorder.Writes(), (Writes{"a\n", "b\n"})) << "the lines of one text";
        stream.put('\n');
        EXPECT_EQ(recorder.Writes(), Writes{"А\n"}) << "a line ended by one character";

        // Letters of two bytes each on the terminal, one more than fills a part.
        const std::size_t part = console_display::TerminalBuf::kMaxPending;
        const std::string letters((part / 2) + 1, '\x80');
        stream << letters << '\n';
        const Writes long_line = recorder.Writes();
        ASSERT_EQ(long_line.size(), 2U) << "a long line in parts";
        EXPECT_EQ(long_line[0].size(), part);
        EXPECT_TRUE(long_line[0] + long_line[1] ==
                    testing_support::Iconv(letters, "CP866", "UTF-8") + "\n");
        stream << "\xa5";
        EXPECT_TRUE(stream.good());
    }
    EXPECT_EQ(recorder.Writes(), Writes{"е"}) << "the rest when the display goes";
}

// A pipe left non-blocking with room for one page only, as a terminal that
// takes part of a write and then holds its output: `fill` is what it holds.
void MakeRoomForOnePage(const testing_support::Pipe& pipe, std::string& fill)
{
    fcntl(pipe.write, F_SETFL, fcntl(pipe.write, F_GETFL) | O_NONBLOCK);
    // Whole pages, each written at once or not at all, until the pipe is full.
    const std::string page(4096, '-');
    while (write(pipe.write, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        fill += page;
    ASSERT_EQ(errno, EAGAIN);
    std::string taken(page.size(), '\0');
    ASSERT_EQ(read(pipe.read, taken.data(), taken.size()), static_cast<ssize_t>(taken.size()));
    fill.erase(0, taken.size());
}

TEST(TerminalBuf, WritesTheRestAfterAShortWriteAndWaitsWhileTheReaderIsBehind)
{
    // 3000 CP866 letters become 6000 bytes of UTF-8: more than the room. They
    // are А to п in turn, each round one letter further on, so that a part
    // written twice or left out shows as other bytes, wherever a write ends.
    std::string text;
    for (int letter = 0; letter < 3000; ++letter)
        text += static_cast<char>(0x80 + ((letter + (letter / 48)) % 48));
    const std::string shown = testing_support::Iconv(text, "CP866", "UTF-8");
    ASSERT_EQ(shown.size(), 6000U);
    {
        SCOPED_TRACE("the pipe takes part of such a write, then refuses the rest");
        testing_support::Pipe probe;
        std::string fill;
        MakeRoomForOnePage(probe, fill);
        const ssize_t written = write(probe.write, shown.data(), shown.size());
        ASSERT_GT(written, 0);
        ASSERT_LT(written, static_cast<ssize_t>(shown.size()));
    }
    testing_support::Pipe pipe;
    std::string fill;
    MakeRoomForOnePage(pipe, fill);
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = testing_support::ReadAll(pipe.read);
    });
    console_display::TerminalBuf buffer(pipe.write, "UTF-8");
    std::ostream stream(&buffer);
    stream << text << std::flush;
    EXPECT_TRUE(stream.good()) << std::strerror(errno);
    pipe.CloseWrite();
    reader.join();
    EXPECT_EQ(received.size(), fill.size() + shown.size());
    EXPECT_TRUE(received == fill + shown) << "the text arrived changed";
}

TEST(TerminalBuf, FailsTheStreamWithTheSystemsReason)
{
    // A text goes through xsputn, a single character through overflow; a
    // line's end writes, and so does a flush. What failed to go out is
    // dropped: once writes go through again, the next line comes alone.
    struct Case {
        const char* path;
        void (*write)(std::ostream&);
    };
    const Case cases[] = {
        {"a text's line end", [](std::ostream& stream) { stream << "\x80\x81\n"; }},
        {"a character's line end", [](std::ostream& stream) { stream.put('\n'); }},
        {"a flush", [](std::ostream& stream) { stream << "\x80\x81" << std::flush; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        console_display::TerminalBuf buffer(full, "UTF-8");
        std::ostream stream(&buffer);
        errno = 0;
        c.write(stream);
        EXPECT_TRUE(stream.bad());
        EXPECT_EQ(errno, ENOSPC);
        const WriteRecorder recorder;
        ASSERT_EQ(dup2(recorder.Fd(), full), full);
        stream.clear();
        stream << "b\n";
        EXPECT_EQ(recorder.Writes(), std::vector<std::string>{"b\n"});
        close(full);
    }
}

}  // namespace
