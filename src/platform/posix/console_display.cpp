#include "console_display.h"

#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "code_pages.h"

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

TerminalBuf::~TerminalBuf()
{
    WritePending();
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
    return WritePending() ? 0 : -1;
}

bool TerminalBuf::Put(unsigned char byte)
{
    const std::string& glyph = glyphs_[byte];
    if (pending_.size() + glyph.size() > kMaxPending && !WritePending())
        return false;
    pending_ += glyph;
    return byte != '\n' || WritePending();
}

// What failed to go out is dropped: the stream has failed, and a later flush
// must not write it again after what came since.
bool TerminalBuf::WritePending()
{
    const bool written = WriteAll(pending_);
    pending_.clear();
    return written;
}

// A terminal left non-blocking refuses output while it is held; poll blocks
// until it is released, so the wait costs nothing. The shared file flags are
// left as they are.
bool TerminalBuf::WaitUntilWritable() const
{
    const int saved_errno = errno;
    for (;;) {
        pollfd output{fd_, POLLOUT, 0};
        const int ready = poll(&output, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        const bool writable = ready > 0 && (output.revents & POLLOUT) != 0;
        errno = saved_errno;
        return writable;
    }
}

bool TerminalBuf::WriteAll(const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(fd_, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable())
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace console_display
