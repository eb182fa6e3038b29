#pragma once

// glibc's iconv and locales as an oracle for the tests, independent of the
// program's own tables.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal_charset.h"

namespace testing_support {

// `text` converted from code set `from` into `to`, or nothing if iconv refuses it.
std::optional<std::string> TryIconv(const std::string& text, const char* from, const char* to);

// `text` converted from code set `from` into `to`; fails the test if iconv cannot.
std::string Iconv(const std::string& text, const char* from, const char* to);

// A locale and the character set that the terminal display and the key
// reader take for it.
struct LocaleCase {
    const char* locale;
    const char* codeset;
    terminal_charset::Width width;
    bool needs_install;  // made by localedef; a machine may lack it
};

// The C and POSIX locales name plain ASCII, and a locale that is not
// installed gives the C locale: the display takes UTF-8 for those.
const std::vector<LocaleCase>& DisplayLocales();

// Whether locale `locale` is missing here, so that the test must be skipped.
// Under CI, which installs the locales, a missing one is a failure.
bool LocaleMissing(const char* locale);

// Whether the case's locale is missing here, so that the test must be
// skipped. Under CI, which installs the locales, a missing one is a failure.
bool LocaleMissing(const LocaleCase& c);

// Shown as its locale in test listings.
void PrintTo(const LocaleCase& c, std::ostream* out);

// A test name for the case: its locale with letters and digits only.
std::string LocaleCaseName(const testing::TestParamInfo<LocaleCase>& info);

}  // namespace testing_support
