#pragma once

// glibc's iconv and locales as an oracle for the tests, independent of the
// program's own tables.

#include <string>

namespace testing_support {

// `text` converted from code set `from` into `to`; fails the test if iconv cannot.
std::string Iconv(const std::string& text, const char* from, const char* to);

// Whether this machine has `locale` (localedef makes the missing ones).
bool LocaleInstalled(const char* locale);

}  // namespace testing_support
