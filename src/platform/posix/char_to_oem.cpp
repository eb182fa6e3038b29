// Stand-in for USER32's CharToOemA on systems without it: converts
// Windows-1251 into CP866, the OEM code page of a Russian console, a byte at
// a time through the map in ansi_to_oem.h.

#include <cstddef>

#include "ansi_to_oem.h"
#include "console/char_to_oem.h"

extern "C" int CharToOemA(const char* source, char* destination)
{
    if (source == nullptr || destination == nullptr)
        return 0;
    // One byte for one byte, up to and including the terminating NUL. Each
    // byte is read before its place is written, so that a text converts in
    // place too, as USER32's function allows.
    for (std::size_t i = 0;; ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        destination[i] = static_cast<char>(ansi_to_oem::kMap[byte]);
        if (byte == 0)
            return 1;
    }
}
