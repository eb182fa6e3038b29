/*
 * Converts test text with iconv and decides which locale cases a test can run on this machine.
 * Iconv wraps TryIconv and turns a refused conversion into a test failure. DisplayLocales supplies
 * the cases, and LocaleMissing filters them by asking the C library to load each locale that needs
 * installing.
 */
#include "text_oracle.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace testing_support {

std::optional<std::string> TryIconv(const std::string& text, const char* from, const char* to)
{
    const iconv_t converter = iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = text;
    // Four output bytes per input byte; if the result needs more, iconv fails and the caller gets
    // nothing.
    std::string out(text.size() * 4, '\0');
    char* in_next = in.data();
    char* out_next = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    // Only -1 is failure: a positive result counts irreversible conversions and is accepted.
    const bool converted =
        iconv(converter, &in_next, &in_left, &out_next, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (!converted)
        return std::nullopt;
    // iconv lowers out_left by what it wrote: 3 bytes in give a 12-byte buffer, and with 6 left
    // the text is 6 bytes.
    out.resize(out.size() - out_left);
    return out;
}

std::string Iconv(const std::string& text, const char* from, const char* to)
{
    const std::optional<std::string> converted = TryIconv(text, from, to);
    EXPECT_TRUE(converted) << "iconv cannot convert from " << from << " to " << to;
    // EXPECT_TRUE does not stop the test, so a failed conversion carries on with an empty string.
    return converted.value_or(std::string());
}

namespace {

bool LocaleInstalled(const char* locale)
{
    // Loads a separate locale object, leaving the process's current locale unchanged.
    const locale_t loaded = newlocale(LC_CTYPE_MASK, locale, static_cast<locale_t>(nullptr));
    if (loaded == static_cast<locale_t>(nullptr))
        return false;
    freelocale(loaded);
    return true;
}

}  // namespace

const std::vector<LocaleCase>& DisplayLocales()
{
    using terminal_charset::Width;
    static const std::vector<LocaleCase> locales = {
        {"C.UTF-8", "UTF-8", Width::kUtf8, false},
        {"C", "UTF-8", Width::kUtf8, false},
        {"POSIX", "UTF-8", Width::kUtf8, false},
        {"xx_XX.NOT-INSTALLED", "UTF-8", Width::kUtf8, false},
        {"ru_RU.KOI8-R", "KOI8-R", Width::kSingleByte, true},
        {"ru_RU.CP1251", "CP1251", Width::kSingleByte, true},
        {"ja_JP.EUC-JP", "EUC-JP", Width::kMultibyte, true},
    };
    return locales;
}

bool LocaleMissing(const char* locale)
{
    if (LocaleInstalled(locale))
        return false;
    if (std::getenv("CI") != nullptr)
        ADD_FAILURE() << locale << " is missing, though CI installs it";
    // Reached under CI too, so the caller still skips after the failure is recorded.
    return true;
}

bool LocaleMissing(const LocaleCase& c)
{
    // The flag is tested first, so the deliberately absent xx_XX.NOT-INSTALLED is never reported
    // missing.
    return c.needs_install && LocaleMissing(c.locale);
}

void PrintTo(const LocaleCase& c, std::ostream* out)
{
    *out << c.locale;
}

std::string LocaleCaseName(const testing::TestParamInfo<LocaleCase>& info)
{
    std::string name;
    for (const char* c = info.param.locale; *c != '\0'; ++c) {
        // ru_RU.KOI8-R becomes ruRUKOI8R; the cast matters because isalnum is undefined for
        // negative char values.
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0)
            name += *c;
    }
    return name;
}

}  // namespace testing_support
