// The POSIX stand-in for CharToOemA against glibc's iconv, byte by byte, and
// against the recording of the real function where iconv has no answer.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "char_to_oem_recording.h"
#include "console/char_to_oem.h"
#include "text_oracle.h"

namespace {

std::optional<unsigned char> IconvByte(unsigned char byte)
{
    const auto converted =
        testing_support::TryIconv(std::string(1, static_cast<char>(byte)), "CP1251", "CP866");
    if (!converted || converted->size() != 1)
        return std::nullopt;
    return static_cast<unsigned char>((*converted)[0]);
}

unsigned char Convert(unsigned char byte)
{
    const char source[2] = {static_cast<char>(byte), '\0'};
    char destination[2] = {'\x55', '\x55'};
    EXPECT_NE(CharToOemA(source, destination), 0);
    EXPECT_EQ(destination[1], '\0') << "the terminator must follow the byte";
    return static_cast<unsigned char>(destination[0]);
}

// What the real CharToOemA gives for a byte whose character CP866 lacks, as
// recorded by tools/gen_char_to_oem.py; the Windows build's tests hold the
// whole map against the real function.
std::optional<unsigned char> RecordedByte(unsigned char byte)
{
    for (const auto& recorded : char_to_oem_recording::kWithoutTwin) {
        if (recorded.ansi == byte)
            return recorded.oem;
    }
    return std::nullopt;
}

TEST(CharToOemA, EveryByteAgreesWithIconvOrWithTheRecordedFunction)
{
    for (unsigned byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const unsigned char converted = Convert(static_cast<unsigned char>(byte));
        const std::optional<unsigned char> expected = IconvByte(static_cast<unsigned char>(byte));
        const std::optional<unsigned char> recorded =
            RecordedByte(static_cast<unsigned char>(byte));
        EXPECT_NE(converted, 0) << "only NUL may become NUL";
        if (expected) {
            EXPECT_EQ(converted, *expected);
            EXPECT_FALSE(recorded) << "iconv converts this byte, so it needs no recording";
        } else if (recorded) {
            EXPECT_EQ(converted, *recorded);
        } else {
            ADD_FAILURE() << "iconv refuses this byte, so it must be recorded";
        }
    }
}

TEST(CharToOemA, ConvertsUpToAndIncludingTheTerminator)
{
    // "Ёж" then NUL; the byte after the terminator must be left alone.
    const char source[] = "\xA8\xE6";
    char destination[4] = {'\x55', '\x55', '\x55', '\x55'};
    EXPECT_NE(CharToOemA(source, destination), 0);
    EXPECT_EQ(std::string(destination, 4), std::string("\xF0\xA6\0\x55", 4));
}

// As USER32's function does, no text or no room for it is refused, and
// nothing is written.
TEST(CharToOemA, RefusesANullTextOrDestination)
{
    char destination[2] = {'\x55', '\x55'};
    EXPECT_EQ(CharToOemA(nullptr, destination), 0);
    EXPECT_EQ(std::string(destination, 2), "\x55\x55");
    EXPECT_EQ(CharToOemA("\xA8", nullptr), 0);
}

// In a long text of ASCII and the letters А-я, each byte, wherever it
// stands (the first and last places among them, and places a word or a
// cache line apart, where a converter that takes bytes in groups would go
// wrong), converts as it does alone, and so do the bytes around it, also in
// place.
TEST(CharToOemA, ConvertsEveryByteOfALongTextAsAloneWhereverItStands)
{
    std::string alone(256, '\0');
    for (unsigned byte = 1; byte < 256; ++byte)
        alone[byte] = static_cast<char>(Convert(static_cast<unsigned char>(byte)));
    std::string letters;
    for (unsigned i = 0; i < 200; ++i)
        letters += static_cast<char>(i % 3 == 0 ? 0x20 + (i % 95) : 0xC0 + (i % 64));
    for (unsigned byte = 1; byte < 256; ++byte) {
        for (const std::size_t place : {0U, 1U, 62U, 63U, 64U, 65U, 127U, 128U, 191U, 192U, 199U}) {
            SCOPED_TRACE(testing::Message()
                         << "byte 0x" << std::hex << byte << std::dec << " at " << place);
            std::string source = letters;
            source[place] = static_cast<char>(byte);
            std::string expected;
            for (const char c : source)
                expected += alone[static_cast<unsigned char>(c)];
            std::string destination(source.size() + 2, '\x55');
            EXPECT_NE(CharToOemA(source.c_str(), destination.data()), 0);
            ASSERT_EQ(destination, expected + std::string("\0\x55", 2));
            std::string in_place = source;
            EXPECT_NE(CharToOemA(in_place.c_str(), in_place.data()), 0);
            ASSERT_EQ(in_place, expected);
        }
    }
}

}  // namespace
