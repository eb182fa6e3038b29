#include "console/console_text.h"

#include <cstddef>
#include <memory>

#include "console/char_to_oem.h"

std::string ToConsoleText(const std::string& source)
{
    const std::size_t size = source.size() + 1;
    // Scratch buffer for the converted bytes and their terminating NUL; owned
    // by a unique_ptr so that it is given back even if building the text throws.
    // NOLINTNEXTLINE(modernize-avoid-c-arrays): an array of bytes, taken and given back as one
    std::unique_ptr<char[]> buffer(new char[size]);
    CharToOemA(source.c_str(), buffer.get());
    std::string converted(buffer.get());
    buffer.reset();
    return converted;
}
