// Shows the integers 0 to 9 being reversed in place, then waits for a key.

#include <conio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_text.h"

namespace {

// The captions in Windows-1251, as the Windows ANSI code page for Cyrillic holds them.
// "Исходная последовательность: "
constexpr std::string_view kFirstCaption =
    "\xC8\xF1\xF5\xEE\xE4\xED\xE0\xFF "
    "\xEF\xEE\xF1\xEB\xE5\xE4\xEE\xE2\xE0\xF2\xE5\xEB\xFC\xED\xEE\xF1\xF2\xFC: ";
// "Реверсированная последовательность: "
constexpr std::string_view kSecondCaption =
    "\xD0\xE5\xE2\xE5\xF0\xF1\xE8\xF0\xEE\xE2\xE0\xED\xED\xE0\xFF "
    "\xEF\xEE\xF1\xEB\xE5\xE4\xEE\xE2\xE0\xF2\xE5\xEB\xFC\xED\xEE\xF1\xF2\xFC: ";

}  // namespace

int main()
{
    std::vector<int> sequence;
    // Grown by appending, one element at a time, as the program demonstrates.
    for (std::uint32_t counter = 0; counter < 10; ++counter) {
        // NOLINTNEXTLINE(performance-inefficient-vector-operation): no reserve, see above
        sequence.push_back(static_cast<int>(counter));
    }

    std::cout << ToConsoleText(std::string(kFirstCaption));
    // By position, with the element count read anew before each element.
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (std::uint32_t position = 0; position < sequence.size(); ++position)
        std::cout << sequence[position] << " ";
    // Flushed: the first line is out at once, before the rest of the run.
    std::cout << std::endl;  // NOLINT(performance-avoid-endl): see above

    // Exchange from both ends towards the middle.
    auto front = sequence.begin();
    auto back = sequence.end();
    while (front < back) {
        --back;
        std::swap(*front, *back);
        ++front;
    }

    std::cout << ToConsoleText(std::string(kSecondCaption));
    // NOLINTNEXTLINE(modernize-loop-convert): as above
    for (std::uint32_t position = 0; position < sequence.size(); ++position)
        std::cout << sequence[position] << " ";

    _getch();

    // A run whose output was lost must not report success.
    if (!std::cout.flush()) {
        const int error = errno;
        std::cerr << "reverse-demo: write error: " << std::strerror(error) << '\n';
        return 1;
    }
    return 0;
}
