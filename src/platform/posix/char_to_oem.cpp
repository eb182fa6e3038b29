// Stand-in for USER32's CharToOemA on systems without it: converts
// Windows-1251 into CP866, the OEM code page of a Russian console, through
// the map in ansi_to_oem.h.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ansi_to_oem.h"
#include "console/char_to_oem.h"

namespace {

// Russian text is nearly all ASCII and the letters А-я, which both code pages
// hold in the same order: Windows-1251's C0-EF are CP866's 80-AF, and its
// F0-FF are CP866's E0-EF. Those bytes convert by a subtraction, which the
// compiler does many bytes at a time with vector instructions; a look-up in
// the map it does a byte at a time. Only 80-BF (Ё, №, quotes, dashes ...) need
// the map.
constexpr bool NeedsTheMap(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xC0;
}

constexpr unsigned char ByArithmetic(unsigned char byte)
{
    unsigned offset = 0;  // ASCII stays
    if (byte >= 0xF0) {
        offset = 0x10;  // р-я, F0-FF, to E0-EF
    } else if (byte >= 0xC0) {
        offset = 0x40;  // А-п, C0-EF, to 80-AF
    }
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

// Eight bytes through the map, in one word to be stored at once: a loop that
// stores each byte is bound by its stores. Built by shifts of each byte from
// nothing, since a word that a byte at a time is put into was compiled by
// GCC 14 as one chain through a register from each word to the next.
std::uint64_t Mapped8(const char* in)
{
    constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint64_t byte = ansi_to_oem::kMap[static_cast<unsigned char>(in[i])];
        word |= byte << (8 * (kLittleEndian ? i : 7 - i));
    }
    return word;
}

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
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t word = Mapped8(in + i);
            std::memcpy(out + i, &word, sizeof word);
        }
        for (; i < size; ++i)
            out[i] = static_cast<char>(ansi_to_oem::kMap[static_cast<unsigned char>(in[i])]);
    } else {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<char>(ByArithmetic(static_cast<unsigned char>(in[i])));
    }
}

// Bytes taken at a time: a block with a byte that needs the map goes through
// the map whole.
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
