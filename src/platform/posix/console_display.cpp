#include "console_display.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace console_display {

Glyphs MakeGlyphs(const char* codeset)
{
    Glyphs glyphs;
    for (std::size_t byte = 0; byte < glyphs.size(); ++byte)
        glyphs[byte] = std::string(1, static_cast<char>(byte));

    const iconv_t converter = iconv_open(codeset, "CP866");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return glyphs;
    for (std::size_t byte = 0x80; byte < glyphs.size(); ++byte) {
        char in = static_cast<char>(byte);
        char out[16];
        char* in_next = &in;
        char* out_next = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const bool converted =
            iconv(converter, &in_next, &in_left, &out_next, &out_left) != static_cast<std::size_t>(-1) &&
            iconv(converter, nullptr, nullptr, &out_next, &out_left) != static_cast<std::size_t>(-1);
        glyphs[byte] = converted ? std::string(out, out_next) : std::string("?");
    }
    iconv_close(converter);
    return glyphs;
}

std::string TerminalCodeset()
{
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return "UTF-8";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (codeset == "ANSI_X3.4-1968")
        return "UTF-8";
    return codeset;
}

TerminalBuf::TerminalBuf(int fd, Glyphs glyphs) : fd_(fd), glyphs_(std::move(glyphs)) {}

TerminalBuf::int_type TerminalBuf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const auto byte = static_cast<unsigned char>(traits_type::to_char_type(ch));
    return WriteAll(glyphs_[byte]) ? ch : traits_type::eof();
}

std::streamsize TerminalBuf::xsputn(const char* bytes, std::streamsize count)
{
    std::string text;
    for (std::streamsize i = 0; i < count; ++i)
        text += glyphs_[static_cast<unsigned char>(bytes[i])];
    return WriteAll(text) ? count : 0;
}

bool TerminalBuf::WriteAll(const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(fd_, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace console_display
