// Windows program for tools/gen_char_to_oem.py: runs USER32's CharToOemA on
// each byte 1..255 alone and prints what it gives, one line a byte:
// "byte result terminator return-value", after a first line with the ANSI and
// OEM code pages in force.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int main()
{
    std::printf("%u %u\n", GetACP(), GetOEMCP());
    for (unsigned byte = 1; byte < 256; ++byte) {
        const char source[2] = {static_cast<char>(byte), '\0'};
        char destination[2] = {'\x55', '\x55'};
        const BOOL converted = CharToOemA(source, destination);
        std::printf("%02X %02X %02X %d\n",
                    byte,
                    static_cast<unsigned char>(destination[0]),
                    static_cast<unsigned char>(destination[1]),
                    converted);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
