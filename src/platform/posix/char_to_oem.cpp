// Stand-in for USER32's CharToOemA on systems without it: converts
// Windows-1251 into CP866, the OEM code page of a Russian console, through
// the map in ansi_to_oem.h.

#include <cstddef>
#include <cstring>

#include "ansi_to_oem.h"
#include "console/char_to_oem.h"

namespace {

// Russian text is nearly all ASCII and the letters А-я, which both code pages
// hold in the same order: Windows-1251's C0-EF are CP866's 80-AF, and its
// F0-FF are CP866's E0-EF. Those bytes convert by a subtraction, which the
// compiler does many bytes at a time with vector instructions; a look-up in
// the map it can do only a byte at a time, and how fast depends on how it
// combines the bytes (GCC 14 chained eight of them through one register, at
// half GCC 12's speed). Only 80-BF (Ё, №, quotes, dashes ...) need the map.
constexpr bool NeedsTheMap(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xC0;
}

constexpr unsigned char ByArithmetic(unsigned char byte)
{
    const unsigned offset = byte < 0xC0 ? 0 : byte < 0xF0 ? 0x40 : 0x10;
    return static_cast<unsigned char>(byte - offset);
}

constexpr bool ArithmeticAgreesWithTheMap()
{
    for (std::size_t byte = 0; byte < 0x100; ++byte) {
        const auto value = static_cast<unsigned char>(byte);
        if (!NeedsTheMap(value) && ByArithmetic(value) != ansi_to_oem::kMap[byte])
            return false;
    }
    return true;
}

static_assert(ArithmeticAgreesWithTheMap(), "ASCII and А-я convert by arithmetic");

// Converts `size` bytes, all through the map if one of them needs it. Each
// byte is read before its place is written, so that a text converts in place
// too, as USER32's function allows.
void Convert(const char* in, char* out, std::size_t size)
{
    // Or-ed rather than searched, so that the compiler can test many bytes at
    // once.
    unsigned char needs_map = 0;
    for (std::size_t i = 0; i < size; ++i)
        needs_map |= static_cast<unsigned char>(NeedsTheMap(static_cast<unsigned char>(in[i])));
    if (needs_map != 0) {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<char>(ansi_to_oem::kMap[static_cast<unsigned char>(in[i])]);
    } else {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<char>(ByArithmetic(static_cast<unsigned char>(in[i])));
    }
}

// Bytes taken at a time: a block with a byte that needs the map goes through
// the map whole, a byte at a time.
constexpr std::size_t kBlock = 64;

}  // namespace

extern "C" int CharToOemA(const char* source, char* destination)
{
    if (source == nullptr || destination == nullptr)
        return 0;
    // One byte for one byte, up to and including the terminating NUL.
    const std::size_t count = std::strlen(source) + 1;
    std::size_t done = 0;
    for (; count - done >= kBlock; done += kBlock)
        Convert(source + done, destination + done, kBlock);
    Convert(source + done, destination + done, count - done);
    return 1;
}
