// The POSIX stand-in for CharToOemA against glibc's iconv, byte by byte.

#include <gtest/gtest.h>

#include <map>
#include <optional>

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

// The Windows-1251 characters that CP866 lacks (iconv refuses them), and the
// look-alike each is shown as.
const std::map<unsigned char, unsigned char> kLookAlikes = {
    {0x80, '?'},  {0x81, 0x83}, {0x82, ','},  {0x83, 0xA3}, {0x84, '"'},  {0x85, '.'},
    {0x86, '+'},  {0x87, '?'},  {0x88, '?'},  {0x89, '%'},  {0x8A, '?'},  {0x8B, '<'},
    {0x8C, '?'},  {0x8D, 0x8A}, {0x8E, '?'},  {0x8F, '?'},  {0x90, '?'},  {0x91, '\''},
    {0x92, '\''}, {0x93, '"'},  {0x94, '"'},  {0x95, 0xF9}, {0x96, '-'},  {0x97, '-'},
    {0x98, '?'},  {0x99, '?'},  {0x9A, '?'},  {0x9B, '>'},  {0x9C, '?'},  {0x9D, 0xAA},
    {0x9E, '?'},  {0x9F, '?'},  {0xA3, 'J'},  {0xA5, 0x83}, {0xA6, '|'},  {0xA7, '?'},
    {0xA9, '?'},  {0xAB, '"'},  {0xAC, '?'},  {0xAD, '-'},  {0xAE, '?'},  {0xB1, '?'},
    {0xB2, 'I'},  {0xB3, 'i'},  {0xB4, 0xA3}, {0xB5, 'u'},  {0xB6, '?'},  {0xBB, '"'},
    {0xBC, 'j'},  {0xBD, 'S'},  {0xBE, 's'},
};

TEST(CharToOemA, EveryByteAgreesWithIconvOrBecomesItsLookAlike)
{
    for (unsigned byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const unsigned char converted = Convert(static_cast<unsigned char>(byte));
        const std::optional<unsigned char> expected = IconvByte(static_cast<unsigned char>(byte));
        const auto look_alike = kLookAlikes.find(static_cast<unsigned char>(byte));
        if (expected) {
            EXPECT_EQ(converted, *expected);
            EXPECT_EQ(look_alike, kLookAlikes.end()) << "iconv converts this byte";
        } else {
            ASSERT_NE(look_alike, kLookAlikes.end()) << "iconv refuses this byte";
            EXPECT_EQ(converted, look_alike->second);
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

}  // namespace
