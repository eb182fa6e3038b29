#pragma once

// The CharToOemA stand-in's map, Windows-1251 byte -> CP866 byte. Header-only
// and free of POSIX calls, so that the Windows build's tests can hold it
// against USER32's own function.

#include <array>
#include <cstddef>

#include "char_to_oem_recording.h"
#include "code_pages.h"

namespace ansi_to_oem {

// The CP866 byte that shows `code_point`, or 0 if CP866 has no such character.
constexpr unsigned char Cp866Byte(char16_t code_point)
{
    if (code_point < 0x80)
        return static_cast<unsigned char>(code_point);
    for (std::size_t i = 0; i < 128; ++i) {
        if (code_pages::kCp866[i] == code_point)
            return static_cast<unsigned char>(0x80 + i);
    }
    return 0;
}

// The CP866 twin of a Windows-1251 byte: the byte for the same character, or 0.
constexpr unsigned char Twin(std::size_t byte)
{
    return byte < 0x80 ? static_cast<unsigned char>(byte)
                       : Cp866Byte(code_pages::kCp1251[byte - 0x80]);
}

// A byte with a twin becomes its twin, derived from the two pages' tables; a
// byte without one becomes what the real CharToOemA was recorded giving.
constexpr std::array<unsigned char, 256> MakeMap()
{
    std::array<unsigned char, 256> map{};
    for (std::size_t byte = 0; byte < 0x100; ++byte)
        map[byte] = Twin(byte);
    for (const auto& recorded : char_to_oem_recording::kWithoutTwin)
        map[recorded.ansi] = recorded.oem;
    return map;
}

inline constexpr std::array<unsigned char, 256> kMap = MakeMap();

constexpr bool RecordsOnlyBytesWithoutTwin()
{
    // A loop, as std::all_of is not constexpr in C++17. (Older cppcheck
    // points at the if, newer at the loop.)
    // cppcheck-suppress useStlAlgorithm ; see above
    // NOLINTNEXTLINE(readability-use-anyofallof): see above
    for (const auto& recorded : char_to_oem_recording::kWithoutTwin) {
        // cppcheck-suppress useStlAlgorithm ; see above
        if (Twin(recorded.ansi) != 0)
            return false;
    }
    return true;
}

constexpr bool KeepsEveryByte()
{
    for (std::size_t byte = 1; byte < 0x100; ++byte) {
        // cppcheck-suppress useStlAlgorithm ; std::find is not constexpr in C++17 (cppcheck 2.22)
        if (kMap[byte] == 0)
            return false;
    }
    return true;
}

static_assert(RecordsOnlyBytesWithoutTwin(), "the recording overrides no derived byte");
// A NUL would cut the text short; every other byte must stay a byte (this also
// catches a byte without twin that the recording misses).
static_assert(KeepsEveryByte(), "only NUL maps to NUL");
static_assert(kMap[0] == 0 && kMap['A'] == 'A', "ASCII stays");
static_assert(kMap[0xC0] == 0x80 && kMap[0xFF] == 0xEF, "А and я");
static_assert(kMap[0xA8] == 0xF0 && kMap[0xB8] == 0xF1, "Ё and ё");

}  // namespace ansi_to_oem
