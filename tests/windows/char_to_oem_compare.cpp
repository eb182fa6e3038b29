// Holds the POSIX stand-in's CharToOemA map against USER32's own CharToOemA,
// byte by byte (each alone, as a one-byte text): prints every byte that
// differs and how many are equal, and fails on any difference.

#include <windows.h>

#include <cstdio>

#include "ansi_to_oem.h"

int main()
{
    const UINT ansi = GetACP();
    const UINT oem = GetOEMCP();
    std::printf("ANSI code page %u, OEM code page %u\n", ansi, oem);
    if (ansi != 1251 || oem != 866) {
        std::printf("the stand-in is for 1251 and 866: is the locale ru_RU.UTF-8?\n");
        return 1;
    }
    unsigned equal = 0;
    for (unsigned byte = 1; byte < 256; ++byte) {
        const char source[2] = {static_cast<char>(byte), '\0'};
        char destination[2] = {'\x55', '\x55'};
        const BOOL converted = CharToOemA(source, destination);
        const unsigned real = static_cast<unsigned char>(destination[0]);
        const unsigned stand_in = ansi_to_oem::kMap[byte];
        if ((converted == 0) || destination[1] != '\0') {
            std::printf("byte 0x%02X: CharToOemA returned %d, terminator 0x%02X\n",
                        byte,
                        converted,
                        static_cast<unsigned char>(destination[1]));
        } else if (real != stand_in) {
            std::printf("byte 0x%02X: CharToOemA 0x%02X, stand-in 0x%02X\n", byte, real, stand_in);
        } else {
            ++equal;
        }
    }
    std::printf("%u of 255 bytes equal\n", equal);
    return equal == 255 ? 0 : 1;
}
