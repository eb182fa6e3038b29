// Decides before main runs how std::cout reaches standard output. A console
// gets the characters that the program's OEM bytes stand for; a file or pipe
// gets the bytes unchanged, through the run-time, in its text mode.

#include <iostream>
#include <memory>

#include "console_display.h"

namespace {

class ConsoleDisplay {
public:
    ConsoleDisplay()
    {
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(output, &mode) == 0) {
            // The run-time holds output to a file or pipe in its buffer until
            // exit, which would keep the last line from a reader while _getch
            // waits; flushing after each output delivers it all beforehand.
            std::cout << std::unitbuf;
            return;
        }
        buffer_ = std::make_unique<console_display::ConsoleBuf>(output, CP_OEMCP);
        previous_ = std::cout.rdbuf(buffer_.get());
    }

    // std::cout outlives this object, so it gets its own buffer back.
    ~ConsoleDisplay()
    {
        if (buffer_)
            std::cout.rdbuf(previous_);
    }

    ConsoleDisplay(const ConsoleDisplay&) = delete;
    ConsoleDisplay& operator=(const ConsoleDisplay&) = delete;

private:
    std::unique_ptr<console_display::ConsoleBuf> buffer_;
    std::streambuf* previous_ = nullptr;
};

// Constructed after std::cout: <iostream> above sets the stream up first.
// A failed allocation here ends the program at once, as one in main would.
ConsoleDisplay display;  // NOLINT(cert-err58-cpp): nothing before main could handle it

}  // namespace
