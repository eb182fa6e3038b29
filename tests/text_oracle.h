#pragma once

// glibc's iconv and locales as an oracle for the tests, independent of the
// program's own tables.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// `text` converted from code set `from` into `to`, or nothing if iconv refuses it.
std::optional<std::string> TryIconv(const std::string& text, const char* from, const char* to);

// `text` converted from code set `from` into `to`; fails the test if iconv cannot.
std::string Iconv(const std::string& text, const char* from, const char* to);

// Whether this machine has `locale` (localedef makes the missing ones).
bool LocaleInstalled(const char* locale);

// A locale and the character set that the terminal display takes for it.
struct LocaleCase {
    const char* locale;
    const char* codeset;
    bool needs_install;  // skipped where this machine lacks it
};

// The C and POSIX locales name plain ASCII, and a locale that is not
// installed gives the C locale: the display takes UTF-8 for those.
const std::vector<LocaleCase>& DisplayLocales();

}  // namespace testing_support
