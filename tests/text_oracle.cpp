#include "text_oracle.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

namespace testing_support {

std::string Iconv(const std::string& text, const char* from, const char* to)
{
    const iconv_t converter = iconv_open(to, from);
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* in_next = in.data();
    char* out_next = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    EXPECT_NE(iconv(converter, &in_next, &in_left, &out_next, &out_left), static_cast<std::size_t>(-1))
        << from << " to " << to;
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

bool LocaleInstalled(const char* locale)
{
    const locale_t loaded = newlocale(LC_CTYPE_MASK, locale, static_cast<locale_t>(nullptr));
    if (loaded == static_cast<locale_t>(nullptr))
        return false;
    freelocale(loaded);
    return true;
}

}  // namespace testing_support
