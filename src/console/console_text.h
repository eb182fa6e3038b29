#pragma once

#include <string>

// Returns a copy of `source`, held in the ANSI code page, converted into the
// console's OEM code page. The copy ends where `source` has its first NUL.
std::string ToConsoleText(const std::string& source);
