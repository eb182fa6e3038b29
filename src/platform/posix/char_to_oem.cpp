// Stand-in for USER32's CharToOemA on systems without it: converts
// Windows-1251 into CP866, the OEM code page of a Russian console.

#include <array>
#include <cstddef>
#include <cstring>

#include "code_pages.h"
#include "console/char_to_oem.h"

namespace {

// Characters of Windows-1251 that CP866 lacks, and the look-alike each is
// shown as instead. Whatever is in neither page becomes '?'.
struct Substitute {
    char16_t missing;
    char16_t shown_as;
};

constexpr Substitute kSubstitutes[] = {
    {0x0403, 0x0413},  // Ѓ -> Г
    {0x0453, 0x0433},  // ѓ -> г
    {0x0490, 0x0413},  // Ґ -> Г
    {0x0491, 0x0433},  // ґ -> г
    {0x040C, 0x041A},  // Ќ -> К
    {0x045C, 0x043A},  // ќ -> к
    {0x0405, u'S'},    // Ѕ
    {0x0455, u's'},    // ѕ
    {0x0406, u'I'},    // І
    {0x0456, u'i'},    // і
    {0x0408, u'J'},    // Ј
    {0x0458, u'j'},    // ј
    {0x201A, u','},    // ‚ low single quote
    {0x201E, u'"'},    // „ low double quote
    {0x2018, u'\''},   // ‘
    {0x2019, u'\''},   // ’
    {0x201C, u'"'},    // “
    {0x201D, u'"'},    // ”
    {0x00AB, u'"'},    // «
    {0x00BB, u'"'},    // »
    {0x2039, u'<'},    // ‹
    {0x203A, u'>'},    // ›
    {0x2013, u'-'},    // – en dash
    {0x2014, u'-'},    // — em dash
    {0x00AD, u'-'},    // soft hyphen
    {0x2026, u'.'},    // … ellipsis
    {0x2020, u'+'},    // † dagger
    {0x2022, 0x2219},  // • -> ∙ bullet operator
    {0x2030, u'%'},    // ‰
    {0x00A6, u'|'},    // ¦
    {0x00B5, u'u'},    // µ
};

// The CP866 byte that shows `code_point`, or 0 if CP866 has no such character.
constexpr unsigned char Cp866Byte(char16_t code_point)
{
    if (code_point < 0x80)
        return static_cast<unsigned char>(code_point);
    for (std::size_t i = 0; i < 128; ++i)
        if (code_pages::kCp866[i] == code_point)
            return static_cast<unsigned char>(0x80 + i);
    return 0;
}

constexpr unsigned char OemByteFor(char16_t code_point)
{
    if (const unsigned char byte = Cp866Byte(code_point))
        return byte;
    for (const Substitute& substitute : kSubstitutes)
        if (substitute.missing == code_point)
            return Cp866Byte(substitute.shown_as);
    return '?';
}

// Windows-1251 byte -> CP866 byte, derived from the two pages' Unicode tables.
constexpr std::array<unsigned char, 256> MakeAnsiToOem()
{
    std::array<unsigned char, 256> map{};
    for (std::size_t byte = 0; byte < 0x80; ++byte)
        map[byte] = static_cast<unsigned char>(byte);
    for (std::size_t byte = 0x80; byte < 0x100; ++byte)
        map[byte] = OemByteFor(code_pages::kCp1251[byte - 0x80]);
    return map;
}

constexpr std::array<unsigned char, 256> kAnsiToOem = MakeAnsiToOem();

constexpr bool KeepsEveryByte()
{
    for (std::size_t byte = 1; byte < 0x100; ++byte)
        if (kAnsiToOem[byte] == 0)
            return false;
    return true;
}

// A NUL would cut the text short; every other byte must stay a byte.
static_assert(KeepsEveryByte(), "only NUL maps to NUL");
static_assert(kAnsiToOem[0xC0] == 0x80 && kAnsiToOem[0xFF] == 0xEF, "А and я");
static_assert(kAnsiToOem[0xA8] == 0xF0 && kAnsiToOem[0xB8] == 0xF1, "Ё and ё");

}  // namespace

extern "C" int CharToOemA(const char* source, char* destination)
{
    if (source == nullptr || destination == nullptr)
        return 0;
    // One byte for one byte, up to and including the terminating NUL.
    const std::size_t count = std::strlen(source) + 1;
    std::size_t done = 0;
    // Eight bytes are looked up, then stored together: one store instead of
    // eight, which is what bounds a byte-at-a-time loop.
    for (; done + 8 <= count; done += 8) {
        unsigned char converted[8];
        for (std::size_t i = 0; i < 8; ++i)
            converted[i] = kAnsiToOem[static_cast<unsigned char>(source[done + i])];
        std::memcpy(destination + done, converted, sizeof converted);
    }
    for (; done < count; ++done)
        destination[done] = static_cast<char>(kAnsiToOem[static_cast<unsigned char>(source[done])]);
    return 1;
}
