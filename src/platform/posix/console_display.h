#pragma once

// Shows the OEM bytes that the program writes on a POSIX terminal. A Windows
// console draws each byte as a character of its OEM code page (CP866 for a
// Russian one); a POSIX terminal draws bytes in its locale's character set,
// nearly always UTF-8, so each byte is re-encoded for it on the way out.

#include <iconv.h>

#include <array>
#include <cstddef>
#include <streambuf>
#include <string>

namespace console_display {

// What each OEM byte becomes on the terminal: the CP866 character of the
// byte, encoded in `codeset` (a name iconv knows); '?' where `codeset` lacks
// the character. Bytes below 0x80 stay as they are, and so does every byte if
// iconv cannot convert into `codeset` at all. A byte is converted the first
// time it is asked for: the program writes only a few distinct ones.
class Glyphs {
public:
    static constexpr std::size_t kCount = 256;

    explicit Glyphs(const char* codeset);
    ~Glyphs();
    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;

    // The glyph of `byte`, which is below kCount.
    const std::string& operator[](std::size_t byte);

private:
    iconv_t converter_;
    std::array<std::string, kCount> known_;  // empty until asked for; no glyph is empty
};

// Stream buffer that writes the program's bytes to `fd` as their glyphs in
// `codeset`, a line at a time: a line in one write at its end, and what there
// is of one when the stream is flushed, as it is before the wait for a key. A
// terminal over a network or a serial line sends each write on its own. A
// terminal that holds its output (Ctrl-S) is waited for, also when it was left
// non-blocking.
class TerminalBuf final : public std::streambuf {
public:
    TerminalBuf(int fd, const char* codeset);
    // Writes what is left of a line, waiting at most terminal_mode's bound
    // for a terminal that holds its output.
    ~TerminalBuf() override;
    TerminalBuf(const TerminalBuf&) = delete;
    TerminalBuf& operator=(const TerminalBuf&) = delete;

    // A line longer than this goes out in parts of at most this size.
    static constexpr std::size_t kMaxPending = 8192;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    bool Put(unsigned char byte);
    bool WritePending(int bound_ms);

    int fd_;
    Glyphs glyphs_;
    std::string pending_;  // glyphs not yet written
};

}  // namespace console_display
