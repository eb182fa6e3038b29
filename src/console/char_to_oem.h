#pragma once

// The platform's conversion of a NUL-terminated text from the ANSI code page
// into the console's OEM code page: USER32's own on Windows, the project's
// stand-in elsewhere.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
extern "C" int CharToOemA(const char* source, char* destination);
#endif
