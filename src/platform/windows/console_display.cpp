#include "console_display.h"

#include <algorithm>
#include <cerrno>

namespace console_display {

namespace {

// Bytes decoded and written in one go: at most 4096 characters, 8192 with a CR
// before each LF, which keeps each WriteConsoleW call within what every
// Windows console accepts.
constexpr std::size_t kChunk = 4096;

bool IsUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes the UTF-8 character that `lead` starts has (1 for a byte
// that starts none).
std::size_t Utf8Length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return lead >= 0xC0 ? 2 : 1;
}

}  // namespace

ConsoleBuf::ConsoleBuf(HANDLE console, UINT code_page, WriteConsoleFunction write)
    : console_(console), code_page_(code_page), write_(write)
{
    CPINFOEXW info;
    if (GetCPInfoExW(code_page, 0, &info) != 0) {
        code_page_ = info.CodePage;
        multibyte_ = info.MaxCharSize > 1;
    }
}

ConsoleBuf::int_type ConsoleBuf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    return Write(&byte, 1) ? ch : traits_type::eof();
}

std::streamsize ConsoleBuf::xsputn(const char* bytes, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count) {
        const auto size = static_cast<std::size_t>(std::min<std::streamsize>(count - done, kChunk));
        if (!Write(bytes + done, size))
            break;
        done += static_cast<std::streamsize>(size);
    }
    return done;
}

bool ConsoleBuf::Write(const char* bytes, std::size_t count)
{
    pending_.append(bytes, count);
    const std::size_t whole = WholeCharacters();
    if (whole == 0)
        return true;
    const int size = static_cast<int>(whole);
    const int length = MultiByteToWideChar(code_page_, 0, pending_.data(), size, nullptr, 0);
    std::wstring decoded(static_cast<std::size_t>(length), L'\0');
    if (length > 0)
        MultiByteToWideChar(code_page_, 0, pending_.data(), size, decoded.data(), length);
    pending_.erase(0, whole);

    std::wstring text;
    text.reserve(decoded.size() + 2);
    for (const wchar_t character : decoded) {
        if (character == L'\n')
            text += L'\r';
        text += character;
    }
    return WriteAll(text);
}

// How many of the pending bytes form whole characters; the rest waits for the
// next write. Every byte is a whole character in a single-byte code page.
std::size_t ConsoleBuf::WholeCharacters() const
{
    const std::size_t size = pending_.size();
    if (!multibyte_)
        return size;
    if (code_page_ == CP_UTF8) {
        // Back over up to three continuation bytes to the last lead byte, and
        // hold that character back if some of its bytes are missing.
        std::size_t start = size;
        while (start > 0 && size - start < 3 && IsUtf8Continuation(pending_[start - 1]))
            --start;
        if (start == 0)
            return size;
        const std::size_t length = Utf8Length(static_cast<unsigned char>(pending_[start - 1]));
        return size - (start - 1) < length ? start - 1 : size;
    }
    // A double-byte code page: a lead byte and the byte after it are one character.
    std::size_t next = 0;
    while (next < size) {
        next += IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(pending_[next])) != 0
                    ? std::size_t{2}
                    : std::size_t{1};
    }
    return next > size ? size - 1 : size;
}

// Writes all of `text`, continuing where the console wrote fewer characters
// than asked.
bool ConsoleBuf::WriteAll(const std::wstring& text)
{
    const wchar_t* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (write_(console_, next, static_cast<DWORD>(left), &written, nullptr) == 0 ||
            written == 0 || written > left) {
            // The run-time's own writes would have set errno; say why the stream failed.
            errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace console_display
