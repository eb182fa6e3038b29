#include "console_display.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "code_pages.h"
#include "terminal_mode.h"

namespace console_display {

namespace {

// iconv_open's failure value, as its interface defines it.
// NOLINTNEXTLINE(performance-no-int-to-ptr): see above
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

// From the project's own CP866 table through glibc's built-in wide
// characters, so that no conversion module is loaded for CP866.
Glyphs::Glyphs(const char* codeset) : converter_(iconv_open(codeset, "WCHAR_T")) {}

Glyphs::~Glyphs()
{
    if (converter_ != kNoConverter)
        iconv_close(converter_);
}

const std::string& Glyphs::operator[](std::size_t byte)
{
    std::string& glyph = known_[byte];
    if (!glyph.empty())
        return glyph;
    if (byte < 0x80 || converter_ == kNoConverter) {
        glyph.assign(1, static_cast<char>(byte));
        return glyph;
    }
    // A failed conversion is no error of the stream's: errno stays as it was.
    const int saved_errno = errno;
    auto in = static_cast<wchar_t>(code_pages::kCp866[byte - 0x80]);
    std::array<char, 16> out;
    char* in_next = reinterpret_cast<char*>(&in);
    char* out_next = out.data();
    std::size_t in_left = sizeof in;
    std::size_t out_left = out.size();
    // The closing call also puts the converter back in its initial state.
    const bool converted =
        iconv(converter_, &in_next, &in_left, &out_next, &out_left) !=
            static_cast<std::size_t>(-1) &&
        iconv(converter_, nullptr, nullptr, &out_next, &out_left) != static_cast<std::size_t>(-1);
    if (converted && out_next != out.data()) {
        glyph.assign(out.data(), out_next);
    } else {
        glyph.assign(1, '?');
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
    errno = saved_errno;
    return glyph;
}

TerminalBuf::TerminalBuf(int fd, const char* codeset) : fd_(fd), glyphs_(codeset) {}

// At the program's end, bounded: a terminal that takes no output must not
// hold the end.
TerminalBuf::~TerminalBuf()
{
    WritePending(terminal_mode::kOutputBoundMs);
}

TerminalBuf::int_type TerminalBuf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const auto byte = static_cast<unsigned char>(traits_type::to_char_type(ch));
    return Put(byte) ? ch : traits_type::eof();
}

std::streamsize TerminalBuf::xsputn(const char* bytes, std::streamsize count)
{
    for (std::streamsize i = 0; i < count; ++i) {
        if (!Put(static_cast<unsigned char>(bytes[i])))
            return i;
    }
    return count;
}

int TerminalBuf::sync()
{
    return WritePending(terminal_mode::kNoBound) ? 0 : -1;
}

bool TerminalBuf::Put(unsigned char byte)
{
    const std::string& glyph = glyphs_[byte];
    if (pending_.size() + glyph.size() > kMaxPending && !WritePending(terminal_mode::kNoBound))
        return false;
    pending_ += glyph;
    return byte != '\n' || WritePending(terminal_mode::kNoBound);
}

// What failed to go out is dropped: the stream has failed, and a later flush
// must not write it again after what came since. A terminal that holds its
// output is waited for, as long as `bound_ms` allows (terminal_mode::WriteAll).
bool TerminalBuf::WritePending(int bound_ms)
{
    const bool written = terminal_mode::WriteAll(fd_, pending_, bound_ms);
    pending_.clear();
    return written;
}

}  // namespace console_display
