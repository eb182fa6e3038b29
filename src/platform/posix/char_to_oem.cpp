// Stand-in for USER32's CharToOemA on systems without it: converts
// Windows-1251 into CP866, the OEM code page of a Russian console, through
// the map in ansi_to_oem.h.

#include <cstddef>
#include <cstring>

#include "ansi_to_oem.h"
#include "console/char_to_oem.h"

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
            converted[i] = ansi_to_oem::kMap[static_cast<unsigned char>(source[done + i])];
        std::memcpy(destination + done, converted, sizeof converted);
    }
    for (; done < count; ++done) {
        destination[done] =
            static_cast<char>(ansi_to_oem::kMap[static_cast<unsigned char>(source[done])]);
    }
    return 1;
}
