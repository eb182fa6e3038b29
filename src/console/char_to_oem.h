#pragma once

// The platform's conversion of a NUL-terminated text from the ANSI code page
// into the console's OEM code page: USER32's own on Windows, the project's
// stand-in elsewhere.
#ifdef _WIN32
#include <windows.h>
#else
extern "C" int CharToOemA(const char* source, char* destination);
#endif
