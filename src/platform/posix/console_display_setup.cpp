// Puts the terminal display in front of std::cout before main runs, when
// standard output is a terminal. A file or pipe gets the program's bytes
// unchanged.

#include <iostream>
#include <memory>

#include <unistd.h>

#include "console_display.h"
#include "terminal_charset.h"

namespace {

class TerminalDisplay {
public:
    TerminalDisplay()
    {
        if (isatty(STDOUT_FILENO) == 0)
            return;
        buffer_ = std::make_unique<console_display::TerminalBuf>(
            STDOUT_FILENO, terminal_charset::TerminalCharset().Codeset().c_str());
        previous_ = std::cout.rdbuf(buffer_.get());
    }

    // std::cout outlives this object, so it gets its own buffer back.
    ~TerminalDisplay()
    {
        if (buffer_)
            std::cout.rdbuf(previous_);
    }

    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

private:
    std::unique_ptr<console_display::TerminalBuf> buffer_;
    std::streambuf* previous_ = nullptr;
};

// Constructed after std::cout: <iostream> above sets the stream up first.
// A failed allocation here ends the program at once, as one in main would.
TerminalDisplay display;  // NOLINT(cert-err58-cpp): nothing before main could handle it

}  // namespace
