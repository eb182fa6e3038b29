#pragma once

// Shows the OEM bytes that the program writes on a POSIX terminal. A Windows
// console draws each byte as a character of its OEM code page (CP866 for a
// Russian one); a POSIX terminal draws bytes in its locale's character set,
// nearly always UTF-8, so each byte is re-encoded for it on the way out.

#include <array>
#include <streambuf>
#include <string>

namespace console_display {

// What each OEM byte becomes on the terminal, indexed by the byte.
using Glyphs = std::array<std::string, 256>;

// The CP866 character of each byte, encoded in `codeset` (a name iconv knows);
// '?' where `codeset` lacks the character. Bytes below 0x80 stay as they are,
// and so does every byte if iconv cannot convert into `codeset` at all.
Glyphs MakeGlyphs(const char* codeset);

// The character set of the user's locale for LC_CTYPE. A locale of plain ASCII
// (the C/POSIX locale, or one that is not installed) counts as UTF-8: the
// terminal behind it nearly always is, and '?' for every letter shows nothing.
std::string TerminalCodeset();

// Unbuffered stream buffer that writes each byte to `fd` as its glyph, so that
// everything written is on the screen at once, before any wait for a key.
class TerminalBuf final : public std::streambuf {
public:
    TerminalBuf(int fd, Glyphs glyphs);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

private:
    bool WriteAll(const std::string& text);

    int fd_;
    Glyphs glyphs_;
};

}  // namespace console_display
