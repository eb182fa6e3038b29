#include "terminal_charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace terminal_charset {

namespace {

// Whether a locale whose nl_langinfo(CODESET) is `codeset` counts as UTF-8:
// UTF-8 itself, and plain ASCII under the names the C libraries give it.
bool CountsAsUtf8(const std::string& codeset)
{
    // Plain ASCII is ANSI_X3.4-1968 in glibc and ASCII in musl.
    return codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
}

}  // namespace

Charset::Charset(const char* locale_name)
    : codeset_("UTF-8"),
      locale_(newlocale(LC_CTYPE_MASK, locale_name, static_cast<locale_t>(nullptr)))
{
    if (!locale_)
        return;
    // Copied, because the returned text may not outlive the locale freed below.
    const std::string codeset = nl_langinfo_l(CODESET, locale_.get());
    if (CountsAsUtf8(codeset)) {
        locale_.reset();
        return;
    }
    codeset_ = codeset;
    // MB_CUR_MAX reads the calling thread's current locale, so this one is switched in just for
    // that.
    const locale_t previous = uselocale(locale_.get());
    const bool single_byte = MB_CUR_MAX == 1;
    uselocale(previous);
    if (single_byte) {
        width_ = Width::kSingleByte;
        locale_.reset();
    } else {
        width_ = Width::kMultibyte;
    }
}

const Charset& TerminalCharset()
{
    // Built on the first call, so later changes to the environment have no effect.
    static const Charset charset("");
    return charset;
}

}  // namespace terminal_charset
