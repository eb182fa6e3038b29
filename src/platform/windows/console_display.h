#pragma once

// Shows the OEM bytes that the program writes on a Windows console as the
// characters they stand for. A console draws bytes in its output code page,
// which the user may have set to another than the OEM one (chcp 65001,
// chcp 1251), so the bytes are decoded here and written as UTF-16, which every
// console draws alike. The console's code page is left as the user set it.

#include <windows.h>

#include <cstddef>
#include <streambuf>
#include <string>

namespace console_display {

// WriteConsoleW's signature, so that tests can stand in for the console.
using WriteConsoleFunction = BOOL(WINAPI*)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID);

// Unbuffered stream buffer that decodes the bytes written with `code_page`
// (CP_OEMCP for the system's OEM code page) and writes them to `console` at
// once, so that everything is on the screen before any wait for a key. A line
// feed goes out as CR LF, as the run-time's text mode writes it. A failed
// write fails the stream and sets errno to EIO.
class ConsoleBuf final : public std::streambuf {
public:
    ConsoleBuf(HANDLE console, UINT code_page, WriteConsoleFunction write = WriteConsoleW);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

private:
    bool Write(const char* bytes, std::size_t count);
    [[nodiscard]] std::size_t WholeCharacters() const;
    bool WriteAll(const std::wstring& text);

    HANDLE console_;
    UINT code_page_;
    bool multibyte_{false};
    WriteConsoleFunction write_;
    // Bytes not yet decoded: the start of a character of a multibyte code
    // page whose other bytes are still to come.
    std::string pending_;
};

}  // namespace console_display
