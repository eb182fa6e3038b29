#pragma once

// The terminal's character set, as the user's locale names it. The display
// writes characters in it and the key reader tells from it where a key's bytes
// end; both take it from here, so that they agree.

#include <clocale>
#include <memory>
#include <string>
#include <type_traits>

namespace terminal_charset {

// How the set tells the length of a character from its bytes.
enum class Width : unsigned char {
    kSingleByte,  // KOI8-R, CP1251, ISO 8859-x: every byte is a character
    kUtf8,        // the lead byte says how many continuation bytes follow
    kMultibyte,   // EUC-JP, GB18030, ...: as the C library's mbrtowc says
};

class Charset {
public:
    // The set of locale `locale_name` for LC_CTYPE; "" is the user's own. A
    // locale of plain ASCII (the C/POSIX locale, or one that is not installed)
    // counts as UTF-8: the terminal behind it nearly always is, and '?' for
    // every letter shows nothing.
    explicit Charset(const char* locale_name);

    // A name that iconv knows.
    [[nodiscard]] const std::string& Codeset() const { return codeset_; }

    [[nodiscard]] Width CharacterWidth() const { return width_; }

    // The locale to decode in, for kMultibyte; null otherwise.
    [[nodiscard]] locale_t Locale() const { return locale_.get(); }

private:
    struct FreeLocale {
        void operator()(locale_t locale) const { freelocale(locale); }
    };

    std::string codeset_;
    Width width_ = Width::kUtf8;
    std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> locale_;
};

// The user's terminal's character set, worked out once.
const Charset& TerminalCharset();

}  // namespace terminal_charset
